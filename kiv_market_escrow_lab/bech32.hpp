#pragma once

#include <optional>
#include <string_view>

#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::bech32 {

// The witness program of a version 0 segwit address (BIP 173) whose human-readable part is
// `hrp`: lower case only (an upper-case letter anywhere fails), at most 90 characters, a bech32
// checksum (bech32m fails) and a program of 20 or 32 bytes. Nothing for any other text.
std::optional<Bytes> segwitV0Program(std::string_view hrp, std::string_view address);

}  // namespace kiv::bech32
