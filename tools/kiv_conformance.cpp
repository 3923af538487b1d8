// Document conformance tool: one JSON request per line in, one JSON answer per line out, with
// this build's settings wherever a request gives none.
#include "tools/conformance.hpp"

int main() {
  return kiv::conformance::serve(kiv::buildConfiguration());
}
