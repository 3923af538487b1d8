#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/readable_amount.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/shared_validators.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"

namespace kiv {

class ReviewMemo;

// The contract review document: a checked contract request addressed to one participant, and
// the approval (contract proof) its identity key signs. Its static helpers forward to the
// shared validators that every document parser calls.
//
// A review is an immutable value. The market origin and, unless given, the role come from the
// configuration; the market key is always the configuration's `marketPublicKey`.
class ProductionContractReview {
 public:
  static constexpr const char* kMismatch = validators::kContractMismatch;
  static constexpr std::string_view kStatement =
      "KIV Market: production contract review only, NOT a payment or funding authorization. v1\n";
  static constexpr std::size_t kMaxRequestLength = 40000;  // UTF-16 code units
  static constexpr std::int64_t kLifetime = 900000;        // milliseconds
  static constexpr std::int64_t kMaxTime = 9007199254740991;

  // The shared validators (shared_validators.hpp) under the names the documents use.
  static std::string digest(const json::Value& value) { return validators::digest(value); }
  static std::string digest(const json::Object& object) { return validators::digest(object); }
  [[nodiscard]] static bool hex(const json::Value& value) { return validators::hex(value); }
  [[nodiscard]] static std::int64_t sats(const json::Value& value) {
    return validators::sats(value);
  }
  static void exact(const json::Object& object, std::span<const std::string_view> keys) {
    validators::exact(object, keys);
  }
  static void exact(const json::Object& object, std::initializer_list<std::string_view> keys) {
    validators::exact(object, keys);
  }
  static void origin(std::string_view marketOrigin) { validators::origin(marketOrigin); }

  // Checks a contract request text for the reviewer with the configured role.
  static ProductionContractReview parse(const Configuration& configuration,
                                        std::string_view request, std::string_view contractHash,
                                        std::int64_t now, std::string_view reviewerKey);
  // The same for another participant's role (re-checks of the other parties' approvals).
  static ProductionContractReview parse(const Configuration& configuration,
                                        std::string_view request, std::string_view contractHash,
                                        std::int64_t now, std::string_view reviewerKey,
                                        std::string_view role);
  // A request given as its two decoded members, as documents that embed contract approvals
  // hold them: the same checks as for the compact text {"schema", "contract", "challenge"},
  // whose length ceiling is enforced without writing the text.
  static ProductionContractReview parse(const Configuration& configuration,
                                        const json::Value& contract, const json::Value& challenge,
                                        std::string_view contractHash, std::int64_t now,
                                        std::string_view reviewerKey, std::string_view role);
  // The checks of the overload above, without keeping a review. A review that checks several
  // approvals of one contract passes its memo, so the contract's own checks run once.
  static void check(const Configuration& configuration, const json::Value& contract,
                    const json::Value& challenge, std::string_view contractHash, std::int64_t now,
                    std::string_view reviewerKey, std::string_view role,
                    ReviewMemo* memo = nullptr);

  // The statement message hash that a contract approval signs, for any challenge value.
  static std::string messageHash(const json::Value& challenge);

  const json::Object& contract() const noexcept { return contract_; }
  const json::Object& challenge() const noexcept { return challenge_; }
  const std::string& reviewerKey() const noexcept { return reviewerKey_; }
  // The contract as indented text for display, members as received.
  std::string reviewJson() const { return json::display(contract_); }
  // The amounts the user compares: item price, buyer fee reserve, exact deposit.
  std::vector<SatsFact> amounts() const {
    return {{"Item price", sats(contract_.at("sellerPriceSats"))},
            {"Buyer fee reserve", sats(contract_.at("buyerFeeReserveSats"))},
            {"Exact deposit", sats(contract_.at("totalDepositSats"))}};
  }
  std::string messageHash() const { return messageHash(challenge_); }
  // The contract proof {schema, challenge, signature}, signed by the identity key itself after
  // the user's confirmation while the challenge is current.
  json::Object sign(const crypto::PrivateKey& identity, bool confirmed, std::int64_t now) const;

 private:
  ProductionContractReview(json::Object contract, json::Object challenge, std::string reviewerKey)
      : contract_(std::move(contract)),
        challenge_(std::move(challenge)),
        reviewerKey_(std::move(reviewerKey)) {}

  json::Object contract_;
  json::Object challenge_;
  std::string reviewerKey_;
};

}  // namespace kiv
