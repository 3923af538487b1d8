#include "kiv_escrow_rehearsal/shared_order.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::json {
namespace {

using boost::system::error_code;

// Builds values as the library's own parser does, except that floating values are read again
// from their text: the library's fast conversion is not always correctly rounded, and a value
// one unit off would be written back as different text and change a digest.
struct Handler {
  static constexpr std::size_t max_object_size = Object::max_size();
  static constexpr std::size_t max_array_size = Array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  std::string number;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, error_code&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double approximate, boost::json::string_view s, error_code& ec) {
    number.append(s.data(), s.size());
    double exact = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond the double range no text can be written back; below it the value is a zero.
      if (std::isinf(approximate)) {
        ec = boost::json::error::exponent_overflow;
        return false;
      }
      exact = number.front() == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
      ec = boost::json::error::syntax;
      return false;
    }
    number.clear();
    st.push_double(exact);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, error_code&) { return true; }
  bool on_comment(boost::json::string_view, error_code&) { return true; }
};

// Writers recurse; values built by the reader are bounded by kMaxDepth, and this bound also
// covers the few levels that documents add around embedded values.
constexpr std::size_t kWriterDepth = 4 * kMaxDepth;

[[noreturn]] void tooDeep() {
  throw StateError("JSON value nested too deeply");
}

constexpr std::array<std::uint8_t, 256> escapeTable() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  return table;
}
constexpr auto kNeedsEscape = escapeTable();

// Whether any of the eight bytes needs an escape: below 0x20, a quote or a backslash.
inline bool wordNeedsEscape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t control = (w - 0x20 * ones) & ~w & highs;
  return (control | hasZero(w ^ (0x22 * ones)) | hasZero(w ^ (0x5c * ones))) != 0;
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Most text needs no escape at all: skip it a word at a time.
    while (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (wordNeedsEscape(word)) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0f]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// Shortest text that reads back to the same double, laid out as the market writes numbers:
// plain decimals from 1e-6 up to 1e21 (integral values keep ".0"), exponent form outside.
void appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) throw StateError("JSON number is not finite");
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[40];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, std::size_t(result.ptr - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = text.substr(e + 1);
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);
  const int k = int(digits.size());
  const int n = exponent + 1;  // position of the decimal point relative to the digits
  if (n > 21 || n <= -6) {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(exponent));
  } else if (k <= n) {
    out += digits;
    out.append(std::size_t(n - k), '0');
    out += ".0";
  } else if (n > 0) {
    out.append(digits, 0, std::size_t(n));
    out += '.';
    out.append(digits, std::size_t(n));
  } else {
    out += "0.";
    out.append(std::size_t(-n), '0');
    out += digits;
  }
}

void appendScalar(std::string& out, const Value& value) {
  char buffer[24];
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64: {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get_int64());
      out.append(buffer, r.ptr);
      break;
    }
    case boost::json::kind::uint64: {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64());
      out.append(buffer, r.ptr);
      break;
    }
    case boost::json::kind::double_:
      appendDouble(out, value.get_double());
      break;
    case boost::json::kind::string:
      appendString(out, textOf(value.get_string()));
      break;
    default:
      break;
  }
}

void writeCompact(std::string& out, const Value& value, std::size_t depth) {
  if (depth > kWriterDepth) tooDeep();
  if (const Object* object = value.if_object()) {
    out += '{';
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += ',';
      first = false;
      appendString(out, member.key());
      out += ':';
      writeCompact(out, member.value(), depth + 1);
    }
    out += '}';
  } else if (const Array* array = value.if_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : *array) {
      if (!first) out += ',';
      first = false;
      writeCompact(out, element, depth + 1);
    }
    out += ']';
  } else {
    appendScalar(out, value);
  }
}

std::vector<const boost::json::key_value_pair*> sortedMembers(const Object& object) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return lessUtf16(a->key(), b->key()); });
  return members;
}

void writeCanonical(std::string& out, const Value& value, std::size_t depth) {
  if (depth > kWriterDepth) tooDeep();
  if (const Object* object = value.if_object()) {
    out += '{';
    bool first = true;
    for (const auto* member : sortedMembers(*object)) {
      if (!first) out += ',';
      first = false;
      appendString(out, member->key());
      out += ':';
      writeCanonical(out, member->value(), depth + 1);
    }
    out += '}';
  } else if (const Array* array = value.if_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : *array) {
      if (!first) out += ',';
      first = false;
      writeCanonical(out, element, depth + 1);
    }
    out += ']';
  } else {
    appendScalar(out, value);
  }
}

void writeDisplay(std::string& out, const Value& value, std::size_t depth) {
  if (depth > kWriterDepth) tooDeep();
  const auto newline = [&](std::size_t level) {
    out += '\n';
    out.append(2 * level, ' ');
  };
  if (const Object* object = value.if_object()) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      appendString(out, member.key());
      out += ": ";
      writeDisplay(out, member.value(), depth + 1);
    }
    newline(depth);
    out += '}';
  } else if (const Array* array = value.if_array()) {
    if (array->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : *array) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      writeDisplay(out, element, depth + 1);
    }
    newline(depth);
    out += ']';
  } else {
    appendScalar(out, value);
  }
}

Value sortedCopy(const Value& value, std::size_t depth) {
  if (depth > kWriterDepth) tooDeep();
  if (const Object* object = value.if_object()) {
    Object copy;
    copy.reserve(object->size());
    for (const auto* member : sortedMembers(*object)) {
      copy.emplace(member->key(), sortedCopy(member->value(), depth + 1));
    }
    return copy;
  }
  if (const Array* array = value.if_array()) {
    Array copy;
    copy.reserve(array->size());
    for (const auto& element : *array) copy.push_back(sortedCopy(element, depth + 1));
    return copy;
  }
  return value;
}

[[noreturn]] void wrongKind(const char* expected) {
  throw TypeError(std::string("Expected a JSON ") + expected);
}

}  // namespace

std::optional<Value> read(std::string_view text, std::size_t maxDepth) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::basic_parser<Handler> parser(options);
  error_code ec;
  parser.reset();
  parser.handler().st.reset();
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size() || !parser.done()) return std::nullopt;
  return parser.handler().st.release();
}

std::string compact(const Value& value) {
  std::string out;
  appendCompact(out, value);
  return out;
}

void appendCompact(std::string& out, const Value& value) {
  writeCompact(out, value, 0);
}

std::string canonical(const Value& value) {
  std::string out;
  writeCanonical(out, value, 0);
  return out;
}

std::string display(const Value& value) {
  std::string out;
  writeDisplay(out, value, 0);
  return out;
}

Value sortedJson(const Value& value) {
  return sortedCopy(value, 0);
}

bool lessUtf16(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  if (i == common) return a.size() < b.size();
  // UTF-8 byte order is code point order; UTF-16 differs only where a character above U+FFFF
  // (a surrogate pair, D800-DBFF first) meets one in U+E000..U+FFFF (lead bytes EE and EF).
  std::size_t start = i;
  while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xc0) == 0x80) --start;
  const auto leadA = static_cast<unsigned char>(a[start]);
  const auto leadB = static_cast<unsigned char>(b[start]);
  const bool pairA = leadA >= 0xf0;
  const bool pairB = leadB >= 0xf0;
  if (pairA != pairB) {
    const unsigned char other = pairA ? leadB : leadA;
    if (other == 0xee || other == 0xef) return pairA;
  }
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

std::string digest(const Value& value) {
  return toHex(crypto::sha256(kiv::view(canonical(value))));
}

std::string statementHash(std::string_view statement, const Value& challenge) {
  std::string message(statement);
  writeCanonical(message, challenge, 0);
  return toHex(crypto::sha256(kiv::view(message)));
}

void CanonicalHasher::member(std::string_view key, std::string_view canonicalValue) {
  hasher_.update(std::string_view(&separator_, 1));
  separator_ = ',';
  hasher_.update("\"");
  hasher_.update(key);
  hasher_.update("\":");
  hasher_.update(canonicalValue);
}

std::string CanonicalHasher::finish() {
  if (separator_ == '{') hasher_.update("{");
  hasher_.update("}");
  return toHex(hasher_.finish());
}

const Object& productionChainProfile() {
  static const Object profile{
      {"network", "main"},
      {"genesis", "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f"},
      {"checkpointHeight", 961640},
      {"checkpointHash", "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"},
  };
  return profile;
}

const std::string& productionChainProfileDigest() {
  static const std::string value = digest(productionChainProfile());
  return value;
}

const Object& asObject(const Value& value) {
  if (const Object* object = value.if_object()) return *object;
  wrongKind("object");
}

const Array& asArray(const Value& value) {
  if (const Array* array = value.if_array()) return *array;
  wrongKind("array");
}

std::string_view asText(const Value& value) {
  if (const auto* text = value.if_string()) return textOf(*text);
  wrongKind("text");
}

std::int64_t asInteger(const Value& value) {
  if (const auto* integer = value.if_int64()) return *integer;
  if (const auto* big = value.if_uint64()) {
    if (*big <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::int64_t(*big);
    }
  }
  wrongKind("integer");
}

bool asBool(const Value& value) {
  if (const bool* flag = value.if_bool()) return *flag;
  wrongKind("boolean");
}

const Value& at(const Object& object, std::string_view key) {
  if (const Value* member = object.if_contains(key)) return *member;
  throw TypeError("Missing JSON member " + std::string(key));
}

}  // namespace kiv::json
