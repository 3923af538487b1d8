#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/readable_amount.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

namespace kiv {

// The withdrawal review: a one-input, one-output transaction that moves the identity's own
// P2WPKH output to the user's wallet, checked against what the user typed, against the parent
// transaction and against a transaction rebuilt here byte for byte, then signed with the
// identity key and the unified digest. Immutable after parse.
class ProductionWithdrawalReview {
 public:
  static constexpr const char* kMismatch = "Withdrawal review mismatch.";
  static constexpr std::size_t kMaxRequest = 220000;

  // The request text, the receive address the user typed, the independently copied request
  // hash, the fee ceiling the user typed and the open identity's public key.
  static ProductionWithdrawalReview parse(const Configuration& configuration,
                                          std::string_view requestText,
                                          std::string_view destination,
                                          std::string_view requestHash, std::string_view feeCeiling,
                                          std::string_view publicKey);
  // The checks of parse for a request already decoded (a member of a larger document): its
  // compact text's ceiling measured instead of written, then everything parse checks after
  // reading. Fails as parse does.
  static void check(const Configuration& configuration, const json::Object& request,
                    std::string_view destination, std::string_view requestHash,
                    std::string_view feeCeiling, std::string_view publicKey);

  // The output script (lowercase hex) of a version 0 "bc" address (BIP 173); anything else,
  // including upper case and bech32m, fails with kMismatch.
  static std::string destinationScript(std::string_view address);
  // An address as the user compares it with the wallet: in groups of four characters (the
  // last one possibly shorter), with its type "P2WPKH" or "P2WSH". Nothing for an address
  // that destinationScript refuses.
  struct AddressAid {
    std::string grouped;
    std::string type;
  };
  static std::optional<AddressAid> addressAid(std::string_view address);
  // `count` bytes of `value`, least significant first.
  static Bytes le(std::uint64_t value, std::size_t count);
  // Throws kMismatch when the condition is false.
  static void need(bool condition);

  const json::Object& request() const noexcept { return request_; }
  const tx::Transaction& transaction() const noexcept { return transaction_; }
  std::uint64_t inputSats() const noexcept { return inputSats_; }
  const std::string& sourceScript() const noexcept { return sourceScript_; }

  // What the user reads before signing, indented JSON.
  std::string reviewJson() const;
  // The amounts the user compares: the spent output, what the wallet receives, the fee.
  std::vector<SatsFact> amounts() const;
  // The signed withdrawal: schema, requestHash, publicKey, signature (Base64 DER).
  json::Object sign(const crypto::PrivateKey& privateKey, bool confirmed,
                    bool recoveryVerified) const;

 private:
  ProductionWithdrawalReview() = default;
  explicit ProductionWithdrawalReview(json::Object&& request) : request_(std::move(request)) {}
  // Everything parse checks after reading the request, filling in the review but its request.
  static void verify(const Configuration& configuration, const json::Object& request,
                     std::string_view destination, std::string_view requestHash,
                     std::string_view feeCeiling, std::string_view publicKey,
                     ProductionWithdrawalReview& review);
  json::Object request_;
  tx::Transaction transaction_;
  std::uint64_t inputSats_ = 0;
  std::string sourceScript_;
};

}  // namespace kiv
