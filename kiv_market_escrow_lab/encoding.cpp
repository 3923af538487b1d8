#include "kiv_market_escrow_lab/encoding.hpp"

#include <array>

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Which bytes are lowercase digits.
constexpr std::array<bool, 256> lowerHexTable() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  return table;
}
constexpr auto kLowerHex = lowerHexTable();

// The value of a hex digit; sets `bad` for any other character.
template <bool kLowerOnly>
inline unsigned nibble(unsigned c, unsigned& bad) {
  const unsigned digit = c - '0';
  const unsigned letter = (kLowerOnly ? c : (c | 0x20)) - 'a';
  const bool isDigit = digit < 10, isLetter = letter < 6;
  bad |= unsigned(!(isDigit | isLetter));
  return isDigit ? digit : letter + 10;
}

// Characters a block at a time, in plain loops over bytes that the compiler turns into vector
// code on every target: parent transactions run to 200000 characters. Writes text.size() / 2
// bytes; false when a character is not a digit.
template <bool kLowerOnly>
bool decodeHex(std::string_view text, std::uint8_t* out) {
  constexpr std::size_t kBlock = 32;  // bytes out per block
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t count = text.size() / 2;
  std::uint8_t badBlocks = 0;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    std::uint8_t values[2 * kBlock];
    const unsigned char* chars = in + 2 * i;
    for (std::size_t j = 0; j < 2 * kBlock; ++j) {
      const std::uint8_t c = chars[j];
      const std::uint8_t digit = std::uint8_t(c - '0');
      const std::uint8_t letter = std::uint8_t((kLowerOnly ? c : (c | 0x20)) - 'a');
      const bool isDigit = digit < 10, isLetter = letter < 6;
      badBlocks |= std::uint8_t(!(isDigit | isLetter));
      // Right for digits and letters of either case ('a' and 'A' both have bit 6 set).
      values[j] = std::uint8_t((c & 0x0f) + (c >> 6) * 9);
    }
    for (std::size_t j = 0; j < kBlock; ++j) {
      out[i + j] = std::uint8_t(values[2 * j] << 4 | values[2 * j + 1]);
    }
  }
  unsigned bad = badBlocks;
  for (; i < count; ++i) {
    const unsigned high = nibble<kLowerOnly>(in[2 * i], bad);
    const unsigned low = nibble<kLowerOnly>(in[2 * i + 1], bad);
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bad == 0;
}

constexpr std::array<std::int8_t, 256> base64Table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64[i])] = std::int8_t(i);
  return table;
}
constexpr auto kBase64Values = base64Table();

[[noreturn]] void invalidBase64() {
  throw FormatError("Invalid base64 text.");
}

}  // namespace

std::string toHex(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

Bytes fromHex(std::string_view text) {
  if (text.size() % 2 != 0) throw FormatError("Invalid hex text.");
  Bytes out(text.size() / 2);
  if (!decodeHex<false>(text, out.data())) throw FormatError("Invalid hex text.");
  return out;
}

std::optional<Bytes> fromLowerHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  if (!decodeHex<true>(text, out.data())) return std::nullopt;
  return out;
}

bool isLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  bool all = true;
  for (char c : text) all &= kLowerHex[static_cast<unsigned char>(c)];
  return all;
}

std::string base64Encode(ByteView bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = kBase64[(v >> 6) & 63];
    o[3] = kBase64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    if (rest == 2) o[2] = kBase64[(v >> 6) & 63];
  }
  return out;
}

Bytes base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) invalidBase64();
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t dataChars = text.size() - padding;
  Bytes out(text.size() / 4 * 3 - padding);
  std::uint8_t* o = out.data();
  const auto value = [&](std::size_t at) {
    const int v = kBase64Values[static_cast<unsigned char>(text[at])];
    if (v < 0) invalidBase64();
    return std::uint32_t(v);
  };
  std::size_t i = 0;
  for (; i + 4 <= dataChars; i += 4, o += 3) {
    const std::uint32_t v = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
    o[0] = std::uint8_t(v >> 16);
    o[1] = std::uint8_t(v >> 8);
    o[2] = std::uint8_t(v);
  }
  // The last group holds 2 or 3 characters before its padding.
  if (i < dataChars) {
    std::uint32_t v = value(i) << 18 | value(i + 1) << 12;
    if (dataChars - i == 3) v |= value(i + 2) << 6;
    o[0] = std::uint8_t(v >> 16);
    if (dataChars - i == 3) o[1] = std::uint8_t(v >> 8);
  }
  return out;
}

bool isCanonicalBase64(std::string_view text, ByteView decoded) {
  // Every group before the last maps four characters to three bytes and back one to one.
  if (text.empty()) return decoded.empty();
  const std::size_t lastGroup = (text.size() / 4 - 1) * 3;
  return lastGroup <= decoded.size() &&
         base64Encode(decoded.subspan(lastGroup)) == text.substr(text.size() - 4);
}

Bytes base64DecodeCanonical(std::string_view text) {
  Bytes bytes = base64Decode(text);
  if (!isCanonicalBase64(text, bytes)) invalidBase64();
  return bytes;
}

std::size_t utf16Length(std::string_view utf8) {
  // Branch-free so that long texts (checked against their ceilings) count at memory speed: a
  // lead or ASCII byte starts a character, and a four-byte sequence is a surrogate pair.
  std::size_t units = 0;
  for (const char byte : utf8) {
    const auto c = static_cast<unsigned char>(byte);
    units += std::size_t((c & 0xc0) != 0x80) + std::size_t(c >= 0xf0);
  }
  return units;
}

bool isUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t lowest;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      length = 2, lowest = 0x80, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, lowest = 0x800, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, lowest = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3f);
    }
    if (cp < lowest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

}  // namespace kiv
