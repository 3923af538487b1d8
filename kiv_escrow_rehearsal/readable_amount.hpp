#pragma once

#include <cstdint>
#include <string>

// Amounts as the user reads them while comparing: the documents carry exact satoshi digits,
// which stay on screen as they are; beside them goes this second form, grouped and in bitcoin,
// so that a misplaced digit stands out.
namespace kiv {

// One amount that a reviewed document shows for comparing: what it is and its satoshis.
struct SatsFact {
  std::string label;
  std::int64_t sats = 0;

  bool operator==(const SatsFact&) const = default;
};

// "250 000 sats = 0.00250000 BTC": the satoshis in groups of three digits separated by one
// space, then the same amount in bitcoin with exactly eight decimals, its whole part grouped the
// same way. Integer arithmetic only. StateError for an amount below 0 or above
// 2100000000000000, the ceiling of every document.
std::string readableSats(std::int64_t sats);

}  // namespace kiv
