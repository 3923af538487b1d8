#include "kiv_market_escrow_lab/bech32.hpp"

#include <gtest/gtest.h>

namespace kiv::bech32 {
namespace {

// BIP 173's version 0 examples, under their own prefixes.
TEST(Bech32, VersionZeroProgramsOfEitherPrefix) {
  const struct {
    const char* hrp;
    const char* address;
    const char* program;
  } cases[] = {
      {"bc", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
       "751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"tb", "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
       "1863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"},
  };
  for (const auto& c : cases) {
    const std::optional<Bytes> program = segwitV0Program(c.hrp, c.address);
    ASSERT_TRUE(program.has_value()) << c.address;
    EXPECT_EQ(toHex(*program), c.program);
  }
  // Each address belongs to its own prefix only.
  EXPECT_FALSE(segwitV0Program("tb", cases[0].address));
  EXPECT_FALSE(segwitV0Program("bc", cases[1].address));
}

}  // namespace
}  // namespace kiv::bech32
