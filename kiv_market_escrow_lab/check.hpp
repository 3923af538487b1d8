#pragma once

// Internal invariants: conditions that no input can reach, only a fault in this program. A
// broken one is not a failure to report to the user but a bug, so it stops the process at once
// instead of raising an error that a screen would turn into an ordinary status text. The
// message names the source line and the condition's own text, never a value, so nothing
// secret can reach it.
#define KIV_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::kiv::detail::checkFailed(#condition, __FILE__, __LINE__))

namespace kiv::detail {

[[noreturn]] void checkFailed(const char* condition, const char* file, int line) noexcept;

}  // namespace kiv::detail
