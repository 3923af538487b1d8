#include "tests/support/market_fixture.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

namespace kiv::fixture {
namespace {

// The statements as the market words them, kept apart from the reviews' own constants.
constexpr std::string_view kContractStatement =
    "KIV Market: production contract review only, NOT a payment or funding authorization. v1\n";
constexpr std::string_view kFundingStatement =
    "KIV Market: authorize this exact production escrow deposit; no spending permission. v1\n";

constexpr std::array<std::string_view, 3> kRoles = {"buyer", "seller", "market"};

crypto::PrivateKey fixedKey(std::string_view name) {
  const crypto::Hash256 seed = crypto::sha256(view(name));
  return crypto::PrivateKey::fromBytes(seed);
}

std::string sha(std::string_view text) {
  return toHex(crypto::sha256(view(text)));
}

json::Object* objectAt(json::Object& root, std::string_view key) {
  json::Value* value = root.if_contains(key);
  return value != nullptr ? value->if_object() : nullptr;
}

std::size_t roleOffset(std::string_view role) {
  const auto found = std::find(kRoles.begin(), kRoles.end(), role);
  if (found == kRoles.end()) throw std::logic_error("unknown role");
  return std::size_t(found - kRoles.begin());
}

}  // namespace

json::Value& member(json::Object& root, std::string_view path) {
  json::Object* object = &root;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (slash == std::string_view::npos) return (*object)[name];
    json::Value* next = object->if_contains(name);
    if (next == nullptr || !next->is_object()) {
      throw std::logic_error("no object at " + std::string(name));
    }
    object = &next->get_object();
    path.remove_prefix(slash + 1);
  }
}

json::Object without(const json::Object& object, std::string_view key) {
  json::Object copy = object;
  copy.erase(key);
  return copy;
}

std::string padded(std::string text, std::size_t units) {
  const std::size_t have = utf16Length(text);
  if (have > units) throw std::logic_error("text already longer than the padding target");
  text.append(units - have, ' ');
  return text;
}

json::Object ContractOrder::request() const {
  return Market::contractRequest(contract, challenge);
}

std::string ContractOrder::text() const {
  return json::compact(request());
}

std::size_t ContractOrder::units() const {
  return utf16Length(text());
}

json::Object FundingOrder::bundle() const {
  return json::Object{
      {"contract", contract},
      {"proofs", proofs},
      {"acceptedAt", acceptedAt},
      {"receipt", receipt},
  };
}

json::Object FundingOrder::request() const {
  return json::Object{
      {"schema", "kiv-production-funding-request-v1"},
      {"bundle", bundle()},
      {"terms", terms},
      {"challenge", challenge},
  };
}

std::string FundingOrder::text() const {
  return json::compact(request());
}

Market::Market()
    : buyer_(fixedKey("kiv fixture buyer identity")),
      seller_(fixedKey("kiv fixture seller identity")),
      market_(fixedKey("kiv fixture market identity")) {}

Market::Market(crypto::PrivateKey market)
    : buyer_(fixedKey("kiv fixture buyer identity")),
      seller_(fixedKey("kiv fixture seller identity")),
      market_(std::move(market)) {}

Configuration Market::configuration(std::string_view role) const {
  Configuration configuration = testConfiguration();
  configuration.role = std::string(role);
  configuration.marketPublicKey = publicKey("market");
  return configuration;
}

const crypto::PrivateKey& Market::key(std::string_view role) const {
  switch (roleOffset(role)) {
    case 0:
      return buyer_;
    case 1:
      return seller_;
    default:
      return market_;
  }
}

std::string Market::publicKey(std::string_view role) const {
  return key(role).publicKey().hex();
}

json::Object Market::contract() const {
  json::Object snapshot{
      {"orderId", kOrderId},
      {"listingId", "lst-2041"},
      {"sellerProfileId", "9d0c6b4a-2f1e-4b7d-a3c5-6e8f0a1b2c3d"},
      {"destinationCountry", "DE"},
      {"shipping",
       json::Object{
           {"method", "tracked"}, {"carrier", "DHL"}, {"weightKg", 0.5}, {"notes", "3 days"}}},
      {"platformFeePolicy", json::Object{{"version", "v1"}, {"sellerFeeBasisPoints", 250}}},
      {"title", "Hand-thrown stoneware mug"},
      {"description", "Glazed mug, 350 ml. Dishwasher safe. Caf\xc3\xa9 \"classic\" line."},
      {"terms", "Returns within 14 days; buyer pays return shipping."},
      {"totalKiv", "0.0125"},
      {"delivery", "shipping"},
  };
  json::Object preflight{
      {"schema", "kiv-escrow-order-preflight-v1"},
      {"orderId", kOrderId},
      {"snapshotHash", ""},
      {"accountBindingHash", sha("kiv fixture account binding")},
      {"paymentMode", "escrow_setup"},
      {"sellerPriceSats", "1250000"},
      {"fundingEnabled", false},
      {"signingEnabled", false},
      {"preflightHash", ""},
  };
  json::Object contract{
      {"schema", "kiv-production-contract-review-v3"},
      {"chainProfile", json::productionChainProfile()},
      {"origin", kOrigin},
      {"revision", 1},
      {"preflight", std::move(preflight)},
      {"snapshot", std::move(snapshot)},
      {"keys",
       json::Object{
           {"buyer", publicKey("buyer")},
           {"seller", publicKey("seller")},
           {"market", publicKey("market")},
       }},
      {"sellerPriceSats", "1250000"},
      {"buyerFeeReserveSats", "5000"},
      {"totalDepositSats", "1255000"},
      {"feePolicy",
       json::Object{
           {"version", "buyer-reserve-review-v1"},
           {"payer", "buyer"},
           {"unusedReserve", "buyer"},
           {"minimumOutputSats", "546"},
           {"platformFeeIncluded", false},
           {"replacement", "not-authorized"},
       }},
      {"orderKeys", json::Object{}},
      {"witnessScript", ""},
      {"scriptPubKey", ""},
      {"payoutScripts", json::Object{}},
      {"fundingEnabled", false},
      {"contractHash", ""},
  };
  seal(contract);
  return contract;
}

void Market::rehash(json::Object& contract) {
  json::Object* snapshot = objectAt(contract, "snapshot");
  json::Object* preflight = objectAt(contract, "preflight");
  if (snapshot != nullptr && preflight != nullptr) {
    (*preflight)["snapshotHash"] = json::digest(*snapshot);
  }
  if (preflight != nullptr)
    (*preflight)["preflightHash"] = json::digest(without(*preflight, "preflightHash"));
  contract["contractHash"] = contractHash(contract);
}

void Market::seal(json::Object& contract) const {
  json::Object* snapshot = objectAt(contract, "snapshot");
  json::Object* preflight = objectAt(contract, "preflight");
  if (snapshot != nullptr && preflight != nullptr) {
    (*preflight)["snapshotHash"] = json::digest(*snapshot);
  }
  if (preflight != nullptr)
    (*preflight)["preflightHash"] = json::digest(without(*preflight, "preflightHash"));
  try {
    const json::Object order = orderKeys(contract);
    std::array<Bytes, 3> sorted;
    for (std::size_t i = 0; i < 3; ++i) sorted[i] = fromHex(json::asText(order.at(kRoles[i])));
    std::sort(sorted.begin(), sorted.end());
    const Bytes script =
        tx::encodeScript({tx::op(0x52), tx::pushData(sorted[0]), tx::pushData(sorted[1]),
                          tx::pushData(sorted[2]), tx::op(0x53), tx::op(0xae)});
    const crypto::Hash256 program = crypto::sha256(script);
    const Bytes output =
        tx::encodeScript({tx::op(0x00), tx::pushData(Bytes(program.begin(), program.end()))});
    const json::Object& keys = json::asObject(contract.at("keys"));
    const auto payTo = [&](std::string_view role) {
      return toHex(tx::p2wpkhScript(fromHex(json::asText(keys.at(role)))));
    };
    // Built before any member is assigned: an assignment may move the contract's members.
    json::Object payoutScripts{{"buyer", payTo("buyer")}, {"seller", payTo("seller")}};
    contract["orderKeys"] = order;
    contract["witnessScript"] = toHex(script);
    contract["scriptPubKey"] = toHex(output);
    contract["payoutScripts"] = std::move(payoutScripts);
  } catch (const std::exception&) {
    // Keys that cannot be derived: the test is about them, the rest stays as it was.
  }
  contract["contractHash"] = contractHash(contract);
}

std::string Market::contractHash(const json::Object& contract) {
  return json::digest(without(contract, "contractHash"));
}

void Market::grow(json::Object& contract, std::size_t units) {
  json::Value& notes = member(contract, "snapshot/shipping/notes");
  std::string text(json::asText(notes));
  text.append(units, 'x');
  notes = text;
}

json::Object Market::tweakObject(const json::Object& contract, std::string_view role) {
  const json::Object& preflight = json::asObject(contract.at("preflight"));
  return json::Object{
      {"domain", "kiv-production-order-key-v3"},
      {"chainProfile", contract.at("chainProfile")},
      {"origin", contract.at("origin")},
      {"orderId", preflight.at("orderId")},
      {"revision", contract.at("revision")},
      {"preflightHash", preflight.at("preflightHash")},
      {"keys", contract.at("keys")},
      {"role", role},
  };
}

json::Object Market::orderKeys(const json::Object& contract) {
  const json::Object& keys = json::asObject(contract.at("keys"));
  json::Object out;
  for (std::string_view role : kRoles) {
    const Bytes tweak = fromHex(json::digest(tweakObject(contract, role)));
    crypto::Hash256 t{};
    std::copy(tweak.begin(), tweak.end(), t.begin());
    const crypto::PublicKey identity =
        crypto::PublicKey::parse(fromHex(json::asText(keys.at(role))));
    out[role] = identity.tweakAdd(t).hex();
  }
  return out;
}

const Market& sharedMarket() {
  static const Market instance;
  return instance;
}

json::Object Market::contractChallenge(const json::Object& contract, std::string_view role,
                                       std::int64_t issuedAt) const {
  return json::Object{
      {"schema", "kiv-production-contract-challenge-v1"},
      {"purpose", "review-production-contract-not-payment"},
      {"origin", kOrigin},
      {"contractHash", contractHash(contract)},
      {"orderId", json::asObject(contract.at("preflight")).at("orderId")},
      {"revision", contract.at("revision")},
      {"role", role},
      {"publicKey", publicKey(role)},
      {"nonce", sha("contract nonce " + std::string(role) + std::to_string(issuedAt))},
      {"issuedAt", issuedAt},
      {"expiresAt", issuedAt + kLifetime},
  };
}

std::string Market::signHash(std::string_view role, std::string_view hash) const {
  const Bytes bytes = fromHex(hash);
  crypto::Hash256 digest{};
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return base64Encode(crypto::sign(key(role), digest));
}

json::Object Market::contractProof(const json::Object& challenge, std::string_view role) const {
  return json::Object{
      {"schema", "kiv-production-contract-proof-v1"},
      {"challenge", challenge},
      {"signature", signHash(role, json::statementHash(kContractStatement, challenge))},
  };
}

json::Object Market::contractRequest(const json::Object& contract, const json::Object& challenge) {
  return json::Object{
      {"schema", "kiv-production-contract-request-v1"},
      {"contract", contract},
      {"challenge", challenge},
  };
}

ContractOrder Market::contractOrder(std::string_view role) const {
  ContractOrder order;
  order.contract = contract();
  order.contractHash = contractHash(order.contract);
  order.challenge = contractChallenge(order.contract, role, kStart);
  order.now = kStart + 1000;
  return order;
}

void Market::reseal(ContractOrder& order) const {
  seal(order.contract);
  order.contractHash = contractHash(order.contract);
  order.challenge["contractHash"] = order.contractHash;
  if (const json::Object* preflight = objectAt(order.contract, "preflight")) {
    if (const json::Value* orderId = preflight->if_contains("orderId")) {
      order.challenge["orderId"] = *orderId;
    }
  }
  order.challenge["revision"] = order.contract.at("revision");
}

std::int64_t Market::contractIssuedAt(std::string_view role) {
  return kStart + 1000 * std::int64_t(roleOffset(role));
}

std::int64_t Market::acceptedAt(std::string_view role) {
  return kStart + 60000 + 1000 * std::int64_t(roleOffset(role));
}

FundingOrder Market::fundingOrder(std::string_view role) const {
  FundingOrder order;
  order.role = std::string(role);
  order.contract = contract();
  for (std::string_view party : kRoles) order.acceptedAt[party] = acceptedAt(party);
  order.challenge = fundingChallenge(order, role, kFundingIssuedAt);
  order.now = kFundingIssuedAt + 1000;
  sealContract(order);
  return order;
}

void Market::sealContract(FundingOrder& order) const {
  seal(order.contract);
  order.contractHash = contractHash(order.contract);
  for (std::string_view party : kRoles) {
    order.proofs[party] =
        contractProof(contractChallenge(order.contract, party, contractIssuedAt(party)), party);
  }
  sealReceipt(order);
}

void Market::sealReceipt(FundingOrder& order) const {
  order.receipt = receipt(order.contractHash, order.proofs, order.acceptedAt);
  sealTerms(order);
}

void Market::sealTerms(FundingOrder& order) const {
  const json::Value* receiptHash = order.receipt.if_contains("receiptHash");
  order.terms = terms(order.contract, order.contractHash,
                      receiptHash != nullptr && receiptHash->is_string()
                          ? json::textOf(receiptHash->get_string())
                          : std::string_view());
  order.fundingTermsHash = json::digest(order.terms);
  order.terms["fundingTermsHash"] = order.fundingTermsHash;
  order.challenge["orderId"] = order.terms.at("orderId");
  order.challenge["contractHash"] = order.contractHash;
  order.challenge["fundingTermsHash"] = order.fundingTermsHash;
}

json::Object Market::receipt(std::string_view contractHash, const json::Object& proofs,
                             const json::Object& acceptedAt) {
  json::Object proofHashes;
  for (std::string_view party : kRoles) {
    if (const json::Value* proof = proofs.if_contains(party)) {
      proofHashes[party] = json::digest(*proof);
    }
  }
  json::Object receipt{
      {"schema", "kiv-production-contract-review-receipt-v1"},
      {"contractHash", contractHash},
      {"proofHashes", std::move(proofHashes)},
      {"acceptedAt", acceptedAt},
      {"fundingEnabled", false},
  };
  receipt["receiptHash"] = json::digest(receipt);
  return receipt;
}

json::Object Market::terms(const json::Object& contract, std::string_view contractHash,
                           std::string_view receiptHash) {
  return json::Object{
      {"schema", "kiv-production-funding-terms-v1"},
      {"chainProfile", contract.at("chainProfile")},
      {"origin", contract.at("origin")},
      {"orderId", json::asObject(contract.at("preflight")).at("orderId")},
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
}

json::Object Market::fundingChallenge(const FundingOrder& order, std::string_view role,
                                      std::int64_t issuedAt) const {
  return json::Object{
      {"schema", "kiv-production-funding-challenge-v1"},
      {"purpose", "authorize-exact-escrow-deposit"},
      {"origin", kOrigin},
      {"orderId", kOrderId},
      {"contractHash", order.contractHash},
      {"fundingTermsHash", order.fundingTermsHash},
      {"role", role},
      {"publicKey", publicKey(role)},
      {"nonce", sha("funding nonce " + std::string(role) + std::to_string(issuedAt))},
      {"issuedAt", issuedAt},
      {"expiresAt", issuedAt + kLifetime},
  };
}

json::Object Market::fundingProof(const json::Object& challenge, std::string_view role) const {
  return json::Object{
      {"schema", "kiv-production-funding-proof-v1"},
      {"challenge", challenge},
      {"signature", signHash(role, json::statementHash(kFundingStatement, challenge))},
  };
}

}  // namespace kiv::fixture
