#include "kiv_escrow_rehearsal/production_contract.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "kiv_escrow_rehearsal/agreement_checks.hpp"
#include "kiv_escrow_rehearsal/compact_length.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/review_memo.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

namespace kiv {
namespace {

using namespace agreement;

constexpr std::string_view kRequestSchema = "kiv-production-contract-request-v1";
constexpr std::string_view kContractSchema = "kiv-production-contract-review-v3";
constexpr std::string_view kPreflightSchema = "kiv-escrow-order-preflight-v1";
constexpr std::string_view kChallengeSchema = "kiv-production-contract-challenge-v1";
constexpr std::string_view kChallengePurpose = "review-production-contract-not-payment";
constexpr std::string_view kProofSchema = "kiv-production-contract-proof-v1";
constexpr std::size_t kMaxSnapshotText = 10000;

constexpr std::array<std::string_view, 17> kContractKeys = {"schema",
                                                            "chainProfile",
                                                            "origin",
                                                            "revision",
                                                            "preflight",
                                                            "snapshot",
                                                            "keys",
                                                            "sellerPriceSats",
                                                            "buyerFeeReserveSats",
                                                            "totalDepositSats",
                                                            "feePolicy",
                                                            "orderKeys",
                                                            "witnessScript",
                                                            "scriptPubKey",
                                                            "payoutScripts",
                                                            "fundingEnabled",
                                                            "contractHash"};
constexpr std::array<std::string_view, 9> kPreflightKeys = {
    "schema",          "orderId",        "snapshotHash",   "accountBindingHash", "paymentMode",
    "sellerPriceSats", "fundingEnabled", "signingEnabled", "preflightHash"};
constexpr std::array<std::string_view, 11> kSnapshotKeys = {
    "orderId",  "listingId",         "sellerProfileId", "destinationCountry",
    "shipping", "platformFeePolicy", "title",           "description",
    "terms",    "totalKiv",          "delivery"};
constexpr std::array<std::string_view, 11> kChallengeKeys = {
    "schema", "purpose",   "origin", "contractHash", "orderId",  "revision",
    "role",   "publicKey", "nonce",  "issuedAt",     "expiresAt"};

[[noreturn]] void mismatch() {
  throw FormatError(ProductionContractReview::kMismatch);
}
void require(bool condition) {
  if (!condition) mismatch();
}

const std::string& feePolicyDigest() {
  static const std::string value = json::digest(json::Object{
      {"version", "buyer-reserve-review-v1"},
      {"payer", "buyer"},
      {"unusedReserve", "buyer"},
      {"minimumOutputSats", "546"},
      {"platformFeeIncluded", false},
      {"replacement", "not-authorized"},
  });
  return value;
}

// ^(0|[1-9][0-9]{0,9})(\.[0-9]{1,8})?$, read as satoshis.
std::optional<std::int64_t> bitcoinAmount(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty() || whole.size() > 10 || !allDigits(whole) ||
      (whole.size() > 1 && whole.front() == '0')) {
    return std::nullopt;
  }
  std::string_view fraction;
  if (point != std::string_view::npos) {
    fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 8 || !allDigits(fraction)) return std::nullopt;
  }
  std::int64_t amount = 0;
  for (char c : whole) amount = amount * 10 + (c - '0');
  for (std::size_t i = 0; i < 8; ++i) {
    amount = amount * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  return amount;
}

bool isSnapshotText(const json::Value& value) {
  const auto* text = value.if_string();
  return text != nullptr && !text->empty() && withinUnits(json::textOf(*text), kMaxSnapshotText);
}

// Digest of the contract without `contractHash`, written member by member so the snapshot's
// canonical text, already written for its own digest, is hashed again rather than rewritten.
// Every contract member name is a plain identifier that the writer never escapes.
std::string contractDigest(const json::Object& contract, std::string_view snapshotText) {
  static const std::vector<std::string_view> order =
      json::sortedKeys(kContractKeys, "contractHash");
  json::CanonicalHasher hasher;
  for (std::string_view key : order) {
    if (key == "snapshot") {
      hasher.member(key, snapshotText);
    } else {
      hasher.member(key, json::canonical(json::at(contract, key)));
    }
  }
  return hasher.finish();
}

// The contract's own members, before any party is looked at; gives what the derived members
// are checked against.
struct OwnChecks {
  std::string snapshotText;
  std::array<std::optional<crypto::PublicKey>, 3> identity;
};

OwnChecks checkContract(const Configuration& configuration, const json::Object& contract) {
  const std::string_view marketOrigin = configuration.marketOrigin;
  ProductionContractReview::exact(contract, kContractKeys);
  require(isText(contract.at("schema"), kContractSchema));
  require(isFalse(contract.at("fundingEnabled")));
  require(isText(contract.at("origin"), marketOrigin));
  const json::Value& revision = contract.at("revision");
  const std::optional<std::int64_t> revisionNumber = integerOf(revision);
  require(revisionNumber && *revisionNumber > 0 &&
          *revisionNumber <= ProductionContractReview::kMaxTime);

  require(json::digest(contract.at("chainProfile")) == json::productionChainProfileDigest());

  const json::Object& preflight = json::asObject(contract.at("preflight"));
  ProductionContractReview::exact(preflight, kPreflightKeys);
  require(isText(preflight.at("schema"), kPreflightSchema));
  require(isFalse(preflight.at("fundingEnabled")));
  require(isFalse(preflight.at("signingEnabled")));
  require(isText(preflight.at("paymentMode"), "direct") ||
          isText(preflight.at("paymentMode"), "escrow_setup"));
  require(ProductionContractReview::hex(preflight.at("snapshotHash")));
  require(ProductionContractReview::hex(preflight.at("accountBindingHash")));
  require(ProductionContractReview::hex(preflight.at("preflightHash")));
  {
    json::Object unsealed = preflight;
    unsealed.erase("preflightHash");
    require(isText(preflight.at("preflightHash"), json::digest(unsealed)));
  }

  OwnChecks out;
  const json::Object& snapshot = json::asObject(contract.at("snapshot"));
  ProductionContractReview::exact(snapshot, kSnapshotKeys);
  const json::Value& orderId = preflight.at("orderId");
  require(orderId.is_string() && isIdentifier(json::textOf(orderId.get_string())));
  require(isText(snapshot.at("orderId"), json::textOf(orderId.get_string())));
  require(isText(snapshot.at("delivery"), "shipping"));
  out.snapshotText = json::canonical(snapshot);
  require(isText(preflight.at("snapshotHash"), toHex(crypto::sha256(view(out.snapshotText)))));

  require(isSnapshotText(snapshot.at("title")));
  require(isSnapshotText(snapshot.at("description")));
  require(isSnapshotText(snapshot.at("terms")));

  const json::Value& totalKiv = snapshot.at("totalKiv");
  require(totalKiv.is_string());
  const std::optional<std::int64_t> totalKivSats =
      bitcoinAmount(json::textOf(totalKiv.get_string()));
  require(totalKivSats.has_value());

  const std::int64_t sellerPrice = ProductionContractReview::sats(contract.at("sellerPriceSats"));
  const std::int64_t feeReserve =
      ProductionContractReview::sats(contract.at("buyerFeeReserveSats"));
  const std::int64_t totalDeposit = ProductionContractReview::sats(contract.at("totalDepositSats"));

  require(sellerPrice >= 546);
  require(isText(preflight.at("sellerPriceSats"), std::to_string(sellerPrice)));
  require(sellerPrice == *totalKivSats);

  require(feeReserve >= 1000 && feeReserve <= 100000);
  require(totalDeposit == sellerPrice + feeReserve);

  require(json::digest(contract.at("feePolicy")) == feePolicyDigest());

  const json::Object& keys = json::asObject(contract.at("keys"));
  ProductionContractReview::exact(keys, {"buyer", "seller", "market"});
  std::array<std::string_view, 3> keyTexts;
  for (std::size_t i = 0; i < 3; ++i) {
    const json::Value& key = keys.at(ProductionOrderKeys::roles[i]);
    require(key.is_string() && crypto::isCompressedKeyText(json::textOf(key.get_string())));
    keyTexts[i] = json::textOf(key.get_string());
    out.identity[i] = crypto::PublicKey::parse(fromHex(keyTexts[i]));
  }
  require(keyTexts[0] != keyTexts[1] && keyTexts[0] != keyTexts[2] && keyTexts[1] != keyTexts[2]);
  return out;
}

// The members derived from the keys, and the contract hash.
void checkDerived(const json::Object& contract, const OwnChecks& own,
                  std::string_view contractHash) {
  const std::array<crypto::PublicKey, 3> identity = {*own.identity[0], *own.identity[1],
                                                     *own.identity[2]};
  const std::array<crypto::PublicKey, 3> order = ProductionOrderKeys::derive(contract, identity);
  require(json::digest(contract.at("orderKeys")) ==
          json::digest(json::Object{
              {"buyer", order[0].hex()}, {"seller", order[1].hex()}, {"market", order[2].hex()}}));

  // OP_2, the three order keys in ascending order, OP_3, OP_CHECKMULTISIG.
  std::array<crypto::CompressedKey, 3> sorted = {order[0].bytes(), order[1].bytes(),
                                                 order[2].bytes()};
  std::sort(sorted.begin(), sorted.end());
  tx::Script multisig = {tx::op(0x52)};
  for (const crypto::CompressedKey& key : sorted) {
    multisig.push_back(tx::pushData(Bytes(key.begin(), key.end())));
  }
  multisig.push_back(tx::op(0x53));
  multisig.push_back(tx::op(0xae));
  const Bytes witnessScript = tx::encodeScript(multisig);
  require(isText(contract.at("witnessScript"), toHex(witnessScript)));
  require(isText(contract.at("scriptPubKey"), toHex(tx::p2wshScript(witnessScript))));

  const auto payTo = [&](std::size_t i) { return toHex(tx::p2wpkhScript(identity[i].bytes())); };
  require(json::digest(contract.at("payoutScripts")) ==
          json::digest(json::Object{{"buyer", payTo(0)}, {"seller", payTo(1)}}));

  require(isLowerHex(contractHash, 64));
  require(isText(contract.at("contractHash"), contractHash));
  require(contractDigest(contract, own.snapshotText) == contractHash);
}

// Steps after the request's own shape: the contract, the keys and scripts derived from it,
// the copied hash and the challenge. With a memo, a contract whose own checks passed under
// this hash before is not checked again; the reviewer's checks run in their usual place.
void checkMembers(const Configuration& configuration, const json::Value& contractValue,
                  const json::Value& challengeValue, std::string_view contractHash,
                  std::int64_t now, std::string_view reviewerKey, std::string_view role,
                  ReviewMemo* memo) {
  const json::Object& contract = json::asObject(contractValue);
  const bool known =
      memo != nullptr && memo->passed(&contractValue, nullptr, contractHash) != nullptr;
  std::optional<OwnChecks> own;
  if (!known) own = checkContract(configuration, contract);

  // The contract's own checks passed: these members exist with their checked kinds.
  const json::Object& keys = contract.at("keys").get_object();
  std::array<std::string_view, 3> keyTexts;
  for (std::size_t i = 0; i < 3; ++i) {
    keyTexts[i] = json::textOf(keys.at(ProductionOrderKeys::roles[i]).get_string());
  }
  const std::optional<Role> ownRole = parseRole(role);
  require(ownRole.has_value());
  require(keyTexts[roleIndex(*ownRole)] == reviewerKey);
  require(keyTexts[2] == configuration.marketPublicKey);

  if (!known) {
    checkDerived(contract, *own, contractHash);
    if (memo != nullptr) memo->pass({&contractValue, nullptr, std::string(contractHash), {}});
  }

  const json::Value& orderId = contract.at("preflight").get_object().at("orderId");
  const std::optional<std::int64_t> revisionNumber = integerOf(contract.at("revision"));
  const std::string_view marketOrigin = configuration.marketOrigin;
  const json::Object& challenge = json::asObject(challengeValue);
  ProductionContractReview::exact(challenge, kChallengeKeys);
  require(isText(challenge.at("schema"), kChallengeSchema));
  require(isText(challenge.at("purpose"), kChallengePurpose));
  require(isText(challenge.at("origin"), marketOrigin));
  require(isText(challenge.at("contractHash"), contractHash));
  require(isText(challenge.at("orderId"), json::textOf(orderId.get_string())));
  require(integerOf(challenge.at("revision")) == revisionNumber);
  require(isText(challenge.at("role"), role));
  require(isText(challenge.at("publicKey"), reviewerKey));
  require(ProductionContractReview::hex(challenge.at("nonce")));
  require(withinWindow(challenge, ProductionContractReview::kLifetime,
                       ProductionContractReview::kMaxTime, now));
}

void checkParts(const Configuration& configuration, const json::Value& contract,
                const json::Value& challenge, std::string_view contractHash, std::int64_t now,
                std::string_view reviewerKey, std::string_view role, ReviewMemo* memo) {
  // {"schema":"kiv-production-contract-request-v1","contract":C,"challenge":H}
  static const std::size_t frame =
      std::string_view("{\"schema\":\"\",\"contract\":,\"challenge\":}").size() +
      kRequestSchema.size();
  const json::CompactMeasure c = memo != nullptr
                                     ? memo->measure(contract, json::kMaxDepth - 1)
                                     : json::measureCompact(contract, json::kMaxDepth - 1);
  const json::CompactMeasure h = json::measureCompact(challenge, json::kMaxDepth - 1);
  require(frame + c.units + h.units <= ProductionContractReview::kMaxRequestLength);
  ProductionContractReview::origin(configuration.marketOrigin);
  // Deeper members would not read back from the request text.
  require(c.depth < json::kMaxDepth && h.depth < json::kMaxDepth);
  checkMembers(configuration, contract, challenge, contractHash, now, reviewerKey, role, memo);
}

}  // namespace

ProductionContractReview ProductionContractReview::parse(const Configuration& configuration,
                                                         std::string_view request,
                                                         std::string_view contractHash,
                                                         std::int64_t now,
                                                         std::string_view reviewerKey) {
  return parse(configuration, request, contractHash, now, reviewerKey, configuration.role);
}

ProductionContractReview ProductionContractReview::parse(
    const Configuration& configuration, std::string_view request, std::string_view contractHash,
    std::int64_t now, std::string_view reviewerKey, std::string_view role) {
  const json::CanonicalReuse reuse;
  require(withinUnits(request, kMaxRequestLength));
  origin(configuration.marketOrigin);
  std::optional<json::Value> decoded = json::read(request);
  require(decoded.has_value());
  json::asObject(*decoded);
  json::Object& members = decoded->get_object();
  exact(members, {"schema", "contract", "challenge"});
  require(isText(members.at("schema"), kRequestSchema));
  checkMembers(configuration, members.at("contract"), members.at("challenge"), contractHash, now,
               reviewerKey, role, nullptr);
  return ProductionContractReview(std::move(members.at("contract").get_object()),
                                  std::move(members.at("challenge").get_object()),
                                  std::string(reviewerKey));
}

ProductionContractReview ProductionContractReview::parse(
    const Configuration& configuration, const json::Value& contract, const json::Value& challenge,
    std::string_view contractHash, std::int64_t now, std::string_view reviewerKey,
    std::string_view role) {
  const json::CanonicalReuse reuse;
  checkParts(configuration, contract, challenge, contractHash, now, reviewerKey, role, nullptr);
  return ProductionContractReview(json::asObject(contract), json::asObject(challenge),
                                  std::string(reviewerKey));
}

void ProductionContractReview::check(const Configuration& configuration,
                                     const json::Value& contract, const json::Value& challenge,
                                     std::string_view contractHash, std::int64_t now,
                                     std::string_view reviewerKey, std::string_view role,
                                     ReviewMemo* memo) {
  const json::CanonicalReuse reuse;
  checkParts(configuration, contract, challenge, contractHash, now, reviewerKey, role, memo);
}

std::string ProductionContractReview::messageHash(const json::Value& challenge) {
  return json::statementHash(kStatement, challenge);
}

json::Object ProductionContractReview::sign(const crypto::PrivateKey& identity, bool confirmed,
                                            std::int64_t now) const {
  require(confirmed);
  require(identity.publicKey().hex() == reviewerKey_);
  require(withinWindow(challenge_, kLifetime, kMaxTime, now));
  const crypto::Hash256 hash = crypto::hashFromHex(messageHash());
  Bytes der;
  try {
    der = crypto::sign(identity, hash);
    // The identity's public key is the reviewer key, checked above.
    require(crypto::verifyDer(identity.publicKey(), hash, der));
  } catch (const CryptoError&) {
    mismatch();
  }
  return json::Object{
      {"schema", kProofSchema},
      {"challenge", challenge_},
      {"signature", base64Encode(der)},
  };
}

}  // namespace kiv
