#pragma once

// Signer requests as the market website hands them out: the envelope around each kind of inner
// request, built from the market, payout and withdrawal fixtures, and the fixture's seller
// identity restored into a real session over a fresh file store, so that every request is
// addressed to the identity that is open.

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "tests/macos/host_fixture.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"
#include "tests/support/withdrawal_fixture.hpp"

namespace kiv::fixture {

inline constexpr std::string_view kSellerId = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
inline constexpr std::string_view kPassphrase = "the signer's own passphrase";

// {"schema": "kiv-signer-transfer-v1", "origin", "role", "request"}, in that order.
json::Object envelope(json::Object request, std::string_view origin = kOrigin,
                      std::string_view role = "seller");
// The compact text of that envelope.
std::string envelopeText(json::Object request);

// A connect request of the fixed order for the seller.
json::Object connectRequest();

// A withdrawal of the seller's share of a payout to the withdrawal fixture's wallet address:
// the withdrawal fixture re-pointed at the payout transaction and the fixture's seller key.
testing::WithdrawalFixture payoutWithdrawal(const Market& market, const PayoutOrder& payout);
// {"schema": "kiv-order-withdrawal-request-v1", "payoutRequest", "withdrawal"}.
json::Object withdrawalRequest(const PayoutOrder& payout,
                               const testing::WithdrawalFixture& withdrawal);
// {"schema": "kiv-production-resolution-request-v1", "payoutRequest"}: every path of the kinds
// table is present.
json::Object resolutionRequest(const PayoutOrder& payout);

// An identity of the given key restored into empty storage of a real session over a fresh file
// store: unlocked and verified. Needs a QCoreApplication.
struct RestoredSession {
  RestoredSession(const Configuration& configuration, const crypto::PrivateKey& key);
  testing_support::Host host;
  MacOSKeyStore store;
  ProductionIdentitySession session;
};

// The encrypted backup of a key for the settings' role and origin, derived once per process.
const std::string& backupOf(const Configuration& configuration, const crypto::PrivateKey& key);

}  // namespace kiv::fixture
