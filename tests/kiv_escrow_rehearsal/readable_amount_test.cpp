#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kiv_escrow_rehearsal/readable_amount.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

TEST(ReadableSats, GroupsTheDigitsAndGivesEightBitcoinDecimals) {
  const struct {
    std::int64_t sats;
    const char* readable;
  } cases[] = {
      {0, "0 sats = 0.00000000 BTC"},
      {1, "1 sats = 0.00000001 BTC"},
      {546, "546 sats = 0.00000546 BTC"},
      {1000, "1 000 sats = 0.00001000 BTC"},
      {250000, "250 000 sats = 0.00250000 BTC"},
      {1255000, "1 255 000 sats = 0.01255000 BTC"},
      {99999999, "99 999 999 sats = 0.99999999 BTC"},
      {100000000, "100 000 000 sats = 1.00000000 BTC"},
      {100000001, "100 000 001 sats = 1.00000001 BTC"},
      {123456789012, "123 456 789 012 sats = 1 234.56789012 BTC"},
      {2099999999999999, "2 099 999 999 999 999 sats = 20 999 999.99999999 BTC"},
      {2100000000000000, "2 100 000 000 000 000 sats = 21 000 000.00000000 BTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readableSats(c.sats), c.readable) << c.sats;
  }
}

// Documents never carry more than the ceiling, nor a negative amount; such a value is a fault
// of the caller, not something to show.
TEST(ReadableSats, RefusesAmountsNoDocumentCarries) {
  for (const std::int64_t sats :
       {std::int64_t{-1}, std::int64_t{2100000000000001}, std::int64_t{9999999999999999},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_THROW(static_cast<void>(readableSats(sats)), StateError) << sats;
  }
}

}  // namespace
}  // namespace kiv
