#include "kiv_escrow_rehearsal/production_transfer.hpp"

#include <array>
#include <initializer_list>

#include "kiv_escrow_rehearsal/agreement_checks.hpp"
#include "kiv_escrow_rehearsal/compact_length.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

using agreement::isText;
using Kind = ProductionTransfer::Kind;

constexpr std::string_view kEnvelopeSchema = "kiv-signer-transfer-v1";
constexpr std::string_view kConnectSchema = "kiv-signer-connect-request-v1";
constexpr std::string_view kContractSchema = "kiv-production-contract-request-v1";
constexpr std::string_view kFundingSchema = "kiv-production-funding-request-v1";
constexpr std::string_view kResolutionSchema = "kiv-production-resolution-request-v1";
constexpr std::string_view kWithdrawalSchema = "kiv-order-withdrawal-request-v1";
constexpr std::string_view kSpendSchema = "kiv-production-spend-request-v1";
constexpr std::string_view kSelectionSchema = "kiv-signer-selection-v1";
constexpr std::string_view kWithdrawalSignedSchema = "kiv-order-withdrawal-signed-v1";

constexpr std::string_view kConnectTitle = "Connect my signer";
constexpr std::string_view kConnectTerms =
    "Select this public identity for this order. Ownership is verified later by your signed "
    "agreement.";

[[noreturn]] void fail(const char* message) {
  throw FormatError(message);
}

// The object at the end of a path of nested objects; a missing member or one of another kind
// raises TypeError.
const json::Object& objectAt(const json::Object& root,
                             std::initializer_list<std::string_view> path) {
  const json::Object* object = &root;
  for (std::string_view key : path) object = &json::asObject(json::at(*object, key));
  return *object;
}

std::string_view textAt(const json::Object& object, std::string_view key) {
  return json::asText(json::at(object, key));
}

// The member equals the text; an absent member or one of another kind does not.
bool memberIs(const json::Object& object, std::string_view key, std::string_view expected) {
  const json::Value* value = object.if_contains(key);
  return value != nullptr && isText(*value, expected);
}

bool memberEquals(const json::Object& object, std::string_view key, const json::Value& expected) {
  const json::Value* value = object.if_contains(key);
  return value != nullptr && *value == expected;
}

bool memberMatches(const json::Object& object, std::string_view key,
                   bool (*predicate)(std::string_view)) {
  const json::Value* value = object.if_contains(key);
  return value != nullptr && value->is_string() && predicate(json::textOf(value->get_string()));
}

bool isHash(std::string_view text) {
  return isLowerHex(text, 64);
}

// The open identity's key; an identity that is gone means the request is no longer ours.
std::string openKey(const TransferSigner& signer, const char* message) {
  std::optional<std::string> key = signer.publicKey();
  if (!key) fail(message);
  return std::move(*key);
}

std::string transferCode(const json::Object& envelope) {
  const std::string digest = ProductionContractReview::digest(envelope);
  std::string code;
  code.reserve(19);
  for (std::size_t i = 0; i < 16; i += 4) {
    if (i > 0) code += ' ';
    code.append(digest, i, 4);
  }
  return code;
}

// The contract and funding reviews accept a request as its decoded members. Given the same
// members they run exactly the checks of their text form, so the only steps left here are the
// text form's own, in its order: the ceiling on the compact text (measured, not written), then
// the request's key set. Its schema is the one that selected the kind.
void requestShape(const json::Object& request, std::size_t ceiling, const char* tooLong,
                  std::initializer_list<std::string_view> keys) {
  if (json::measureCompact(request).units > ceiling) fail(tooLong);
  ProductionContractReview::exact(request, keys);
}

// The facts of a request that passed validation; every member read here was checked as text.
std::vector<TransferFact> factsOf(Kind kind, const json::Object& request,
                                  const json::Object& subject) {
  using Fact = TransferFact::Kind;
  std::vector<TransferFact> facts;
  const auto add = [&facts](Fact fact, std::string label, std::string_view value) {
    const bool amount = fact == Fact::sats || fact == Fact::payout;
    facts.push_back(TransferFact{fact, std::move(label), std::string(value),
                                 amount ? ProductionContractReview::sats(json::Value(value)) : 0});
  };
  if (kind == Kind::withdrawal) {
    const json::Object& withdrawal = objectAt(request, {"withdrawal"});
    add(Fact::address, "Receive address", textAt(withdrawal, "destination"));
    add(Fact::sats, "Receive amount", textAt(withdrawal, "outputSats"));
    add(Fact::sats, "Network fee", textAt(withdrawal, "feeSats"));
    return facts;
  }
  if (kind == Kind::connect || kind == Kind::resolution) return facts;
  add(Fact::sats, "Item price", textAt(subject, "sellerPriceSats"));
  add(Fact::sats, "Buyer fee reserve", textAt(subject, "buyerFeeReserveSats"));
  if (kind != Kind::spend) {
    add(Fact::sats, "Exact deposit", textAt(subject, "totalDepositSats"));
    return facts;
  }
  const json::Object& decision = objectAt(request, {"decision"});
  add(Fact::text, "Outcome", textAt(decision, "scenario"));
  add(Fact::text, {}, textAt(decision, "reason"));
  add(Fact::sats, "Network fee", textAt(decision, "networkFeeSats"));
  for (const json::Value& output :
       json::asArray(json::at(objectAt(request, {"transaction"}), "outputs"))) {
    const json::Object& entry = json::asObject(output);
    add(Fact::payout, std::string(textAt(entry, "role")), textAt(entry, "sats"));
  }
  return facts;
}

}  // namespace

std::string_view ProductionTransfer::kind() const noexcept {
  switch (kind_) {
    case Kind::connect:
      return "connect";
    case Kind::contract:
      return "contract";
    case Kind::funding:
      return "funding";
    case Kind::resolution:
      return "resolution";
    case Kind::withdrawal:
      return "withdrawal";
    case Kind::spend:
      return "spend";
  }
  return {};
}

std::string_view ProductionTransfer::action() const noexcept {
  switch (kind_) {
    case Kind::connect:
      return "Connect signer for this order";
    case Kind::contract:
      return "Approve agreement";
    case Kind::funding:
      return "Authorize deposit terms";
    case Kind::spend:
      return "Sign exact payout";
    case Kind::withdrawal:
      return "Sign withdrawal to my wallet";
    case Kind::resolution:
      break;  // never approved: validation refuses it
  }
  return {};
}

ProductionTransfer ProductionTransfer::parse(std::string_view text, const TransferSigner& signer,
                                             std::int64_t now) {
  const json::CanonicalReuse reuse;
  if (!withinUnits(text, kMaxLength)) fail(kTooLarge);
  std::optional<json::Value> decoded = json::read(text);
  if (!decoded) fail(kInvalidJson);
  json::asObject(*decoded);
  auto envelope = std::make_shared<json::Object>(std::move(decoded->get_object()));

  ProductionContractReview::exact(*envelope, {"schema", "origin", "role", "request"});
  const Configuration& settings = signer.configuration();
  if (!memberIs(*envelope, "schema", kEnvelopeSchema) ||
      !memberIs(*envelope, "origin", settings.marketOrigin) ||
      !memberIs(*envelope, "role", settings.role) || !signer.publicKey()) {
    fail(kWrongOrigin);
  }

  ProductionTransfer transfer;
  const json::Object& request = json::asObject(envelope->at("request"));
  transfer.request_ = &request;
  static const json::Object kNoSubject;
  const json::Value* schemaValue = request.if_contains("schema");
  const std::string_view schema = schemaValue != nullptr && schemaValue->is_string()
                                      ? json::textOf(schemaValue->get_string())
                                      : std::string_view();
  if (schema == kConnectSchema) {
    transfer.kind_ = Kind::connect;
    transfer.subject_ = &kNoSubject;
  } else if (schema == kContractSchema) {
    transfer.kind_ = Kind::contract;
    transfer.subject_ = &objectAt(request, {"contract"});
  } else if (schema == kFundingSchema) {
    transfer.kind_ = Kind::funding;
    transfer.subject_ = &objectAt(request, {"bundle", "contract"});
    transfer.fundingTermsHash_ =
        std::string(textAt(objectAt(request, {"terms"}), "fundingTermsHash"));
  } else if (schema == kResolutionSchema || schema == kWithdrawalSchema) {
    transfer.kind_ = schema == kResolutionSchema ? Kind::resolution : Kind::withdrawal;
    const json::Object& authorization = objectAt(request, {"payoutRequest", "authorization"});
    transfer.subject_ = &objectAt(authorization, {"bundle", "contract"});
    transfer.fundingTermsHash_ =
        std::string(textAt(objectAt(authorization, {"terms"}), "fundingTermsHash"));
  } else if (schema == kSpendSchema) {
    transfer.kind_ = Kind::spend;
    const json::Object& authorization = objectAt(request, {"authorization"});
    transfer.subject_ = &objectAt(authorization, {"bundle", "contract"});
    transfer.fundingTermsHash_ =
        std::string(textAt(objectAt(authorization, {"terms"}), "fundingTermsHash"));
  } else {
    fail(kUnsupported);
  }

  transfer.envelope_ = std::move(envelope);
  transfer.validate(signer, now);
  transfer.code_ = transferCode(*transfer.envelope_);
  transfer.facts_ = factsOf(transfer.kind_, request, *transfer.subject_);
  return transfer;
}

void ProductionTransfer::validate(const TransferSigner& signer, std::int64_t now) const {
  const json::CanonicalReuse reuse;
  const Configuration& settings = signer.configuration();
  const json::Object& envelope = *envelope_;
  if (!memberIs(envelope, "origin", settings.marketOrigin) ||
      !memberIs(envelope, "role", settings.role)) {
    fail(kSignerChanged);
  }
  const std::string publicKey = openKey(signer, kSignerChanged);
  const json::Object& request = *request_;
  const json::Object& subject = *subject_;
  const std::string& role = settings.role;

  switch (kind_) {
    case Kind::connect: {
      ProductionContractReview::exact(
          request, {"schema", "origin", "role", "orderId", "expectedPreflightHash", "sellerId"});
      if (!memberIs(request, "origin", settings.marketOrigin) || !memberIs(request, "role", role) ||
          !namesParticipant(role) || !memberMatches(request, "orderId", agreement::isIdentifier) ||
          !memberMatches(request, "expectedPreflightHash", isHash) ||
          !memberMatches(request, "sellerId", agreement::isIdentifier)) {
        fail(kInvalidConnection);
      }
      return;
    }
    case Kind::withdrawal: {
      ProductionContractReview::exact(request, {"schema", "payoutRequest", "withdrawal"});
      if (!namesParticipant(role)) fail(kParticipantRequired);
      const json::Object& payout = json::asObject(request.at("payoutRequest"));
      const json::Object& withdrawal = json::asObject(request.at("withdrawal"));
      const json::Object& keys = objectAt(subject, {"keys"});
      if (!memberIs(keys, role, publicKey)) fail(kParticipantKeyChanged);

      // The payout is checked as its signer saw it: the market signs a disputed decision, this
      // participant an agreed one.
      const json::Value* disputed = objectAt(payout, {"decision"}).if_contains("disputed");
      const bool byMarket = disputed != nullptr && disputed->is_bool() && disputed->get_bool();
      const std::string payoutSigner = byMarket ? "market" : role;
      // Decoded, the payout gets the checks of its compact text without being written again.
      ProductionSpendReview::check(settings, request.at("payoutRequest"),
                                   {.contract = textAt(subject, "contractHash"),
                                    .fundingTerms = *fundingTermsHash_,
                                    .request = textAt(payout, "requestHash")},
                                   textAt(keys, payoutSigner), payoutSigner);

      const json::Object& transaction = objectAt(payout, {"transaction"});
      const json::Value* parent = withdrawal.if_contains("parent");
      if (!memberEquals(withdrawal, "parentHex", transaction.at("unsignedHex")) ||
          parent == nullptr || !parent->is_object() ||
          !memberEquals(parent->get_object(), "txid", transaction.at("txid"))) {
        fail(kPayoutChanged);
      }
      // Decoded, the withdrawal too gets the checks of its compact text without being written.
      ProductionWithdrawalReview::check(settings, withdrawal, textAt(withdrawal, "destination"),
                                        textAt(withdrawal, "requestHash"),
                                        textAt(withdrawal, "feeSats"), publicKey);
      return;
    }
    case Kind::contract:
    case Kind::funding:
    case Kind::resolution:
    case Kind::spend:
      break;
  }

  const std::string_view contractHash = textAt(subject, "contractHash");
  switch (kind_) {
    case Kind::contract:
      requestShape(request, ProductionContractReview::kMaxRequestLength,
                   ProductionContractReview::kMismatch, {"schema", "contract", "challenge"});
      ProductionContractReview::check(settings, request.at("contract"), request.at("challenge"),
                                      contractHash, now, publicKey, role);
      return;
    case Kind::funding:
      requestShape(request, ProductionFundingReview::kMaxRequestLength,
                   ProductionFundingReview::kMismatch, {"schema", "bundle", "terms", "challenge"});
      ProductionFundingReview::parse(settings, request.at("bundle"), request.at("terms"),
                                     request.at("challenge"), contractHash, *fundingTermsHash_, now,
                                     publicKey, role);
      return;
    case Kind::resolution:
      fail(kMediatorRequired);
    case Kind::spend:
      ProductionSpendReview::check(settings, envelope.at("request"),
                                   {.contract = contractHash,
                                    .fundingTerms = *fundingTermsHash_,
                                    .request = textAt(request, "requestHash")},
                                   publicKey, role);
      return;
    case Kind::connect:
    case Kind::withdrawal:
      break;
  }
}

json::Object ProductionTransfer::approve(const TransferSigner& signer, std::int64_t now) const {
  validate(signer, now);
  const json::Object& request = *request_;
  switch (kind_) {
    case Kind::withdrawal: {
      const json::Object& withdrawal = json::asObject(request.at("withdrawal"));
      json::Object result =
          signer.signWithdrawal(json::compact(withdrawal), true, textAt(withdrawal, "destination"),
                                textAt(withdrawal, "requestHash"), textAt(withdrawal, "feeSats"));
      return json::Object{
          {"schema", kWithdrawalSignedSchema},
          {"orderId", orderId()},
          {"requestHash", withdrawal.at("requestHash")},
          {"result", std::move(result)},
      };
    }
    case Kind::connect:
      return json::Object{
          {"schema", kSelectionSchema},
          {"orderId", orderId()},
          {"expectedPreflightHash", request.at("expectedPreflightHash")},
          {"enrollment", signer.enrollment()},
      };
    case Kind::contract:
      return signer.signReview(encoded(), true, textAt(*subject_, "contractHash"), now);
    case Kind::funding:
      return signer.signFunding(encoded(), true, textAt(*subject_, "contractHash"),
                                *fundingTermsHash_, now);
    case Kind::spend:
      return signer.signSpend(encoded(), true,
                              {.contract = textAt(*subject_, "contractHash"),
                               .fundingTerms = *fundingTermsHash_,
                               .request = textAt(request, "requestHash")});
    case Kind::resolution:
      break;
  }
  fail(kMediatorRequired);  // validation refuses it first
}

std::string ProductionTransfer::title() const {
  if (kind_ == Kind::connect) return std::string(kConnectTitle);
  return std::string(textAt(objectAt(*subject_, {"snapshot"}), "title"));
}

std::string ProductionTransfer::terms() const {
  if (kind_ == Kind::connect) return std::string(kConnectTerms);
  return std::string(textAt(objectAt(*subject_, {"snapshot"}), "terms"));
}

std::string ProductionTransfer::orderId() const {
  if (kind_ == Kind::connect) return std::string(textAt(*request_, "orderId"));
  return std::string(textAt(objectAt(*subject_, {"preflight"}), "orderId"));
}

json::Value ProductionTransfer::sellerId() const {
  const json::Value* value = nullptr;
  if (kind_ == Kind::connect) {
    value = request_->if_contains("sellerId");
  } else if (const json::Value* snapshot = subject_->if_contains("snapshot")) {
    if (const json::Object* object = snapshot->if_object()) {
      value = object->if_contains("sellerProfileId");
    }
  }
  return value != nullptr ? *value : json::Value(nullptr);
}

}  // namespace kiv
