#pragma once

#include <string>

#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::escrow_signer {

// SHA-256 of the bytes as 64 lowercase hex characters.
std::string sha(ByteView bytes);
// Lowercase hex, two characters per byte.
inline std::string hex(ByteView bytes) {
  return toHex(bytes);
}

}  // namespace kiv::escrow_signer
