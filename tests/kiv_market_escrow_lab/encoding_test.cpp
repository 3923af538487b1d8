#include "kiv_market_escrow_lab/encoding.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

TEST(Hex, RoundTripsAndRefusesMalformedText) {
  const Bytes bytes = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(toHex(bytes), "007f80ff");
  EXPECT_EQ(fromHex("007F80ff"), bytes);
  for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) {
    EXPECT_THROW(fromHex(bad), FormatError) << bad;
  }
  EXPECT_TRUE(isLowerHex("00ff", 4));
  EXPECT_FALSE(isLowerHex("00FF", 4));
  EXPECT_FALSE(isLowerHex("00ff", 3));
}

// Long texts are decoded 64 characters at a time: every byte value, and a stray character at
// every place of a block and of the tail, in both decoders.
TEST(Hex, LongTextsDecodeBlockByBlock) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
  const std::string lower = toHex(all);
  std::string upper = lower;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(fromHex(lower), all);
  EXPECT_EQ(fromHex(upper), all);
  EXPECT_EQ(fromLowerHex(lower), all);
  EXPECT_EQ(fromLowerHex(upper), std::nullopt);
  EXPECT_EQ(fromLowerHex(lower.substr(0, 21)), std::nullopt);  // odd
  EXPECT_EQ(fromLowerHex(""), Bytes());
  const std::string text = lower.substr(0, 64 + 22);  // a block and a tail of 22
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char stray : {'g', 'G', '/', ':', '@', '`', '\0', '\x80', '\xb0'}) {
      std::string bad = text;
      bad[at] = stray;
      EXPECT_EQ(fromLowerHex(bad), std::nullopt) << at << ' ' << int(stray);
      EXPECT_THROW(fromHex(bad), FormatError) << at << ' ' << int(stray);
    }
  }
}

TEST(Base64, StandardVectors) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(view(plain)), encoded);
    const Bytes decoded = base64Decode(encoded);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain);
  }
  EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64, DecodingIsStrict) {
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Zg===", "====", "Z===", "Zm=v", "-_8=", "Zm9v\n",
                          " Zm9v", "Zm9v Zm9v", "Zg==Zg=="}) {
    EXPECT_THROW(base64Decode(bad), FormatError) << bad;
  }
  // Leftover bits are the caller's business: they compare the re-encoding.
  EXPECT_EQ(base64Encode(base64Decode("Zh==")), "Zg==");
}

TEST(Base64, CanonicalDecodingRefusesStrayBits) {
  for (const char* good : {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "+/8="}) {
    EXPECT_EQ(base64Encode(base64DecodeCanonical(good)), good);
  }
  // The same bytes with stray bits in the last character, and text that is no base64 at all.
  for (const char* bad : {"Zh==", "Zm9=", "Zm9vYh==", "+/9=", "Zg", "Zm=v", "Zg==Zg=="}) {
    try {
      base64DecodeCanonical(bad);
      ADD_FAILURE() << bad;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid base64 text.") << bad;
    }
  }
}

TEST(Utf8, CountsUtf16UnitsAndValidates) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xc3\xa9"), 1u);          // é
  EXPECT_EQ(utf16Length("\xe2\x82\xac"), 1u);      // €
  EXPECT_EQ(utf16Length("\xf0\x9f\x98\x80"), 2u);  // 😀, a surrogate pair
  EXPECT_TRUE(isUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  for (const char* bad : {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xff"}) {
    EXPECT_FALSE(isUtf8(bad)) << testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace kiv
