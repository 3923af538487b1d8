#pragma once

// A "market" for tests and benchmarks: from three fixed identity keys it writes valid order
// documents (contract requests, contract proofs, bundles, receipts, funding terms, funding
// requests), so that a test changes one member, reseals what depends on it, and states the
// failure it expects. Documents are built independently of the reviews under test: hashes
// are taken over plain copies, order keys from the whole tweak object, scripts through the
// transaction codec.

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "tests/support/test_configuration.hpp"

namespace kiv::fixture {

inline constexpr std::string_view kOrderId = "3f2b8c1e-9a4d-4e6f-8b2a-1c5d7e9f0a3b";
// 2026-01-01T00:00:00Z; the contract challenges are issued from here on.
inline constexpr std::int64_t kStart = 1767225600000;
inline constexpr std::int64_t kLifetime = 900000;

// The member at a "/"-separated path of nested objects; the last name is created if absent.
json::Value& member(json::Object& root, std::string_view path);
// A copy without one member.
json::Object without(const json::Object& object, std::string_view key);
// The text with blanks appended after the closing brace until it has `units` UTF-16 units.
std::string padded(std::string text, std::size_t units);

// A contract request addressed to one participant.
struct ContractOrder {
  json::Object contract;
  json::Object challenge;
  std::string contractHash;  // what the user copied
  std::int64_t now = 0;      // a time inside the challenge window

  json::Object request() const;
  std::string text() const;  // compact
  std::size_t units() const;
};

// A funding request addressed to one participant, with all its parts.
struct FundingOrder {
  std::string role;
  json::Object contract;
  json::Object proofs;      // contract proofs of buyer, seller, market
  json::Object acceptedAt;  // when the market recorded each approval
  json::Object receipt;
  json::Object terms;  // with fundingTermsHash
  json::Object challenge;
  std::string contractHash;
  std::string fundingTermsHash;
  std::int64_t now = 0;

  json::Object bundle() const;
  json::Object request() const;
  std::string text() const;  // compact
};

class Market {
 public:
  Market();
  // The same buyer and seller with another market key, such as one a build pins.
  explicit Market(crypto::PrivateKey market);

  // Settings as a signer of `role` would have them: the fixture's origin and market key.
  Configuration configuration(std::string_view role = "seller") const;
  const crypto::PrivateKey& key(std::string_view role) const;
  std::string publicKey(std::string_view role) const;

  // ---- Contracts ----
  // A valid, sealed contract at revision 1.
  json::Object contract() const;
  // Recomputes every member derived from others, in dependency order: the snapshot and
  // preflight hashes, the order keys, witness script, output script and payout scripts (left
  // as they are when the keys cannot be derived), and the contract hash.
  void seal(json::Object& contract) const;
  // Only the three hashes, for a test that sets a derived member on purpose.
  static void rehash(json::Object& contract);
  static std::string contractHash(const json::Object& contract);
  // Grows the snapshot's free `shipping` member so the contract's compact text gains exactly
  // `units` ASCII characters; seal afterwards.
  static void grow(json::Object& contract, std::size_t units);
  // The order key set, computed from the whole tweak object of each role.
  static json::Object orderKeys(const json::Object& contract);
  // The object whose digest tweaks `role`'s identity key into its order key.
  static json::Object tweakObject(const json::Object& contract, std::string_view role);

  json::Object contractChallenge(const json::Object& contract, std::string_view role,
                                 std::int64_t issuedAt) const;
  // The proof of a party: its identity key's signature over the contract statement.
  json::Object contractProof(const json::Object& challenge, std::string_view role) const;
  static json::Object contractRequest(const json::Object& contract, const json::Object& challenge);

  ContractOrder contractOrder(std::string_view role = "seller") const;
  // After a change of contract members: seal the contract and renew the challenge's copies of
  // the contract hash, order id and revision.
  void reseal(ContractOrder& order) const;

  // ---- Funding ----
  // The times of the fixed order: each party's contract challenge, its acceptance, and the
  // funding challenge (issued after the last acceptance).
  static std::int64_t contractIssuedAt(std::string_view role);
  static std::int64_t acceptedAt(std::string_view role);
  static constexpr std::int64_t kFundingIssuedAt = kStart + 120000;

  FundingOrder fundingOrder(std::string_view role = "seller") const;
  // Reseal after a change, from the stage that was changed onwards:
  // the contract (then new proofs, receipt, terms and challenge copies) ...
  void sealContract(FundingOrder& order) const;
  // ... the proofs or acceptance times (then receipt, terms, challenge copies) ...
  void sealReceipt(FundingOrder& order) const;
  // ... or the receipt (then terms and challenge copies).
  void sealTerms(FundingOrder& order) const;

  static json::Object receipt(std::string_view contractHash, const json::Object& proofs,
                              const json::Object& acceptedAt);
  // The expected terms, without fundingTermsHash.
  static json::Object terms(const json::Object& contract, std::string_view contractHash,
                            std::string_view receiptHash);
  json::Object fundingChallenge(const FundingOrder& order, std::string_view role,
                                std::int64_t issuedAt) const;
  // A party's funding consent over a funding challenge.
  json::Object fundingProof(const json::Object& challenge, std::string_view role) const;

  // Base64 DER signature of a role's identity key over a 64-hex hash.
  std::string signHash(std::string_view role, std::string_view hash) const;

 private:
  crypto::PrivateKey buyer_;
  crypto::PrivateKey seller_;
  crypto::PrivateKey market_;
};

// One fixture market for a whole program, for benchmarks and tests that only read from it.
const Market& sharedMarket();

}  // namespace kiv::fixture
