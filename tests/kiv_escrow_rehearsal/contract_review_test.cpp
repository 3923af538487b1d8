#include "kiv_escrow_rehearsal/production_contract.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "tests/support/expect_failure.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/repeated_member.hpp"

namespace kiv {
namespace {

using fixture::ContractOrder;
using fixture::failsWith;
using fixture::Market;
using fixture::member;

constexpr const char* kMismatch = "Production contract review mismatch.";
constexpr std::int64_t kMaxSafe = 9007199254740991;

using Change = std::function<void(ContractOrder&)>;
struct Case {
  const char* name;
  Change change;
  bool reseal = true;  // false: the change seals what it needs itself
};

// New hashes over a contract whose derived members a test set on purpose.
void rehash(ContractOrder& order) {
  Market::rehash(order.contract);
  order.contractHash = Market::contractHash(order.contract);
  order.challenge["contractHash"] = order.contractHash;
}

class ContractReview : public ::testing::Test {
 protected:
  ProductionContractReview parse(const ContractOrder& order, std::string_view role = "seller") {
    return ProductionContractReview::parse(market.configuration(role), order.text(),
                                           order.contractHash, order.now, market.publicKey(role));
  }
  // The order after a change, resealed so that only the changed rule can fail.
  ContractOrder changed(const Change& change, bool reseal = true) {
    ContractOrder order = market.contractOrder();
    change(order);
    if (reseal) market.reseal(order);
    return order;
  }
  // Seller price, the same price in the preflight and as bitcoin, and the matching deposit.
  static void price(ContractOrder& order, std::int64_t sats, const char* totalKiv,
                    std::int64_t reserve = 5000) {
    order.contract["sellerPriceSats"] = std::to_string(sats);
    member(order.contract, "preflight/sellerPriceSats") = std::to_string(sats);
    member(order.contract, "snapshot/totalKiv") = totalKiv;
    order.contract["buyerFeeReserveSats"] = std::to_string(reserve);
    order.contract["totalDepositSats"] = std::to_string(sats + reserve);
  }

  const Market market;
};

TEST_F(ContractReview, ValidRequestGivesTheReviewOfEachParty) {
  for (std::string_view role : ProductionOrderKeys::roles) {
    const ContractOrder order = market.contractOrder(role);
    const ProductionContractReview review = parse(order, role);
    EXPECT_EQ(review.contract(), order.contract);
    EXPECT_EQ(review.challenge(), order.challenge);
    EXPECT_EQ(review.reviewerKey(), market.publicKey(role));
    EXPECT_EQ(review.reviewJson(), json::display(order.contract));
    const std::string message =
        "KIV Market: production contract review only, NOT a payment or funding authorization. "
        "v1\n" +
        json::canonical(order.challenge);
    EXPECT_EQ(review.messageHash(), toHex(crypto::sha256(view(message))));
  }
}

TEST_F(ContractReview, ContractRulesThatPass) {
  const std::vector<Case> cases = {
      {"revision at the largest safe integer", [](auto& o) { o.contract["revision"] = kMaxSafe; }},
      {"seller price at the dust limit", [](auto& o) { price(o, 546, "0.00000546"); }},
      {"whole bitcoin", [](auto& o) { price(o, 100000000, "1"); }},
      {"half a bitcoin", [](auto& o) { price(o, 50000000, "0.5"); }},
      {"amounts at the ceiling", [](auto& o) { price(o, 2099999999995000, "20999999.99995"); }},
      {"fee reserve 1000", [](auto& o) { price(o, 1250000, "0.0125", 1000); }},
      {"fee reserve 100000", [](auto& o) { price(o, 1250000, "0.0125", 100000); }},
      {"title of 10000 characters",
       [](auto& o) { member(o.contract, "snapshot/title") = std::string(10000, 't'); }},
      {"terms of 5000 surrogate pairs",
       [](auto& o) {
         std::string pairs;
         for (int i = 0; i < 5000; ++i) pairs += "\xf0\x9f\x93\xa6";
         member(o.contract, "snapshot/terms") = pairs;
       }},
      {"payment mode direct",
       [](auto& o) { member(o.contract, "preflight/paymentMode") = "direct"; }},
      {"fee policy in another order",
       [](auto& o) {
         json::Object& policy = o.contract["feePolicy"].get_object();
         json::Object reordered;
         for (auto it = policy.end(); it != policy.begin();) {
           --it;
           reordered[it->key()] = it->value();
         }
         policy = reordered;
       }},
      {"free snapshot members of any kind",
       [](auto& o) {
         member(o.contract, "snapshot/shipping") = json::Array{1.5, nullptr, "x"};
         member(o.contract, "snapshot/listingId") = 7;
       }},
  };
  for (const Case& c : cases) {
    const ContractOrder order = changed(c.change);
    EXPECT_NO_THROW(parse(order)) << c.name;
  }
}

TEST_F(ContractReview, ContractRulesThatFail) {
  const std::vector<Case> cases = {
      {"schema", [](auto& o) { o.contract["schema"] = "kiv-production-contract-review-v2"; }},
      {"funding enabled", [](auto& o) { o.contract["fundingEnabled"] = true; }},
      {"funding flag as text", [](auto& o) { o.contract["fundingEnabled"] = "false"; }},
      {"origin", [](auto& o) { o.contract["origin"] = "https://other.kiv.example"; }},
      {"revision 0", [](auto& o) { o.contract["revision"] = 0; }},
      {"negative revision", [](auto& o) { o.contract["revision"] = -1; }},
      {"revision 1.0", [](auto& o) { o.contract["revision"] = 1.0; }},
      {"revision as text", [](auto& o) { o.contract["revision"] = "1"; }},
      {"revision past the largest safe integer",
       [](auto& o) { o.contract["revision"] = kMaxSafe + 1; }},
      {"missing member", [](auto& o) { o.contract.erase("feePolicy"); }},
      {"extra member", [](auto& o) { o.contract["note"] = "x"; }},
      {"chain profile height as text",
       [](auto& o) { member(o.contract, "chainProfile/checkpointHeight") = "961640"; }},
      {"chain profile network",
       [](auto& o) { member(o.contract, "chainProfile/network") = "test"; }},
      {"preflight schema", [](auto& o) { member(o.contract, "preflight/schema") = "x"; }},
      {"preflight funding enabled",
       [](auto& o) { member(o.contract, "preflight/fundingEnabled") = true; }},
      {"preflight signing enabled",
       [](auto& o) { member(o.contract, "preflight/signingEnabled") = true; }},
      {"payment mode", [](auto& o) { member(o.contract, "preflight/paymentMode") = "card"; }},
      {"preflight extra member", [](auto& o) { member(o.contract, "preflight/extra") = 1; }},
      {"account binding hash in upper case",
       [](auto& o) { member(o.contract, "preflight/accountBindingHash") = std::string(64, 'A'); }},
      {"order id in upper case",
       [](auto& o) {
         member(o.contract, "preflight/orderId") = "3F2B8C1E-9A4D-4E6F-8B2A-1C5D7E9F0A3B";
         member(o.contract, "snapshot/orderId") = "3F2B8C1E-9A4D-4E6F-8B2A-1C5D7E9F0A3B";
       }},
      {"order id without groups",
       [](auto& o) {
         member(o.contract, "preflight/orderId") = "3f2b8c1e9a4d4e6f8b2a1c5d7e9f0a3b";
         member(o.contract, "snapshot/orderId") = "3f2b8c1e9a4d4e6f8b2a1c5d7e9f0a3b";
       }},
      {"snapshot for another order",
       [](auto& o) {
         member(o.contract, "snapshot/orderId") = "00000000-0000-4000-8000-000000000000";
       }},
      {"delivery", [](auto& o) { member(o.contract, "snapshot/delivery") = "pickup"; }},
      {"snapshot missing member",
       [](auto& o) { member(o.contract, "snapshot").get_object().erase("shipping"); }},
      {"empty title", [](auto& o) { member(o.contract, "snapshot/title") = ""; }},
      {"title of 10001 characters",
       [](auto& o) { member(o.contract, "snapshot/title") = std::string(10001, 't'); }},
      {"terms of 5001 surrogate pairs",
       [](auto& o) {
         std::string pairs;
         for (int i = 0; i < 5000; ++i) pairs += "\xf0\x9f\x93\xa6";
         member(o.contract, "snapshot/terms") = pairs + "x";
       }},
      {"description as a number", [](auto& o) { member(o.contract, "snapshot/description") = 1; }},
      {"seller price below the dust limit", [](auto& o) { price(o, 545, "0.00000545"); }},
      {"bitcoin amount without whole part", [](auto& o) { price(o, 50000000, ".5"); }},
      {"bitcoin amount with leading zero", [](auto& o) { price(o, 100000000, "01"); }},
      {"bitcoin amount with leading zero and fraction",
       [](auto& o) { price(o, 50000000, "00.5"); }},
      {"bitcoin amount with a bare point", [](auto& o) { price(o, 100000000, "1."); }},
      {"bitcoin amount with nine decimals", [](auto& o) { price(o, 1250000, "0.012500000"); }},
      {"bitcoin amount with eleven whole digits",
       [](auto& o) { price(o, 1000000000000000000, "10000000000"); }},
      {"bitcoin amount as a number",
       [](auto& o) {
         price(o, 1250000, "0.0125");
         member(o.contract, "snapshot/totalKiv") = 0.0125;
       }},
      {"bitcoin amount differs from the seller price",
       [](auto& o) { member(o.contract, "snapshot/totalKiv") = "0.01250001"; }},
      {"preflight seller price differs",
       [](auto& o) { member(o.contract, "preflight/sellerPriceSats") = "1250001"; }},
      {"preflight seller price as a number",
       [](auto& o) { member(o.contract, "preflight/sellerPriceSats") = 1250000; }},
      {"seller price as a number", [](auto& o) { o.contract["sellerPriceSats"] = 1250000; }},
      {"fee reserve 999", [](auto& o) { price(o, 1250000, "0.0125", 999); }},
      {"fee reserve 100001", [](auto& o) { price(o, 1250000, "0.0125", 100001); }},
      {"total deposit one above", [](auto& o) { o.contract["totalDepositSats"] = "1255001"; }},
      {"total deposit one below", [](auto& o) { o.contract["totalDepositSats"] = "1254999"; }},
      {"fee policy amount as a number",
       [](auto& o) { member(o.contract, "feePolicy/minimumOutputSats") = 546; }},
      {"fee policy extra member", [](auto& o) { member(o.contract, "feePolicy/extra") = false; }},
      {"identity key with an upper-case digit",
       [](auto& o) {
         std::string key(json::asText(member(o.contract, "keys/buyer")));
         const std::size_t letter = key.find_first_of("abcdef", 2);
         key[letter] = char(key[letter] - 'a' + 'A');
         member(o.contract, "keys/buyer") = key;
       }},
      {"one key for two roles",
       [](auto& o) { member(o.contract, "keys/buyer") = member(o.contract, "keys/seller"); }},
      {"market key other than the pinned one",
       [](auto& o) {
         member(o.contract, "keys/market") = crypto::PrivateKey::generate().publicKey().hex();
       }},
      {"keys extra member",
       [&](auto& o) { member(o.contract, "keys/mediator") = market.publicKey("market"); }},
      {"order key altered",
       [](auto& o) {
         member(o.contract, "orderKeys/seller") = member(o.contract, "keys/seller");
         rehash(o);
       },
       false},
      {"payout scripts of the order keys",
       [](auto& o) {
         const auto pay = [&](const char* role) {
           return "0014" + toHex(crypto::hash160(fromHex(json::asText(
                               member(o.contract, std::string("orderKeys/") + role)))));
         };
         o.contract["payoutScripts"] =
             json::Object{{"buyer", pay("buyer")}, {"seller", pay("seller")}};
         rehash(o);
       },
       false},
      {"payout script for the market",
       [](auto& o) {
         member(o.contract, "payoutScripts/market") = "0014" + std::string(40, '0');
         rehash(o);
       },
       false},
      {"script pub key of another script",
       [](auto& o) {
         o.contract["scriptPubKey"] = "0020" + std::string(64, '0');
         rehash(o);
       },
       false},
      {"contract hash over the contract including itself",
       [](auto& o) {
         o.contract["contractHash"] = "";
         o.contract["contractHash"] = json::digest(o.contract);
         o.contractHash = json::asText(o.contract["contractHash"]);
         o.challenge["contractHash"] = o.contractHash;
       },
       false},
      {"contract hash member and copy agree but are not the digest",
       [](auto& o) {
         o.contractHash = toHex(crypto::sha256(view("another contract")));
         o.contract["contractHash"] = o.contractHash;
         o.challenge["contractHash"] = o.contractHash;
       },
       false},
  };
  for (const Case& c : cases) {
    ContractOrder order = market.contractOrder();
    c.change(order);
    if (c.reseal) market.reseal(order);
    EXPECT_TRUE(failsWith([&] { parse(order); }, kMismatch)) << c.name;
  }
}

TEST_F(ContractReview, WitnessScriptKeysMustBeInAscendingOrder) {
  ContractOrder order = market.contractOrder();
  const json::Object& keys = order.contract.at("orderKeys").get_object();
  std::string inRoleOrder = "52";
  std::vector<std::string> sorted;
  for (std::string_view role : ProductionOrderKeys::roles) {
    inRoleOrder += "21" + std::string(json::asText(keys.at(role)));
    sorted.emplace_back(json::asText(keys.at(role)));
  }
  inRoleOrder += "53ae";
  std::sort(sorted.begin(), sorted.end());
  ASSERT_NE(inRoleOrder, "5221" + sorted[0] + "21" + sorted[1] + "21" + sorted[2] + "53ae")
      << "the fixture's order keys happen to be ascending in role order";
  EXPECT_NO_THROW(parse(order));
  order.contract["witnessScript"] = inRoleOrder;
  order.contract["scriptPubKey"] = "0020" + toHex(crypto::sha256(fromHex(inRoleOrder)));
  rehash(order);
  EXPECT_TRUE(failsWith([&] { parse(order); }, kMismatch));
}

TEST_F(ContractReview, ReviewerAndCopiedHashMustMatch) {
  const ContractOrder order = market.contractOrder();
  const Configuration seller = market.configuration("seller");
  const auto parseWith = [&](std::string_view hash, std::string_view reviewer,
                             std::string_view role) {
    ProductionContractReview::parse(seller, order.text(), hash, order.now, reviewer, role);
  };
  std::string upper = order.contractHash;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(
      failsWith([&] { parseWith(upper, market.publicKey("seller"), "seller"); }, kMismatch));
  EXPECT_TRUE(
      failsWith([&] { parseWith(order.contractHash + "\n", market.publicKey("seller"), "seller"); },
                kMismatch));
  EXPECT_TRUE(failsWith(
      [&] { parseWith(std::string(64, '0'), market.publicKey("seller"), "seller"); }, kMismatch));
  EXPECT_TRUE(failsWith([&] { parseWith(order.contractHash, market.publicKey("buyer"), "seller"); },
                        kMismatch));
  EXPECT_TRUE(failsWith([&] { parseWith(order.contractHash, market.publicKey("buyer"), "buyer"); },
                        kMismatch))
      << "the challenge is addressed to the seller";
  EXPECT_TRUE(failsWith(
      [&] { parseWith(order.contractHash, market.publicKey("seller"), "mediator"); }, kMismatch));
  Configuration otherMarket = seller;
  otherMarket.marketPublicKey = market.publicKey("buyer");
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionContractReview::parse(otherMarket, order.text(), order.contractHash, order.now,
                                        market.publicKey("seller"));
      },
      kMismatch));
  Configuration badOrigin = seller;
  badOrigin.marketOrigin = std::string(fixture::kOrigin) + "/";
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionContractReview::parse(badOrigin, order.text(), order.contractHash, order.now,
                                        market.publicKey("seller"));
      },
      kMismatch));
}

TEST_F(ContractReview, ChallengeRules) {
  const std::int64_t issued = fixture::kStart;
  const std::vector<Case> cases = {
      {"schema", [](auto& o) { o.challenge["schema"] = "kiv-production-funding-challenge-v1"; }},
      {"purpose", [](auto& o) { o.challenge["purpose"] = "authorize-exact-escrow-deposit"; }},
      {"origin", [](auto& o) { o.challenge["origin"] = "https://other.kiv.example"; }},
      {"contract hash", [](auto& o) { o.challenge["contractHash"] = std::string(64, 'a'); }},
      {"order id",
       [](auto& o) { o.challenge["orderId"] = "00000000-0000-4000-8000-000000000000"; }},
      {"revision", [](auto& o) { o.challenge["revision"] = 2; }},
      {"revision 1.0", [](auto& o) { o.challenge["revision"] = 1.0; }},
      {"role", [](auto& o) { o.challenge["role"] = "buyer"; }},
      {"public key", [&](auto& o) { o.challenge["publicKey"] = market.publicKey("buyer"); }},
      {"nonce in upper case", [](auto& o) { o.challenge["nonce"] = std::string(64, 'A'); }},
      {"nonce too short", [](auto& o) { o.challenge["nonce"] = std::string(63, 'a'); }},
      {"extra member", [](auto& o) { o.challenge["note"] = "x"; }},
      {"missing member", [](auto& o) { o.challenge.erase("nonce"); }},
      {"lifetime one below", [&](auto& o) { o.challenge["expiresAt"] = issued + 899999; }},
      {"lifetime one above", [&](auto& o) { o.challenge["expiresAt"] = issued + 900001; }},
      {"issued as a floating value", [&](auto& o) { o.challenge["issuedAt"] = double(issued); }},
      {"expiry as text",
       [&](auto& o) { o.challenge["expiresAt"] = std::to_string(issued + 900000); }},
      {"negative issue time",
       [](auto& o) {
         o.challenge["issuedAt"] = -1;
         o.challenge["expiresAt"] = 899999;
         o.now = 0;
       }},
      {"expiry past the largest safe integer",
       [](auto& o) {
         o.challenge["issuedAt"] = kMaxSafe - 899999;
         o.challenge["expiresAt"] = kMaxSafe + 1;
         o.now = kMaxSafe;
       }},
      {"expiry at the most negative integer",
       [](auto& o) { o.challenge["expiresAt"] = std::numeric_limits<std::int64_t>::min(); }},
      {"now one before issue", [&](auto& o) { o.now = issued - 1; }},
      {"now at expiry", [&](auto& o) { o.now = issued + 900000; }},
  };
  for (const Case& c : cases) {
    ContractOrder order = market.contractOrder();
    c.change(order);
    EXPECT_TRUE(failsWith([&] { parse(order); }, kMismatch)) << c.name;
  }
  for (const std::int64_t now : {issued, issued + 899999}) {
    ContractOrder order = market.contractOrder();
    order.now = now;
    EXPECT_NO_THROW(parse(order)) << now;
  }
  ContractOrder latest = market.contractOrder();
  latest.challenge["issuedAt"] = kMaxSafe - 900000;
  latest.challenge["expiresAt"] = kMaxSafe;
  latest.now = kMaxSafe - 1;
  EXPECT_NO_THROW(parse(latest));
}

TEST_F(ContractReview, WrongKindsFailWithoutACrash) {
  const ContractOrder valid = market.contractOrder();
  const auto parseText = [&](const std::string& text) {
    ProductionContractReview::parse(market.configuration(), text, valid.contractHash, valid.now,
                                    market.publicKey("seller"));
  };
  for (const char* text : {"", "{", "nul", "{\"schema\":1,}", "[1] x"}) {
    EXPECT_TRUE(failsWith([&] { parseText(text); }, kMismatch)) << text;
  }
  EXPECT_THROW(parseText("[]"), TypeError);
  EXPECT_THROW(parseText("\"text\""), TypeError);
  for (const char* path : {"contract", "challenge"}) {
    json::Object request = valid.request();
    request[path] = json::Array{};
    EXPECT_THROW(parseText(json::compact(request)), TypeError) << path;
  }
  for (const char* path : {"preflight", "snapshot", "keys"}) {
    ContractOrder order = valid;
    order.contract[path] = nullptr;
    rehash(order);
    EXPECT_THROW(parse(order), TypeError) << path;
  }

  // Every member anywhere in the request replaced by each kind of value: a clean failure.
  const std::vector<json::Value> kinds = {nullptr,       true,          0, -1, 1.5, "",
                                          json::Array{}, json::Object{}};
  std::function<void(json::Object&, json::Object&, const std::string&)> visit =
      [&](json::Object& root, json::Object& object, const std::string& path) {
        for (auto& m : object) {
          const json::Value original = m.value();
          for (const json::Value& kind : kinds) {
            if (kind == original) continue;
            m.value() = kind;
            try {
              parseText(json::compact(root));
              ADD_FAILURE() << path << "/" << m.key() << " = " << json::compact(kind) << " passed";
            } catch (const FormatError&) {
            } catch (const TypeError&) {
            } catch (const CryptoError&) {
            }
          }
          m.value() = original;
          if (m.value().is_object()) {
            visit(root, m.value().get_object(), path + "/" + std::string(m.key()));
          }
        }
      };
  json::Object request = valid.request();
  visit(request, request, "");
}

TEST_F(ContractReview, OffCurveKeyFailsInTheCryptographicFacility) {
  ContractOrder order = market.contractOrder();
  member(order.contract, "keys/buyer") = "02" + std::string(63, '0') + "5";
  market.reseal(order);
  EXPECT_THROW(parse(order), CryptoError);
}

TEST_F(ContractReview, TextCeilingIsFortyThousandCharacters) {
  ContractOrder order = market.contractOrder();
  // Three-byte characters: the ceiling counts UTF-16 code units, not bytes.
  std::string euros;
  for (int i = 0; i < 10000; ++i) euros += "\xe2\x82\xac";
  for (const char* text : {"snapshot/title", "snapshot/description", "snapshot/terms"}) {
    member(order.contract, text) = euros;
  }
  market.reseal(order);
  Market::grow(order.contract, 40000 - order.units());
  market.reseal(order);
  ASSERT_EQ(order.units(), 40000u);
  ASSERT_GT(order.text().size(), 2 * 40000u);
  EXPECT_NO_THROW(parse(order));
  const Configuration config = market.configuration();
  EXPECT_NO_THROW(ProductionContractReview::parse(config, order.contract, order.challenge,
                                                  order.contractHash, order.now,
                                                  market.publicKey("seller"), "seller"));
  // The same document with one blank more, and the decoded members one character longer.
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionContractReview::parse(config, order.text() + " ", order.contractHash, order.now,
                                        market.publicKey("seller"));
      },
      kMismatch));
  Market::grow(order.contract, 1);
  market.reseal(order);
  EXPECT_TRUE(failsWith([&] { parse(order); }, kMismatch));
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionContractReview::check(config, order.contract, order.challenge, order.contractHash,
                                        order.now, market.publicKey("seller"), "seller");
      },
      kMismatch));
  // Over the ceiling the text is refused before it is read: an array would be a type error.
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionContractReview::parse(config, "[" + std::string(40000, ' ') + "]",
                                        order.contractHash, order.now, market.publicKey("seller"));
      },
      kMismatch));
}

// The decoded-members entry agrees with the text entry, including where nesting is too deep
// for the text to be read.
TEST_F(ContractReview, DecodedMembersAgreeWithTheText) {
  const Configuration config = market.configuration();
  for (const std::size_t depth : {61u, 62u}) {
    ContractOrder order = market.contractOrder();
    json::Value nested = "deep";
    for (std::size_t i = 0; i < depth; ++i) nested = json::Array{nested};
    member(order.contract, "snapshot/shipping") = nested;
    market.reseal(order);
    // request, contract, snapshot, then the arrays: 3 + depth levels.
    const bool readable = json::read(order.text()).has_value();
    EXPECT_EQ(readable, 3 + depth <= json::kMaxDepth);
    bool textPassed = true;
    bool valuePassed = true;
    try {
      parse(order);
    } catch (const FormatError&) {
      textPassed = false;
    }
    try {
      ProductionContractReview::parse(config, order.contract, order.challenge, order.contractHash,
                                      order.now, market.publicKey("seller"), "seller");
    } catch (const FormatError&) {
      valuePassed = false;
    }
    EXPECT_EQ(textPassed, readable) << depth;
    EXPECT_EQ(valuePassed, textPassed) << depth;
  }
  const ContractOrder order = market.contractOrder();
  EXPECT_THROW(ProductionContractReview::parse(config, json::Value(json::Array{}), order.challenge,
                                               order.contractHash, order.now,
                                               market.publicKey("seller"), "seller"),
               TypeError);
}

TEST_F(ContractReview, SignGivesAVerifiableDeterministicProof) {
  const ContractOrder order = market.contractOrder();
  const ProductionContractReview review = parse(order);
  const json::Object proof = review.sign(market.key("seller"), true, order.now);
  ASSERT_EQ(proof.size(), 3u);
  EXPECT_EQ(proof.begin()->key(), "schema");
  EXPECT_EQ(proof.at("schema"), "kiv-production-contract-proof-v1");
  EXPECT_EQ(proof.at("challenge"), order.challenge);
  EXPECT_EQ(json::compact(proof.at("challenge")), json::compact(order.challenge));
  EXPECT_NO_THROW(ProductionFundingReview::verify(market.publicKey("seller"), review.messageHash(),
                                                  proof.at("signature")));
  EXPECT_EQ(review.sign(market.key("seller"), true, order.now + 5), proof);
  EXPECT_EQ(proof.at("signature"), market.contractProof(order.challenge, "seller").at("signature"));
}

TEST_F(ContractReview, SignRechecksConfirmationKeyAndTime) {
  const ContractOrder order = market.contractOrder();
  const ProductionContractReview review = parse(order);
  const std::int64_t issued = fixture::kStart;
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("seller"), false, order.now); }, kMismatch));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("buyer"), true, order.now); }, kMismatch));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("market"), true, order.now); }, kMismatch));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("seller"), true, issued - 1); }, kMismatch));
  EXPECT_TRUE(
      failsWith([&] { review.sign(market.key("seller"), true, issued + 900000); }, kMismatch));
  EXPECT_NO_THROW(review.sign(market.key("seller"), true, issued));
  EXPECT_NO_THROW(review.sign(market.key("seller"), true, issued + 899999));
}

}  // namespace
// A member written twice is malformed JSON, whichever of its values a reader would keep.
TEST_F(ContractReview, RepeatedMemberNamesFailAtEveryDepth) {
  const ContractOrder order = market.contractOrder();
  ASSERT_NO_THROW(parse(order));
  for (const char* name : {"schema", "contract", "revision", "orderId", "checkpointHeight", "buyer",
                           "challenge", "expiresAt"}) {
    const std::string text = fixture::withRepeatedMember(order.text(), name);
    EXPECT_TRUE(failsWith(
        [&] {
          ProductionContractReview::parse(market.configuration(), text, order.contractHash,
                                          order.now, market.publicKey("seller"));
        },
        kMismatch))
        << name;
  }
}

}  // namespace kiv
