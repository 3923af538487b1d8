#pragma once

#include <cstdint>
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

// The funding review document: a checked funding request (the bundle of the three contract
// approvals, the market's receipt, the funding terms and a fresh challenge), and the funding
// consent that authorizes exactly that escrow deposit.
//
// A review is an immutable value. The market origin and, unless given, the role come from the
// configuration; the market key is always the configuration's `marketPublicKey`.
class ProductionFundingReview {
 public:
  static constexpr const char* kMismatch = validators::kFundingMismatch;
  static constexpr std::string_view kStatement =
      "KIV Market: authorize this exact production escrow deposit; no spending permission. v1\n";
  static constexpr std::size_t kMaxRequestLength = 50000;  // UTF-16 code units
  static constexpr std::int64_t kLifetime = 900000;        // milliseconds
  static constexpr std::int64_t kMaxTime = 9007199254740991;

  // The shared strict signature check (shared_validators.hpp) under the documents' name.
  static void verify(std::string_view publicKey, std::string_view hash,
                     const json::Value& signature) {
    validators::verify(publicKey, hash, signature);
  }

  // Checks a funding request text for the reviewer with the configured role.
  static ProductionFundingReview parse(const Configuration& configuration, std::string_view request,
                                       std::string_view contractHash,
                                       std::string_view fundingTermsHash, std::int64_t now,
                                       std::string_view reviewerKey);
  // The same for another participant's role.
  static ProductionFundingReview parse(const Configuration& configuration, std::string_view request,
                                       std::string_view contractHash,
                                       std::string_view fundingTermsHash, std::int64_t now,
                                       std::string_view reviewerKey, std::string_view role);
  // A request given as its decoded members, as documents that embed funding consents hold
  // them: the same checks as for the compact text {"schema", "bundle", "terms", "challenge"},
  // whose length ceiling is enforced without writing the text. A review that re-reviews several
  // consents over one bundle passes its memo, so the bundle's own checks run once.
  static ProductionFundingReview parse(const Configuration& configuration,
                                       const json::Value& bundle, const json::Value& terms,
                                       const json::Value& challenge, std::string_view contractHash,
                                       std::string_view fundingTermsHash, std::int64_t now,
                                       std::string_view reviewerKey, std::string_view role,
                                       ReviewMemo* memo = nullptr);

  // The statement message hash that a funding consent signs, for any challenge value.
  static std::string messageHash(const json::Value& challenge);

  const json::Object& terms() const noexcept { return terms_; }
  const json::Object& challenge() const noexcept { return challenge_; }
  const std::string& reviewerKey() const noexcept { return reviewerKey_; }
  // The request's terms as indented text for display, members as received.
  std::string reviewJson() const { return json::display(terms_); }
  // The amount the consent authorizes: the exact deposit.
  std::vector<SatsFact> amounts() const {
    return {{"Exact deposit", validators::sats(terms_.at("valueSats"))}};
  }
  std::string messageHash() const { return messageHash(challenge_); }
  // The funding proof {schema, challenge, signature}, signed by the identity key itself after
  // the user's confirmation while the challenge is current.
  json::Object sign(const crypto::PrivateKey& identity, bool confirmed, std::int64_t now) const;

 private:
  ProductionFundingReview(json::Object terms, json::Object challenge, std::string reviewerKey)
      : terms_(std::move(terms)),
        challenge_(std::move(challenge)),
        reviewerKey_(std::move(reviewerKey)) {}

  json::Object terms_;
  json::Object challenge_;
  std::string reviewerKey_;
};

}  // namespace kiv
