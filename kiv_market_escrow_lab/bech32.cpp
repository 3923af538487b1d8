#include "kiv_market_escrow_lab/bech32.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kiv::bech32 {
namespace {

constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kMaxLength = 90;
constexpr std::size_t kChecksumLength = 6;

std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> kGenerator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                    0x2a1462b3};
  std::uint32_t check = 1;
  for (const std::uint8_t value : values) {
    const std::uint32_t top = check >> 25;
    check = (check & 0x1ffffff) << 5 ^ value;
    for (std::size_t i = 0; i < kGenerator.size(); ++i) {
      if ((top >> i) & 1) check ^= kGenerator[i];
    }
  }
  return check;
}

}  // namespace

std::optional<Bytes> segwitV0Program(std::string_view hrp, std::string_view address) {
  if (address.size() > kMaxLength || !address.starts_with(hrp) ||
      address.substr(hrp.size()).substr(0, 1) != "1") {
    return std::nullopt;
  }
  if (std::any_of(address.begin(), address.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return std::nullopt;
  }

  // The version, the program's 5-bit groups and the checksum.
  std::vector<std::uint8_t> values;
  for (const char c : address.substr(hrp.size() + 1)) {
    const std::size_t index = kAlphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(index));
  }
  if (values.size() < 1 + kChecksumLength || values[0] != 0) return std::nullopt;

  std::vector<std::uint8_t> checked;
  for (const char c : hrp) checked.push_back(static_cast<std::uint8_t>(c >> 5));
  checked.push_back(0);
  for (const char c : hrp) checked.push_back(static_cast<std::uint8_t>(c & 31));
  checked.insert(checked.end(), values.begin(), values.end());
  if (polymod(checked) != 1) return std::nullopt;  // bech32m's constant is not 1

  Bytes program;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 1; i + kChecksumLength < values.size(); ++i) {
    accumulator = (accumulator << 5 | values[i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      program.push_back(static_cast<std::uint8_t>(accumulator >> bits));
    }
  }
  // At most four padding bits, all zero.
  if (bits > 4 || (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  if (program.size() != 20 && program.size() != 32) return std::nullopt;
  return program;
}

}  // namespace kiv::bech32
