#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kiv {

// Milliseconds since the Unix epoch; the screens read the time through this so that tests can
// hold it still.
using Clock = std::function<std::int64_t()>;

inline std::int64_t systemClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kiv
