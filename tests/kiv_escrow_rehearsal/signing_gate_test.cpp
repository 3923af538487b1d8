#include <gtest/gtest.h>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/macos/host_fixture.hpp"
#include "tests/support/market_fixture.hpp"

namespace kiv {
namespace {

using Session = ProductionIdentitySession;
constexpr const char* kPassphrase = "the seller's own passphrase";

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// The real session over the real channel and file store, holding the market fixture's seller
// identity, so that the fixture's documents are addressed to it.
class SigningGate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    market_ = new fixture::Market();
    backup_ =
        new std::string(ProductionIdentity::fromKey(
                            crypto::PrivateKey::fromBytes(market_->key("seller").secret().bytes()),
                            market_->configuration())
                            .backup(SecretBytes::fromText(kPassphrase)));
  }
  static void TearDownTestSuite() {
    delete market_;
    delete backup_;
  }

  // Every gate refuses with its own message.
  void expectAllGatesClosed() {
    const fixture::ContractOrder contract = market_->contractOrder();
    EXPECT_EQ(failureOf([&] {
                session_.signReview(contract.text(), true, contract.contractHash, contract.now);
              }),
              Session::kSignReviewGate);
    EXPECT_EQ(failureOf([&] { session_.signFunding("{}", true, "", "", 0); }),
              Session::kSignFundingGate);
    EXPECT_EQ(failureOf([&] { session_.signSpend("{}", true, {}); }), Session::kSignSpendGate);
    EXPECT_EQ(failureOf([&] { session_.signWithdrawal("{}", true, "", "", "1000"); }),
              Session::kSignWithdrawalGate);
  }

  static fixture::Market* market_;
  static std::string* backup_;
  testing_support::Host host_;
  MacOSKeyStore store_{host_.messenger};
  Session session_{market_->configuration(), store_};
};

fixture::Market* SigningGate::market_ = nullptr;
std::string* SigningGate::backup_ = nullptr;

TEST_F(SigningGate, ClosedUntilRecoveryIsVerifiedAndAgainAfterLock) {
  async::wait(session_.open());
  expectAllGatesClosed();
  async::wait(
      session_.create(SecretBytes::fromText(kPassphrase)));  // stored but locked and unverified
  expectAllGatesClosed();
}

TEST_F(SigningGate, UnlockWithoutRememberedRecoveryKeepsTheGateClosed) {
  async::wait(session_.open());
  async::wait(session_.restoreEmpty(*backup_, SecretBytes::fromText(kPassphrase)));
  session_.lock();
  // Without its recovery-check record the same identity unlocks unverified.
  testing_support::Host other;
  other.keychain->write(session_.identityNamespace(), *backup_);
  MacOSKeyStore otherStore{other.messenger};
  Session fresh{market_->configuration(), otherStore};
  async::wait(fresh.open());
  async::wait(fresh.unlock(SecretBytes::fromText(kPassphrase)));
  ASSERT_TRUE(fresh.unlocked());
  ASSERT_FALSE(fresh.recoveryVerified());
  const fixture::ContractOrder contract = market_->contractOrder();
  EXPECT_EQ(failureOf([&] {
              fresh.signReview(contract.text(), true, contract.contractHash, contract.now);
            }),
            Session::kSignReviewGate);
  async::wait(fresh.verifyRecovery(*backup_, SecretBytes::fromText(kPassphrase)));
  const json::Object proof =
      fresh.signReview(contract.text(), true, contract.contractHash, contract.now);
  EXPECT_EQ(json::asText(proof.at("schema")), "kiv-production-contract-proof-v1");
}

TEST_F(SigningGate, OpenGateHandsTheRequestToTheDocument) {
  async::wait(session_.open());
  async::wait(session_.restoreEmpty(*backup_, SecretBytes::fromText(kPassphrase)));
  ASSERT_TRUE(session_.recoveryVerified());

  const fixture::ContractOrder contract = market_->contractOrder();
  const json::Object proof =
      session_.signReview(contract.text(), true, contract.contractHash, contract.now);
  EXPECT_EQ(json::compact(proof.at("challenge")), json::compact(contract.challenge));
  EXPECT_NO_THROW(ProductionFundingReview::verify(
      market_->publicKey("seller"), ProductionContractReview::messageHash(contract.challenge),
      proof.at("signature")));
  // The document's own checks follow the gate: confirmation, the copied hash, the time window.
  EXPECT_EQ(failureOf([&] {
              session_.signReview(contract.text(), false, contract.contractHash, contract.now);
            }),
            ProductionContractReview::kMismatch);
  EXPECT_EQ(failureOf([&] {
              session_.signReview(contract.text(), true, std::string(64, '0'), contract.now);
            }),
            ProductionContractReview::kMismatch);
  EXPECT_EQ(failureOf([&] {
              session_.signReview(contract.text(), true, contract.contractHash,
                                  json::asInteger(contract.challenge.at("expiresAt")));
            }),
            ProductionContractReview::kMismatch);

  const fixture::FundingOrder funding = market_->fundingOrder();
  const json::Object consent = session_.signFunding(funding.text(), true, funding.contractHash,
                                                    funding.fundingTermsHash, funding.now);
  EXPECT_EQ(json::asText(consent.at("schema")), "kiv-production-funding-proof-v1");

  session_.lock();
  EXPECT_EQ(failureOf([&] { session_.signSpend("{}", true, {}); }), Session::kSignSpendGate);
  expectAllGatesClosed();
}

}  // namespace
}  // namespace kiv
