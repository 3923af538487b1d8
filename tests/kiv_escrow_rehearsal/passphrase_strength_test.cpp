/*
 * Feeds known passphrases to PassphraseStrength::estimate and checks the level it assigns, then
 * compares estimates with one another where an exact number of bits would say little. Together the
 * tests fix that repeats and sequences earn almost nothing, that added words raise the estimate,
 * and that unusual input still gets an answer.
 */
#include "kiv_escrow_rehearsal/passphrase_strength.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

using Level = PassphraseStrength::Level;

TEST(PassphraseStrength, PatternsCountForLittleAndUnrelatedWordsForMuch) {
  struct Case {
    std::string passphrase;
    Level level;
  };
  const std::vector<Case> cases = {
      {"", Level::veryWeak},
      {"password", Level::veryWeak},
      {"aaaaaaaaaaaaaaaa", Level::veryWeak},  // 16 bytes, one repeat
      {"1234567890123456", Level::veryWeak},  // a sequence, repeated
      {"qwertyuiopasdfgh", Level::veryWeak},  // a keyboard walk
      {"Tr0ub4dor&3", Level::fair},           // a word with substitutions
      {"correct horse battery staple", Level::strong},
      {"vN3#qL9!xR2@mK7$wP4%", Level::veryStrong},
  };
  for (const Case& c : cases) {
    const PassphraseStrength estimate = PassphraseStrength::estimate(c.passphrase);
    EXPECT_EQ(estimate.level, c.level) << c.passphrase << ": " << estimate.bits << " bits";
    EXPECT_GE(estimate.bits, 0);
  }
  // Built directly with zero bits, so the label has to follow from the level and not from the
  // number.
  EXPECT_STREQ((PassphraseStrength{0, Level::veryWeak}.label()), "Very weak");
  EXPECT_STREQ((PassphraseStrength{0, Level::veryStrong}.label()), "Very strong");
}

TEST(PassphraseStrength, LongAndUnusualTextIsEstimatedWhole) {
  // The longest passphrase a field takes, in three-byte characters, and text after a NUL.
  std::string longest;
  // Each character takes three bytes, so the input is 3072 bytes long.
  for (int i = 0; i < 1024; ++i) longest += "\xE2\x82\xAC";
  EXPECT_GT(PassphraseStrength::estimate(longest).bits, 0);
  EXPECT_EQ(PassphraseStrength::estimate(std::string("abc\0def", 7)).bits,
            PassphraseStrength::estimate("abc").bits);
  EXPECT_GT(PassphraseStrength::estimate("correct horse battery staple extra").bits,
            PassphraseStrength::estimate("correct horse battery staple").bits);
}

}  // namespace
}  // namespace kiv
