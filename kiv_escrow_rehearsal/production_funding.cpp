#include "kiv_escrow_rehearsal/production_funding.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kiv_escrow_rehearsal/agreement_checks.hpp"
#include "kiv_escrow_rehearsal/compact_length.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/review_memo.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

using namespace agreement;

constexpr std::string_view kRequestSchema = "kiv-production-funding-request-v1";
constexpr std::string_view kContractProofSchema = "kiv-production-contract-proof-v1";
constexpr std::string_view kReceiptSchema = "kiv-production-contract-review-receipt-v1";
constexpr std::string_view kTermsSchema = "kiv-production-funding-terms-v1";
constexpr std::string_view kChallengeSchema = "kiv-production-funding-challenge-v1";
constexpr std::string_view kChallengePurpose = "authorize-exact-escrow-deposit";
constexpr std::string_view kProofSchema = "kiv-production-funding-proof-v1";

constexpr std::array<std::string_view, 11> kChallengeKeys = {
    "schema", "purpose",   "origin", "orderId",  "contractHash", "fundingTermsHash",
    "role",   "publicKey", "nonce",  "issuedAt", "expiresAt"};

[[noreturn]] void mismatch() {
  throw FormatError(ProductionFundingReview::kMismatch);
}
void require(bool condition) {
  if (!condition) mismatch();
}

const json::Object& objectOrMismatch(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (object == nullptr) mismatch();
  return *object;
}

// The bundle and terms, checked for every party alike: the three contract approvals, the
// receipt and the terms. Gives the times the market recorded the approvals.
std::array<std::int64_t, 3> checkBundle(const Configuration& configuration,
                                        const json::Object& bundle, const json::Object& keys,
                                        const json::Value& termsValue,
                                        std::string_view contractHash,
                                        std::string_view fundingTermsHash, ReviewMemo& memo) {
  const json::Value& contractValue = bundle.at("contract");
  const json::Object& contract = contractValue.get_object();
  const json::Object& proofs = bundle.at("proofs").get_object();
  const json::Object& acceptedAt = bundle.at("acceptedAt").get_object();
  const auto& roles = ProductionOrderKeys::roles;
  std::array<std::int64_t, 3> accepted{};
  json::Object proofHashes;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view party = roles[i];
    const json::Value& proofValue = proofs.at(party);
    const json::Object& proof = objectOrMismatch(proofValue);
    ProductionContractReview::exact(proof, {"schema", "challenge", "signature"});
    require(isText(proof.at("schema"), kContractProofSchema));
    const std::optional<std::int64_t> time = integerOf(acceptedAt.at(party));
    require(time.has_value());
    accepted[i] = *time;

    // The contract review fails at its key checks before it uses a party key that is not text.
    const json::Value* partyKeyValue = keys.if_contains(party);
    const std::string_view partyKey = partyKeyValue != nullptr && partyKeyValue->is_string()
                                          ? json::textOf(partyKeyValue->get_string())
                                          : std::string_view();
    // The party's approval, reviewed as if at the moment the market recorded it.
    ProductionContractReview::check(configuration, contractValue, proof.at("challenge"),
                                    contractHash, *time, partyKey, party, &memo);
    ProductionFundingReview::verify(partyKey,
                                    ProductionContractReview::messageHash(proof.at("challenge")),
                                    proof.at("signature"));
    proofHashes.emplace(party, json::digest(proofValue));
  }

  json::Object receipt{
      {"schema", kReceiptSchema},
      {"contractHash", contractHash},
      {"proofHashes", std::move(proofHashes)},
      {"acceptedAt", acceptedAt},
      {"fundingEnabled", false},
  };
  const std::string receiptHash = json::digest(receipt);
  receipt.emplace("receiptHash", receiptHash);
  require(json::digest(bundle.at("receipt")) == json::digest(receipt));

  // The contract passed its review, so these members exist with their checked kinds.
  const json::Object& preflight = json::asObject(contract.at("preflight"));
  json::Object terms{
      {"schema", kTermsSchema},
      {"chainProfile", contract.at("chainProfile")},
      {"origin", contract.at("origin")},
      {"orderId", preflight.at("orderId")},
      {"contractHash", contractHash},
      {"reviewReceiptHash", receiptHash},
      {"scriptPubKey", contract.at("scriptPubKey")},
      {"valueSats", contract.at("totalDepositSats")},
      {"minimumConfirmations", 3},
      {"depositPolicy", "one-exact-output-other-outputs-require-review"},
      {"lateDepositPolicy", "permanent-monitoring-no-automatic-unlock"},
      {"replacementPolicy", "not-authorized"},
      {"spendingAuthorized", false},
  };
  require(isLowerHex(fundingTermsHash, 64));
  require(json::digest(terms) == fundingTermsHash);
  terms.emplace("fundingTermsHash", fundingTermsHash);
  require(json::digest(termsValue) == json::digest(terms));
  return accepted;
}

// Steps after the request's own shape. A bundle and terms that passed their checks under these
// hashes before, in the same memo, are not checked again; the reviewer's checks run in their
// usual place.
void checkMembers(const Configuration& configuration, const json::Value& bundleValue,
                  const json::Value& termsValue, const json::Value& challengeValue,
                  std::string_view contractHash, std::string_view fundingTermsHash,
                  std::int64_t now, std::string_view reviewerKey, std::string_view role,
                  ReviewMemo& memo) {
  std::string hashes(contractHash);
  hashes += ' ';
  hashes += fundingTermsHash;
  const ReviewMemo::Passed* known = memo.passed(&bundleValue, &termsValue, hashes);
  const json::Object& bundle = objectOrMismatch(bundleValue);
  if (known == nullptr) {
    ProductionContractReview::exact(bundle, {"contract", "proofs", "acceptedAt", "receipt"});
    objectOrMismatch(bundle.at("contract"));
    const json::Object& proofs = objectOrMismatch(bundle.at("proofs"));
    const json::Object& acceptedAt = objectOrMismatch(bundle.at("acceptedAt"));
    ProductionContractReview::exact(proofs, {"buyer", "seller", "market"});
    ProductionContractReview::exact(acceptedAt, {"buyer", "seller", "market"});
  }
  const json::Object& contract = bundle.at("contract").get_object();

  require(parseRole(role).has_value());
  const json::Value* keysValue = contract.if_contains("keys");
  const json::Object* keys = keysValue != nullptr ? keysValue->if_object() : nullptr;
  require(keys != nullptr);
  const json::Value* ownKey = keys->if_contains(role);
  require(ownKey != nullptr && isText(*ownKey, reviewerKey));

  std::array<std::int64_t, 3> accepted{};
  if (known != nullptr) {
    accepted = known->times;
  } else {
    accepted =
        checkBundle(configuration, bundle, *keys, termsValue, contractHash, fundingTermsHash, memo);
    memo.pass({&bundleValue, &termsValue, std::move(hashes), accepted});
  }
  const json::Object& preflight = contract.at("preflight").get_object();

  const json::Object& challenge = objectOrMismatch(challengeValue);
  ProductionContractReview::exact(challenge, kChallengeKeys);
  require(isText(challenge.at("schema"), kChallengeSchema));
  require(isText(challenge.at("purpose"), kChallengePurpose));
  require(isText(challenge.at("origin"), configuration.marketOrigin));
  require(isText(challenge.at("orderId"), json::textOf(preflight.at("orderId").get_string())));
  require(isText(challenge.at("contractHash"), contractHash));
  require(isText(challenge.at("fundingTermsHash"), fundingTermsHash));
  require(isText(challenge.at("role"), role));
  require(isText(challenge.at("publicKey"), reviewerKey));
  require(ProductionContractReview::hex(challenge.at("nonce")));
  require(withinWindow(challenge, ProductionFundingReview::kLifetime,
                       ProductionFundingReview::kMaxTime, now));

  const std::int64_t issuedAt = *integerOf(challenge.at("issuedAt"));
  for (std::int64_t time : accepted) require(time <= issuedAt);
}

void checkParts(const Configuration& configuration, const json::Value& bundle,
                const json::Value& terms, const json::Value& challenge,
                std::string_view contractHash, std::string_view fundingTermsHash, std::int64_t now,
                std::string_view reviewerKey, std::string_view role, ReviewMemo& memo) {
  // {"schema":"kiv-production-funding-request-v1","bundle":B,"terms":T,"challenge":H}
  static const std::size_t frame =
      std::string_view("{\"schema\":\"\",\"bundle\":,\"terms\":,\"challenge\":}").size() +
      kRequestSchema.size();
  std::size_t units = frame;
  std::size_t depth = 0;
  for (const json::Value* part : {&bundle, &terms, &challenge}) {
    const json::CompactMeasure m = memo.measure(*part, json::kMaxDepth - 1);
    units += m.units;
    depth = std::max(depth, m.depth);
  }
  require(units <= ProductionFundingReview::kMaxRequestLength);
  // Deeper members would not read back from the request text.
  require(depth < json::kMaxDepth);
  checkMembers(configuration, bundle, terms, challenge, contractHash, fundingTermsHash, now,
               reviewerKey, role, memo);
}

}  // namespace

ProductionFundingReview ProductionFundingReview::parse(
    const Configuration& configuration, std::string_view request, std::string_view contractHash,
    std::string_view fundingTermsHash, std::int64_t now, std::string_view reviewerKey) {
  return parse(configuration, request, contractHash, fundingTermsHash, now, reviewerKey,
               configuration.role);
}

ProductionFundingReview ProductionFundingReview::parse(
    const Configuration& configuration, std::string_view request, std::string_view contractHash,
    std::string_view fundingTermsHash, std::int64_t now, std::string_view reviewerKey,
    std::string_view role) {
  const json::CanonicalReuse reuse;
  require(withinUnits(request, kMaxRequestLength));
  std::optional<json::Value> decoded = json::read(request);
  require(decoded.has_value());
  json::Object* members = decoded->if_object();
  require(members != nullptr);
  ProductionContractReview::exact(*members, {"schema", "bundle", "terms", "challenge"});
  require(isText(members->at("schema"), kRequestSchema));
  ReviewMemo memo;
  checkMembers(configuration, members->at("bundle"), members->at("terms"), members->at("challenge"),
               contractHash, fundingTermsHash, now, reviewerKey, role, memo);
  json::asObject(members->at("terms"));
  return ProductionFundingReview(std::move(members->at("terms").get_object()),
                                 std::move(members->at("challenge").get_object()),
                                 std::string(reviewerKey));
}

ProductionFundingReview ProductionFundingReview::parse(
    const Configuration& configuration, const json::Value& bundle, const json::Value& terms,
    const json::Value& challenge, std::string_view contractHash, std::string_view fundingTermsHash,
    std::int64_t now, std::string_view reviewerKey, std::string_view role, ReviewMemo* memo) {
  const json::CanonicalReuse reuse;
  ReviewMemo own;
  checkParts(configuration, bundle, terms, challenge, contractHash, fundingTermsHash, now,
             reviewerKey, role, memo != nullptr ? *memo : own);
  return ProductionFundingReview(json::asObject(terms), json::asObject(challenge),
                                 std::string(reviewerKey));
}

std::string ProductionFundingReview::messageHash(const json::Value& challenge) {
  return json::statementHash(kStatement, challenge);
}

json::Object ProductionFundingReview::sign(const crypto::PrivateKey& identity, bool confirmed,
                                           std::int64_t now) const {
  require(confirmed);
  require(identity.publicKey().hex() == reviewerKey_);
  require(withinWindow(challenge_, kLifetime, kMaxTime, now));
  const std::string hash = messageHash();
  std::string signature;
  try {
    signature = base64Encode(crypto::sign(identity, crypto::hashFromHex(hash)));
  } catch (const CryptoError&) {
    mismatch();
  }
  const json::Value signatureValue(signature);
  verify(reviewerKey_, hash, signatureValue);
  return json::Object{
      {"schema", kProofSchema},
      {"challenge", challenge_},
      {"signature", std::move(signature)},
  };
}

}  // namespace kiv
