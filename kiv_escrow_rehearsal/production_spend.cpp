#include "kiv_escrow_rehearsal/production_spend.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "kiv_escrow_rehearsal/agreement_checks.hpp"
#include "kiv_escrow_rehearsal/compact_length.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/review_memo.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"

namespace kiv {
namespace {

using agreement::integerOf;
using agreement::isFalse;
using agreement::isText;
using escrow_signer::EscrowPsbt;

constexpr std::string_view kRequestSchema = "kiv-production-spend-request-v1";
constexpr std::string_view kAuthorizationSchema = "kiv-production-funding-authorization-v1";
constexpr std::string_view kFundingProofSchema = "kiv-production-funding-proof-v1";
constexpr std::string_view kSignedSchema = "kiv-production-spend-signed-v2";

constexpr std::int64_t kDust = 546;
constexpr std::int64_t kMinimumFee = 1000;
constexpr std::size_t kMinimumReason = 10;
constexpr std::size_t kMaximumReason = 1000;
constexpr std::int64_t kMaximumVout = 4294967295;

constexpr std::array<std::string_view, 6> kRequestKeys = {"schema",  "requestHash", "authorization",
                                                          "deposit", "decision",    "transaction"};
constexpr std::array<std::string_view, 7> kAuthorizationKeys = {
    "schema", "bundle", "terms", "proofs", "acceptedAt", "spendingAuthorized", "authorizationHash"};
constexpr std::array<std::string_view, 3> kRoleKeys = {"buyer", "seller", "market"};
constexpr std::array<std::string_view, 3> kProofKeys = {"schema", "challenge", "signature"};
constexpr std::array<std::string_view, 5> kDepositKeys = {"txid", "vout", "fundingBlockHash",
                                                          "valueSats", "scriptPubKey"};
constexpr std::array<std::string_view, 6> kDecisionKeys = {
    "disputed", "by", "scenario", "reason", "networkFeeSats", "sellerAwardSats"};
constexpr std::array<std::string_view, 5> kTransactionKeys = {"unsignedHex", "transactionHash",
                                                              "txid", "outputs", "psbt"};

constexpr std::array<std::uint8_t, 4> kVersion = {0x02, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> kLockTime = {0x00, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> kSequence = {0xfe, 0xff, 0xff, 0xff};

[[noreturn]] void mismatch() {
  throw FormatError(ProductionSpendReview::kMismatch);
}
void require(bool condition) {
  if (!condition) mismatch();
}

void exact(const json::Object& object, std::span<const std::string_view> keys) {
  ProductionContractReview::exact(object, keys);
}

// The exact-keys rule as a question, for writing a digest before the rule is applied.
bool hasExactly(const json::Object& object, std::span<const std::string_view> keys) {
  return object.size() == keys.size() &&
         std::all_of(keys.begin(), keys.end(),
                     [&](std::string_view k) { return object.contains(k); });
}

struct RequestDigests {
  std::string request;  // without requestHash
  // Without authorizationHash; set when the authorization has exactly its members.
  std::optional<std::string> authorization;
};

// Both unsealed digests in one writing of the authorization: its canonical members feed the
// request's digest and, all but its own hash, the authorization's.
RequestDigests requestDigests(const json::Object& request) {
  static const std::vector<std::string_view> requestOrder =
      json::sortedKeys(kRequestKeys, "requestHash");
  static const std::vector<std::string_view> authorizationOrder =
      json::sortedKeys(kAuthorizationKeys, "");

  RequestDigests out;
  json::CanonicalHasher requestHasher;
  for (std::string_view key : requestOrder) {
    const json::Value& value = request.at(key);
    const json::Object* authorization = value.if_object();
    if (key != "authorization" || authorization == nullptr ||
        !hasExactly(*authorization, kAuthorizationKeys)) {
      requestHasher.member(key, json::canonical(value));
      continue;
    }
    std::array<std::string, kAuthorizationKeys.size()> parts;
    std::array<std::pair<std::string_view, std::string_view>, kAuthorizationKeys.size()> members;
    json::CanonicalHasher authorizationHasher;
    for (std::size_t i = 0; i < authorizationOrder.size(); ++i) {
      const std::string_view member = authorizationOrder[i];
      parts[i] = json::canonical(authorization->at(member));
      members[i] = {member, parts[i]};
      if (member != "authorizationHash") authorizationHasher.member(member, parts[i]);
    }
    requestHasher.member(key, members);
    out.authorization = authorizationHasher.finish();
  }
  out.request = requestHasher.finish();
  return out;
}

// No control character U+0000 to U+001F or U+007F; in UTF-8 these occur only as themselves.
bool isReason(const json::Value& value) {
  const auto* text = value.if_string();
  if (text == nullptr) return false;
  const std::string_view reason = json::textOf(*text);
  if (std::any_of(reason.begin(), reason.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    return false;
  }
  // Every code unit takes at least one byte, at most three.
  if (reason.size() < kMinimumReason || reason.size() > 3 * kMaximumReason) return false;
  const std::size_t units = utf16Length(reason);
  return units >= kMinimumReason && units <= kMaximumReason;
}

bool allowedSigner(bool disputed, std::string_view scenario, Role role) {
  if (!disputed) return isParticipant(role);
  if (scenario == "release") return role == Role::seller || role == Role::market;
  if (scenario == "refund") return role == Role::buyer || role == Role::market;
  return scenario == "split-refund";
}

const json::Object& contractOf(const json::Object& authorization) {
  return json::asObject(json::at(json::asObject(json::at(authorization, "bundle")), "contract"));
}

escrow_signer::FundingSet fundingSet(const json::Object& deposit) {
  return {{std::string(json::asText(deposit.at("txid"))) + ":" +
               std::to_string(*integerOf(deposit.at("vout"))),
           std::string(json::asText(deposit.at("valueSats")))}};
}

// Everything after reading the text, on the decoded request object.
void checkRequest(const Configuration& configuration, const json::Object& request,
                  const CopiedHashes& copied, std::string_view signerPublicKey,
                  std::string_view signerRole) {
  exact(request, kRequestKeys);
  require(isText(request.at("schema"), kRequestSchema));

  // The copied request hash seals everything else.
  require(isLowerHex(copied.request, 64));
  require(isText(request.at("requestHash"), copied.request));
  const RequestDigests digests = requestDigests(request);
  require(digests.request == copied.request);

  // The funding authorization.
  const json::Object& authorization = json::asObject(request.at("authorization"));
  exact(authorization, kAuthorizationKeys);
  require(isText(authorization.at("schema"), kAuthorizationSchema));
  require(isFalse(authorization.at("spendingAuthorized")));
  require(isText(authorization.at("authorizationHash"), *digests.authorization));
  const json::Object& proofs = json::asObject(authorization.at("proofs"));
  const json::Object& acceptedAt = json::asObject(authorization.at("acceptedAt"));
  exact(proofs, kRoleKeys);
  exact(acceptedAt, kRoleKeys);

  // The signer is the contract's participant of its role.
  const auto& roles = ProductionOrderKeys::roles;
  const std::optional<Role> signer = parseRole(signerRole);
  require(signer.has_value());
  const json::Object& contract = contractOf(authorization);
  const json::Object& keys = json::asObject(json::at(contract, "keys"));
  const json::Value* ownKey = keys.if_contains(signerRole);
  require(ownKey != nullptr && isText(*ownKey, signerPublicKey));

  // Every participant's funding consent, reviewed as of the moment the market recorded it.
  // Each party's funding request is the bundle and terms with the party's challenge: the funding
  // review takes these members as they are and measures its ceiling on their compact text
  // without writing it.
  const json::Value& bundle = authorization.at("bundle");
  const json::Value& terms = authorization.at("terms");
  // The three reviews share the bundle and terms: their own checks run once.
  ReviewMemo memo;
  for (std::string_view role : roles) {
    const json::Object& proof = json::asObject(proofs.at(role));
    exact(proof, kProofKeys);
    require(isText(proof.at("schema"), kFundingProofSchema));
    const std::optional<std::int64_t> time = integerOf(acceptedAt.at(role));
    require(time.has_value());
    // The funding review refuses a party key that is not text before it uses it.
    const json::Value* partyKeyValue = keys.if_contains(role);
    const std::string_view partyKey = partyKeyValue != nullptr && partyKeyValue->is_string()
                                          ? json::textOf(partyKeyValue->get_string())
                                          : std::string_view();
    const json::Value& challenge = proof.at("challenge");
    ProductionFundingReview::parse(configuration, bundle, terms, challenge, copied.contract,
                                   copied.fundingTerms, *time, partyKey, role, &memo);
    ProductionFundingReview::verify(partyKey, ProductionFundingReview::messageHash(challenge),
                                    proof.at("signature"));
  }
  // The contract passed its reviews: every member read below exists with its checked kind.

  // The deposit is the contract's escrow output.
  const json::Object& deposit = json::asObject(request.at("deposit"));
  exact(deposit, kDepositKeys);
  require(ProductionContractReview::hex(deposit.at("txid")));
  require(ProductionContractReview::hex(deposit.at("fundingBlockHash")));
  const std::optional<std::int64_t> vout = integerOf(deposit.at("vout"));
  require(vout && *vout >= 0 && *vout <= kMaximumVout);
  require(deposit.at("valueSats") == contract.at("totalDepositSats"));
  require(deposit.at("scriptPubKey") == contract.at("scriptPubKey"));

  // The decision.
  const json::Object& decision = json::asObject(request.at("decision"));
  exact(decision, kDecisionKeys);
  const bool* disputedFlag = decision.at("disputed").if_bool();
  require(disputedFlag != nullptr);
  const bool disputed = *disputedFlag;
  require(isText(decision.at("by"), disputed ? "market" : "buyer"));
  require(disputed || isText(decision.at("scenario"), "release"));
  require(isReason(decision.at("reason")));

  // The fee lies within the buyer's reserve.
  const std::int64_t sellerPrice = ProductionContractReview::sats(contract.at("sellerPriceSats"));
  const std::int64_t feeReserve =
      ProductionContractReview::sats(contract.at("buyerFeeReserveSats"));
  const std::int64_t fee = ProductionContractReview::sats(decision.at("networkFeeSats"));
  require(fee >= kMinimumFee && fee <= feeReserve);

  // Who may sign this outcome.
  const json::Value& scenarioValue = decision.at("scenario");
  const std::string_view scenario =
      scenarioValue.is_string() ? json::textOf(scenarioValue.get_string()) : std::string_view();
  require(scenarioValue.is_string() && allowedSigner(disputed, scenario, *signer));

  // The amounts, re-derived; dust is never paid out.
  const json::Value& award = decision.at("sellerAwardSats");
  std::int64_t sellerSats = 0;
  if (scenario == "release") {
    sellerSats = sellerPrice;
  } else if (scenario == "split-refund") {
    sellerSats = ProductionContractReview::sats(award);
  }
  require(sellerSats <= sellerPrice);
  require(scenario == "split-refund" || award.is_null());
  const std::int64_t buyerSats = sellerPrice - sellerSats + feeReserve - fee;

  const json::Object& payoutScripts = json::asObject(contract.at("payoutScripts"));
  json::Array records;
  std::int64_t paid = 0;
  for (const auto& [role, sats] :
       {std::pair<std::string_view, std::int64_t>{"buyer", buyerSats},
        std::pair<std::string_view, std::int64_t>{"seller", sellerSats}}) {
    if (sats == 0) continue;
    require(sats >= kDust);
    records.push_back(json::Object{
        {"role", role},
        {"sats", std::to_string(sats)},
        {"scriptPubKey", payoutScripts.at(role)},
    });
    paid += sats;
  }
  require(!records.empty());
  require(fee + paid == ProductionContractReview::sats(contract.at("totalDepositSats")));

  // The transaction states these records, and its PSBT is the plain escrow spend.
  const json::Object& transaction = json::asObject(request.at("transaction"));
  exact(transaction, kTransactionKeys);
  require(json::digest(transaction.at("outputs")) == json::digest(records));
  const std::string_view psbtText = json::asText(transaction.at("psbt"));
  const EscrowPsbt psbt = EscrowPsbt::parse(psbtText);
  require(psbt.serialize() == psbtText);

  require(psbt.inputs.size() == 1);
  const escrow_signer::PsbtMap& input = psbt.inputs[0];
  require(input.size() == 3 && input.contains(escrow_signer::kWitnessUtxo.hex) &&
          input.contains(escrow_signer::kSighashType.hex) &&
          input.contains(escrow_signer::kWitnessScript.hex));
  require(std::ranges::equal(*input.find(escrow_signer::kSighashType.hex),
                             escrow_signer::kUnifiedSighashType));
  require(std::all_of(psbt.outputs.begin(), psbt.outputs.end(),
                      [](const escrow_signer::PsbtMap& map) { return map.empty(); }));
  require(psbt.transaction.version == kVersion);
  require(psbt.transaction.lockTime == kLockTime);
  require(psbt.transaction.inputs[0].sequence == kSequence);

  // The escrow review against the market-signed deposit and the decided fee.
  const escrow_signer::Review review =
      psbt.review(fundingSet(deposit), fee, json::asText(contract.at("witnessScript")));
  require(isText(decision.at("networkFeeSats"), review.feeSats));
  require(isText(transaction.at("transactionHash"), review.transactionHash));
  require(isText(transaction.at("unsignedHex"), toHex(psbt.unsignedTransaction)));
  require(isText(transaction.at("txid"), tx::transactionId(psbt.transaction)));

  json::Array paidOutputs;
  for (const escrow_signer::ReviewOutput& output : review.outputs) {
    paidOutputs.push_back(json::Object{{"script", output.script}, {"sats", output.sats}});
  }
  json::Array expectedOutputs;
  for (const json::Value& record : records) {
    const json::Object& fields = record.get_object();
    expectedOutputs.push_back(
        json::Object{{"script", fields.at("scriptPubKey")}, {"sats", fields.at("sats")}});
  }
  require(json::digest(paidOutputs) == json::digest(expectedOutputs));
}

}  // namespace

ProductionSpendReview ProductionSpendReview::parse(const Configuration& configuration,
                                                   std::string_view requestText,
                                                   const CopiedHashes& copied,
                                                   std::string_view signerPublicKey,
                                                   std::string_view signerRole) {
  const json::CanonicalReuse reuse;
  require(withinUnits(requestText, kMaxRequestLength));
  std::optional<json::Value> decoded = json::read(requestText);
  require(decoded.has_value() && decoded->is_object());
  json::Object& request = decoded->get_object();
  checkRequest(configuration, request, copied, signerPublicKey, signerRole);
  return ProductionSpendReview(std::move(request), std::string(signerRole),
                               std::string(signerPublicKey));
}

void ProductionSpendReview::check(const Configuration& configuration, const json::Value& request,
                                  const CopiedHashes& copied, std::string_view signerPublicKey,
                                  std::string_view signerRole) {
  const json::CanonicalReuse reuse;
  const json::CompactMeasure measure = json::measureCompact(request);
  require(measure.units <= kMaxRequestLength);
  // A deeper value would not read back from its text.
  require(measure.depth <= json::kMaxDepth);
  require(request.is_object());
  checkRequest(configuration, request.get_object(), copied, signerPublicKey, signerRole);
}

ProductionSpendReview ProductionSpendReview::parse(const Configuration& configuration,
                                                   const json::Value& request,
                                                   const CopiedHashes& copied,
                                                   std::string_view signerPublicKey,
                                                   std::string_view signerRole) {
  check(configuration, request, copied, signerPublicKey, signerRole);
  return ProductionSpendReview(request.get_object(), std::string(signerRole),
                               std::string(signerPublicKey));
}

std::string ProductionSpendReview::reviewJson() const {
  const json::Object& authorization = request_.at("authorization").get_object();
  const json::Object& transaction = request_.at("transaction").get_object();
  const json::Object shown{
      {"order", contractOf(authorization).at("snapshot")},
      {"decision", request_.at("decision")},
      {"deposit", request_.at("deposit")},
      {"outputs", transaction.at("outputs")},
      {"transactionHash", transaction.at("transactionHash")},
      {"replacementAuthorized", false},
  };
  return json::display(shown);
}

std::vector<SatsFact> ProductionSpendReview::amounts() const {
  const auto sats = [this](std::string_view object, std::string_view key) {
    return ProductionContractReview::sats(
        json::at(json::asObject(json::at(request_, object)), key));
  };
  std::vector<SatsFact> facts{
      {"Exact deposit", sats("deposit", "valueSats")},
      {"Network fee", sats("decision", "networkFeeSats")},
  };
  const json::Object& transaction = json::asObject(json::at(request_, "transaction"));
  for (const json::Value& output : json::asArray(json::at(transaction, "outputs"))) {
    const json::Object& entry = json::asObject(output);
    facts.push_back({"Payout to " + std::string(json::asText(json::at(entry, "role"))),
                     ProductionContractReview::sats(json::at(entry, "sats"))});
  }
  return facts;
}

json::Object ProductionSpendReview::sign(const crypto::PrivateKey& identity, bool confirmed,
                                         bool recoveryVerified) const {
  require(confirmed && recoveryVerified);
  require(identity.publicKey().hex() == signerPublicKey_);

  const json::Object& authorization = request_.at("authorization").get_object();
  const json::Object& contract = contractOf(authorization);
  const json::Object& deposit = request_.at("deposit").get_object();
  const json::Object& decision = request_.at("decision").get_object();
  const json::Object& transaction = request_.at("transaction").get_object();

  EscrowPsbt psbt = EscrowPsbt::parse(json::asText(transaction.at("psbt")));
  const crypto::PrivateKey orderKey =
      ProductionOrderKeys::signingKey(contract, signerRole_, identity);
  std::string signedPsbt =
      psbt.sign(json::asText(transaction.at("transactionHash")), fundingSet(deposit),
                ProductionContractReview::sats(decision.at("networkFeeSats")), orderKey,
                json::asText(contract.at("witnessScript")));

  const json::Object& preflight = contract.at("preflight").get_object();
  const json::Object& terms = authorization.at("terms").get_object();
  return json::Object{
      {"schema", kSignedSchema},
      {"orderId", preflight.at("orderId")},
      {"contractHash", contract.at("contractHash")},
      {"fundingTermsHash", terms.at("fundingTermsHash")},
      {"requestHash", request_.at("requestHash")},
      {"transactionHash", transaction.at("transactionHash")},
      {"signerRole", signerRole_},
      {"signerPublicKey", signerPublicKey_},
      {"orderPublicKey", contract.at("orderKeys").get_object().at(signerRole_)},
      {"psbt", std::move(signedPsbt)},
  };
}

}  // namespace kiv
