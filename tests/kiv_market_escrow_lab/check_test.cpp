#include "kiv_market_escrow_lab/check.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Check, PassesAHoldingConditionEvaluatedOnce) {
  int evaluations = 0;
  KIV_CHECK(++evaluations == 1);
  EXPECT_EQ(evaluations, 1);
}

TEST(CheckDeathTest, ABrokenConditionStopsWithItsPlaceAndText) {
  const int size = 3;
  // The place and the condition's own text, never the values it held.
  EXPECT_DEATH(KIV_CHECK(size == 4), "check_test\\.cpp:[0-9]+: check failed: size == 4\n");
}

}  // namespace
