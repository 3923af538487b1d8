#include "kiv_escrow_rehearsal/shared_validators.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

using Scalar = std::array<std::uint8_t, 32>;

constexpr Scalar kOrder = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                           0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                           0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
constexpr Scalar kHalfOrder = {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4,
                               0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isIpv6Char(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
}

// A port as its origin would print it: decimal without leading zeros, 1..65535, and not the
// default 443 (which an origin leaves out).
bool isOriginPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
  const int value = std::stoi(std::string(port));
  return value <= 65535 && value != 443;
}

[[noreturn]] void contractMismatch() {
  throw FormatError(validators::kContractMismatch);
}
[[noreturn]] void fundingMismatch() {
  throw FormatError(validators::kFundingMismatch);
}

// One DER integer of a signature, as a 32-byte big-endian scalar; nothing if malformed.
std::optional<Scalar> derInteger(const Bytes& der, std::size_t& position) {
  if (der.size() - position < 2 || der[position] != 0x02) return std::nullopt;
  const std::size_t length = der[position + 1];
  position += 2;
  if (length < 1 || length > 33 || der.size() - position < length) return std::nullopt;
  const std::uint8_t* value = der.data() + position;
  if (value[0] >= 0x80) return std::nullopt;
  if (length >= 2 && value[0] == 0x00 && value[1] < 0x80) return std::nullopt;
  position += length;
  std::size_t skip = 0;
  while (skip < length && value[skip] == 0) ++skip;
  if (length - skip > 32) return std::nullopt;
  Scalar scalar{};
  std::memcpy(scalar.data() + 32 - (length - skip), value + skip, length - skip);
  return scalar;
}

bool isZero(const Scalar& s) {
  return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool validators::hex(const json::Value& value) {
  const auto* text = value.if_string();
  return text != nullptr && isLowerHex(json::textOf(*text), 64);
}

std::int64_t validators::sats(const json::Value& value) {
  const auto* text = value.if_string();
  if (text == nullptr) contractMismatch();
  const std::string_view digits = json::textOf(*text);
  if (digits.empty() || digits.size() > 16 || !std::all_of(digits.begin(), digits.end(), isDigit) ||
      (digits.size() > 1 && digits.front() == '0')) {
    contractMismatch();
  }
  std::int64_t amount = 0;
  for (char c : digits) amount = amount * 10 + (c - '0');
  if (amount > 2100000000000000) contractMismatch();
  return amount;
}

void validators::exact(const json::Object& object, std::span<const std::string_view> keys) {
  if (object.size() != keys.size()) contractMismatch();
  for (const auto& member : object) {
    const std::string_view key = member.key();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) contractMismatch();
  }
}

void validators::origin(std::string_view marketOrigin) {
  if (!isMarketOrigin(marketOrigin)) contractMismatch();
}

bool isMarketOrigin(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme)) return false;
  const std::string_view authority = text.substr(scheme.size());
  std::string_view port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    const std::string_view literal = authority.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(), isIpv6Char) ||
        std::count(literal.begin(), literal.end(), ':') < 2) {
      return false;
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar)) return false;
    if (colon != std::string_view::npos) {
      hasPort = true;
      port = authority.substr(colon + 1);
    }
  }
  return !hasPort || isOriginPort(port);
}

void validators::verify(std::string_view publicKey, std::string_view hash,
                        const json::Value& signature) {
  const auto* text = signature.if_string();
  if (text == nullptr || text->size() > 100) fundingMismatch();
  const std::string_view encoded = json::textOf(*text);
  Bytes der;
  try {
    der = base64Decode(encoded);
  } catch (const FormatError&) {
    fundingMismatch();
  }
  if (base64Encode(der) != encoded) fundingMismatch();
  if (der.size() < 8 || der.size() > 72 || der[0] != 0x30 || der[1] != der.size() - 2) {
    fundingMismatch();
  }
  std::size_t position = 2;
  const auto r = derInteger(der, position);
  if (!r) fundingMismatch();
  const auto s = derInteger(der, position);
  if (!s || position != der.size()) fundingMismatch();
  if (isZero(*r) || *r >= kOrder || isZero(*s) || *s > kHalfOrder) fundingMismatch();
  if (!isLowerHex(hash, 64)) fundingMismatch();

  const crypto::PublicKey key = crypto::PublicKey::parseHex(publicKey);
  crypto::Hash256 digest{};
  const Bytes hashBytes = fromHex(hash);
  std::copy(hashBytes.begin(), hashBytes.end(), digest.begin());
  std::array<std::uint8_t, 64> compact{};
  std::copy(r->begin(), r->end(), compact.begin());
  std::copy(s->begin(), s->end(), compact.begin() + 32);
  if (!crypto::verifyCompact(key, digest, compact)) fundingMismatch();
}

bool withinUnits(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return true;
  // Every code unit takes at most three UTF-8 bytes.
  if (text.size() / 3 > limit) return false;
  return utf16Length(text) <= limit;
}

}  // namespace kiv
