#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_market_escrow_lab/encoding.hpp"

// The method codec of the channels between the application and the host: a method call is a
// name and one argument value, a reply is a success value, an error (code, message, details) or
// "not implemented". Both ends encode to bytes and decode what they receive; nothing else
// crosses. Decoding is strict: one encoding per value, bounded nesting, valid UTF-8 text, no
// trailing bytes.
namespace kiv::channel {

// A value that can travel: null, boolean, 64-bit integer, double, UTF-8 text, list, and map
// (entries in order; keys of any kind).
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, floating, text, list, map };

  Value() = default;  // null
  static Value boolean(bool value);
  static Value integer(std::int64_t value);
  static Value floating(double value);
  static Value text(std::string value);
  static Value list(std::vector<Value> items);
  static Value map(std::vector<std::pair<Value, Value>> entries);
  // A map of text keys to text values, entries in the given order.
  static Value textMap(std::initializer_list<std::pair<std::string, std::string>> entries);

  Kind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == Kind::null; }
  bool isText() const noexcept { return kind_ == Kind::text; }
  bool asBool() const noexcept { return boolean_; }
  std::int64_t asInteger() const noexcept { return integer_; }
  double asFloating() const noexcept { return floating_; }
  // The text of a text value; empty for other kinds.
  const std::string& asText() const noexcept { return text_; }
  // Elements of a list, or the number of entries of a map.
  std::size_t size() const noexcept;
  const Value& item(std::size_t index) const { return items_.at(index); }
  const Value& key(std::size_t index) const { return items_.at(2 * index); }
  const Value& value(std::size_t index) const { return items_.at(2 * index + 1); }
  // The value of the map entry whose key is this text, if any.
  const Value* find(std::string_view textKey) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  double floating_ = 0;
  std::string text_;
  std::vector<Value> items_;  // list elements, or map keys and values alternating
};

struct MethodCall {
  std::string method;
  Value argument;  // null when the call carries none
};

class MethodReply {
 public:
  enum class Kind : std::uint8_t { success, error, notImplemented };

  static MethodReply success(Value value);
  static MethodReply error(std::string code, std::string message, Value details = {});
  static MethodReply notImplemented();

  Kind kind() const noexcept { return kind_; }
  const Value& value() const noexcept { return value_; }  // success value, or error details
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Kind kind_ = Kind::notImplemented;
  Value value_;
  std::string code_;
  std::string message_;
};

// A value that cannot be encoded (text that is not UTF-8, a size beyond 32 bits), or a message
// that does not decode.
class CodecError : public std::runtime_error {
 public:
  explicit CodecError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr std::size_t kMaxDepth = 64;

Bytes encodeValue(const Value& value);
std::optional<Value> decodeValue(ByteView bytes);

Bytes encodeCall(const MethodCall& call);
std::optional<MethodCall> decodeCall(ByteView bytes);

// Not implemented is the empty message.
Bytes encodeReply(const MethodReply& reply);
std::optional<MethodReply> decodeReply(ByteView bytes);

}  // namespace kiv::channel
