#include "kiv_escrow_rehearsal/configuration.hpp"

#include <gtest/gtest.h>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"

namespace kiv {
namespace {

TEST(BuildConfiguration, PassesTheSignersOwnChecks) {
  const Configuration& configuration = buildConfiguration();
  EXPECT_TRUE(configuration.role == "seller" || configuration.role == "buyer");
  EXPECT_NO_THROW(ProductionContractReview::origin(configuration.marketOrigin));
  EXPECT_NO_THROW(crypto::PublicKey::parseHex(configuration.marketPublicKey));
  EXPECT_EQ(&buildConfiguration(), &configuration);
}

}  // namespace
}  // namespace kiv
