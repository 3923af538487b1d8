#include "kiv_escrow_rehearsal/compact_length.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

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

// Floating values are measured from their shortest digits, never written: the length must be the
// writer's for every form it uses, at every boundary between the forms and across all doubles.
TEST(CompactMeasure, GivesTheWrittenLengthOfEveryDouble) {
  std::vector<double> values = {1.0,
                                -1.0,
                                0.0,
                                -0.0,
                                0.5,
                                100.0,
                                123456789012345678.0,
                                1e20,
                                1e21,
                                1e22,
                                9.999999999999999e20,
                                1.5e21,
                                1e-5,
                                1e-6,
                                1e-7,
                                1.234e-6,
                                9.99e-7,
                                0.1,
                                0.3,
                                2.0 / 3.0,
                                -1e300,
                                1e308,
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                2.2250738585072009e-308,
                                4.9e-324 * 3,
                                std::numeric_limits<double>::epsilon(),
                                9007199254740992.0,
                                9007199254740993.0,
                                -9223372036854775808.0,
                                18446744073709551616.0};
  for (int exponent = -330; exponent <= 310; ++exponent) {
    for (double mantissa : {1.0, 1.25, 9.875, 3.0000000000000004}) {
      values.push_back(mantissa * std::pow(10.0, exponent));
      values.push_back(-mantissa * std::pow(10.0, exponent));
    }
  }
  // Integers of every length, and plain random bit patterns (all kinds of digits and exponents).
  for (double integer = 1; integer < 1e25; integer = integer * 10 + 7) values.push_back(integer);
  std::mt19937_64 random(20261219);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
  }
  for (double value : values) {
    if (!std::isfinite(value)) continue;
    const Value v(value);
    ASSERT_EQ(measureCompact(v).units, compact(v).size()) << compact(v);
  }
  // Not finite has no text: the measure refuses it as the writer does.
  EXPECT_THROW(measureCompact(Value(std::numeric_limits<double>::infinity())), StateError);
}

// Within a CanonicalReuse a large object's size is measured, or counted while it is written,
// once and stands for its walk: every measure, at every depth limit, must equal the one taken
// outside, also where the limit cuts the walk inside a kept object, and after the object
// changed.
TEST(CompactMeasure, KeptSizesGiveTheSameMeasures) {
  // {"a":{"m0":"x..",...,"deep":{"n":[[[[{"o":[1.5e-7]}]]]],"pad":"..."}},"b":[1]}, the inner
  // objects large, with characters of one to four bytes, escapes and a lone surrogate.
  std::string text = R"({"a":{)";
  for (int i = 0; i < 60; ++i) {
    text += "\"m" + std::to_string(i) + "\":\"x\\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 " +
            std::string(std::size_t(i % 9), 'x') + "\",";
  }
  text += R"("deep":{"n":[[[[{"o":[1.5e-7]}]]]],"pad":"\ud83d)" + std::string(1200, 'y') +
          R"("}},"b":[1]})";
  Value value = read(text).value();
  const Object& a = value.get_object().at("a").get_object();
  const Object& deep = a.at("deep").get_object();
  const auto all = [&] {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const std::size_t limit : {64, 8, 7, 6, 3, 1, 0}) {
      for (const CompactMeasure m :
           {measureCompact(value, limit), measureCompact(a, limit), measureCompact(deep, limit)}) {
        out.emplace_back(m.units, m.depth);
      }
    }
    return out;
  };
  const auto outside = all();
  ASSERT_EQ(outside[0].first, utf16Length(compact(value)));
  {
    const CanonicalReuse reuse;
    EXPECT_EQ(all(), outside);  // measured first from the whole, then from the kept sizes
    EXPECT_EQ(all(), outside);
  }
  {
    // Kept while measuring the inner object first, then used within the outer walks.
    const CanonicalReuse reuse;
    measureCompact(deep);
    EXPECT_EQ(all(), outside);
    EXPECT_EQ(all(), outside);
  }
  for (const bool whole : {true, false}) {
    // Counted while written, the whole document or its inner objects alone.
    const CanonicalReuse reuse;
    if (whole) {
      digest(value);
    } else {
      canonical(deep);
      canonical(a);
    }
    EXPECT_EQ(all(), outside) << whole;
  }
  {
    const CanonicalReuse reuse;
    canonical(value);
    value.get_object()["a"].get_object().erase("m0");
    const Object& changed = value.get_object().at("a").get_object();
    EXPECT_EQ(measureCompact(changed).units, utf16Length(compact(changed)));
    EXPECT_EQ(measureCompact(value).units, utf16Length(compact(value)));
  }
}

}  // namespace
}  // namespace kiv::json
