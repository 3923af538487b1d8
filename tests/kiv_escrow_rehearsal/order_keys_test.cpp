#include "kiv_escrow_rehearsal/production_order_keys.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/expect_failure.hpp"
#include "tests/support/market_fixture.hpp"

namespace kiv {
namespace {

using fixture::failsWith;
using fixture::Market;
using fixture::member;

// The same members inserted in reverse order at every depth.
json::Value reversed(const json::Value& value) {
  if (const json::Object* object = value.if_object()) {
    json::Object out;
    for (auto it = object->end(); it != object->begin();) {
      --it;
      out[it->key()] = reversed(it->value());
    }
    return out;
  }
  return value;
}

TEST(OrderKeys, DeriveMatchesTheWholeTweakObjectWhateverTheMemberOrder) {
  const Market market;
  const json::Object contract = market.contract();
  const json::Object expected = Market::orderKeys(contract);
  EXPECT_EQ(ProductionOrderKeys::derive(contract), expected);
  EXPECT_EQ(ProductionOrderKeys::derive(reversed(contract).get_object()), expected);
  const json::Object keys = ProductionOrderKeys::derive(contract);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.begin()->key(), "buyer");
  EXPECT_EQ((keys.begin() + 1)->key(), "seller");
  EXPECT_EQ((keys.begin() + 2)->key(), "market");
}

TEST(OrderKeys, EveryTweakInputChangesAllThreeKeysAndNothingElseDoes) {
  const Market market;
  const json::Object original = market.contract();
  const json::Object before = ProductionOrderKeys::derive(original);
  const std::vector<std::pair<const char*, std::function<void(json::Object&)>>> inputs = {
      {"chainProfile",
       [](json::Object& c) { member(c, "chainProfile/checkpointHeight") = 961641; }},
      {"origin", [](json::Object& c) { c["origin"] = "https://other.kiv.example"; }},
      {"orderId",
       [](json::Object& c) {
         member(c, "preflight/orderId") = "00000000-0000-4000-8000-000000000000";
       }},
      {"revision", [](json::Object& c) { c["revision"] = 2; }},
      {"revision kind", [](json::Object& c) { c["revision"] = 1.0; }},
      {"preflightHash",
       [](json::Object& c) { member(c, "preflight/preflightHash") = std::string(64, 'a'); }},
      {"a key of another role",
       [&](json::Object& c) {
         member(c, "keys/market") = crypto::PrivateKey::generate().publicKey().hex();
       }},
  };
  for (const auto& [name, change] : inputs) {
    json::Object contract = original;
    change(contract);
    const json::Object after = ProductionOrderKeys::derive(contract);
    for (std::string_view role : ProductionOrderKeys::roles) {
      EXPECT_NE(after.at(role), before.at(role)) << name << " " << role;
    }
  }
  json::Object unrelated = original;
  member(unrelated, "snapshot/title") = "Another title";
  unrelated["sellerPriceSats"] = "1";
  EXPECT_EQ(ProductionOrderKeys::derive(unrelated), before);
}

TEST(OrderKeys, TweakIsTheDigestOfTheTweakObjectAndRolesAreClosed) {
  const Market market;
  const json::Object contract = market.contract();
  const json::Object tweakObject = fixture::Market::tweakObject(contract, "seller");
  EXPECT_EQ(toHex(ProductionOrderKeys::tweak(contract, "seller")), json::digest(tweakObject));
  for (const char* role : {"", "Seller", "mediator", "seller "}) {
    EXPECT_TRUE(
        failsWith([&] { ProductionOrderKeys::tweak(contract, role); }, "Invalid order role."))
        << role;
    EXPECT_TRUE(
        failsWith([&] { ProductionOrderKeys::signingKey(contract, role, market.key("seller")); },
                  "Invalid order role."));
  }
}

TEST(OrderKeys, SigningKeyBelongsToTheDerivedOrderKey) {
  const Market market;
  const json::Object contract = market.contract();
  const json::Object derived = ProductionOrderKeys::derive(contract);
  for (std::string_view role : ProductionOrderKeys::roles) {
    const crypto::PrivateKey order =
        ProductionOrderKeys::signingKey(contract, role, market.key(role));
    EXPECT_EQ(order.publicKey().hex(), json::asText(derived.at(role))) << role;
    EXPECT_NE(order.publicKey(), market.key(role).publicKey());
  }
  EXPECT_TRUE(
      failsWith([&] { ProductionOrderKeys::signingKey(contract, "seller", market.key("buyer")); },
                "Wrong identity."));
  // A role without a key is no role of this identity either.
  for (std::string_view role : ProductionOrderKeys::roles) {
    json::Object missing = contract;
    missing["keys"] = fixture::without(json::asObject(contract.at("keys")), role);
    EXPECT_TRUE(failsWith([&] { ProductionOrderKeys::signingKey(missing, role, market.key(role)); },
                          "Wrong identity."))
        << role;
  }
}

// d + t wraps past n for the largest scalar and never for the smallest: both sides of the
// modular reduction give the key of P + t·G.
TEST(OrderKeys, SigningKeyReducesModuloTheGroupOrder) {
  const Market market;
  crypto::Hash256 largest{};
  std::copy(ProductionOrderKeys::n.begin(), ProductionOrderKeys::n.end(), largest.begin());
  largest[31] -= 1;
  crypto::Hash256 smallest{};
  smallest[31] = 1;
  for (const crypto::Hash256& scalar : {largest, smallest}) {
    const crypto::PrivateKey identity = crypto::PrivateKey::fromBytes(scalar);
    json::Object contract = market.contract();
    member(contract, "keys/buyer") = identity.publicKey().hex();
    const crypto::PrivateKey order = ProductionOrderKeys::signingKey(contract, "buyer", identity);
    EXPECT_EQ(order.publicKey().hex(),
              json::asText(ProductionOrderKeys::derive(contract).at("buyer")));
  }
}

TEST(OrderKeys, KeysThatAreNotPointsFailInTheCryptographicFacility) {
  const Market market;
  json::Object contract = market.contract();
  // x = 5 has no point on the curve.
  member(contract, "keys/seller") = "02" + std::string(63, '0') + "5";
  EXPECT_THROW(ProductionOrderKeys::derive(contract), CryptoError);
  member(contract, "keys/seller") = "zz";
  EXPECT_THROW(ProductionOrderKeys::derive(contract), CryptoError);
  member(contract, "keys/seller") = 2;
  EXPECT_THROW(ProductionOrderKeys::derive(contract), TypeError);
  contract.erase("preflight");
  EXPECT_THROW(ProductionOrderKeys::derive(contract), TypeError);
}

}  // namespace
}  // namespace kiv
