// The conformance tool on the fixed test configuration, so that the expected answers hold
// whatever role, origin and market key the build was configured for.
#include "tests/support/test_configuration.hpp"
#include "tools/conformance.hpp"

int main() {
  return kiv::conformance::serve(kiv::fixture::testConfiguration());
}
