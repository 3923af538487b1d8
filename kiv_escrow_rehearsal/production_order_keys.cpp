#include "kiv_escrow_rehearsal/production_order_keys.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

constexpr const char* kInvalidRole = "Invalid order role.";
constexpr const char* kInvalidTweak = "Invalid order tweak. New review required.";

std::size_t indexOf(std::string_view role) {
  const std::optional<Role> parsed = parseRole(role);
  if (!parsed) throw FormatError(kInvalidRole);
  return roleIndex(*parsed);
}

// The canonical text of the tweak object up to its last member. "role" sorts after every other
// member name, so the three roles share this prefix and differ only in the closing member.
std::string tweakPrefix(const json::Object& contract) {
  const json::Object& preflight = json::asObject(json::at(contract, "preflight"));
  const json::Object withoutRole{
      {"domain", "kiv-production-order-key-v3"},
      {"chainProfile", json::at(contract, "chainProfile")},
      {"origin", json::at(contract, "origin")},
      {"orderId", json::at(preflight, "orderId")},
      {"revision", json::at(contract, "revision")},
      {"preflightHash", json::at(preflight, "preflightHash")},
      {"keys", json::at(contract, "keys")},
  };
  std::string text = json::canonical(withoutRole);
  text.pop_back();  // the closing brace
  return text;
}

crypto::Hash256 tweakFrom(const std::string& prefix, std::string_view role) {
  crypto::Sha256 hasher;
  hasher.update(prefix);
  hasher.update(",\"role\":\"");
  hasher.update(role);
  hasher.update("\"}");
  const crypto::Hash256 t = hasher.finish();
  const bool zero = std::all_of(t.begin(), t.end(), [](std::uint8_t b) { return b == 0; });
  // No reduction: a tweak outside 1..n-1 asks for a new revision instead.
  if (zero || !(t < ProductionOrderKeys::n)) throw FormatError(kInvalidTweak);
  return t;
}

std::array<crypto::PublicKey, 3> identityKeys(const json::Object& contract) {
  const json::Object& keys = json::asObject(json::at(contract, "keys"));
  return {crypto::PublicKey::parseHex(json::asText(json::at(keys, "buyer"))),
          crypto::PublicKey::parseHex(json::asText(json::at(keys, "seller"))),
          crypto::PublicKey::parseHex(json::asText(json::at(keys, "market")))};
}

}  // namespace

crypto::Hash256 ProductionOrderKeys::tweak(const json::Object& contract, std::string_view role) {
  indexOf(role);
  return tweakFrom(tweakPrefix(contract), role);
}

std::array<crypto::PublicKey, 3> ProductionOrderKeys::derive(
    const json::Object& contract, const std::array<crypto::PublicKey, 3>& identity) {
  const std::string prefix = tweakPrefix(contract);
  // A tweaked point from the library is always a valid point, so reading its encoding back
  // could not fail and is left out.
  std::array<crypto::PublicKey, 3> order = {
      identity[0].tweakAdd(tweakFrom(prefix, roles[0])),
      identity[1].tweakAdd(tweakFrom(prefix, roles[1])),
      identity[2].tweakAdd(tweakFrom(prefix, roles[2])),
  };
  if (order[0] == order[1] || order[0] == order[2] || order[1] == order[2]) {
    throw FormatError("Distinct order keys required.");
  }
  return order;
}

json::Object ProductionOrderKeys::derive(const json::Object& contract) {
  const std::array<crypto::PublicKey, 3> order = derive(contract, identityKeys(contract));
  return json::Object{
      {"buyer", order[0].hex()},
      {"seller", order[1].hex()},
      {"market", order[2].hex()},
  };
}

crypto::PrivateKey ProductionOrderKeys::signingKey(const json::Object& contract,
                                                   std::string_view role,
                                                   const crypto::PrivateKey& identity) {
  const std::size_t index = indexOf(role);
  const json::Object& keys = json::asObject(json::at(contract, "keys"));
  // A role without a key cannot be this identity's either.
  const json::Value* entry = keys.if_contains(role);
  if (entry == nullptr || identity.publicKey().hex() != json::asText(*entry)) {
    throw FormatError("Wrong identity.");
  }
  // t is below n here, so only a zero sum leaves no key; the sum lives in secret bytes only.
  std::optional<crypto::PrivateKey> order = identity.tweakAdd(tweak(contract, role));
  if (!order) throw FormatError("Invalid order key.");
  if (order->publicKey() != derive(contract, identityKeys(contract))[index]) {
    throw FormatError("Order key mismatch.");
  }
  return std::move(*order);
}

}  // namespace kiv
