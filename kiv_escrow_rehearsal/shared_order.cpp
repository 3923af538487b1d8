#include "kiv_escrow_rehearsal/shared_order.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::json {
namespace {

using boost::system::error_code;

// Builds values as the library's own parser does, except that floating values are read again
// from their text: the library's fast conversion is not always correctly rounded, and a value
// one unit off would be written back as different text and change a digest. A repeated member
// name fails the whole text: the library would silently keep the last value, while another
// reader may keep the first, and the two would then see different documents. The library drops
// the earlier of two equal names when it builds an object, so the members it kept are counted
// against the members read (see `repeatedKey`).
struct Handler {
  static constexpr std::size_t max_object_size = Object::max_size();
  static constexpr std::size_t max_array_size = Array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  std::string number;
  std::size_t members = 0;  // read, in every object

  void reset(boost::json::storage_ptr storage) {
    st.reset(std::move(storage));
    number.clear();
    members = 0;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    members += n;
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
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (!number.empty()) {
      number.append(s.data(), s.size());
      first = number.data();
      last = number.data() + number.size();
    }
    double exact = 0;
    const auto result = std::from_chars(first, last, exact);
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond the double range no text can be written back; below it the value is a zero.
      if (std::isinf(approximate)) {
        ec = boost::json::error::exponent_overflow;
        return false;
      }
      exact = *first == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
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

// The members the built value kept, in every object; fewer than were read means a name was
// repeated somewhere.
std::size_t keptMembers(const Value& value) {
  std::size_t kept = 0;
  if (const Object* object = value.if_object()) {
    kept = object->size();
    for (const auto& member : *object) {
      if (member.value().is_structured()) kept += keptMembers(member.value());
    }
  } else if (const Array* array = value.if_array()) {
    for (const Value& element : *array) {
      if (element.is_structured()) kept += keptMembers(element);
    }
  }
  return kept;
}

bool isHighSurrogate(unsigned unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool isLowSurrogate(unsigned unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// The code unit of a \uXXXX escape starting at `at`, or nothing.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= unsigned(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= unsigned(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= unsigned(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

// The text with every escaped surrogate that is not half of an escaped pair replaced by its
// three-byte generalised UTF-8 form (ED A0..BF xx), which no valid UTF-8 text contains: this is
// how such a unit is held in a value. Nothing when the text has no such escape.
std::optional<std::string> loneSurrogatesInline(std::string_view text) {
  std::string out;
  bool found = false, inString = false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const std::optional<unsigned> unit = escapedUnit(text, i);
    if (!unit) {
      ++i;  // the escaped character, which may be a quote
      continue;
    }
    if (isHighSurrogate(*unit)) {
      const std::optional<unsigned> next = escapedUnit(text, i + 6);
      if (next && isLowSurrogate(*next)) {
        i += 11;
        continue;
      }
    } else if (!isLowSurrogate(*unit)) {
      i += 5;
      continue;
    }
    found = true;
    out.append(text.data() + run, i - run);
    out += char(0xed);
    out += char(0x80 | ((*unit >> 6) & 0x3f));
    out += char(0x80 | (*unit & 0x3f));
    i += 5;
    run = i + 1;
  }
  if (!found) return std::nullopt;
  out.append(text.data() + run, text.size() - run);
  return out;
}

// The reader's storage: one growing block for the whole value, released when the last value
// read from it goes (a document is many small values, each a heap allocation otherwise). The
// first block of a large document is the one the previous large document on this thread gave
// back: a new block that size would be mapped afresh and faulted in page by page on every read.
class ReaderStorage final : public boost::json::memory_resource {
 public:
  static constexpr std::size_t kReusedFrom = 64 * 1024;  // bytes; smaller blocks are cheap

  explicit ReaderStorage(std::size_t size)
      : block_(take(size)), resource_(block_.data.get(), block_.size) {}
  ~ReaderStorage() override {
    // The resource hands out no more of the block from here on. A value that outlives its
    // thread's spare (a static, at exit) frees its block instead.
    if (!spareGone_ && block_.size >= kReusedFrom && block_.size > spare_.block.size) {
      spare_.block = std::exchange(block_, {});
    }
  }
  ReaderStorage(const ReaderStorage&) = delete;
  ReaderStorage& operator=(const ReaderStorage&) = delete;

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
  };
  struct Spare {
    Block block;
    ~Spare() { spareGone_ = true; }
  };
  static Block take(std::size_t size) {
    if (size >= kReusedFrom && !spareGone_ && spare_.block.size >= size) {
      return std::exchange(spare_.block, {});
    }
    return {std::make_unique_for_overwrite<unsigned char[]>(size), size};
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    return resource_.allocate(bytes, alignment);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  static thread_local Spare spare_;
  static thread_local bool spareGone_;  // trivially destroyed: still readable after the spare
  Block block_;
  boost::json::monotonic_resource resource_;
};
thread_local ReaderStorage::Spare ReaderStorage::spare_;
thread_local bool ReaderStorage::spareGone_ = false;

}  // namespace
}  // namespace kiv::json

template <>
struct boost::json::is_deallocate_trivial<kiv::json::ReaderStorage> : std::true_type {};

namespace kiv::json {
namespace {

std::optional<Value> parse(std::string_view text, std::size_t maxDepth, bool heldSurrogates) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  // Only for a text already checked to be UTF-8, whose lone surrogates were put inline.
  options.allow_invalid_utf8 = heldSurrogates;
  boost::json::basic_parser<Handler> parser(options);
  error_code ec;
  parser.reset();
  parser.handler().reset(boost::json::make_shared_resource<ReaderStorage>(text.size() * 2 + 256));
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size() || !parser.done()) return std::nullopt;
  Value value = parser.handler().st.release();
  if (keptMembers(value) != parser.handler().members) return std::nullopt;
  return value;
}

// Writers recurse; values built by the reader are bounded by kMaxDepth, and this bound also
// covers the few levels that documents add around embedded values.
constexpr std::size_t kWriterDepth = 4 * kMaxDepth;

[[noreturn]] void tooDeep() {
  throw StateError("JSON value nested too deeply");
}

// Where the writers put their text: a string grown in large steps and filled by plain copies
// (a string's own append checks and sets its size on every call, several times per value), or
// a fixed buffer handed to SHA-256 whenever it fills, when only the digest is wanted.
class Out {
 public:
  explicit Out(std::string& text) : text_(&text), used_(text.size()) {
    text.resize(std::max(2 * used_, std::size_t(256)));
    data_ = text.data(), capacity_ = text.size();
  }
  // `whole`: the text is kept until the end instead of hashed chunk by chunk, so that parts of
  // it can be kept for reuse.
  Out(crypto::Sha256& hasher, bool whole)
      : hasher_(&hasher), whole_(whole), data_(chunk_), capacity_(kChunk) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() {
    if (!pending_.empty()) keepPending();
    if (text_ != nullptr) text_->resize(used_);
    giveBack(std::move(own_));
  }

  // Hands what is written so far to the hasher.
  void flush() {
    hasher_->update(std::string_view(data_, used_));
    used_ = 0;
  }

  [[gnu::always_inline]] void operator+=(char c) { *room(1) = c, ++used_; }
  void operator+=(std::string_view piece) { append(piece.data(), piece.size()); }
  void append(std::string_view piece) { append(piece.data(), piece.size()); }
  [[gnu::always_inline]] void append(const char* data, std::size_t size) {
    if (size > kChunk && !keeps()) [[unlikely]] {
      flush();
      hasher_->update(std::string_view(data, size));
      return;
    }
    std::memcpy(room(size), data, size);
    used_ += size;
  }
  void append(const char* first, const char* last) { append(first, std::size_t(last - first)); }
  // `text` between quotes; at most kChunk - 2 bytes.
  void quoted(std::string_view text) {
    char* at = room(text.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    used_ += text.size() + 2;
  }
  // Room for `size` bytes written in place (at most kChunk), taken up to `end` by advance.
  char* reserve(std::size_t size) { return room(size); }
  void advance(const char* end) { used_ = std::size_t(end - data_); }
  void append(std::size_t count, char c) {
    for (std::size_t i = 0; i < count; ++i) *this += c;
  }

  // What the compact measure of written text needs beside its length: the bytes that are not a
  // UTF-16 code unit of their own (continuation bytes, less one for each four-byte lead), and
  // the deepest nesting written.
  void addUnitless(std::size_t bytes) { unitless_ += bytes; }
  std::size_t unitless() const { return unitless_; }
  void reach(std::size_t depth) { deepest_ = std::max(deepest_, depth); }
  std::size_t deepest() const { return deepest_; }
  void setDeepest(std::size_t depth) { deepest_ = depth; }

  // Whether all text written stays in view, for `keepLater`.
  bool keeps() const { return hasher_ == nullptr || whole_; }
  std::size_t position() const { return used_; }
  // The text of `object`, written from `start` to here, is kept when the writing ends: the
  // objects within one outermost kept object are then kept as parts of one copy of its text.
  void keepLater(const Object& object, std::size_t start, KeptSize size) {
    pending_.push_back({&object, start, used_, size});
  }

 private:
  static constexpr std::size_t kChunk = 4096;

  struct Pending {
    const Object* object;
    std::size_t start, end;
    KeptSize size;
  };
  // The buffer of a whole text being hashed: the thread's spare, given back at the end, so that
  // a large document's text is not grown and faulted in afresh for every digest.
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  static void giveBack(Buffer buffer) {
    if (buffer.size > spare_.size) spare_ = std::move(buffer);
  }
  void keepPending();

  [[gnu::always_inline]] char* room(std::size_t size) {
    if (capacity_ - used_ < size) [[unlikely]]
      makeRoom(size);
    return data_ + used_;
  }
  [[gnu::noinline]] void makeRoom(std::size_t size) {
    if (!keeps()) {
      flush();
      return;
    }
    const std::size_t wanted = std::max(2 * capacity_, used_ + size);
    if (text_ != nullptr) {
      text_->resize(wanted);
      data_ = text_->data(), capacity_ = text_->size();
      return;
    }
    Buffer grown = spare_.size >= wanted
                       ? std::exchange(spare_, {})
                       : Buffer{std::make_unique_for_overwrite<char[]>(wanted), wanted};
    std::memcpy(grown.data.get(), data_, used_);
    giveBack(std::exchange(own_, std::move(grown)));
    data_ = own_.data.get(), capacity_ = own_.size;
  }

  static thread_local Buffer spare_;
  crypto::Sha256* hasher_ = nullptr;
  bool whole_ = false;
  Buffer own_;
  std::vector<Pending> pending_;
  std::string* text_ = nullptr;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t unitless_ = 0;
  std::size_t deepest_ = 0;
  char chunk_[kChunk];
};
thread_local Out::Buffer Out::spare_;

constexpr std::array<std::uint8_t, 256> escapeTable() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  table[0xed] = 1;  // U+D000..U+D7FF, or a lone surrogate held as ED A0..BF xx
  return table;
}
constexpr auto kNeedsEscape = escapeTable();

// Whether any of the eight bytes needs a closer look: below 0x20, a quote, a backslash or ED
// (which may start a held lone surrogate; only words with a non-ASCII byte are searched for it).
inline bool wordNeedsEscape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t control = (w - 0x20 * ones) & ~w & highs;
  if ((control | hasZero(w ^ (0x22 * ones)) | hasZero(w ^ (0x5c * ones))) != 0) return true;
  return (w & highs) != 0 && hasZero(w ^ (0xed * ones)) != 0;
}

// How many bytes have their high bit set in a word with no other bit set: a multiply, where a
// population count is a library call on the baseline x86-64 target.
inline std::size_t highBits(std::uint64_t highs) {
  return std::size_t(((highs >> 7) * 0x0101010101010101ull) >> 56);
}

// The bytes of a word that are not a UTF-16 code unit of their own: continuation bytes (10xxxxxx)
// less four-byte leads (11110xxx), whose character takes two units.
inline std::size_t wordUnitless(std::uint64_t w) {
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  if ((w & highs) == 0) return 0;
  const std::uint64_t continuation = w & ~(w << 1) & highs;
  const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & highs;
  return highBits(continuation) - highBits(fourByteLead);
}
inline std::size_t byteUnitless(unsigned char c) {
  return std::size_t((c & 0xc0) == 0x80) - std::size_t(c >= 0xf0);
}

// A lone surrogate as the reader holds it: ED followed by A0..BF and a continuation byte.
inline bool heldSurrogate(std::string_view text, std::size_t at) {
  return text.size() - at >= 3 && static_cast<unsigned char>(text[at]) == 0xed &&
         static_cast<unsigned char>(text[at + 1]) >= 0xa0;
}

// Writes the \udxxx escape of a held lone surrogate at `at`; gives the end.
[[gnu::noinline]] char* spellSurrogate(char* at, std::string_view held) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned unit = 0xd000 | (unsigned(held[1]) & 0x3f) << 6 | (unsigned(held[2]) & 0x3f);
  const char escape[6] = {
      '\\', 'u', 'd', kHex[(unit >> 8) & 0x0f], kHex[(unit >> 4) & 0x0f], kHex[unit & 0x0f]};
  std::memcpy(at, escape, sizeof escape);
  return at + sizeof escape;
}

// How the writer spells each byte: as itself (size 0), as an escape of `size` characters, or
// (0xED only) either, as the bytes after it decide. Each entry is read as eight bytes at once.
struct Spelling {
  char text[7];
  std::uint8_t size;
};
inline constexpr std::uint8_t kLooked = 0xff;
constexpr std::array<Spelling, 256> spellingTable() {
  constexpr char hex[] = "0123456789abcdef";
  std::array<Spelling, 256> table{};
  for (int c = 0; c < 0x20; ++c) {
    table[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0f], 0}, 6};
  }
  const auto two = [&](unsigned char c, char escaped) { table[c] = {{'\\', escaped}, 2}; };
  two('"', '"');
  two('\\', '\\');
  two('\b', 'b');
  two('\t', 't');
  two('\n', 'n');
  two('\f', 'f');
  two('\r', 'r');
  table[0xed].size = kLooked;
  return table;
}
constexpr auto kSpelling = spellingTable();
static_assert(sizeof(Spelling) == 8);

void appendString(Out& out, std::string_view text) {
  // Names and short values, most often with nothing to escape: one copy.
  if (text.size() <= 256) {
    std::size_t i = 0, unitless = 0;
    for (std::uint64_t word; text.size() - i >= 8; i += 8) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (wordNeedsEscape(word)) break;
      unitless += wordUnitless(word);
    }
    for (; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (kNeedsEscape[c]) break;
      unitless += byteUnitless(c);
    }
    if (i == text.size()) {
      out.quoted(text);
      out.addUnitless(unitless);
      return;
    }
  }
  out += '"';
  const char* const data = text.data();
  std::size_t i = 0, unitless = 0;
  // Block by block, each written straight into room for its longest spelling (six characters
  // a byte, and the slack of one eight-byte store), without a bounds check per piece.
  constexpr std::size_t kBlock = 512;
  while (i < text.size()) {
    const std::size_t end = i + std::min(kBlock, text.size() - i);
    char* at = out.reserve(6 * kBlock + 16);
    std::size_t next = i;  // where a word is looked at next: not again within one that needs care
    while (i < end) {
      // Most text needs no escape at all: a word at a time.
      if (i >= next && end - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (!wordNeedsEscape(word)) {
          std::memcpy(at, &word, sizeof word);
          unitless += wordUnitless(word);
          at += 8, i += 8;
          continue;
        }
        next = i + 8;
      }
      const auto c = static_cast<unsigned char>(data[i]);
      const Spelling& spelling = kSpelling[c];
      if (spelling.size == 0) {
        *at++ = char(c);
        unitless += byteUnitless(c);
        ++i;
      } else if (spelling.size != kLooked) [[likely]] {
        std::memcpy(at, &spelling, sizeof spelling);
        at += spelling.size, ++i;
      } else if (heldSurrogate(text, i)) {
        at = spellSurrogate(at, text.substr(i, 3));
        i += 3;  // may end past the block: its three bytes give six characters, within the room
      } else {
        *at++ = char(c);  // U+D000..U+D7FF, written as itself
        ++i;
      }
    }
    out.advance(at);
  }
  out += '"';
  out.addUnitless(unitless);
}

// Shortest text that reads back to the same double, laid out as the market writes numbers:
// plain decimals from 1e-6 up to 1e21 (integral values keep ".0"), exponent form outside.
void appendDouble(Out& out, double value) {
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
  // At most 17 significant digits; kept on the stack, as every double written would otherwise
  // allocate.
  char digitBuffer[24];
  std::size_t digitCount = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digitBuffer[digitCount++] = c;
  }
  const std::string_view digits(digitBuffer, digitCount);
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
      out.append(digits.substr(1));
    }
    out += exponent >= 0 ? "e+" : "e-";
    {
      char exponentDigits[8];
      const auto written =
          std::to_chars(exponentDigits, exponentDigits + sizeof exponentDigits, std::abs(exponent));
      out.append(exponentDigits, written.ptr);
    }
  } else if (k <= n) {
    out += digits;
    out.append(std::size_t(n - k), '0');
    out += ".0";
  } else if (n > 0) {
    out.append(digits.substr(0, std::size_t(n)));
    out += '.';
    out.append(digits.substr(std::size_t(n)));
  } else {
    out += "0.";
    out.append(std::size_t(-n), '0');
    out += digits;
  }
}

void appendScalar(Out& out, const Value& value) {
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

void writeCompact(Out& out, const Value& value, std::size_t depth) {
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

// lessUtf16 with its usual case inline: where the names first differ in two ASCII bytes, byte
// order is code unit order.
inline bool keyLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x < 0x80 && y < 0x80) return x < y;
    return lessUtf16(a, b);
  }
  return a.size() < b.size();
}

// An object's members in canonical order. Most objects have a few members: those are sorted in
// place, without a heap allocation for each object written.
class SortedMembers {
 public:
  using Member = const boost::json::key_value_pair*;

  explicit SortedMembers(const Object& object) : size_(object.size()) {
    if (size_ > kInline) {
      sortWide(object);
    } else {
      std::size_t i = 0;
      for (const auto& member : object) inline_[i++] = &member;
      data_ = inline_.data();
      std::sort(data_, data_ + size_,
                [](Member a, Member b) { return keyLess(a->key(), b->key()); });
    }
  }
  SortedMembers(const SortedMembers&) = delete;
  SortedMembers& operator=(const SortedMembers&) = delete;

  const Member* begin() const { return data_; }
  const Member* end() const { return data_ + size_; }

 private:
  // Each name's first eight bytes beside its member, as one number in which byte order is the
  // order of the bytes (a name that ends first reads as zeros there, below any byte of a longer
  // one).
  struct Named {
    std::uint64_t prefix;
    Member member;
  };

  void sortWide(const Object& object) {
    std::vector<Named> named;
    named.reserve(size_);
    std::uint64_t bits = 0;  // every bit set in any prefix
    bool ascending = true;
    for (const auto& member : object) {
      const std::string_view key = member.key();
      std::uint64_t prefix = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
      }
      ascending = ascending && (named.empty() || named.back().prefix < prefix);
      bits |= prefix;
      named.push_back({prefix, &member});
    }
    // In ASCII byte order is code unit order: the prefixes alone order the names, but for those
    // that share all eight bytes. Otherwise a prefix decides only where the names first differ
    // in an ASCII byte.
    if ((bits & 0x8080808080808080ull) != 0) {
      std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        if (a.prefix != b.prefix) {
          const int shift = (63 - __builtin_clzll(a.prefix ^ b.prefix)) & ~7;
          if ((((a.prefix | b.prefix) >> shift) & 0x80) == 0) return a.prefix < b.prefix;
        }
        return keyLess(a.member->key(), b.member->key());
      });
    } else if (!ascending) {
      // Least significant byte first, stable, a pass per byte in which the names differ: no
      // comparison to mispredict, where a comparison sort of thousands of names spends most of
      // its time.
      radixSort(named, bits);
      for (auto run = named.begin(); run != named.end();) {
        auto last = run + 1;
        while (last != named.end() && last->prefix == run->prefix) ++last;
        if (last - run > 1) {
          std::sort(run, last, [](const Named& a, const Named& b) {
            return keyLess(a.member->key(), b.member->key());
          });
        }
        run = last;
      }
    }
    heap_.reserve(size_);
    for (const Named& entry : named) heap_.push_back(entry.member);
    data_ = heap_.data();
  }

  static void radixSort(std::vector<Named>& named, std::uint64_t bits) {
    std::vector<Named> other(named.size());
    std::array<std::size_t, 256> counts;
    for (unsigned shift = 0; shift < 64; shift += 8) {
      // A byte that is zero in every prefix orders nothing.
      if (((bits >> shift) & 0xff) == 0) continue;
      counts.fill(0);
      for (const Named& entry : named) ++counts[(entry.prefix >> shift) & 0xff];
      if (counts[(named.front().prefix >> shift) & 0xff] == named.size()) continue;
      std::size_t at = 0;
      for (std::size_t& count : counts) at += std::exchange(count, at);
      for (const Named& entry : named) other[counts[(entry.prefix >> shift) & 0xff]++] = entry;
      named.swap(other);
    }
  }

  static constexpr std::size_t kInline = 16;
  std::size_t size_;
  std::array<Member, kInline> inline_{};
  std::vector<Member> heap_;
  Member* data_ = nullptr;
};

// The canonical texts and compact sizes kept within the outermost CanonicalReuse of this
// thread. Only objects in storage that never frees (the reader's) are kept, with that storage
// held, so no other object can take the address of one while its text is kept; an object moved
// from since shows another size or member table.
struct KeptTexts {
  static constexpr std::size_t kFrom = 1024;  // bytes of text; shorter ones are cheap to write
  struct Entry {
    const Object* object;
    std::size_t size;
    const void* members;
    boost::json::storage_ptr storage;
    std::optional<std::string_view> text;  // within `copies`
    std::optional<KeptSize> measured;
  };
  std::vector<Entry> entries;
  std::vector<std::unique_ptr<std::string>> copies;
  // One bit per kept object's address: every object written or measured is looked up, and
  // nearly all of them are small ones that were never kept.
  std::array<std::uint64_t, 4> seen{};

  static unsigned bitOf(const Object& object) {
    return unsigned(
        (std::uint64_t(reinterpret_cast<std::uintptr_t>(&object)) * 0x9e3779b97f4a7c15ull) >> 56);
  }
  Entry* find(const Object& object) {
    const unsigned bit = bitOf(object);
    if ((seen[bit >> 6] >> (bit & 63) & 1) == 0) return nullptr;
    for (Entry& entry : entries) {
      if (entry.object == &object && entry.size == object.size() &&
          entry.members == object.begin()) {
        return &entry;
      }
    }
    return nullptr;
  }
  Entry& entryFor(const Object& object) {
    if (Entry* entry = find(object)) return *entry;
    const unsigned bit = bitOf(object);
    seen[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    return entries.emplace_back(
        Entry{&object, object.size(), object.begin(), object.storage(), {}, {}});
  }
  void keep(const Object& object, std::string_view text, KeptSize size) {
    Entry& entry = entryFor(object);
    entry.text = text;
    entry.measured = size;
  }
};
thread_local KeptTexts* activeKept = nullptr;

void Out::keepPending() {
  KeptTexts* kept = activeKept;
  if (kept == nullptr) return;
  // Inner objects end before the objects around them: from the last, each outermost one is
  // copied and those inside it point into that copy.
  const std::string* copy = nullptr;
  std::size_t copyStart = 0, copyEnd = 0;
  for (auto p = pending_.rbegin(); p != pending_.rend(); ++p) {
    if (copy == nullptr || p->start < copyStart || p->end > copyEnd) {
      copy = kept->copies
                 .emplace_back(std::make_unique<std::string>(data_ + p->start, p->end - p->start))
                 .get();
      copyStart = p->start, copyEnd = p->end;
    }
    kept->keep(*p->object, {copy->data() + (p->start - copyStart), p->end - p->start}, p->size);
  }
}

void writeCanonical(Out& out, const Value& value, std::size_t depth);

// Objects and values alike, so that an object is never copied into a value to be written.
void writeCanonical(Out& out, const Object& object, std::size_t depth);

void writeCanonicalMembers(Out& out, const Object& object, std::size_t depth) {
  out.reach(depth);
  out += '{';
  bool first = true;
  for (const auto* member : SortedMembers(object)) {
    if (!first) out += ',';
    first = false;
    appendString(out, member->key());
    out += ':';
    writeCanonical(out, member->value(), depth + 1);
  }
  out += '}';
}

void writeCanonical(Out& out, const Object& object, std::size_t depth) {
  if (depth > kWriterDepth) tooDeep();
  KeptTexts* kept = activeKept;
  if (kept == nullptr || !out.keeps() || !object.storage().is_deallocate_trivial()) {
    writeCanonicalMembers(out, object, depth);
    return;
  }
  if (const KeptTexts::Entry* entry = kept->find(object); entry != nullptr && entry->text) {
    out.append(*entry->text);
    out.addUnitless(entry->text->size() - entry->measured->units);
    out.reach(depth + entry->measured->depth - 1);
    return;
  }
  // Kept with its compact size, counted while written: a review measures its ceilings on the
  // same parts that it digests.
  const std::size_t start = out.position(), unitless = out.unitless(), outer = out.deepest();
  out.setDeepest(depth);
  writeCanonicalMembers(out, object, depth);
  const std::size_t bytes = out.position() - start, deepest = out.deepest();
  if (bytes >= KeptTexts::kFrom) {
    out.keepLater(object, start, {bytes - (out.unitless() - unitless), deepest - depth + 1});
  }
  out.setDeepest(std::max(outer, deepest));
}

void writeCanonical(Out& out, const Value& value, std::size_t depth) {
  if (depth > kWriterDepth) tooDeep();
  if (const Object* object = value.if_object()) {
    writeCanonical(out, *object, depth);
  } else if (const Array* array = value.if_array()) {
    out.reach(depth);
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

void writeDisplay(Out& out, const Value& value, std::size_t depth) {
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
    for (const auto* member : SortedMembers(*object)) {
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

// The UTF-16 code units of the character at `at` (one, or two for a pair), and its length.
struct Units {
  unsigned first, second;
  std::size_t bytes;
};
Units unitsAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) {
    return at + k < text.size() ? unsigned(static_cast<unsigned char>(text[at + k])) : 0u;
  };
  const unsigned c = byte(0);
  if (c < 0xc0) return {c, 0, 1};
  if (c < 0xe0) return {(c & 0x1f) << 6 | (byte(1) & 0x3f), 0, 2};
  if (c < 0xf0) return {(c & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f), 0, 3};
  const unsigned point =
      (c & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
  return {0xd800 + ((point - 0x10000) >> 10), 0xdc00 + ((point - 0x10000) & 0x3ff), 4};
}

// Code unit by code unit, for the rare texts where byte order and unit order part.
bool lessUnits(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  unsigned pendingA = 0, pendingB = 0;  // the low half of a pair not yet compared
  while ((i < a.size() || pendingA) && (j < b.size() || pendingB)) {
    unsigned unitA = pendingA, unitB = pendingB;
    if (pendingA) {
      pendingA = 0;
    } else {
      const Units u = unitsAt(a, i);
      unitA = u.first, pendingA = u.second, i += u.bytes;
    }
    if (pendingB) {
      pendingB = 0;
    } else {
      const Units u = unitsAt(b, j);
      unitB = u.first, pendingB = u.second, j += u.bytes;
    }
    if (unitA != unitB) return unitA < unitB;
  }
  return !(i < a.size() || pendingA) && (j < b.size() || pendingB);
}

[[noreturn]] void wrongKind(const char* expected) {
  throw TypeError(std::string("Expected a JSON ") + expected);
}

}  // namespace

std::optional<Value> read(std::string_view text, std::size_t maxDepth) {
  if (std::optional<Value> value = parse(text, maxDepth, false)) return value;
  // The library refuses lone surrogate escapes, which the market's texts may hold when the
  // website cut one in the middle of a pair; only then is the text read a second time.
  const std::optional<std::string> inlined = loneSurrogatesInline(text);
  if (!inlined || !isUtf8(text)) return std::nullopt;
  return parse(*inlined, maxDepth, true);
}

std::string compact(const Value& value) {
  std::string out;
  appendCompact(out, value);
  return out;
}

void appendCompact(std::string& text, const Value& value) {
  Out out(text);
  writeCompact(out, value, 0);
}

template <typename Written>
std::string canonicalText(const Written& value) {
  std::string text;
  {
    Out out(text);
    writeCanonical(out, value, 0);
  }
  return text;
}

std::string canonical(const Value& value) {
  return canonicalText(value);
}

std::string canonical(const Object& object) {
  return canonicalText(object);
}

std::string display(const Value& value) {
  std::string text;
  {
    Out out(text);
    writeDisplay(out, value, 0);
  }
  return text;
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
    // A lone surrogate held as ED A0..BF xx may sort either side of a pair.
    if (other == 0xed) return lessUnits(a.substr(start), b.substr(start));
  }
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

std::vector<std::string_view> sortedKeys(std::span<const std::string_view> keys,
                                         std::string_view leftOut) {
  std::vector<std::string_view> out;
  for (std::string_view key : keys) {
    if (key != leftOut) out.push_back(key);
  }
  std::sort(out.begin(), out.end(), lessUtf16);
  return out;
}

template <typename Written>
std::string digestOf(const Written& value) {
  crypto::Sha256 hasher;
  {
    Out out(hasher, activeKept != nullptr);
    writeCanonical(out, value, 0);
    out.flush();
  }
  return toHex(hasher.finish());
}

std::string digest(const Value& value) {
  return digestOf(value);
}

std::string digest(const Object& object) {
  return digestOf(object);
}

std::string statementHash(std::string_view statement, const Value& challenge) {
  crypto::Sha256 hasher;
  {
    Out out(hasher, activeKept != nullptr);
    out += statement;
    writeCanonical(out, challenge, 0);
    out.flush();
  }
  return toHex(hasher.finish());
}

CanonicalReuse::CanonicalReuse() : outermost_(activeKept == nullptr) {
  if (outermost_) activeKept = new KeptTexts;
}

CanonicalReuse::~CanonicalReuse() {
  if (!outermost_) return;
  delete activeKept;
  activeKept = nullptr;
}

const KeptSize* keptSize(const Object& object) {
  if (activeKept == nullptr || !object.storage().is_deallocate_trivial()) return nullptr;
  const KeptTexts::Entry* entry = activeKept->find(object);
  return entry != nullptr && entry->measured ? &*entry->measured : nullptr;
}

void keepSize(const Object& object, KeptSize size) {
  if (activeKept == nullptr || !object.storage().is_deallocate_trivial() ||
      size.units < KeptTexts::kFrom) {
    return;
  }
  activeKept->entryFor(object).measured = size;
}

namespace {

// `"key":value` after `separator`, which is a comma from then on.
void hashMember(crypto::Sha256& hasher, char& separator, std::string_view key,
                std::string_view canonicalValue) {
  hasher.update(std::string_view(&separator, 1));
  separator = ',';
  hasher.update("\"");
  hasher.update(key);
  hasher.update("\":");
  hasher.update(canonicalValue);
}

}  // namespace

void CanonicalHasher::member(std::string_view key, std::string_view canonicalValue) {
  hashMember(hasher_, separator_, key, canonicalValue);
}

void CanonicalHasher::member(std::string_view key, const Value& value) {
  member(key, std::string_view());
  Out out(hasher_, activeKept != nullptr);
  writeCanonical(out, value, 0);
  out.flush();
}

void CanonicalHasher::plainStringMember(std::string_view key, std::string_view text) {
  member(key, std::string_view());
  hasher_.update("\"");
  hasher_.update(text);
  hasher_.update("\"");
}

void CanonicalHasher::member(
    std::string_view key, std::span<const std::pair<std::string_view, std::string_view>> members) {
  member(key, std::string_view());
  char separator = '{';
  for (const auto& [name, canonicalValue] : members) {
    hashMember(hasher_, separator, name, canonicalValue);
  }
  hasher_.update(members.empty() ? "{}" : "}");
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
