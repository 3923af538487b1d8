/*
 * Checks values taken from a document and answers with either a bool or a FormatError. The bool
 * functions leave the reaction to their caller, while the others end in one of two throwing
 * helpers: amounts, key sets and origins fail with kContractMismatch, signatures with
 * kFundingMismatch. Nothing is stored between calls.
 */
#include "kiv_escrow_rehearsal/shared_validators.hpp"

#include <algorithm>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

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
  // At most five digits remain here, so the conversion can neither throw nor overflow.
  const int value = std::stoi(std::string(port));
  return value <= 65535 && value != 443;
}

[[noreturn]] void contractMismatch() {
  throw FormatError(validators::kContractMismatch);
}
[[noreturn]] void fundingMismatch() {
  throw FormatError(validators::kFundingMismatch);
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
  // Sixteen digits always fit in 64 bits, so the loop below cannot overflow. "0" passes, "007"
  // does not.
  if (digits.empty() || digits.size() > 16 || !std::all_of(digits.begin(), digits.end(), isDigit) ||
      (digits.size() > 1 && digits.front() == '0')) {
    contractMismatch();
  }
  std::int64_t amount = 0;
  for (char c : digits) amount = amount * 10 + (c - '0');
  // The length test alone is not enough: 9999999999999999 has sixteen digits and is stopped here.
  if (amount > 2100000000000000) contractMismatch();
  return amount;
}

void validators::exact(const json::Object& object, std::span<const std::string_view> keys) {
  // Object keys are unique, so equal counts plus every member being listed mean none is missing,
  // provided `keys` has no repeats. Member order is ignored.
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
    // The shortest literal, "[::]", has its bracket at index 3.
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
    // Without a colon this takes the whole remainder, so a path, user info or uppercase letter
    // fails the character test.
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
  Bytes der;
  try {
    der = base64DecodeCanonical(json::textOf(*text));
  } catch (const FormatError&) {
    // Bad base64 is reported like any other signature failure.
    fundingMismatch();
  }
  crypto::CompactSignature rs{};
  // Parsing must come first because it fills `rs`. Both s and its negation satisfy ECDSA, so
  // accepting only the low one rules out a second form of the same signature.
  if (crypto::parseStrictDer(der, rs) != crypto::DerFault::none || !crypto::isLowS(rs)) {
    fundingMismatch();
  }
  if (!isLowerHex(hash, 64)) fundingMismatch();

  const crypto::PublicKey key = crypto::PublicKey::parseHex(publicKey);
  if (!crypto::verifyCompact(key, crypto::hashFromHex(hash), rs)) fundingMismatch();
}

bool withinUnits(std::string_view text, std::size_t limit) {
  // UTF-16 units never outnumber UTF-8 bytes. With a limit of 10, 10 bytes pass at once, 33 fail
  // at once, and 32 must be counted.
  if (text.size() <= limit) return true;
  // Every code unit takes at most three UTF-8 bytes.
  if (text.size() / 3 > limit) return false;
  return utf16Length(text) <= limit;
}

}  // namespace kiv
