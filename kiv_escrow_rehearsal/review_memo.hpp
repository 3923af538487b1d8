#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/compact_length.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"

namespace kiv {

// What one review has already established about the documents it embeds. A payout review
// re-reviews three funding consents over one bundle, and each funding review re-checks three
// contract approvals over one contract: the checks that depend only on those decoded values
// and the copied hashes give the same result every time, so they run once and only the checks
// of each party (its role, key, challenge and time) run again.
//
// Entries name values by address: a memo lives inside one review call, over documents that do
// not change while it runs.
class ReviewMemo {
 public:
  // The compact measure of a value, measured on first use.
  json::CompactMeasure measure(const json::Value& value, std::size_t depthLimit) {
    for (const Measured& m : measured_) {
      if (m.value == &value && m.depthLimit == depthLimit) return m.measure;
    }
    measured_.push_back({&value, depthLimit, json::measureCompact(value, depthLimit)});
    return measured_.back().measure;
  }

  // The own checks of these values under these hashes passed; `times` as they were read.
  struct Passed {
    const json::Value* first = nullptr;
    const json::Value* second = nullptr;
    std::string hashes;
    std::array<std::int64_t, 3> times{};
  };
  const Passed* passed(const json::Value* first, const json::Value* second,
                       std::string_view hashes) const {
    for (const Passed& p : passed_) {
      if (p.first == first && p.second == second && p.hashes == hashes) return &p;
    }
    return nullptr;
  }
  void pass(Passed entry) { passed_.push_back(std::move(entry)); }

 private:
  struct Measured {
    const json::Value* value;
    std::size_t depthLimit;
    json::CompactMeasure measure;
  };
  std::vector<Measured> measured_;
  std::vector<Passed> passed_;
};

}  // namespace kiv
