#include "kiv_escrow_rehearsal/shared_order.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::json {
namespace {

Value parse(std::string_view text) {
  std::optional<Value> value = read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

std::string sha(std::string_view text) {
  return toHex(crypto::sha256(kiv::view(text)));
}

TEST(JsonReader, IsStrict) {
  for (const char* bad :
       {"",      " ",       "{",         "[1,]",      "{\"a\":1,}", "// c\n1",          "/* c */ 1",
        "01",    "1.",      ".5",        "+1",        "NaN",        "Infinity",         "'a'",
        "{a:1}", "[1] [2]", "\"\\x41\"", "\"a\x01\"", "\"\xc3\"",   "\"\xed\xa0\x80\"", "tru",
        "nul",   "[1e400]", "[-1e400]"}) {
    EXPECT_FALSE(read(bad).has_value()) << testing::PrintToString(std::string(bad));
  }
  EXPECT_TRUE(read(" {\"a\" : [1, 2.5, \"x\", true, false, null]} \n").has_value());
}

TEST(JsonReader, KeepsOrderKindsAndCorrectlyRoundedDoubles) {
  const Value value = parse(R"({"b":1,"a":1.0,"c":"1","d":-0,"e":18446744073709551615})");
  const Object& object = value.as_object();
  ASSERT_EQ(object.size(), 5u);
  EXPECT_EQ(object.begin()->key(), "b");
  EXPECT_TRUE(object.at("b").is_int64());
  EXPECT_TRUE(object.at("a").is_double());
  EXPECT_TRUE(object.at("c").is_string());
  EXPECT_TRUE(object.at("d").is_int64());
  EXPECT_TRUE(object.at("e").is_uint64());
  // Texts whose nearest double the library's fast path misses by one unit.
  for (const char* text : {"1.80881013874918140e-140", "9.59980127563644560e-283",
                           "8.08630672361096225e+24", "2.2250738585072011e-308"}) {
    EXPECT_EQ(parse(text).as_double(), std::strtod(text, nullptr)) << text;
  }
  EXPECT_EQ(compact(parse("1e-400")), "0.0");
  EXPECT_EQ(compact(parse("-1e-400")), "-0.0");
}

// Two readers may keep different values of a repeated name, so a text with one is no document.
TEST(JsonReader, RefusesRepeatedMemberNamesAtEveryDepth) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (const std::string& bad :
       {std::string(R"({"a":1,"a":2})"), std::string(R"({"a":1,"a":1})"),
        std::string(R"({"":1,"b":2,"":1})"), std::string(R"({"a":1,"\u0061":2})"),
        std::string(R"({"x":{"b":[],"c":{},"b":[]}})"),
        std::string(R"([1,{"o":{"p":{"q":1,"q":2}}}])"), std::string(R"({"\ud800":1,"\ud800":2})"),
        std::string(R"({"a\nb":1,"a\u000ab":2})"), wide + "\"k17\":0}"}) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
  for (const std::string& good :
       {std::string(R"({"a":{"a":{"a":1}},"b":{"a":1}})"), std::string(R"([{"a":1},{"a":2}])"),
        std::string(R"({"a":1,"A":2,"ab":3,"a\u0000":4})"), wide + "\"k40\":0}"}) {
    EXPECT_TRUE(read(good).has_value()) << good;
  }
}

std::string opensslSha256(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr), 1);
  return toHex(ByteView(out, size));
}

// A website that cuts a text in the middle of a pair leaves a lone surrogate escape; it is held
// as it was and written back as the same escape, so the market's digest is reproduced.
TEST(JsonReader, KeepsLoneSurrogatesAndWritesThemBackEscaped) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("\ud83d")", R"("\ud83d")"},                              // lone high
      {R"("\uDE00 x")", R"("\ude00 x")"},                          // lone low, upper-case hex
      {R"("\ude00\ud83d")", R"("\ude00\ud83d")"},                  // a reversed pair
      {R"("cut \ud83d")", R"("cut \ud83d")"},                      // high at the end
      {R"("\ud83d\u0041\n")", R"("\ud83dA\n")"},                   // then another escape
      {R"("\ud83d\ud83d\ude00")", "\"\\ud83d\xf0\x9f\x98\x80\""},  // then a whole pair
      {R"("\udbff\udfff\udfff")", "\"\xf4\x8f\xbf\xbf\\udfff\""},
      {R"("\\ud83d")", R"("\\ud83d")"},  // an escaped backslash
  };
  for (const auto& [input, written] : cases) {
    const Value value = parse(input);
    EXPECT_EQ(compact(value), written) << input;
    EXPECT_EQ(canonical(value), written) << input;
    EXPECT_EQ(display(value), written) << input;
    EXPECT_EQ(digest(value), opensslSha256(written)) << input;
    EXPECT_EQ(compact(parse(written)), written) << input;
  }
  const Value object = parse(R"({"\udc00":[1],"t":"\ud83d"})");
  EXPECT_EQ(compact(object), R"({"\udc00":[1],"t":"\ud83d"})");
  EXPECT_EQ(canonical(object), R"({"t":"\ud83d","\udc00":[1]})");
  EXPECT_EQ(digest(object), opensslSha256(R"({"t":"\ud83d","\udc00":[1]})"));
  // One code unit each, as a length limit in characters counts it.
  EXPECT_EQ(utf16Length(asText(parse(R"("a\ud83db")"))), 3u);

  // Only escapes: the encoded form of a surrogate is still invalid UTF-8, and a lone escape
  // does not excuse any other defect of the text.
  for (const char* bad : {"\"\xed\xa0\xbd\"", "\"\\ud83d\xc3\"", "[\"\\ud83d\",]", "\"\\ud83d",
                          "\"\\ud83\"", "\\ud83d", "{\"a\":\"\\ud83d\"} x"}) {
    EXPECT_FALSE(read(bad).has_value()) << testing::PrintToString(std::string(bad));
  }
}

// Large documents take the block the previous one gave back: values read from it must stay
// whole while another document is read, and after the one before them went.
TEST(JsonReader, LargeDocumentsReadOneAfterAnother) {
  const auto document = [](char fill) {
    std::string text = "{";
    for (int i = 0; i < 400; ++i) {
      text += "\"k" + std::to_string(i) + "\":[\"" + std::string(80, fill) + "\"," +
              std::to_string(i) + ".5],";
    }
    return text + "\"end\":null}";
  };
  const std::string first = document('a'), second = document('b'), third = document('c');
  std::optional<Value> a = read(first);
  const std::optional<Value> b = read(second);
  a.reset();
  const std::optional<Value> c = read(third);
  const std::optional<Value> d = read(first);
  ASSERT_TRUE(b && c && d);
  EXPECT_EQ(compact(*b), second);
  EXPECT_EQ(compact(*c), third);
  EXPECT_EQ(compact(*d), first);
}

TEST(JsonReader, NestingLimitFailsCleanly) {
  EXPECT_TRUE(read(std::string(64, '[') + std::string(64, ']')).has_value());
  EXPECT_FALSE(read(std::string(65, '[') + std::string(65, ']')).has_value());
  EXPECT_FALSE(read(std::string(100000, '[')).has_value());
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(read(objects).has_value());
}

TEST(CompactWriter, EscapesExactlyTheRequiredCharacters) {
  const Value text = parse(R"("q\" b\\ \b\t\n\f\r \u0000\u001f\u007f / é € 😀")");
  EXPECT_EQ(compact(text), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0000\\u001f\x7f / é € 😀\"");
  // Escapes found wherever they sit in a long text (the writer skips plain runs in words).
  for (const auto& [raw, escaped] :
       {std::pair{"\"", "\\\""}, {"\\", "\\\\"}, {"\x1f", "\\u001f"}, {"\n", "\\n"}}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a'), expected(40, 'a');
      text.replace(at, 1, raw);
      expected.replace(at, 1, escaped);
      EXPECT_EQ(compact(Value(text)), "\"" + expected + "\"") << at;
    }
  }
  // Long texts are written in blocks of 512 bytes: every spelling, a held lone surrogate (three
  // bytes) and U+D7FF (ED, written as itself) around each block's end, and texts dense with
  // escapes.
  const std::pair<std::string_view, std::string_view> spellings[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x01", "\\u0001"},
      {"\r", "\\r"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xed\xa0\xbd", "\\ud83d"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
  for (const auto& [raw, escaped] : spellings) {
    for (const std::size_t at : {0, 503, 507, 509, 510, 511, 512, 513, 1020, 1022, 1023, 1100}) {
      std::string text(1100, 'a'), expected(1100, 'a');
      text.replace(at, 0, raw);
      expected.replace(at, 0, escaped);
      EXPECT_EQ(compact(Value(text)), "\"" + expected + "\"") << at << ' ' << escaped;
    }
    std::string dense, expected;
    for (int i = 0; i < 300; ++i) {
      dense.append(raw).append("\n");
      expected.append(escaped).append("\\n");
    }
    EXPECT_EQ(compact(Value(dense)), "\"" + expected + "\"") << escaped;
    EXPECT_EQ(digest(Value(dense)), opensslSha256("\"" + expected + "\"")) << escaped;
  }
  EXPECT_EQ(compact(parse(R"({ "a" : [ 1 , { } , [ ] ] , "b" : null })")),
            R"({"a":[1,{},[]],"b":null})");
}

TEST(CompactWriter, NumbersReadBackAndFollowTheMarketLayout) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709552000.0"},
      {"1.0", "1.0"},
      {"5e0", "5.0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"123.456", "123.456"},
      {"-1.5", "-1.5"},
      {"1e20", "100000000000000000000.0"},
      {"1e21", "1e+21"},
      {"1.5e21", "1.5e+21"},
      {"1e-6", "0.000001"},
      {"1.25e-6", "0.00000125"},
      {"5e-7", "5e-7"},
      {"-1.5e-10", "-1.5e-10"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"9007199254740993.0", "9007199254740992.0"},
  };
  for (const auto& [input, written] : cases) {
    const Value value = parse(input);
    EXPECT_EQ(compact(value), written) << input;
    EXPECT_EQ(compact(parse(compact(value))), written) << input;
  }
}

TEST(Canonical, SortsByUtf16CodeUnitsAtEveryDepth) {
  EXPECT_EQ(canonical(parse(R"({"a":1,"B":2,"A":3})")), R"({"A":3,"B":2,"a":1})");
  EXPECT_EQ(canonical(parse(R"([{"b":1,"a":[{"d":1,"c":2}]},3,2])")),
            R"([{"a":[{"c":2,"d":1}],"b":1},3,2])");
  EXPECT_EQ(canonical(parse(R"({"ab":1,"a":2,"":3})")), R"({"":3,"a":2,"ab":1})");
  // U+FF01 sorts after the surrogate pair of U+1F600 in UTF-16, before it in UTF-8 bytes.
  EXPECT_EQ(canonical(parse("{\"\xef\xbc\x81\":1,\"\xf0\x9f\x98\x80\":2,\"\xe2\x82\xac\":3}")),
            "{\"\xe2\x82\xac\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xbc\x81\":1}");
  EXPECT_TRUE(lessUtf16("\xf0\x9f\x98\x80", "\xee\x80\x80"));
  EXPECT_FALSE(lessUtf16("\xee\x80\x80", "\xf0\x9f\x98\x80"));
  EXPECT_TRUE(lessUtf16("\xed\x9f\xbf", "\xf0\x9f\x98\x80"));  // U+D7FF before any pair
  // Lone surrogates (held as ED A0..BF xx) against the pair D83D DE00 of U+1F600.
  const auto held = [](const char* text) { return std::string(asText(parse(text))); };
  const std::string pair = "\xf0\x9f\x98\x80", high = held(R"("\ud83d")"),
                    higher = held(R"("\ud83e")"), low = held(R"("\udc00")");
  EXPECT_TRUE(lessUtf16(high, pair));  // a prefix of the pair's units
  EXPECT_TRUE(lessUtf16(pair, higher));
  EXPECT_TRUE(lessUtf16(pair, low));
  EXPECT_FALSE(lessUtf16(low, pair));
  EXPECT_TRUE(lessUtf16(pair, high + "\xee\x80\x80"));  // D83D DE00 before D83D E000
  EXPECT_FALSE(lessUtf16(high + "\xee\x80\x80", pair));
  EXPECT_EQ(canonical(parse(R"({"\udc00":1,"\ud83e":2,"\ud83d\ude00":3,"\ud83d":4})")),
            "{\"\\ud83d\":4,\"\xf0\x9f\x98\x80\":3,\"\\ud83e\":2,\"\\udc00\":1}");

  const Value value = parse(R"({"z":{"y":1,"x":[{"b":0,"a":0}]},"m":"t"})");
  EXPECT_EQ(compact(sortedJson(value)), canonical(value));
  EXPECT_EQ(compact(value), R"({"z":{"y":1,"x":[{"b":0,"a":0}]},"m":"t"})");
}

// Wide objects are sorted on the first eight bytes of each name while those settle the order;
// names that part later, or in a non-ASCII byte, or that hold a NUL, must sort as small ones do.
// Objects of more than sixteen members are sorted on their names' first eight bytes: by
// comparison where a name has a byte above ASCII, by bytes otherwise, already sorted ones not at
// all. Every way must give the order of small objects, also for names that share their first
// eight bytes, end early or hold a zero byte.
TEST(Canonical, WideObjectsSortAsSmallOnes) {
  const std::vector<std::string> ascii = {"a",
                                          std::string("a\0", 2),
                                          std::string("a\0b", 3),
                                          "abcdefgh",
                                          "abcdefghi",
                                          "abcdefgg",
                                          "abcdefgh~",
                                          "abcdefgh!",
                                          "abcdefXh",
                                          "aBcdefgh",
                                          "b",
                                          "",
                                          "Z",
                                          "~"};
  std::vector<std::string> mixed = ascii;
  for (const char* name : {"abcdefgh\xc3\xa9", "\xef\xbc\x81", "\xf0\x9f\x98\x80", "\xe2\x82\xac",
                           "ab\xef\xbc\x81", "ab\xf0\x9f\x98\x80"}) {
    mixed.push_back(name);
  }
  std::vector<std::string> many;
  // Appended, not "k" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal prefix.
  for (int i = 0; i < 3000; ++i) {
    many.push_back(std::string(i % 3 == 0 ? "member__" : "m")
                       .append(std::to_string(1000000 + i * 7919 % 3001)));
  }
  const auto with = [](std::vector<std::string> names, int count) {
    for (int i = 0; i < count; ++i)
      names.push_back(std::string("k").append(std::to_string(i * 7 % 24)));
    return names;
  };
  std::vector<std::string> ascending = with(ascii, 24);
  std::sort(ascending.begin(), ascending.end(), lessUtf16);
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  for (const std::vector<std::string>& names :
       {with(mixed, 24), with(ascii, 24), ascending, descending, many}) {
    Object wide;
    for (std::size_t i = 0; i < names.size(); ++i) wide[names[i]] = std::int64_t(i);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end(), lessUtf16);
    Object expected;
    for (const std::string& name : sorted) expected[name] = wide.at(name);
    EXPECT_EQ(canonical(wide), compact(expected)) << names.size();
    EXPECT_EQ(canonical(Value(wide)), compact(expected));
    EXPECT_EQ(digest(wide), sha(compact(expected)));
  }
}

// Within a CanonicalReuse, an object read once is written from its kept text; an object that
// changed since (a member gone, its members moved away) is written again.
TEST(Canonical, KeptTextsFollowChangedObjects) {
  std::string text = R"({"big":{)";
  for (int i = 0; i < 200; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("z":0},"small":1})";
  Value value = parse(text);
  Object& big = value.get_object()["big"].get_object();
  const std::string whole = canonical(value), bigText = canonical(big);
  {
    // Kept as parts of the text around them, written first, in a digest and in a text.
    for (const bool digestFirst : {true, false}) {
      const CanonicalReuse reuse;
      EXPECT_EQ(digestFirst ? digest(value) : sha(canonical(value)), sha(whole));
      EXPECT_EQ(canonical(big), bigText);
      EXPECT_EQ(digest(big), sha(bigText));
      EXPECT_EQ(canonical(value), whole);
    }
  }
  const CanonicalReuse reuse;
  EXPECT_EQ(canonical(big), bigText);
  EXPECT_EQ(canonical(value), whole);
  EXPECT_EQ(digest(value), sha(whole));
  EXPECT_EQ(digest(big), sha(bigText));
  big.erase("z");
  const std::string without = canonical(big);
  EXPECT_EQ(without, bigText.substr(0, bigText.size() - 7) + "}");
  EXPECT_EQ(digest(big), sha(without));
  const Object moved = std::move(big);
  EXPECT_EQ(canonical(big), "{}");
  EXPECT_EQ(canonical(moved), without);
}

TEST(Digest, KindsAndOrderMatter) {
  EXPECT_EQ(digest(Object{}), sha("{}"));
  EXPECT_EQ(digest(parse(R"({"a":1,"b":[{"d":1,"c":2}]})")),
            digest(parse(R"({"b":[{"c":2,"d":1}],"a":1})")));
  const std::string integer = digest(parse("1")), floating = digest(parse("1.0")),
                    text = digest(parse("\"1\""));
  EXPECT_NE(integer, floating);
  EXPECT_NE(integer, text);
  EXPECT_NE(floating, text);
  EXPECT_NE(digest(parse("[1,2]")), digest(parse("[2,1]")));
  EXPECT_EQ(statementHash("Statement\n", parse(R"({"b":1,"a":2})")),
            sha("Statement\n{\"a\":2,\"b\":1}"));
}

// Digests streamed member by member, from texts, values and objects given as their members,
// are the digests of the whole object.
TEST(Digest, StreamedMemberByMemberIsTheWholeDigest) {
  const Value whole = parse(R"({"a":[1,{"y":2,"x":"\n"}],"b":{},"c":{"p":"q","r":[]},"d":1.5})");
  CanonicalHasher hasher;
  hasher.member("a", whole.at("a"));
  const std::vector<std::pair<std::string_view, std::string_view>> none;
  hasher.member("b", none);
  const std::string p = canonical(whole.at("c").at("p")), r = canonical(whole.at("c").at("r"));
  const std::pair<std::string_view, std::string_view> c[] = {{"p", p}, {"r", r}};
  hasher.member("c", c);
  hasher.member("d", std::string_view("1.5"));
  EXPECT_EQ(hasher.finish(), digest(whole));
  EXPECT_EQ(CanonicalHasher().finish(), digest(Object{}));
}

TEST(DisplayWriter, IndentsTwoSpacesOneMemberPerLine) {
  EXPECT_EQ(display(parse(R"({"a":1,"b":[true,{"c":null}],"d":{},"e":[]})")),
            "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    {\n      \"c\": null\n    }\n  ],\n"
            "  \"d\": {},\n  \"e\": []\n}");
  EXPECT_EQ(display(parse("\"x\\n\"")), "\"x\\n\"");
}

TEST(Writers, RefuseValuesDeeperThanAnyDocument) {
  Value deep = Array{};
  for (int i = 0; i < 1000; ++i) deep = Array{std::move(deep)};
  EXPECT_THROW(compact(deep), StateError);
  EXPECT_THROW(digest(deep), StateError);
  EXPECT_THROW(display(deep), StateError);
  EXPECT_THROW(sortedJson(deep), StateError);
}

TEST(ChainProfile, MembersInDocumentOrder) {
  EXPECT_EQ(
      compact(productionChainProfile()),
      R"({"network":"main","genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f",)"
      R"("checkpointHeight":961640,"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"})");
  EXPECT_EQ(
      productionChainProfileDigest(),
      digest(parse(
          R"({"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb",)"
          R"("checkpointHeight":961640,"genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f","network":"main"})")));
}

TEST(TypedReads, WrongKindsRaiseTypeErrors) {
  const Value value =
      parse(R"({"t":"x","i":1,"f":1.0,"b":true,"o":{},"a":[],"big":18446744073709551615})");
  const Object& object = asObject(value);
  EXPECT_EQ(asText(at(object, "t")), "x");
  EXPECT_EQ(asInteger(at(object, "i")), 1);
  EXPECT_TRUE(asBool(at(object, "b")));
  EXPECT_THROW(asInteger(at(object, "f")), TypeError);
  EXPECT_THROW(asInteger(at(object, "big")), TypeError);
  EXPECT_THROW(asText(at(object, "i")), TypeError);
  EXPECT_THROW(asObject(at(object, "a")), TypeError);
  EXPECT_THROW(asArray(at(object, "o")), TypeError);
  EXPECT_THROW(at(object, "missing"), TypeError);
}

}  // namespace
}  // namespace kiv::json
