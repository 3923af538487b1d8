#pragma once

#include <array>
#include <cstdint>

#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::crypto {

// RIPEMD-160 without OpenSSL, for builds whose default provider lacks it.
std::array<std::uint8_t, 20> ripemd160Portable(ByteView bytes);

}  // namespace kiv::crypto
