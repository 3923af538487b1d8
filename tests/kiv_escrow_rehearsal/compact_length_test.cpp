#include "kiv_escrow_rehearsal/compact_length.hpp"

#include <gtest/gtest.h>

#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::json {
namespace {

TEST(CompactMeasure, IsTheLengthAndDepthOfTheCompactText) {
  const Value values[] = {
      nullptr,
      true,
      false,
      0,
      -9223372036854775807 - 1,
      18446744073709551615u,
      1.0,
      -0.0,
      1e21,
      5e-7,
      0.1,
      "",
      "quote \" backslash \\ slash / tab \t line \n return \r feed \f back \b",
      Value(std::string_view("\x01\x1f\x7f", 3)),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6",
      Object{},
      Array{},
      Object{{"k\xc3\xa9y\n", Array{Object{}, Array{}, 1, "x"}}, {"b", Object{{"c", nullptr}}}},
      // Lone surrogates as the reader holds them, written as six-unit escapes, beside U+D7FF.
      read(R"({"\ud83d":"\udc00\ud7ff x\ud83d"})").value(),
  };
  for (const Value& value : values) {
    const CompactMeasure m = measureCompact(value);
    EXPECT_EQ(m.units, utf16Length(compact(value))) << compact(value);
  }
  EXPECT_EQ(measureCompact(Value(1)).depth, 0u);
  EXPECT_EQ(measureCompact(Value(Array{})).depth, 1u);
  EXPECT_EQ(measureCompact(values[17]).depth, 3u);

  // Past the limit the depth says so without descending further.
  Value deep = 1;
  for (int i = 0; i < 1000; ++i) deep = Array{deep};
  EXPECT_EQ(measureCompact(deep, 64).depth, 65u);
}

}  // namespace
}  // namespace kiv::json
