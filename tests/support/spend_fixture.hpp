#pragma once

// Payout requests as the market prepares them, built on the market fixture's funding order: the
// three participants' funding consents, the deposit, the decision, the payout records and an
// escrow PSBT written byte by byte. A test changes one part and reseals from that stage on, or
// changes the finished request object and calls reseal() to renew only its two hashes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "tests/support/escrow_fixture.hpp"
#include "tests/support/market_fixture.hpp"

namespace kiv::fixture {

using Entries = std::vector<std::pair<Bytes, Bytes>>;

struct PayoutOrder {
  FundingOrder funding;      // the bundle, terms and hashes; its own challenge is not used
  json::Object consents;     // funding proofs of buyer, seller, market
  json::Object consentedAt;  // when the market recorded each consent
  json::Object deposit;
  json::Object decision;
  testing::RawTransaction payout;      // the unsigned payout transaction
  Entries inputEntries;                // the PSBT's input map
  std::vector<Entries> outputEntries;  // one map per output, empty by default
  json::Object transaction;            // unsignedHex, transactionHash, txid, outputs, psbt

  const json::Object& contract() const { return funding.contract; }
  // The authorization with its hash, and the request with both hashes.
  json::Object authorization() const;
  json::Object request() const;
  std::string text() const { return json::compact(request()); }
};

// An amount as the market pays it out: a role and its satoshis.
struct Payout {
  std::string role;
  std::int64_t sats = 0;
};

class PayoutMarket {
 public:
  explicit PayoutMarket(const Market& market) : market_(market) {}

  // The undisputed release of the fixed order: seller price 1250000, fee reserve 5000, fee 2000.
  PayoutOrder payoutOrder() const;
  // A decision of the market; `award` is the seller's award text of a split refund.
  PayoutOrder payoutOrder(bool disputed, std::string_view scenario,
                          std::string_view award = {}) const;

  // Sets the contract's seller price and fee reserve (and every member that states them), then
  // seals the contract.
  void setPrice(PayoutOrder& order, std::int64_t sellerPrice, std::int64_t feeReserve) const;

  // Reseal after a change, from the stage that was changed onwards:
  // the contract (then the bundle, terms, consents, deposit amount and script, outputs) ...
  void sealContract(PayoutOrder& order) const;
  // ... the consents' challenges or times (then new consent signatures) ...
  void sealConsents(PayoutOrder& order) const;
  // ... the deposit or the decision (then the records, the payout transaction and the PSBT) ...
  static void sealOutputs(PayoutOrder& order);
  // ... or the payout transaction and PSBT maps (then the PSBT and the transaction hashes).
  static void sealPsbt(PayoutOrder& order);

  // The market's split of the escrow for the decision; no dust rule, a zero amount is left out,
  // and a split refund's award that is not text counts as zero.
  static std::vector<Payout> payouts(const PayoutOrder& order);

  static std::int64_t consentIssuedAt(std::string_view role);
  static std::int64_t consentedAt(std::string_view role);
  // A role's funding consent challenge for this order, issued at consentIssuedAt.
  json::Object consentChallenge(const PayoutOrder& order, std::string_view role) const;

  // After a change of the finished request: authorizationHash, then requestHash.
  static void reseal(json::Object& request);
  // The request's digest without requestHash.
  static std::string requestHash(const json::Object& request);

 private:
  const Market& market_;
};

}  // namespace kiv::fixture
