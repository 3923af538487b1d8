/*
 * Checks the settings compiled into the program, the recognition of the development market key,
 * and the conversion between roles and their names. The first test compares against definitions
 * supplied by the build, so its expected values change with the build. The key tests start from
 * the shared test configuration, which must hold the development key.
 */
#include "kiv_escrow_rehearsal/configuration.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/role.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "tests/support/test_configuration.hpp"

namespace kiv {
namespace {

// The one test of the shipped settings: the compiled record holds exactly what CMake was given
// (the KIV_GIVEN_* definitions), and the signer accepts it.
TEST(BuildConfiguration, HoldsTheSettingsTheBuildWasGiven) {
  const Configuration& configuration = buildConfiguration();
  EXPECT_EQ(configuration.role, KIV_GIVEN_ROLE);
  EXPECT_EQ(configuration.marketOrigin, KIV_GIVEN_MARKET_ORIGIN);
  EXPECT_EQ(configuration.marketPublicKey, KIV_GIVEN_MARKET_PUBLIC_KEY);
  EXPECT_EQ(configuration.allowFundingRequests, KIV_GIVEN_ALLOW_FUNDING_REQUESTS);
  EXPECT_EQ(configuration.allowPayoutRequests, KIV_GIVEN_ALLOW_PAYOUT_REQUESTS);
  EXPECT_EQ(configuration.allowResolutionRequests, KIV_GIVEN_ALLOW_RESOLUTION_REQUESTS);
  EXPECT_EQ(configuration.idleLock, std::chrono::seconds(KIV_GIVEN_IDLE_LOCK_SECONDS));
  EXPECT_EQ(developmentMarketPublicKey(), KIV_GIVEN_DEVELOPMENT_MARKET_PUBLIC_KEY);
  // Either answer is valid here: a build with its own market key must report false, and one with
  // the development key true.
  EXPECT_EQ(usesDevelopmentMarketKey(configuration),
            std::string(KIV_GIVEN_MARKET_PUBLIC_KEY) == KIV_GIVEN_DEVELOPMENT_MARKET_PUBLIC_KEY);
  EXPECT_NO_THROW(ProductionContractReview::origin(configuration.marketOrigin));
  EXPECT_NO_THROW(crypto::PublicKey::parseHex(configuration.marketPublicKey));
  // Both calls must return the same object, so a reference to the configuration can be kept.
  EXPECT_EQ(&buildConfiguration(), &configuration);
}

TEST(DevelopmentMarketKey, IsTheKeyOfThePublishedPhrase) {
  const std::string phrase = "kiv development market key (not for deployment)";
  // The private key is the SHA-256 of the phrase itself, so changing one character of the phrase
  // gives another public key.
  const crypto::Hash256 secret = crypto::sha256(view(phrase));
  EXPECT_EQ(crypto::PrivateKey::fromBytes(secret).publicKey().hex(), developmentMarketPublicKey());
}

TEST(DevelopmentMarketKey, IsRecognisedOnlyByItsExactText) {
  Configuration configuration = fixture::testConfiguration();
  EXPECT_TRUE(usesDevelopmentMarketKey(configuration));

  const std::string key(developmentMarketPublicKey());
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lastDigit = key;
  lastDigit.back() = lastDigit.back() == '0' ? '1' : '0';
  std::string otherParity = key;
  // A compressed key begins with 02 or 03 for the parity of y, so flipping this digit names a
  // different point although the other digits agree.
  otherParity[1] = otherParity[1] == '2' ? '3' : '2';  // the point with the same x
  for (const std::string& other :
       {lastDigit, otherParity, upper, key + " ", key.substr(0, 64), std::string()}) {
    SCOPED_TRACE(other);
    // The uppercase form encodes the same key and is still not recognised, because the comparison
    // is of text and not of points.
    configuration.marketPublicKey = other;
    EXPECT_FALSE(usesDevelopmentMarketKey(configuration));
  }
}

// The role's text is read only where it crosses in: exactly the three lowercase names.
TEST(Role, ParsesExactlyTheThreeNames) {
  for (const Role role : kRoles) {
    EXPECT_EQ(parseRole(roleName(role)), role);
  }
  EXPECT_EQ(roleName(Role::buyer), "buyer");
  EXPECT_EQ(roleName(Role::seller), "seller");
  EXPECT_EQ(roleName(Role::market), "market");
  // Case and surrounding spaces are not forgiven, and an unknown name gives an empty optional
  // rather than a default role.
  for (const char* text : {"", "Seller", "seller ", " buyer", "admin", "mediator", "sellers"}) {
    EXPECT_EQ(parseRole(text), std::nullopt) << text;
  }
  EXPECT_TRUE(namesParticipant("buyer"));
  EXPECT_TRUE(namesParticipant("seller"));
  // The market is a valid role but not a participant, so this check is narrower than parseRole.
  EXPECT_FALSE(namesParticipant("market"));
  EXPECT_FALSE(namesParticipant("admin"));
}

}  // namespace
}  // namespace kiv
