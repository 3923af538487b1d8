#include "kiv_escrow_rehearsal/compact_length.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::json {
namespace {

// UTF-16 code units that each byte of a text contributes to its written form: escapes as the
// compact writer spells them, one unit per character started, two for a four-byte sequence.
constexpr std::array<std::uint8_t, 256> unitTable() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20) {
      table[c] = 6;
    } else if ((c & 0xc0) == 0x80) {
      table[c] = 0;
    } else if (c >= 0xf0) {
      table[c] = 2;
    } else {
      table[c] = 1;
    }
  }
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) table[c] = 2;
  return table;
}
constexpr auto kUnits = unitTable();

std::size_t textUnits(std::string_view text) {
  std::size_t units = 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    units += kUnits[c];
    // A lone surrogate (held as ED A0..BF xx) is written as a six-unit escape.
    if (c == 0xed && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xa0) {
      units += 5;
    }
  }
  return units;
}

template <typename Integer>
std::size_t digits(Integer value) {
  char buffer[24];
  return std::size_t(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

// The length of the text the writer gives a double (shortest round trip, plain decimals from
// 1e-6 up to 1e21 with ".0" on integral values, exponent form outside), worked out from the
// shortest digits and the exponent alone.
std::size_t doubleUnits(double value) {
  if (!std::isfinite(value)) throw StateError("JSON number is not finite");
  if (value == 0) return std::signbit(value) ? 4 : 3;  // -0.0, 0.0
  char buffer[40];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const char* first = buffer;
  const std::size_t sign = *first == '-' ? 1 : 0;
  first += sign;
  const char* e = std::find(first, static_cast<const char*>(result.ptr), 'e');
  // d or d.ddd
  const auto k = std::ptrdiff_t(e - first > 1 ? e - first - 1 : 1);
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, exponent);
  const std::ptrdiff_t n = exponent + 1;  // the decimal point's place among the digits
  std::size_t units = 0;
  if (n > 21 || n <= -6) {
    units = std::size_t(k + (k > 1 ? 1 : 0) + 2) + digits(exponent < 0 ? -exponent : exponent);
  } else if (k <= n) {
    units = std::size_t(n + 2);
  } else if (n > 0) {
    units = std::size_t(k + 1);
  } else {
    units = std::size_t(2 - n + k);
  }
  return sign + units;
}

void measure(const Value& value, std::size_t level, std::size_t limit, CompactMeasure& out);

void measureObject(const Object& object, std::size_t level, std::size_t limit,
                   CompactMeasure& out) {
  out.depth = std::max(out.depth, level + 1);
  if (level >= limit) return;
  // A size measured before stands for the whole walk while the walk would not have been cut.
  if (const KeptSize* kept = keptSize(object); kept != nullptr && level + kept->depth <= limit) {
    out.units += kept->units;
    out.depth = std::max(out.depth, level + kept->depth);
    return;
  }
  const std::size_t units = out.units, outer = out.depth;
  out.depth = level + 1;
  out.units += object.empty() ? 2 : 1 + object.size();  // braces, colons and commas
  for (const auto& member : object) {
    out.units += textUnits(member.key()) + 1;
    measure(member.value(), level + 1, limit, out);
  }
  // Cut nowhere below: the depth reached stays within the limit.
  if (out.depth <= limit) keepSize(object, {out.units - units, out.depth - level});
  out.depth = std::max(outer, out.depth);
}

void measure(const Value& value, std::size_t level, std::size_t limit, CompactMeasure& out) {
  switch (value.kind()) {
    case boost::json::kind::object:
      measureObject(value.get_object(), level, limit, out);
      return;
    case boost::json::kind::array: {
      out.depth = std::max(out.depth, level + 1);
      if (level >= limit) return;
      const Array& array = value.get_array();
      out.units += array.empty() ? 2 : 1 + array.size();
      for (const Value& element : array) measure(element, level + 1, limit, out);
      return;
    }
    case boost::json::kind::string:
      out.units += textUnits(textOf(value.get_string()));
      return;
    case boost::json::kind::int64:
      out.units += digits(value.get_int64());
      return;
    case boost::json::kind::uint64:
      out.units += digits(value.get_uint64());
      return;
    case boost::json::kind::bool_:
      out.units += value.get_bool() ? 4 : 5;
      return;
    case boost::json::kind::null:
      out.units += 4;
      return;
    case boost::json::kind::double_:
      out.units += doubleUnits(value.get_double());
      return;
  }
}

}  // namespace

CompactMeasure measureCompact(const Value& value, std::size_t depthLimit) {
  CompactMeasure out;
  measure(value, 0, depthLimit, out);
  return out;
}

CompactMeasure measureCompact(const Object& object, std::size_t depthLimit) {
  CompactMeasure out;
  measureObject(object, 0, depthLimit, out);
  return out;
}

}  // namespace kiv::json
