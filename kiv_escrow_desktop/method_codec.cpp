#include "kiv_escrow_desktop/method_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kiv::channel {
namespace {

// Wire tags. A size is one byte below 0xfe, else 0xfe and 16 bits, or 0xff and 32 bits, little
// endian, always in the shortest form.
enum Tag : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInteger = 3,
  kFloating = 4,
  kText = 5,
  kList = 6,
  kMap = 7,
};
constexpr std::uint8_t kSuccessReply = 0;
constexpr std::uint8_t kErrorReply = 1;

void putFixed(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void putSize(Bytes& out, std::size_t size) {
  if (size < 0xfe) {
    out.push_back(std::uint8_t(size));
  } else if (size <= 0xffff) {
    out.push_back(0xfe);
    putFixed(out, size, 2);
  } else if (size <= 0xffffffffu) {
    out.push_back(0xff);
    putFixed(out, size, 4);
  } else {
    throw CodecError("Channel value too large");
  }
}

void putText(Bytes& out, std::string_view text) {
  if (!isUtf8(text)) throw CodecError("Channel text must be UTF-8");
  putSize(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

void put(Bytes& out, const Value& value, std::size_t depth) {
  if (depth > kMaxDepth) throw CodecError("Channel value nested too deeply");
  switch (value.kind()) {
    case Value::Kind::null:
      out.push_back(kNull);
      return;
    case Value::Kind::boolean:
      out.push_back(value.asBool() ? kTrue : kFalse);
      return;
    case Value::Kind::integer:
      out.push_back(kInteger);
      putFixed(out, std::uint64_t(value.asInteger()), 8);
      return;
    case Value::Kind::floating:
      out.push_back(kFloating);
      putFixed(out, std::bit_cast<std::uint64_t>(value.asFloating()), 8);
      return;
    case Value::Kind::text:
      out.push_back(kText);
      putText(out, value.asText());
      return;
    case Value::Kind::list:
      out.push_back(kList);
      putSize(out, value.size());
      for (std::size_t i = 0; i < value.size(); ++i) put(out, value.item(i), depth + 1);
      return;
    case Value::Kind::map:
      out.push_back(kMap);
      putSize(out, value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        put(out, value.key(i), depth + 1);
        put(out, value.value(i), depth + 1);
      }
      return;
  }
}

class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  bool atEnd() const { return position_ == bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - position_; }

  std::optional<std::uint8_t> byte() {
    if (atEnd()) return std::nullopt;
    return bytes_[position_++];
  }

  std::optional<std::uint64_t> fixed(int width) {
    if (remaining() < std::size_t(width)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t(bytes_[position_ + i]) << (8 * i);
    position_ += width;
    return value;
  }

  std::optional<std::size_t> size() {
    const std::optional<std::uint8_t> first = byte();
    if (!first) return std::nullopt;
    if (*first < 0xfe) return *first;
    const std::optional<std::uint64_t> wide = fixed(*first == 0xfe ? 2 : 4);
    if (!wide) return std::nullopt;
    const std::uint64_t floor = *first == 0xfe ? 0xfe : 0x10000;
    if (*wide < floor) return std::nullopt;  // not the shortest form
    return std::size_t(*wide);
  }

  std::optional<std::string> text() {
    const std::optional<std::size_t> length = size();
    if (!length || *length > remaining()) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(bytes_.data() + position_), *length);
    position_ += *length;
    if (!isUtf8(out)) return std::nullopt;
    return out;
  }

  std::optional<Value> value(std::size_t depth) {
    if (depth > kMaxDepth) return std::nullopt;
    const std::optional<std::uint8_t> tag = byte();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case kNull:
        return Value();
      case kTrue:
        return Value::boolean(true);
      case kFalse:
        return Value::boolean(false);
      case kInteger: {
        const auto bits = fixed(8);
        if (!bits) return std::nullopt;
        return Value::integer(std::int64_t(*bits));
      }
      case kFloating: {
        const auto bits = fixed(8);
        if (!bits) return std::nullopt;
        return Value::floating(std::bit_cast<double>(*bits));
      }
      case kText: {
        std::optional<std::string> content = text();
        if (!content) return std::nullopt;
        return Value::text(std::move(*content));
      }
      case kList: {
        const std::optional<std::size_t> count = size();
        // Every element takes at least one byte, so a count beyond what is left is a lie.
        if (!count || *count > remaining()) return std::nullopt;
        std::vector<Value> items;
        items.reserve(*count);
        for (std::size_t i = 0; i < *count; ++i) {
          std::optional<Value> item = value(depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return Value::list(std::move(items));
      }
      case kMap: {
        const std::optional<std::size_t> count = size();
        if (!count || *count > remaining() / 2) return std::nullopt;
        std::vector<std::pair<Value, Value>> entries;
        entries.reserve(*count);
        for (std::size_t i = 0; i < *count; ++i) {
          std::optional<Value> key = value(depth + 1);
          if (!key) return std::nullopt;
          std::optional<Value> item = value(depth + 1);
          if (!item) return std::nullopt;
          entries.emplace_back(std::move(*key), std::move(*item));
        }
        if (repeatsTextKey(entries)) return std::nullopt;
        return Value::map(std::move(entries));
      }
      default:
        return std::nullopt;
    }
  }

 private:
  // A map that names one text key twice has no single meaning.
  static bool repeatsTextKey(const std::vector<std::pair<Value, Value>>& entries) {
    std::vector<std::string_view> keys;
    for (const auto& [key, item] : entries) {
      if (key.isText()) keys.push_back(key.asText());
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace

Value Value::boolean(bool value) {
  Value out;
  out.kind_ = Kind::boolean;
  out.boolean_ = value;
  return out;
}

Value Value::integer(std::int64_t value) {
  Value out;
  out.kind_ = Kind::integer;
  out.integer_ = value;
  return out;
}

Value Value::floating(double value) {
  Value out;
  out.kind_ = Kind::floating;
  out.floating_ = value;
  return out;
}

Value Value::text(std::string value) {
  Value out;
  out.kind_ = Kind::text;
  out.text_ = std::move(value);
  return out;
}

Value Value::list(std::vector<Value> items) {
  Value out;
  out.kind_ = Kind::list;
  out.items_ = std::move(items);
  return out;
}

Value Value::map(std::vector<std::pair<Value, Value>> entries) {
  Value out;
  out.kind_ = Kind::map;
  out.items_.reserve(2 * entries.size());
  for (auto& [key, item] : entries) {
    out.items_.push_back(std::move(key));
    out.items_.push_back(std::move(item));
  }
  return out;
}

Value Value::textMap(std::initializer_list<std::pair<std::string, std::string>> entries) {
  std::vector<std::pair<Value, Value>> out;
  for (const auto& [key, item] : entries) out.emplace_back(text(key), text(item));
  return map(std::move(out));
}

std::size_t Value::size() const noexcept {
  if (kind_ == Kind::list) return items_.size();
  if (kind_ == Kind::map) return items_.size() / 2;
  return 0;
}

const Value* Value::find(std::string_view textKey) const {
  if (kind_ != Kind::map) return nullptr;
  for (std::size_t i = 0; i < size(); ++i) {
    if (key(i).isText() && key(i).asText() == textKey) return &value(i);
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return a.boolean_ == b.boolean_;
    case Value::Kind::integer:
      return a.integer_ == b.integer_;
    case Value::Kind::floating:
      return std::bit_cast<std::uint64_t>(a.floating_) == std::bit_cast<std::uint64_t>(b.floating_);
    case Value::Kind::text:
      return a.text_ == b.text_;
    case Value::Kind::list:
    case Value::Kind::map:
      return a.items_ == b.items_;
  }
  return false;
}

MethodReply MethodReply::success(Value value) {
  MethodReply out;
  out.kind_ = Kind::success;
  out.value_ = std::move(value);
  return out;
}

MethodReply MethodReply::error(std::string code, std::string message, Value details) {
  MethodReply out;
  out.kind_ = Kind::error;
  out.code_ = std::move(code);
  out.message_ = std::move(message);
  out.value_ = std::move(details);
  return out;
}

MethodReply MethodReply::notImplemented() {
  return MethodReply();
}

Bytes encodeValue(const Value& value) {
  Bytes out;
  put(out, value, 0);
  return out;
}

std::optional<Value> decodeValue(ByteView bytes) {
  Reader reader(bytes);
  std::optional<Value> value = reader.value(0);
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

Bytes encodeCall(const MethodCall& call) {
  Bytes out;
  put(out, Value::text(call.method), 0);
  put(out, call.argument, 0);
  return out;
}

std::optional<MethodCall> decodeCall(ByteView bytes) {
  Reader reader(bytes);
  std::optional<Value> method = reader.value(0);
  if (!method || !method->isText()) return std::nullopt;
  std::optional<Value> argument = reader.value(0);
  if (!argument || !reader.atEnd()) return std::nullopt;
  return MethodCall{method->asText(), std::move(*argument)};
}

Bytes encodeReply(const MethodReply& reply) {
  Bytes out;
  switch (reply.kind()) {
    case MethodReply::Kind::notImplemented:
      return out;
    case MethodReply::Kind::success:
      out.push_back(kSuccessReply);
      put(out, reply.value(), 0);
      return out;
    case MethodReply::Kind::error:
      out.push_back(kErrorReply);
      putText(out, reply.code());
      putText(out, reply.message());
      put(out, reply.value(), 0);
      return out;
  }
  return out;
}

std::optional<MethodReply> decodeReply(ByteView bytes) {
  if (bytes.empty()) return MethodReply::notImplemented();
  Reader reader(bytes);
  const std::uint8_t kind = *reader.byte();
  if (kind == kSuccessReply) {
    std::optional<Value> value = reader.value(0);
    if (!value || !reader.atEnd()) return std::nullopt;
    return MethodReply::success(std::move(*value));
  }
  if (kind == kErrorReply) {
    std::optional<std::string> code = reader.text();
    if (!code) return std::nullopt;
    std::optional<std::string> message = reader.text();
    if (!message) return std::nullopt;
    std::optional<Value> details = reader.value(0);
    if (!details || !reader.atEnd()) return std::nullopt;
    return MethodReply::error(std::move(*code), std::move(*message), std::move(*details));
  }
  return std::nullopt;
}

}  // namespace kiv::channel
