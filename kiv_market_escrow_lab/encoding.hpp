#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Lowercase hex, two characters per byte.
std::string toHex(ByteView bytes);
// Hex of either case; anything else (odd length, other characters) fails with
// FormatError "Invalid hex text.".
Bytes fromHex(std::string_view text);
// True exactly when text is `length` characters of 0-9 and a-f.
[[nodiscard]] bool isLowerHex(std::string_view text, std::size_t length);
// The bytes of lowercase hex text (an even number of 0-9 and a-f) in one pass; nothing for
// any other text.
std::optional<Bytes> fromLowerHex(std::string_view text);

// Standard alphabet (RFC 4648 section 4) with "=" padding.
std::string base64Encode(ByteView bytes);
// Strict: the standard alphabet, length a multiple of four, padding only at the end. Bits
// left over in the last character are not checked here; callers that need the canonical
// text compare the re-encoding. Fails with FormatError "Invalid base64 text.".
Bytes base64Decode(std::string_view text);
// Whether `text`, which base64Decode turned into `decoded`, is the one text that encodes those
// bytes: no stray bits in its last character.
bool isCanonicalBase64(std::string_view text, ByteView decoded);
// base64Decode that also refuses every text but the canonical one, with the same error.
Bytes base64DecodeCanonical(std::string_view text);

// UTF-16 code units of UTF-8 text (how the documents count "characters").
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);
// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool isUtf8(std::string_view bytes);

}  // namespace kiv
