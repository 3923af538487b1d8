#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kiv_escrow_rehearsal/role.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"

namespace kiv {

// Per-order keys: every role's identity key shifted by a tweak hashed from the contract, so the
// escrow script of an order holds keys that exist for that order, revision and role only.
class ProductionOrderKeys {
 public:
  // The secp256k1 group order, big-endian.
  static constexpr const std::array<std::uint8_t, 32>& n = crypto::kCurveOrder;
  // The roles, in the order in which they are always processed.
  static constexpr std::array<std::string_view, 3> roles = {
      roleName(kRoles[0]), roleName(kRoles[1]), roleName(kRoles[2])};

  // The tweak t of a role as a big-endian 256-bit integer, 1 <= t < n.
  static crypto::Hash256 tweak(const json::Object& contract, std::string_view role);
  // The order key set {buyer, seller, market} of the contract's identity keys.
  static json::Object derive(const json::Object& contract);
  // The same derivation from identity keys the caller has already parsed, in role order; gives
  // the order keys in role order. The keys must be those of the contract's `keys` member.
  static std::array<crypto::PublicKey, 3> derive(const json::Object& contract,
                                                 const std::array<crypto::PublicKey, 3>& identity);
  // The order private key of a role, from that role's identity private key.
  static crypto::PrivateKey signingKey(const json::Object& contract, std::string_view role,
                                       const crypto::PrivateKey& identity);
};

}  // namespace kiv
