#pragma once

#include <cstddef>

#include "kiv_escrow_rehearsal/shared_order.hpp"

namespace kiv::json {

// The compact text a value would be written as, measured without writing it: its length in
// UTF-16 code units and the nesting depth of its objects and arrays (a scalar has depth 0).
// Documents that embed other documents check the embedded text's ceiling this way.
struct CompactMeasure {
  std::size_t units = 0;
  std::size_t depth = 0;
};

// Measuring stops descending past `depthLimit` levels; the depth reported is then
// depthLimit + 1 and the units cover only what was measured.
CompactMeasure measureCompact(const Value& value, std::size_t depthLimit = kMaxDepth);
// The same for an object, which would otherwise be copied into a value first.
CompactMeasure measureCompact(const Object& object, std::size_t depthLimit = kMaxDepth);

}  // namespace kiv::json
