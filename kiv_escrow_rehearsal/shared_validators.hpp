#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/shared_order.hpp"

// The small validators that every document parser calls, below the documents themselves. The
// contract and funding reviews forward to them under the names the documents use.
namespace kiv::validators {

// `sats`, `exact` and `origin` fail with the contract's message whatever document calls them;
// `verify` fails with the funding consent's.
inline constexpr const char* kContractMismatch = "Production contract review mismatch.";
inline constexpr const char* kFundingMismatch = "Production funding consent mismatch.";

// Canonical digest of any JSON value, 64 lowercase hex characters.
inline std::string digest(const json::Value& value) {
  return json::digest(value);
}
inline std::string digest(const json::Object& object) {
  return json::digest(object);
}
// Whether the value is text of exactly 64 characters 0-9 and a-f.
[[nodiscard]] bool hex(const json::Value& value);
// A satoshi amount written as decimal text: "0" or up to 16 digits without a leading zero, at
// most 2100000000000000.
[[nodiscard]] std::int64_t sats(const json::Value& value);
// The object has exactly these member keys, in any order.
void exact(const json::Object& object, std::span<const std::string_view> keys);
inline void exact(const json::Object& object, std::initializer_list<std::string_view> keys) {
  exact(object, std::span<const std::string_view>(keys.begin(), keys.size()));
}
// The market origin setting is an https origin and nothing more.
void origin(std::string_view marketOrigin);
// Strict check of a signature taken from a document: canonical standard base64 of at most
// 100 characters, strict minimal DER, 0 < r < n, 0 < s <= n/2, and a valid ECDSA signature
// by the compressed key over the 32 bytes of the hash.
void verify(std::string_view publicKey, std::string_view hash, const json::Value& signature);

}  // namespace kiv::validators

namespace kiv {

// Whether the text is exactly an https origin: lowercase host (or bracketed IPv6 literal), an
// optional port other than the default, no user information, path, query or fragment.
[[nodiscard]] bool isMarketOrigin(std::string_view text);

// Whether text of any size has at most `limit` UTF-16 code units, deciding very long text by
// its byte count alone.
[[nodiscard]] bool withinUnits(std::string_view text, std::size_t limit);

}  // namespace kiv
