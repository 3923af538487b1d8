/*
 * Builds a payout order stage by stage and turns it into a request whose hashes agree with its
 * contents. The PayoutOrder carries the state from stage to stage: sealing the contract fills in
 * the deposit, then the consents and the outputs, and the outputs lead on to the PSBT. A later
 * stage reads what an earlier one left and overwrites its own results, so a test's change has to
 * be followed by the seal of the stage it belongs to and not by an earlier one that would replace
 * it. The hashes of the authorization and the request are worked out when those objects are asked
 * for.
 */
#include "tests/support/spend_fixture.hpp"

#include <array>
#include <stdexcept>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::fixture {
namespace {

// The order matters: a role's index here sets its consent time through roleOffset().
constexpr std::array<std::string_view, 3> kRoles = {"buyer", "seller", "market"};

std::string sha(std::string_view text) {
  return toHex(crypto::sha256(view(text)));
}

// Amounts travel as decimal text. std::stoll throws when the text does not start with a number or
// the number does not fit.
std::int64_t amount(const json::Value& value) {
  return std::stoll(std::string(json::asText(value)));
}

std::int64_t roleOffset(std::string_view role) {
  for (std::size_t i = 0; i < kRoles.size(); ++i) {
    if (kRoles[i] == role) return std::int64_t(i);
  }
  throw std::logic_error("unknown role");
}

// Satoshis as the snapshot writes bitcoin: no trailing zeros, no point for whole coins.
std::string bitcoinText(std::int64_t sats) {
  std::string text = std::to_string(sats / 100000000);
  // Adding one whole coin keeps the leading zeros of the fraction, and substr(1) drops the added 1
  // again: 1250000 gives "101250000", then "01250000", and after trimming "0.0125".
  std::string fraction = std::to_string(100000000 + sats % 100000000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

}  // namespace

json::Object PayoutOrder::authorization() const {
  json::Object out{
      {"schema", "kiv-production-funding-authorization-v1"},
      {"bundle", funding.bundle()},
      {"terms", funding.terms},
      {"proofs", consents},
      {"acceptedAt", consentedAt},
      {"spendingAuthorized", false},
  };
  // The digest is taken before the member exists, so the hash does not cover itself.
  out["authorizationHash"] = json::digest(out);
  return out;
}

json::Object PayoutOrder::request() const {
  json::Object out{
      {"schema", "kiv-production-spend-request-v1"},
      {"requestHash", ""},
      {"authorization", authorization()},
      {"deposit", deposit},
      {"decision", decision},
      {"transaction", transaction},
  };
  // The empty requestHash set above does not enter the digest, because requestHash() leaves that
  // member out.
  out["requestHash"] = PayoutMarket::requestHash(out);
  return out;
}

PayoutOrder PayoutMarket::payoutOrder() const {
  return payoutOrder(false, "release");
}

PayoutOrder PayoutMarket::payoutOrder(bool disputed, std::string_view scenario,
                                      std::string_view award) const {
  PayoutOrder order;
  order.funding = market_.fundingOrder();
  // The amount and script stay empty until sealContract() copies them from the contract. The block
  // hash keeps its 64 hex digits, since substr(20) drops as many digits as the prefix adds.
  order.deposit = json::Object{
      {"txid", sha("kiv fixture deposit transaction")},
      {"vout", 1},
      {"fundingBlockHash", "00000000000000000001" + sha("kiv fixture funding block").substr(20)},
      {"valueSats", ""},
      {"scriptPubKey", ""},
  };
  order.decision = json::Object{
      {"disputed", disputed},
      {"by", disputed ? "market" : "buyer"},
      {"scenario", scenario},
      {"reason", disputed ? "Item arrived damaged; partial refund agreed."
                          : "Buyer confirmed delivery in good order."},
      {"networkFeeSats", "2000"},
      {"sellerAwardSats", nullptr},
  };
  // Without an award the member stays null, and payouts() then gives the seller nothing in a split
  // refund.
  if (!award.empty()) order.decision["sellerAwardSats"] = award;
  for (std::string_view role : kRoles) order.consentedAt[role] = consentedAt(role);
  // Comes last because sealing reads the deposit and the decision set above.
  sealContract(order);
  return order;
}

void PayoutMarket::setPrice(PayoutOrder& order, std::int64_t sellerPrice,
                            std::int64_t feeReserve) const {
  json::Object& contract = order.funding.contract;
  contract["sellerPriceSats"] = std::to_string(sellerPrice);
  contract["buyerFeeReserveSats"] = std::to_string(feeReserve);
  contract["totalDepositSats"] = std::to_string(sellerPrice + feeReserve);
  // The preflight and the snapshot state the seller's price without the reserve. With 1250000 and
  // 5000 the total deposit is 1255000, while the snapshot says "0.0125".
  member(contract, "preflight/sellerPriceSats") = std::to_string(sellerPrice);
  member(contract, "snapshot/totalKiv") = bitcoinText(sellerPrice);
  sealContract(order);
}

void PayoutMarket::sealContract(PayoutOrder& order) const {
  market_.sealContract(order.funding);
  // Copied before sealOutputs(), which writes both values into the PSBT's input map. A test's own
  // deposit amount or script is lost here, so set it afterwards and call sealOutputs().
  order.deposit["valueSats"] = order.contract().at("totalDepositSats");
  order.deposit["scriptPubKey"] = order.contract().at("scriptPubKey");
  sealConsents(order);
  sealOutputs(order);
}

void PayoutMarket::sealConsents(PayoutOrder& order) const {
  for (std::string_view role : kRoles) {
    json::Object challenge;
    if (const json::Value* proof = order.consents.if_contains(role)) {
      if (const json::Value* old = proof->get_object().if_contains("challenge")) {
        challenge = old->get_object();
      }
    }
    // Keep a test's change of the challenge, renewing only what the sealed order dictates.
    if (challenge.empty()) challenge = consentChallenge(order, role);
    // These three members are overwritten on each call, so a consent to a different contract or
    // order has to be put in place after this stage.
    challenge["contractHash"] = order.funding.contractHash;
    challenge["fundingTermsHash"] = order.funding.fundingTermsHash;
    challenge["orderId"] = order.funding.terms.at("orderId");
    order.consents[role] = market_.fundingProof(challenge, role);
  }
}

// The buyer gets what the seller does not, plus the reserve less the network fee. A release of
// 1250000 with reserve 5000 and fee 2000 pays the seller 1250000 and the buyer 3000. A split
// refund with an award of 400000 pays the seller 400000 and the buyer 853000. Both add up to
// 1253000, the deposit less the fee. A scenario other than these two leaves the seller at zero.
std::vector<Payout> PayoutMarket::payouts(const PayoutOrder& order) {
  const json::Object& contract = order.contract();
  const std::int64_t price = amount(contract.at("sellerPriceSats"));
  const std::int64_t reserve = amount(contract.at("buyerFeeReserveSats"));
  const std::int64_t fee = amount(order.decision.at("networkFeeSats"));
  const std::string_view scenario = json::asText(order.decision.at("scenario"));
  std::int64_t seller = 0;
  if (scenario == "release") seller = price;
  // An award that is not text counts as nothing, so a test of such an award still gets a
  // transaction.
  const json::Value& award = order.decision.at("sellerAwardSats");
  if (scenario == "split-refund" && award.is_string()) seller = amount(award);
  std::vector<Payout> out;
  const std::int64_t buyer = price - seller + reserve - fee;
  // The buyer goes first, which fixes the output order: with both paid, the seller is output 1.
  if (buyer != 0) out.push_back({"buyer", buyer});
  if (seller != 0) out.push_back({"seller", seller});
  return out;
}

void PayoutMarket::sealOutputs(PayoutOrder& order) {
  const json::Object& contract = order.contract();
  const json::Object& scripts = json::asObject(contract.at("payoutScripts"));
  json::Array records;
  // Cleared because a reseal runs this again on an order that already has outputs. The loop fills
  // the records and the raw outputs together, so they match in order and amount.
  order.payout.outputs.clear();
  for (const Payout& payout : payouts(order)) {
    records.push_back(json::Object{{"role", payout.role},
                                   {"sats", std::to_string(payout.sats)},
                                   {"scriptPubKey", scripts.at(payout.role)}});
    order.payout.outputs.push_back(
        {std::uint64_t(payout.sats), fromHex(json::asText(scripts.at(payout.role)))});
  }
  order.transaction["outputs"] = std::move(records);

  // The deposit states its txid in display order, while a serialised input holds the bytes
  // reversed.
  const Bytes txid = fromHex(json::asText(order.deposit.at("txid")));
  order.payout.inputs = {{Bytes(txid.rbegin(), txid.rend()),
                          std::uint32_t(json::asInteger(order.deposit.at("vout"))),
                          {0xfe, 0xff, 0xff, 0xff}}};
  const Bytes escrowScript = fromHex(json::asText(contract.at("scriptPubKey")));
  // The deposit output as a transaction serialises it: amount, script length, script.
  const Bytes utxo =
      testing::concat({testing::leBytes(std::uint64_t(amount(order.deposit.at("valueSats"))), 8),
                       testing::varint(escrowScript.size()), escrowScript});
  // Replaces the whole input map, and the output maps below are emptied too. Entries a test adds
  // have to come after this stage, followed by sealPsbt() alone.
  order.inputEntries = {{{0x01}, utxo},
                        {{0x03}, {0x21, 0x00, 0x00, 0x00}},
                        {{0x05}, fromHex(json::asText(contract.at("witnessScript")))}};
  order.outputEntries.assign(order.payout.outputs.size(), {});
  sealPsbt(order);
}

void PayoutMarket::sealPsbt(PayoutOrder& order) {
  const Bytes unsignedTransaction = order.payout.serialise();
  testing::RawPsbt raw;
  // The global map holds the unsigned transaction under key 0x00, and end() closes each map.
  raw.entry({0x00}, unsignedTransaction).end();
  for (const auto& [key, value] : order.inputEntries) raw.entry(key, value);
  raw.end();
  for (std::size_t i = 0; i < order.payout.outputs.size(); ++i) {
    // An output without entries still gets its end(), as a PSBT has one map per output. A test may
    // therefore add an output without growing outputEntries.
    if (i < order.outputEntries.size()) {
      for (const auto& [key, value] : order.outputEntries[i]) raw.entry(key, value);
    }
    raw.end();
  }
  // transactionHash is the single SHA-256 in digest order; the txid is the double hash with its
  // bytes reversed for display.
  const crypto::Hash256 once = crypto::sha256(unsignedTransaction);
  const crypto::Hash256 twice = crypto::sha256(once);
  json::Object& transaction = order.transaction;
  // Taken out before the object is replaced. The records are carried over and not derived from the
  // payout, so a test can make the two disagree.
  json::Value outputs = transaction["outputs"];
  transaction = json::Object{
      {"unsignedHex", toHex(unsignedTransaction)},
      {"transactionHash", toHex(once)},
      {"txid", toHex(Bytes(twice.rbegin(), twice.rend()))},
      {"outputs", std::move(outputs)},
      {"psbt", raw.base64()},
  };
}

// Buyer, seller and market are 0, 1000 and 2000 after kFundingIssuedAt. An unknown role throws.
std::int64_t PayoutMarket::consentIssuedAt(std::string_view role) {
  return Market::kFundingIssuedAt + 1000 * roleOffset(role);
}

// The market's consent, for example, is recorded at kFundingIssuedAt + 32000.
std::int64_t PayoutMarket::consentedAt(std::string_view role) {
  return consentIssuedAt(role) + 30000;
}

json::Object PayoutMarket::consentChallenge(const PayoutOrder& order, std::string_view role) const {
  return market_.fundingChallenge(order.funding, role, consentIssuedAt(role));
}

// The authorization is hashed first because the request's hash covers it. A request whose
// authorization is absent or not an object still gets a new requestHash.
void PayoutMarket::reseal(json::Object& request) {
  if (json::Value* value = request.if_contains("authorization")) {
    if (json::Object* authorization = value->if_object()) {
      (*authorization)["authorizationHash"] =
          json::digest(without(*authorization, "authorizationHash"));
    }
  }
  request["requestHash"] = requestHash(request);
}

std::string PayoutMarket::requestHash(const json::Object& request) {
  return json::digest(without(request, "requestHash"));
}

}  // namespace kiv::fixture
