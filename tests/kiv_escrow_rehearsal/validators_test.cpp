#include <gtest/gtest.h>

#include <algorithm>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

using json::Value;

void expectMessage(const std::function<void()>& action, const char* message) {
  try {
    action();
    ADD_FAILURE() << "no failure, expected " << message;
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(Sats, AcceptsOnlyCanonicalAmountTexts) {
  EXPECT_EQ(ProductionContractReview::sats("0"), 0);
  EXPECT_EQ(ProductionContractReview::sats("546"), 546);
  EXPECT_EQ(ProductionContractReview::sats("2100000000000000"), 2100000000000000);
  for (const Value& bad :
       {Value("00"), Value("01"), Value("-1"), Value("+1"), Value(" 1"), Value("1 "), Value("1.0"),
        Value("2100000000000001"), Value("99999999999999999"), Value(""), Value("1e3"), Value(1),
        Value(nullptr), Value("\xd9\xa1")}) {
    expectMessage([&] { static_cast<void>(ProductionContractReview::sats(bad)); },
                  "Production contract review mismatch.");
  }
}

TEST(Hex64, OnlySixtyFourLowercaseHexCharacters) {
  const std::string good(64, 'a');
  EXPECT_TRUE(ProductionContractReview::hex(Value(good)));
  EXPECT_TRUE(ProductionContractReview::hex(
      Value("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")));
  for (const Value& bad : {Value(std::string(64, 'A')), Value(std::string(63, 'a')),
                           Value(std::string(65, 'a')), Value(good + "\n"), Value(" " + good),
                           Value(std::string(64, 'g')), Value(1), Value(nullptr)}) {
    EXPECT_FALSE(ProductionContractReview::hex(bad)) << json::compact(bad);
  }
}

TEST(Exact, KeySetMustMatchInAnyOrder) {
  const json::Object object{{"b", 1}, {"a", 2}};
  EXPECT_NO_THROW(ProductionContractReview::exact(object, {"a", "b"}));
  expectMessage([&] { ProductionContractReview::exact(object, {"a"}); },
                "Production contract review mismatch.");
  expectMessage(
      [&] {
        ProductionContractReview::exact(object, {"a", "b", "c"});
      },
      "Production contract review mismatch.");
  expectMessage(
      [&] {
        ProductionContractReview::exact(object, {"a", "c"});
      },
      "Production contract review mismatch.");
}

TEST(Origin, OnlyABareHttpsOrigin) {
  for (const char* good : {"https://market.kiv.example", "https://localhost:8443",
                           "https://127.0.0.1", "https://[::1]:8443", "https://a-b.example:1"}) {
    EXPECT_NO_THROW(ProductionContractReview::origin(good)) << good;
  }
  for (const char* bad : {"https://market.kiv.example/",
                          "https://market.kiv.example/path",
                          "https://m.example?q",
                          "https://m.example?",
                          "https://m.example#f",
                          "https://user@m.example",
                          "https://user:pw@m.example",
                          "http://m.example",
                          "HTTPS://m.example",
                          "https://M.example",
                          "https://m.example:443",
                          "https://m.example:",
                          "https://m.example:0",
                          "https://m.example:08443",
                          "https://m.example:65536",
                          "https://",
                          "https://:8443",
                          "https://m%2eexample",
                          "https://m.example ",
                          " https://m.example",
                          "https://[::1",
                          "https://m.example\n",
                          ""}) {
    expectMessage([&] { ProductionContractReview::origin(bad); },
                  "Production contract review mismatch.");
  }
}

class Verify : public testing::Test {
 protected:
  crypto::PrivateKey key = crypto::PrivateKey::fromBytes(Bytes(32, 0x11));
  crypto::Hash256 digest = crypto::sha256(view("consent"));
  std::string hash = toHex(digest);
  Bytes der = crypto::sign(key, digest);

  void expectMismatch(const Value& signature) {
    expectMessage([&] { ProductionFundingReview::verify(key.publicKey().hex(), hash, signature); },
                  "Production funding consent mismatch.");
  }
  // Sized once: growing a short vector trips false bounds warnings in GCC 12 at -O3.
  static Bytes withLengths(Bytes r, Bytes s) {
    Bytes out(6 + r.size() + s.size());
    out[0] = 0x30;
    out[1] = std::uint8_t(4 + r.size() + s.size());
    out[2] = 0x02;
    out[3] = std::uint8_t(r.size());
    const auto sPart = std::copy(r.begin(), r.end(), out.begin() + 4);
    sPart[0] = 0x02;
    sPart[1] = std::uint8_t(s.size());
    std::copy(s.begin(), s.end(), sPart + 2);
    return out;
  }
  Bytes part(int which) const {
    const std::size_t rLength = der[3];
    if (which == 0) return Bytes(der.begin() + 4, der.begin() + 4 + std::ptrdiff_t(rLength));
    return Bytes(der.begin() + 6 + std::ptrdiff_t(rLength), der.end());
  }
};

TEST_F(Verify, AcceptsTheSignersOwnSignature) {
  EXPECT_NO_THROW(
      ProductionFundingReview::verify(key.publicKey().hex(), hash, Value(base64Encode(der))));
}

TEST_F(Verify, RefusesEveryNonCanonicalForm) {
  // n - s: the same signature with high S.
  const Bytes order = fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  Bytes s = part(1);
  Bytes paddedS(32 - s.size(), 0);
  paddedS.insert(paddedS.end(), s.begin(), s.end());
  Bytes highS(32);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int d = order[i] - paddedS[i] - borrow;
    borrow = d < 0;
    highS[i] = std::uint8_t(d & 0xff);
  }
  highS.insert(highS.begin(), 0x00);  // its top bit is set
  expectMismatch(Value(base64Encode(withLengths(part(0), highS))));

  Bytes zeroR = part(0);
  zeroR.insert(zeroR.begin(), 0x00);  // superfluous leading zero
  expectMismatch(Value(base64Encode(withLengths(zeroR, part(1)))));

  std::string unpadded = base64Encode(der);
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();
  expectMismatch(Value(unpadded));

  std::string urlSafe = base64Encode(der);
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (urlSafe != base64Encode(der)) expectMismatch(Value(urlSafe));

  Bytes trailing = der;
  trailing.push_back(0);
  trailing[1] += 1;
  expectMismatch(Value(base64Encode(trailing)));
  Bytes badLength = der;
  badLength[1] -= 1;
  expectMismatch(Value(base64Encode(badLength)));
  Bytes negativeR = withLengths(Bytes{0x80, 1, 2, 3}, part(1));
  expectMismatch(Value(base64Encode(negativeR)));
  expectMismatch(Value(base64Encode(withLengths(Bytes{0}, part(1)))));  // r = 0

  expectMismatch(Value(std::string(101, 'A')));
  expectMismatch(Value(base64Encode(der) + "\n"));
  expectMismatch(Value(42));
  expectMismatch(Value(nullptr));
  expectMismatch(Value("!!!!"));
  expectMismatch(Value(base64Encode(crypto::sign(key, crypto::sha256(view("other"))))));
}

TEST_F(Verify, AnOffCurveKeyFailsInTheCryptographicFacility) {
  EXPECT_THROW(ProductionFundingReview::verify(
                   "020000000000000000000000000000000000000000000000000000000000000005", hash,
                   Value(base64Encode(der))),
               CryptoError);
}

}  // namespace
}  // namespace kiv
