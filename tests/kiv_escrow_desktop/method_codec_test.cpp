#include "kiv_escrow_desktop/method_codec.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kiv::channel {
namespace {

Value nested(std::size_t depth) {
  Value value = Value::text("leaf");
  for (std::size_t i = 0; i < depth; ++i) value = Value::list({value});
  return value;
}

TEST(MethodCodec, EveryKindOfValueRoundTrips) {
  const std::vector<Value> values = {
      Value(),
      Value::boolean(true),
      Value::boolean(false),
      Value::integer(INT64_MIN),
      Value::integer(-1),
      Value::integer(INT64_MAX),
      Value::floating(-0.5),
      Value::text(""),
      Value::text("r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x94\x91"),
      Value::text(std::string(300, 'x')),    // 16-bit size
      Value::text(std::string(70000, 'y')),  // 32-bit size
      Value::list({Value(), Value::integer(7), Value::list({})}),
      Value::map({{Value::integer(1), Value::text("number key")},
                  {Value::text("namespace"), Value::text("x")},
                  {Value::text("nested"), Value::textMap({{"a", "b"}})}}),
      nested(kMaxDepth),
  };
  for (const Value& value : values) {
    const std::optional<Value> decoded = decodeValue(encodeValue(value));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == value);
  }
}

TEST(MethodCodec, CallsAndRepliesRoundTrip) {
  const MethodCall call{"write", Value::textMap({{"namespace", "n"}, {"record", "r"}})};
  const std::optional<MethodCall> decodedCall = decodeCall(encodeCall(call));
  ASSERT_TRUE(decodedCall.has_value());
  EXPECT_EQ(decodedCall->method, "write");
  EXPECT_TRUE(decodedCall->argument == call.argument);
  EXPECT_EQ(decodedCall->argument.key(0).asText(), "namespace");  // order kept

  const std::optional<MethodReply> success =
      decodeReply(encodeReply(MethodReply::success(Value::boolean(true))));
  ASSERT_TRUE(success.has_value());
  EXPECT_EQ(success->kind(), MethodReply::Kind::success);
  EXPECT_TRUE(success->value() == Value::boolean(true));

  const std::optional<MethodReply> error =
      decodeReply(encodeReply(MethodReply::error("storage", "Preserved.")));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), MethodReply::Kind::error);
  EXPECT_EQ(error->code(), "storage");
  EXPECT_EQ(error->message(), "Preserved.");
  EXPECT_TRUE(error->value().isNull());

  EXPECT_TRUE(encodeReply(MethodReply::notImplemented()).empty());
  EXPECT_EQ(decodeReply({})->kind(), MethodReply::Kind::notImplemented);
}

TEST(MethodCodec, RefusesEveryMalformedMessage) {
  const Bytes good = encodeCall({"read", Value::textMap({{"namespace", std::string(300, 'n')}})});
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(decodeCall(ByteView(good.data(), cut)).has_value()) << cut;
  }
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(decodeCall(trailing).has_value());

  const std::vector<Bytes> values = {
      {9},                                 // unknown tag
      {5, 0xfe, 3, 0, 'a', 'b', 'c'},      // size not in its shortest form
      {5, 2, 0xc3, 0x28},                  // text that is not UTF-8
      {6, 0xff, 0xff, 0xff, 0xff, 0xff},   // a count far beyond the bytes left
      {7, 0xff, 0xff, 0xff, 0xff, 0x7f},   // the same for a map
      {7, 2, 5, 1, 'k', 0, 5, 1, 'k', 0},  // one text key twice
      {3, 1, 2, 3},                        // integer cut short
  };
  for (const Bytes& bytes : values) EXPECT_FALSE(decodeValue(bytes).has_value());
  // Nesting beyond the limit: the encoder refuses it, and so does the decoder.
  EXPECT_THROW(encodeValue(nested(kMaxDepth + 1)), CodecError);
  Bytes deep;
  for (std::size_t i = 0; i <= kMaxDepth; ++i) {
    deep.push_back(6);
    deep.push_back(1);
  }
  deep.push_back(0);
  EXPECT_FALSE(decodeValue(deep).has_value());

  EXPECT_THROW(encodeValue(Value::text("\xff")), CodecError);
  EXPECT_FALSE(decodeCall(encodeValue(Value::integer(1))).has_value());  // method must be text
  EXPECT_FALSE(decodeReply(Bytes{2}).has_value());
  EXPECT_FALSE(decodeReply(Bytes{1, 5, 1, 'c'}).has_value());  // error without message

  // Random bytes never crash the decoders.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes(random() % 24);
    for (auto& b : bytes) b = std::uint8_t(random() % 9 == 0 ? random() : random() % 8);
    (void)decodeCall(bytes);
    (void)decodeReply(bytes);
  }
}

}  // namespace
}  // namespace kiv::channel
