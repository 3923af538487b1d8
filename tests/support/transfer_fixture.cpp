/*
 * Builds the JSON requests a signer is handed and a session holding an identity to answer them
 * with. A payout order feeds the withdrawal fixture, and the withdrawal and resolution requests
 * embed that payout's full request, hashed afresh on each call. The restored session takes its
 * identity from a backup that is encrypted once and then reused.
 */
#include "tests/support/transfer_fixture.hpp"

#include <map>
#include <stdexcept>

#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"

namespace kiv::fixture {

json::Object envelope(json::Object request, std::string_view origin, std::string_view role) {
  return json::Object{
      {"schema", "kiv-signer-transfer-v1"},
      {"origin", origin},
      {"role", role},
      {"request", std::move(request)},
  };
}

std::string envelopeText(json::Object request) {
  return json::compact(envelope(std::move(request)));
}

json::Object connectRequest() {
  return json::Object{
      {"schema", "kiv-signer-connect-request-v1"},
      {"origin", kOrigin},
      {"role", "seller"},
      {"orderId", kOrderId},
      {"expectedPreflightHash", toHex(crypto::sha256(view(std::string_view("kiv preflight"))))},
      {"sellerId", kSellerId},
  };
}

testing::WithdrawalFixture payoutWithdrawal(const Market& market, const PayoutOrder& payout) {
  testing::WithdrawalFixture out;
  out.configuration = market.configuration("seller");
  // Makes a separate key from the same bytes. The public key and source script are replaced along
  // with it, since the withdrawal fixture derives them only in its constructor.
  out.identity = crypto::PrivateKey::fromBytes(market.key("seller").secret().bytes());
  out.publicKey = out.identity.publicKey().hex();
  out.sourceScript =
      fromHex(json::asText(json::asObject(payout.contract().at("payoutScripts")).at("seller")));
  out.parent = payout.payout;
  // The payout is unsigned, so the parent is written without witness data.
  out.witnessParent = false;
  bool found = false;
  // Finds the seller's output by script. For the undisputed release, output 0 pays the buyer 3000
  // and output 1 the seller 1250000, so vout is 1 and spentSats 1250000.
  for (std::size_t i = 0; i < out.parent.outputs.size(); ++i) {
    if (out.parent.outputs[i].script == out.sourceScript) {
      out.vout = std::uint32_t(i);
      out.spentSats = out.parent.outputs[i].amount;
      found = true;
    }
  }
  // Reached by a full refund, for instance, as payouts() leaves out a zero amount.
  if (!found) throw std::logic_error("the payout pays the seller nothing");
  return out;
}

json::Object withdrawalRequest(const PayoutOrder& payout,
                               const testing::WithdrawalFixture& withdrawal) {
  return json::Object{
      {"schema", "kiv-order-withdrawal-request-v1"},
      {"payoutRequest", payout.request()},
      {"withdrawal", withdrawal.request()},
  };
}

json::Object resolutionRequest(const PayoutOrder& payout) {
  return json::Object{
      {"schema", "kiv-production-resolution-request-v1"},
      {"payoutRequest", payout.request()},
  };
}

const std::string& backupOf(const Configuration& configuration, const crypto::PrivateKey& key) {
  static std::map<std::string, std::string> backups;
  // Role, origin and public key together name a backup; the passphrase is the same for all of
  // them. The map has no lock, so calls must not overlap.
  const std::string name =
      configuration.role + " " + configuration.marketOrigin + " " + key.publicKey().hex();
  auto found = backups.find(name);
  if (found == backups.end()) {
    const std::string text = ProductionIdentity::fromKey(
                                 crypto::PrivateKey::fromBytes(key.secret().bytes()), configuration)
                                 .backup(SecretBytes::fromText(kPassphrase));
    found = backups.emplace(name, text).first;
  }
  // The reference stays valid, because a std::map does not move its elements when others are
  // added.
  return found->second;
}

// The members are built in declaration order, which this relies on: the store uses the host's
// messenger and the session uses the store. Opening is waited for before the restore begins.
RestoredSession::RestoredSession(const Configuration& configuration, const crypto::PrivateKey& key)
    : store(host.messenger), session(configuration, store) {
  async::wait(session.open());
  async::wait(
      session.restoreEmpty(backupOf(configuration, key), SecretBytes::fromText(kPassphrase)));
}

}  // namespace kiv::fixture
