#include "kiv_escrow_rehearsal/production_spend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"
#include "tests/support/escrow_fixture.hpp"
#include "tests/support/expect_failure.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/repeated_member.hpp"
#include "tests/support/spend_fixture.hpp"

namespace kiv {
namespace {

using escrow_signer::EscrowPsbt;
using fixture::failsWith;
using fixture::Market;
using fixture::member;
using fixture::Payout;
using fixture::PayoutMarket;
using fixture::PayoutOrder;

constexpr const char* kPayout = "Production payout mismatch.";
constexpr const char* kContract = "Production contract review mismatch.";
constexpr const char* kFunding = "Production funding consent mismatch.";

// s replaced by n - s: the same signature, mathematically valid, but high S.
std::string highS(std::string_view base64) {
  const Bytes der = base64Decode(base64);
  const std::size_t rLength = der[3];
  const std::size_t sLength = der[5 + rLength];
  const auto s = der.begin() + std::ptrdiff_t(6 + rLength);
  std::array<std::uint8_t, 32> low{};
  std::copy(s, s + std::ptrdiff_t(sLength), low.begin() + std::ptrdiff_t(32 - sLength));
  Bytes out = {0x30, 0, 0x02, std::uint8_t(rLength)};
  out.insert(out.end(), der.begin() + 4, der.begin() + std::ptrdiff_t(4 + rLength));
  out.insert(out.end(), {0x02, 33, 0x00});
  int borrow = 0;
  Bytes high(32);
  for (int i = 31; i >= 0; --i) {
    const int v = int(ProductionOrderKeys::n[std::size_t(i)]) - low[std::size_t(i)] - borrow;
    high[std::size_t(i)] = std::uint8_t(v & 0xff);
    borrow = v < 0 ? 1 : 0;
  }
  out.insert(out.end(), high.begin(), high.end());
  out[1] = std::uint8_t(out.size() - 2);
  return base64Encode(out);
}

std::string_view text(const json::Object& object, std::string_view key) {
  return json::asText(object.at(key));
}

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

json::Array records(const PayoutOrder& order, const std::vector<Payout>& payouts) {
  const json::Object& scripts = order.contract().at("payoutScripts").get_object();
  json::Array out;
  for (const Payout& payout : payouts) {
    out.push_back(json::Object{{"role", payout.role},
                               {"sats", std::to_string(payout.sats)},
                               {"scriptPubKey", scripts.at(payout.role)}});
  }
  return out;
}

class SpendReview : public ::testing::Test {
 protected:
  ProductionSpendReview parseText(const PayoutOrder& order, std::string_view text,
                                  std::string_view requestHash,
                                  std::string_view role = "seller") const {
    return ProductionSpendReview::parse(market.configuration(), text,
                                        {.contract = order.funding.contractHash,
                                         .fundingTerms = order.funding.fundingTermsHash,
                                         .request = requestHash},
                                        market.publicKey(role), role);
  }
  // The request's own hash as the copied one.
  ProductionSpendReview parse(const PayoutOrder& order, const json::Object& request,
                              std::string_view role = "seller") const {
    const json::Value* hash = request.if_contains("requestHash");
    return parseText(order, json::compact(request),
                     hash != nullptr && hash->is_string() ? json::textOf(hash->get_string()) : "",
                     role);
  }
  ProductionSpendReview parse(const PayoutOrder& order, std::string_view role = "seller") const {
    return parse(order, order.request(), role);
  }

  // A co-signature of another participant's order key, made by the escrow signer itself.
  std::string cosigned(const PayoutOrder& order, std::string_view role) const {
    EscrowPsbt psbt = EscrowPsbt::parse(json::asText(order.transaction.at("psbt")));
    const crypto::PrivateKey key =
        ProductionOrderKeys::signingKey(order.contract(), role, market.key(role));
    const json::Object& deposit = order.deposit;
    return psbt.sign(json::asText(order.transaction.at("transactionHash")),
                     {{std::string(json::asText(deposit.at("txid"))) + ":" +
                           std::to_string(json::asInteger(deposit.at("vout"))),
                       std::string(json::asText(deposit.at("valueSats")))}},
                     std::stoll(std::string(json::asText(order.decision.at("networkFeeSats")))),
                     key, json::asText(order.contract().at("witnessScript")));
  }

  const Market market;
  const PayoutMarket payouts{market};
};

TEST_F(SpendReview, ReleaseIsShownAndSignedWithTheSellersOrderKey) {
  const PayoutOrder order = payouts.payoutOrder();
  const json::Object request = order.request();
  const ProductionSpendReview review = parse(order);
  EXPECT_EQ(review.request(), request);
  EXPECT_EQ(review.signerRole(), "seller");
  EXPECT_EQ(review.signerPublicKey(), market.publicKey("seller"));

  const json::Object shown{
      {"order", order.contract().at("snapshot")},
      {"decision", order.decision},
      {"deposit", order.deposit},
      {"outputs", order.transaction.at("outputs")},
      {"transactionHash", order.transaction.at("transactionHash")},
      {"replacementAuthorized", false},
  };
  EXPECT_EQ(review.reviewJson(), json::display(shown));
  EXPECT_TRUE(review.reviewJson().ends_with("\n  \"replacementAuthorized\": false\n}"));

  const json::Object result = review.sign(market.key("seller"), true, true);
  std::vector<std::string_view> keys;
  for (const auto& m : result) keys.push_back(m.key());
  EXPECT_EQ(keys,
            (std::vector<std::string_view>{"schema", "orderId", "contractHash", "fundingTermsHash",
                                           "requestHash", "transactionHash", "signerRole",
                                           "signerPublicKey", "orderPublicKey", "psbt"}));
  const std::string orderKey(json::asText(Market::orderKeys(order.contract()).at("seller")));
  EXPECT_EQ(text(result, "schema"), "kiv-production-spend-signed-v2");
  EXPECT_EQ(text(result, "orderId"), fixture::kOrderId);
  EXPECT_EQ(text(result, "contractHash"), order.funding.contractHash);
  EXPECT_EQ(text(result, "fundingTermsHash"), order.funding.fundingTermsHash);
  EXPECT_EQ(text(result, "requestHash"), text(request, "requestHash"));
  EXPECT_EQ(text(result, "transactionHash"), text(order.transaction, "transactionHash"));
  EXPECT_EQ(text(result, "signerRole"), "seller");
  EXPECT_EQ(text(result, "signerPublicKey"), market.publicKey("seller"));
  EXPECT_EQ(text(result, "orderPublicKey"), orderKey);

  // The request's PSBT with one more input entry: the order key's signature over the unified
  // digest, marked ALL|UNIFIED; the rest byte for byte as the market wrote it.
  const EscrowPsbt before = EscrowPsbt::parse(json::asText(order.transaction.at("psbt")));
  const EscrowPsbt after = EscrowPsbt::parse(json::asText(result.at("psbt")));
  EXPECT_EQ(after.global, before.global);
  EXPECT_EQ(after.outputs, before.outputs);
  const auto& entries = after.inputs.at(0).entries();
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i], before.inputs[0].entries()[i]);
  EXPECT_EQ(entries[3].first, "02" + orderKey);
  Bytes der = entries[3].second;
  ASSERT_EQ(der.back(), 0x21);
  der.pop_back();
  const Bytes escrowScript = fromHex(json::asText(order.contract().at("scriptPubKey")));
  const crypto::Hash256 digest = testing::unifiedDigestOracle(
      order.payout, 0, fromHex(json::asText(order.contract().at("witnessScript"))), {1255000},
      {escrowScript});
  EXPECT_TRUE(crypto::verifyDer(crypto::PublicKey::parseHex(orderKey), digest, der));

  // Deterministic: the same review, or a fresh one, signs to the same text.
  EXPECT_EQ(json::compact(review.sign(market.key("seller"), true, true)), json::compact(result));
  EXPECT_EQ(json::compact(parse(order).sign(market.key("seller"), true, true)),
            json::compact(result));
}

TEST_F(SpendReview, EveryAllowedSignerSignsWithItsOwnOrderKey) {
  struct Case {
    bool disputed;
    const char* scenario;
    const char* award;
    std::vector<std::string_view> allowed;
  };
  const std::vector<Case> cases = {
      {false, "release", "", {"buyer", "seller"}},
      {true, "release", "", {"seller", "market"}},
      {true, "refund", "", {"buyer", "market"}},
      {true, "split-refund", "600000", {"buyer", "seller", "market"}},
  };
  for (const Case& c : cases) {
    const PayoutOrder order = payouts.payoutOrder(c.disputed, c.scenario, c.award);
    for (std::string_view role : ProductionOrderKeys::roles) {
      const bool allowed = std::find(c.allowed.begin(), c.allowed.end(), role) != c.allowed.end();
      if (!allowed) {
        EXPECT_TRUE(failsWith([&] { parse(order, role); }, kPayout)) << c.scenario << " " << role;
        continue;
      }
      const json::Object result = parse(order, role).sign(market.key(role), true, true);
      EXPECT_EQ(text(result, "signerRole"), role);
      EXPECT_EQ(text(result, "orderPublicKey"), text(Market::orderKeys(order.contract()), role));
      const EscrowPsbt signedPsbt = EscrowPsbt::parse(json::asText(result.at("psbt")));
      EXPECT_EQ(signedPsbt.inputs[0].entries().back().first,
                "02" + std::string(json::asText(Market::orderKeys(order.contract()).at(role))));
    }
  }
}

TEST_F(SpendReview, AmountsAreDerivedFromTheContractAndTheDecision) {
  // Seller price 100000; the records expected (a zero amount has none), or the failure.
  struct Case {
    const char* name;
    bool disputed;
    const char* scenario;
    json::Value award;
    const char* fee;
    std::int64_t reserve;
    std::int64_t buyer;
    std::int64_t seller;
    const char* message = nullptr;
  };
  const std::vector<Case> cases = {
      {"release", false, "release", nullptr, "2000", 5000, 3000, 100000},
      {"release, buyer's rest exactly dust", false, "release", nullptr, "4454", 5000, 546, 100000},
      {"release, buyer's rest below dust", false, "release", nullptr, "4455", 5000, 0, 0, kPayout},
      {"release, buyer's rest 500", false, "release", nullptr, "4500", 5000, 0, 0, kPayout},
      {"release, fee uses the whole reserve", false, "release", nullptr, "5000", 5000, 0, 100000},
      {"smallest reserve and fee", false, "release", nullptr, "1000", 1000, 0, 100000},
      {"fee 999", false, "release", nullptr, "999", 5000, 0, 0, kPayout},
      {"fee above the reserve", false, "release", nullptr, "5001", 5000, 0, 0, kPayout},
      {"fee with a leading zero", false, "release", nullptr, "02000", 5000, 0, 0, kContract},
      {"disputed release", true, "release", nullptr, "2000", 5000, 3000, 100000},
      {"refund", true, "refund", nullptr, "2000", 5000, 103000, 0},
      {"split refund", true, "split-refund", "40000", "2000", 5000, 63000, 40000},
      {"split refund, nothing to the seller", true, "split-refund", "0", "2000", 5000, 103000, 0},
      {"split refund, the whole price to the seller", true, "split-refund", "100000", "2000", 5000,
       3000, 100000},
      {"split refund, award exactly dust", true, "split-refund", "546", "2000", 5000, 102454, 546},
      {"split refund, award below dust", true, "split-refund", "545", "2000", 5000, 0, 0, kPayout},
      {"split refund, award above the price", true, "split-refund", "100001", "2000", 5000, 0, 0,
       kPayout},
      {"split refund, fee above the reserve though the buyer's rest would cover it", true,
       "split-refund", "40000", "5001", 5000, 0, 0, kPayout},
      {"split refund, award as a number", true, "split-refund", 40000, "2000", 5000, 0, 0,
       kContract},
  };
  for (const Case& c : cases) {
    PayoutOrder order = payouts.payoutOrder(c.disputed, c.scenario);
    payouts.setPrice(order, 100000, c.reserve);
    order.decision["networkFeeSats"] = c.fee;
    order.decision["sellerAwardSats"] = c.award;
    PayoutMarket::sealOutputs(order);
    // A refund leaves the seller out of the signers.
    const std::string_view signer = std::string_view(c.scenario) == "refund" ? "buyer" : "seller";
    if (c.message != nullptr) {
      EXPECT_TRUE(failsWith([&] { parse(order, signer); }, c.message)) << c.name;
      continue;
    }
    std::vector<Payout> expected;
    if (c.buyer != 0) expected.push_back({"buyer", c.buyer});
    if (c.seller != 0) expected.push_back({"seller", c.seller});
    ASSERT_EQ(order.transaction.at("outputs"), records(order, expected)) << c.name;
    EXPECT_EQ(text(order.contract(), "totalDepositSats"), std::to_string(100000 + c.reserve));
    EXPECT_NO_THROW(parse(order, signer)) << c.name;
  }
}

TEST_F(SpendReview, DecisionRules) {
  using Change = std::function<void(json::Object&)>;
  struct Case {
    const char* name;
    Change change;
    const char* message;
  };
  const std::vector<std::pair<const char*, Change>> passes = {
      {"reason of 10 characters", [](auto& d) { d["reason"] = std::string(10, 'r'); }},
      {"reason of 1000 characters", [](auto& d) { d["reason"] = std::string(1000, 'r'); }},
      {"reason of 10 two-byte characters", [](auto& d) { d["reason"] = repeat("\xc3\xa9", 10); }},
      {"reason of 1000 three-byte characters",
       [](auto& d) { d["reason"] = repeat("\xe2\x82\xac", 1000); }},
      {"reason of five characters outside the basic plane, ten code units",
       [](auto& d) { d["reason"] = repeat("\xf0\x9f\x93\xa6", 5); }},
  };
  for (const auto& [name, change] : passes) {
    PayoutOrder order = payouts.payoutOrder();
    change(order.decision);
    EXPECT_NO_THROW(parse(order)) << name;
  }
  const std::vector<Case> fails = {
      {"reason of 9 characters", [](auto& d) { d["reason"] = std::string(9, 'r'); }, kPayout},
      {"reason of 1001 characters", [](auto& d) { d["reason"] = std::string(1001, 'r'); }, kPayout},
      {"reason of four characters outside the basic plane and one more, nine code units",
       [](auto& d) { d["reason"] = repeat("\xf0\x9f\x93\xa6", 4) + "r"; }, kPayout},
      {"reason of 999 characters and one outside the basic plane, 1001 code units",
       [](auto& d) { d["reason"] = std::string(999, 'r') + "\xf0\x9f\x93\xa6"; }, kPayout},
      {"reason with a tab", [](auto& d) { d["reason"] = "Delivered\tin time."; }, kPayout},
      {"reason with a line feed", [](auto& d) { d["reason"] = "Delivered\nin time."; }, kPayout},
      {"reason with U+001F", [](auto& d) { d["reason"] = "Delivered\x1fin time."; }, kPayout},
      {"reason with U+007F", [](auto& d) { d["reason"] = "Delivered\x7fin time."; }, kPayout},
      {"reason with U+0000", [](auto& d) { d["reason"] = std::string("Delivered\0in time.", 18); },
       kPayout},
      {"reason as a number", [](auto& d) { d["reason"] = 1234567890; }, kPayout},
      {"disputed as text", [](auto& d) { d["disputed"] = "false"; }, kPayout},
      {"undisputed decision by the market", [](auto& d) { d["by"] = "market"; }, kPayout},
      {"undisputed refund", [](auto& d) { d["scenario"] = "refund"; }, kPayout},
      {"undisputed split refund", [](auto& d) { d["scenario"] = "split-refund"; }, kPayout},
      {"disputed decision by the buyer",
       [](auto& d) {
         d["disputed"] = true;
         d["by"] = "buyer";
       },
       kPayout},
      {"disputed decision of another scenario",
       [](auto& d) {
         d["disputed"] = true;
         d["by"] = "market";
         d["scenario"] = "partial";
       },
       kPayout},
      {"release whose award is the amount text for zero",
       [](auto& d) { d["sellerAwardSats"] = "0"; }, kPayout},
      {"release whose award is the seller price", [](auto& d) { d["sellerAwardSats"] = "1250000"; },
       kPayout},
      {"split refund without an award",
       [](auto& d) {
         d["disputed"] = true;
         d["by"] = "market";
         d["scenario"] = "split-refund";
         d["sellerAwardSats"] = nullptr;
       },
       kContract},
      {"decision without an award", [](auto& d) { d.erase("sellerAwardSats"); }, kContract},
      {"decision with an extra member", [](auto& d) { d["note"] = "x"; }, kContract},
  };
  for (const Case& c : fails) {
    PayoutOrder order = payouts.payoutOrder();
    c.change(order.decision);
    EXPECT_TRUE(failsWith([&] { parse(order); }, c.message)) << c.name;
  }
}

TEST_F(SpendReview, RequestAndAuthorizationMembers) {
  using Change = std::function<void(json::Object&)>;
  struct Case {
    const char* name;
    Change change;
    const char* message;
    bool reseal = true;  // renew authorizationHash and requestHash after the change
  };
  const PayoutOrder order = payouts.payoutOrder();
  const std::vector<Case> cases = {
      {"extra top-level member", [](auto& r) { r["note"] = "x"; }, kContract},
      {"missing deposit", [](auto& r) { r.erase("deposit"); }, kContract},
      {"schema of the withdrawal",
       [](auto& r) { r["schema"] = "kiv-production-withdrawal-request-v1"; }, kPayout},
      {"request hash over the request including itself",
       [](auto& r) { r["requestHash"] = json::digest(r); }, kPayout, false},
      {"request hash of another request",
       [](auto& r) { member(r, "decision/reason") = "Another reason, same order."; }, kPayout,
       false},
      {"authorization with an extra member", [](auto& r) { member(r, "authorization/note") = 1; },
       kContract},
      {"authorization schema",
       [](auto& r) { member(r, "authorization/schema") = "kiv-production-funding-request-v1"; },
       kPayout},
      {"spending authorized", [](auto& r) { member(r, "authorization/spendingAuthorized") = true; },
       kPayout},
      {"spending authorization as text",
       [](auto& r) { member(r, "authorization/spendingAuthorized") = "false"; }, kPayout},
      {"authorization hash over the authorization including itself",
       [](auto& r) {
         PayoutMarket::reseal(r);
         json::Object& authorization = member(r, "authorization").get_object();
         authorization["authorizationHash"] = json::digest(authorization);
         r["requestHash"] = PayoutMarket::requestHash(r);
       },
       kPayout, false},
      {"consents without the market",
       [](auto& r) { member(r, "authorization/proofs").get_object().erase("market"); }, kContract},
      {"consent times of a fourth party",
       [](auto& r) { member(r, "authorization/acceptedAt/mediator") = 1; }, kContract},
      {"a changed contract inside the bundle",
       [](auto& r) { member(r, "authorization/bundle/contract/snapshot/title") = "Another mug"; },
       kContract},
      {"deposit with an extra member", [](auto& r) { member(r, "deposit/note") = 1; }, kContract},
      {"deposit txid in upper case",
       [](auto& r) {
         member(r, "deposit/txid") = upper(std::string(json::asText(member(r, "deposit/txid"))));
       },
       kPayout},
      {"funding block hash of 63 characters",
       [](auto& r) { member(r, "deposit/fundingBlockHash") = std::string(63, 'a'); }, kPayout},
      {"negative output index", [](auto& r) { member(r, "deposit/vout") = -1; }, kPayout},
      {"output index beyond 32 bits", [](auto& r) { member(r, "deposit/vout") = 4294967296; },
       kPayout},
      {"output index as a floating value", [](auto& r) { member(r, "deposit/vout") = 1.0; },
       kPayout},
      {"deposit amount one satoshi more",
       [](auto& r) { member(r, "deposit/valueSats") = "1255001"; }, kPayout},
      {"deposit amount as a number", [](auto& r) { member(r, "deposit/valueSats") = 1255000; },
       kPayout},
      {"deposit to another script",
       [](auto& r) { member(r, "deposit/scriptPubKey") = "0020" + std::string(64, '0'); }, kPayout},
      {"transaction with an extra member", [](auto& r) { member(r, "transaction/note") = 1; },
       kContract},
      {"outputs in the other order",
       [](auto& r) {
         json::Array& outputs = member(r, "transaction/outputs").get_array();
         std::swap(outputs[0], outputs[1]);
       },
       kPayout},
      {"output amount as a number",
       [](auto& r) { member(r, "transaction/outputs").get_array()[0].get_object()["sats"] = 3000; },
       kPayout},
      {"output with an extra member",
       [](auto& r) { member(r, "transaction/outputs").get_array()[1].get_object()["note"] = "x"; },
       kPayout},
      {"output members in another order",
       [](auto& r) {
         json::Object& first = member(r, "transaction/outputs").get_array()[0].get_object();
         first = json::Object{{"scriptPubKey", first.at("scriptPubKey")},
                              {"sats", first.at("sats")},
                              {"role", first.at("role")}};
       },
       nullptr},
      {"transaction hash of another transaction",
       [](auto& r) { member(r, "transaction/transactionHash") = std::string(64, 'a'); }, kPayout},
      {"unsigned transaction in upper case",
       [](auto& r) {
         member(r, "transaction/unsignedHex") =
             upper(std::string(json::asText(member(r, "transaction/unsignedHex"))));
       },
       kPayout},
      {"txid in internal byte order",
       [](auto& r) {
         const Bytes id = fromHex(json::asText(member(r, "transaction/txid")));
         member(r, "transaction/txid") = toHex(Bytes(id.rbegin(), id.rend()));
       },
       kPayout},
      {"transaction id as the transaction hash",
       [](auto& r) { member(r, "transaction/txid") = member(r, "transaction/transactionHash"); },
       kPayout},
  };
  for (const Case& c : cases) {
    json::Object request = order.request();
    c.change(request);
    if (c.reseal) PayoutMarket::reseal(request);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(parse(order, request)) << c.name;
    } else {
      EXPECT_TRUE(failsWith([&] { parse(order, request); }, c.message)) << c.name;
    }
  }

  // The copied hashes.
  const json::Object request = order.request();
  const std::string text = json::compact(request);
  const std::string hash(json::asText(request.at("requestHash")));
  EXPECT_TRUE(failsWith([&] { parseText(order, text, upper(hash)); }, kPayout));
  EXPECT_TRUE(failsWith([&] { parseText(order, text, hash + "\n"); }, kPayout));
  EXPECT_TRUE(failsWith([&] { parseText(order, text, std::string(64, 'a')); }, kPayout));
  const auto withHashes = [&](std::string contractHash, std::string termsHash) {
    return ProductionSpendReview::parse(
        market.configuration(), text,
        {.contract = contractHash, .fundingTerms = termsHash, .request = hash},
        market.publicKey("seller"), "seller");
  };
  EXPECT_TRUE(failsWith([&] { withHashes(std::string(64, 'c'), order.funding.fundingTermsHash); },
                        kContract));
  EXPECT_TRUE(
      failsWith([&] { withHashes(order.funding.contractHash, std::string(64, 'f')); }, kFunding));
}

TEST_F(SpendReview, KindsAndShape) {
  const PayoutOrder order = payouts.payoutOrder();
  for (const char* path :
       {"authorization", "deposit", "decision", "transaction", "authorization/proofs",
        "authorization/acceptedAt", "authorization/proofs/buyer", "authorization/bundle"}) {
    json::Object request = order.request();
    member(request, path) = json::Array{};
    PayoutMarket::reseal(request);
    EXPECT_THROW(parse(order, request), TypeError) << path;
  }
  json::Object request = order.request();
  member(request, "transaction/psbt") = 5;
  PayoutMarket::reseal(request);
  EXPECT_THROW(parse(order, request), TypeError);

  for (const char* text : {"", "[]", "\"x\"", "{\"schema\":", "{} {}"}) {
    EXPECT_TRUE(failsWith([&] { parseText(order, text, std::string(64, 'a')); }, kPayout)) << text;
  }
}

TEST_F(SpendReview, SignerRoleAndKey) {
  const PayoutOrder order = payouts.payoutOrder();
  const std::string text = order.text();
  const std::string hash(json::asText(order.request().at("requestHash")));
  const auto parseAs = [&](std::string_view key, std::string_view role) {
    return ProductionSpendReview::parse(market.configuration(), text,
                                        {.contract = order.funding.contractHash,
                                         .fundingTerms = order.funding.fundingTermsHash,
                                         .request = hash},
                                        key, role);
  };
  EXPECT_TRUE(failsWith([&] { parseAs(market.publicKey("seller"), "mediator"); }, kPayout));
  EXPECT_TRUE(failsWith([&] { parseAs(market.publicKey("seller"), "Seller"); }, kPayout));
  EXPECT_TRUE(failsWith([&] { parseAs(market.publicKey("buyer"), "seller"); }, kPayout));
  EXPECT_TRUE(failsWith([&] { parseAs(upper(market.publicKey("seller")), "seller"); }, kPayout));
  // The market key with another market configured: the contract reviews refuse it.
  Configuration other = market.configuration();
  other.marketPublicKey = market.publicKey("buyer");
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionSpendReview::parse(other, text,
                                     {.contract = order.funding.contractHash,
                                      .fundingTerms = order.funding.fundingTermsHash,
                                      .request = hash},
                                     market.publicKey("seller"), "seller");
      },
      kContract));
}

TEST_F(SpendReview, EveryFundingConsentIsReviewedAtItsAcceptance) {
  using Change = std::function<void(PayoutOrder&)>;
  struct Case {
    const char* name;
    Change change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"consent schema of a contract proof",
       [](auto& o) { member(o.consents, "buyer/schema") = "kiv-production-contract-proof-v1"; },
       kPayout},
      {"consent with an extra member", [](auto& o) { member(o.consents, "market/note") = "x"; },
       kContract},
      {"consent time as a floating value",
       [](auto& o) { o.consentedAt["seller"] = double(PayoutMarket::consentedAt("seller")); },
       kPayout},
      {"consent time as text",
       [](auto& o) {
         o.consentedAt["seller"] = std::to_string(PayoutMarket::consentedAt("seller"));
       },
       kPayout},
      {"consent recorded before its challenge was issued",
       [](auto& o) { o.consentedAt["market"] = PayoutMarket::consentIssuedAt("market") - 1; },
       kFunding},
      {"consent recorded at the expiry of its challenge",
       [](auto& o) { o.consentedAt["buyer"] = PayoutMarket::consentIssuedAt("buyer") + 900000; },
       kFunding},
      {"consent whose challenge names another party",
       [&](auto& o) {
         o.consents["seller"] =
             market.fundingProof(member(o.consents, "buyer/challenge").get_object(), "buyer");
       },
       kFunding},
      {"consent signed by another party's key",
       [&](auto& o) {
         const json::Value& challenge = member(o.consents, "seller/challenge");
         member(o.consents, "seller/signature") =
             market.signHash("buyer", ProductionFundingReview::messageHash(challenge));
       },
       kFunding},
      {"consent signed over the contract statement",
       [&](auto& o) {
         const json::Value& challenge = member(o.consents, "market/challenge");
         member(o.consents, "market/signature") =
             market.signHash("market", ProductionContractReview::messageHash(challenge));
       },
       kFunding},
      {"consent with a high-S signature",
       [](auto& o) {
         json::Value& signature = member(o.consents, "buyer/signature");
         signature = highS(json::asText(signature));
       },
       kFunding},
      {"consent challenge lifetime one millisecond short",
       [&](auto& o) {
         member(o.consents, "seller/challenge/expiresAt") =
             PayoutMarket::consentIssuedAt("seller") + 899999;
         payouts.sealConsents(o);
       },
       kFunding},
      {"consent challenge issued before a contract approval was recorded",
       [&](auto& o) {
         const std::int64_t issued = Market::acceptedAt("market") - 1;
         member(o.consents, "buyer/challenge/issuedAt") = issued;
         member(o.consents, "buyer/challenge/expiresAt") = issued + 900000;
         o.consentedAt["buyer"] = issued + 1;
         payouts.sealConsents(o);
       },
       kFunding},
      {"a contract proof in the bundle with a high-S signature",
       [&](auto& o) {
         json::Value& signature = member(o.funding.proofs, "seller/signature");
         signature = highS(json::asText(signature));
         market.sealReceipt(o.funding);
         payouts.sealConsents(o);
       },
       kFunding},
  };
  for (const Case& c : cases) {
    PayoutOrder order = payouts.payoutOrder();
    c.change(order);
    EXPECT_TRUE(failsWith([&] { parse(order); }, c.message)) << c.name;
  }

  // The boundaries of each consent's window pass.
  PayoutOrder order = payouts.payoutOrder();
  order.consentedAt["buyer"] = PayoutMarket::consentIssuedAt("buyer");
  order.consentedAt["market"] = PayoutMarket::consentIssuedAt("market") + 899999;
  EXPECT_NO_THROW(parse(order));
}

TEST_F(SpendReview, ThePsbtIsThePlainEscrowSpendOfTheRecords) {
  using Change = std::function<void(PayoutOrder&)>;
  struct Case {
    const char* name;
    Change change;
    const char* message;
  };
  const auto entry = [](PayoutOrder& o, Bytes key, Bytes value) {
    o.inputEntries.emplace_back(std::move(key), std::move(value));
    PayoutMarket::sealPsbt(o);
  };
  const std::vector<Case> cases = {
      {"a co-signature already in the input",
       [&](auto& o) { o.transaction["psbt"] = cosigned(o, "buyer"); }, kPayout},
      {"an input without the sighash type",
       [](auto& o) {
         o.inputEntries.erase(o.inputEntries.begin() + 1);
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"an input with plain ALL",
       [](auto& o) {
         o.inputEntries[1].second = {0x01, 0x00, 0x00, 0x00};
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"an input with a derivation path",
       [&](auto& o) {
         entry(o, testing::concat({{0x06}, Bytes(33, 0x02)}), Bytes(8, 0x00));
       },
       kPayout},
      {"an output map with an entry",
       [](auto& o) {
         o.outputEntries[1].emplace_back(Bytes{0x02}, Bytes(10, 0x00));
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"sequence final",
       [](auto& o) {
         o.payout.inputs[0].sequence = {0xff, 0xff, 0xff, 0xff};
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"sequence signalling replacement",
       [](auto& o) {
         o.payout.inputs[0].sequence = {0xfd, 0xff, 0xff, 0xff};
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"lock time one",
       [](auto& o) {
         o.payout.lockTime = {0x01, 0x00, 0x00, 0x00};
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"version one",
       [](auto& o) {
         o.payout.version = {0x01, 0x00, 0x00, 0x00};
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"the buyer paid to another script",
       [](auto& o) {
         o.payout.outputs[0].script = testing::concat({{0x00, 0x14}, Bytes(20, 0xbb)});
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"one satoshi moved from the buyer to the seller",
       [](auto& o) {
         o.payout.outputs[0].amount -= 1;
         o.payout.outputs[1].amount += 1;
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"the outputs in the other order",
       [](auto& o) {
         std::swap(o.payout.outputs[0], o.payout.outputs[1]);
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"a fee below the decided one",
       [](auto& o) {
         o.payout.outputs[0].amount += 1;
         PayoutMarket::sealPsbt(o);
       },
       kPayout},
      {"a fee above the decided one",
       [](auto& o) {
         o.payout.outputs[0].amount -= 1;
         PayoutMarket::sealPsbt(o);
       },
       "Invalid outputs or excessive network fee"},
      {"only the seller paid",
       [](auto& o) {
         o.payout.outputs.erase(o.payout.outputs.begin());
         o.outputEntries.pop_back();
         PayoutMarket::sealPsbt(o);
       },
       "Invalid outputs or excessive network fee"},
      {"a spent amount other than the deposit",
       [](auto& o) {
         o.inputEntries[0].second[0] ^= 0x01;
         PayoutMarket::sealPsbt(o);
       },
       "Funding amount/outpoint not independently verified"},
      {"another outpoint",
       [](auto& o) {
         o.payout.inputs[0].vout = 0;
         PayoutMarket::sealPsbt(o);
       },
       "Funding amount/outpoint not independently verified"},
      {"another witness script",
       [](auto& o) {
         std::swap(o.inputEntries[2].second[2], o.inputEntries[2].second[3]);
         PayoutMarket::sealPsbt(o);
       },
       "Witness script differs from saved escrow"},
  };
  for (const Case& c : cases) {
    PayoutOrder order = payouts.payoutOrder();
    c.change(order);
    EXPECT_TRUE(failsWith([&] { parse(order); }, c.message)) << c.name;
  }

  // Written in the URL-safe alphabet, the PSBT is not the text its maps give back.
  PayoutOrder order = payouts.payoutOrder();
  std::string psbt(json::asText(order.transaction.at("psbt")));
  ASSERT_NE(psbt.find_first_of("+/"), std::string::npos);
  for (char& c : psbt) c = c == '+' ? '-' : c == '/' ? '_' : c;
  order.transaction["psbt"] = psbt;
  EXPECT_TRUE(failsWith([&] { parse(order); }, "Invalid base64 text."));

  // The deposit at the largest output index.
  order = payouts.payoutOrder();
  order.deposit["vout"] = 4294967295;
  PayoutMarket::sealOutputs(order);
  EXPECT_NO_THROW(parse(order));
}

TEST_F(SpendReview, TextCeiling) {
  PayoutOrder order = payouts.payoutOrder();
  // Two-byte characters count once: the text is longer in bytes than in characters.
  order.decision["reason"] = repeat("\xc3\xa9", 1000);
  const json::Object request = order.request();
  const std::string hash(json::asText(request.at("requestHash")));
  const std::string text = fixture::padded(json::display(request), 80000);
  ASSERT_GT(text.size(), 80000u);
  EXPECT_NO_THROW(parseText(order, text, hash));
  EXPECT_TRUE(failsWith([&] { parseText(order, text + " ", hash); }, kPayout));
}

// An embedded payout request is checked as its decoded value: the same outcome as its compact
// text, with the ceiling and the nesting limit that text would have.
TEST_F(SpendReview, DecodedRequestIsCheckedAsItsCompactText) {
  using Parse = std::function<ProductionSpendReview()>;
  const auto both = [&](const PayoutOrder& order, const json::Object& request) {
    const std::string hash(json::asText(request.at("requestHash")));
    const Parse value = [&, hash, request] {
      return ProductionSpendReview::parse(market.configuration(), json::Value(request),
                                          {.contract = order.funding.contractHash,
                                           .fundingTerms = order.funding.fundingTermsHash,
                                           .request = hash},
                                          market.publicKey("seller"), "seller");
    };
    const Parse text = [&, hash, text = json::compact(request)] {
      return parseText(order, text, hash);
    };
    return std::make_pair(value, text);
  };
  {
    const PayoutOrder order = payouts.payoutOrder();
    const json::Object request = order.request();
    const auto [value, text] = both(order, request);
    EXPECT_EQ(value().request(), request);
    EXPECT_EQ(value().reviewJson(), text().reviewJson());
    EXPECT_EQ(json::compact(value().sign(market.key("seller"), true, true)),
              json::compact(text().sign(market.key("seller"), true, true)));
  }

  // A contract grown until the request's compact text has 80000 characters: within the payout
  // ceiling, it fails on the rebuilt funding request's ceiling instead; one more character fails
  // the payout ceiling at once.
  PayoutOrder order = payouts.payoutOrder();
  for (std::size_t units = 80000; units <= 80001; ++units) {
    // Signatures vary in length by a byte or so: adjust until the text is exact.
    for (int round = 0; round < 5 && utf16Length(order.text()) != units; ++round) {
      json::Value& notes = member(order.funding.contract, "snapshot/shipping/notes");
      std::string grown(json::asText(notes));
      grown.resize(grown.size() + units - utf16Length(order.text()), 'x');
      notes = grown;
      payouts.sealContract(order);
    }
    const json::Object request = order.request();
    ASSERT_EQ(utf16Length(json::compact(request)), units);
    const char* message = units == 80000 ? kFunding : kPayout;
    const auto [value, text] = both(order, request);
    EXPECT_TRUE(failsWith(value, message)) << units;
    EXPECT_TRUE(failsWith(text, message)) << units;
  }

  // Nesting: 64 levels read back from text, 65 do not.
  for (std::size_t arrays : {58u, 59u}) {
    PayoutOrder nested = payouts.payoutOrder();
    json::Value deep = json::Array{};
    for (std::size_t i = 1; i < arrays; ++i) deep = json::Array{deep};
    member(nested.funding.contract, "snapshot/shipping/deep") = deep;
    payouts.sealContract(nested);
    const json::Object request = nested.request();
    const auto [value, text] = both(nested, request);
    if (arrays == 58) {
      EXPECT_NO_THROW(value());
      EXPECT_NO_THROW(text());
    } else {
      EXPECT_TRUE(failsWith(value, kPayout));
      EXPECT_TRUE(failsWith(text, kPayout));
    }
  }
}

TEST_F(SpendReview, SigningNeedsConfirmationRecoveryAndTheSignersKey) {
  const PayoutOrder order = payouts.payoutOrder();
  const ProductionSpendReview review = parse(order);
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("seller"), false, true); }, kPayout));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("seller"), true, false); }, kPayout));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("buyer"), true, true); }, kPayout));
  EXPECT_TRUE(failsWith([&] { review.sign(testing::keyFromByte(0x11), true, true); }, kPayout));
}

}  // namespace
// A member written twice is malformed JSON, whichever of its values a reader would keep.
TEST_F(SpendReview, RepeatedMemberNamesFailAtEveryDepth) {
  const PayoutOrder order = payouts.payoutOrder();
  const std::string text = json::compact(order.request());
  const std::string hash(json::asText(order.request().at("requestHash")));
  ASSERT_NO_THROW(parseText(order, text, hash));
  for (const char* name : {"schema", "authorization", "bundle", "revision", "acceptedAt", "genesis",
                           "decision", "psbt", "requestHash"}) {
    EXPECT_TRUE(failsWith([&] { parseText(order, fixture::withRepeatedMember(text, name), hash); },
                          kPayout))
        << name;
  }
}

}  // namespace kiv
