#pragma once

#include <cstdint>
#include <span>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

namespace kiv {

// The sighash byte that marks a unified-digest signature (ALL|UNIFIED).
inline constexpr std::uint8_t kUnifiedSighash = 0x21;

// The message hash of every signature on a Bitcoin transaction: a tagged hash
// ("UnifiedSighash") over the whole transaction, the spent amounts and scripts, the input
// index and the script code. The result is signed as it is, without further hashing.
// `amounts` and `scripts` hold one entry per input and `inputIndex` names an input; anything
// else fails with StateError.
crypto::Hash256 escrowDigest(const tx::Transaction& transaction, std::uint32_t inputIndex,
                             ByteView scriptCode, std::span<const std::uint64_t> amounts,
                             std::span<const Bytes> scripts);

}  // namespace kiv
