#include "kiv_market_escrow_lab/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace kiv::detail {

void checkFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kiv::detail
