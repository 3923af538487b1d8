/*
 * Checks hashing, scrypt, AES-GCM, key arithmetic and ECDSA against published vectors and against
 * results computed a second way with OpenSSL, libsecp256k1 or by hand. For signatures,
 * rfc6979Nonce and expectedR predict the r value that the signer should reach, and der writes
 * signatures byte by byte for the strict parser. Failures come in different forms that callers
 * must keep apart: CryptoError for unusable input, an empty optional for a failed decryption or a
 * secret tweak without a key, false for a well-formed signature that does not match, and a
 * DerFault from the parser.
 */
#include "kiv_market_escrow_lab/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/ripemd160.hpp"

namespace kiv::crypto {
namespace {

// Adds no checks of its own: a wrong length or a value out of range reaches PrivateKey::fromBytes,
// whose CryptoError the range tests rely on.
PrivateKey keyFromHex(std::string_view hex) {
  return PrivateKey::fromBytes(fromHex(hex));
}

TEST(Hashes, HashTextIsExactlySixtyFourLowercaseHexCharacters) {
  const std::string good = "00" + std::string(60, 'a') + "ff";
  EXPECT_EQ(toHex(hashFromHex(good)), good);
  // Upper-case digits would decode to the same bytes, but they are refused, so a hash has a single
  // spelling and its text can be compared directly.
  const std::string bad[] = {
      good.substr(1),  // 63 characters
      good + "0",      // 65
      good.substr(2),  // 62, an even count that would decode to 31 bytes
      "00" + std::string(60, 'A') + "ff",
      good.substr(0, 63) + "g",
      good.substr(0, 63) + "\n",
      "",
  };
  for (const std::string& text : bad) EXPECT_THROW(hashFromHex(text), CryptoError) << text;
}

TEST(Hashes, Sha256StandardVectors) {
  EXPECT_EQ(toHex(sha256(view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256(view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256(view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Feeding "ab" and then "c" must equal hashing "abc" at once: where the input is split has no
  // influence on the digest.
  Sha256 streamed;
  streamed.update(std::string_view("ab"));
  streamed.update(std::string_view("c"));
  EXPECT_EQ(toHex(streamed.finish()), toHex(sha256(view("abc"))));
}

// Runs the same vectors through ripemd160 and ripemd160Portable, so either one can stand in for
// the other.
TEST(Hashes, Ripemd160StandardVectorsOnBothPaths) {
  const std::string million(1000000, 'a');
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  const std::pair<std::string, const char*> vectors[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {digits, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {million, "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  // On failure the input's size is printed and not its text, as one input is a million characters
  // long.
  for (const auto& [input, expected] : vectors) {
    EXPECT_EQ(toHex(ripemd160(view(input))), expected) << input.size();
    EXPECT_EQ(toHex(ripemd160Portable(view(input))), expected) << input.size();
  }
  // Every padding boundary agrees with the library.
  for (std::size_t length = 0; length < 200; ++length) {
    const std::string input(length, 'x');
    ASSERT_EQ(ripemd160Portable(view(input)), ripemd160(view(input))) << length;
  }
}

TEST(Hashes, RipemdIsAvailableFromTheLibraryAtRunTime) {
  // The fetch gives null when no loaded provider offers the algorithm. EVP_MD_free accepts null,
  // so the clean-up needs no condition after a failed check.
  EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  EXPECT_NE(md, nullptr) << "the portable implementation is in use";
  EVP_MD_free(md);
}

// RIPEMD-160 of the SHA-256 of the compressed key. The key is the curve's generator, which is the
// public key of private key 1.
TEST(Hashes, Hash160OfTheGeneratorKey) {
  EXPECT_EQ(
      toHex(hash160(fromHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"))),
      "751e76e8199196d454941c45d1b3a323f1433bd6");
}

TEST(Scrypt, PublishedVectors) {
  // The numbers are N, r, p and the output length in bytes, in that order.
  EXPECT_EQ(toHex(scrypt(view("password"), view("NaCl"), 1024, 8, 16, 64).bytes()),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a388"
            "6ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
  EXPECT_EQ(toHex(scrypt(view("pleaseletmein"), view("SodiumChloride"), 16384, 8, 1, 64).bytes()),
            "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf"
            "62d49705242a9af9e61e85dc0d651e40dfcf017b45575887");
}

TEST(Scrypt, FixedParametersMatchAnIndependentImplementation) {
  const std::string passphrase = "correct horse battery staple!";
  const Bytes salt = fromHex("000102030405060708090a0b0c0d0e0f");
  unsigned char expected[32];
  // The short form of scrypt must equal N = 32768, r = 8, p = 1 with 32 bytes of output. Its main
  // table takes 128 * 32768 * 8 bytes, or 32 MiB, before smaller buffers, so the memory limit is
  // set to 64 MiB. Changing these parameters would derive different keys from the same passphrase.
  ASSERT_EQ(EVP_PBE_scrypt(passphrase.data(), passphrase.size(), salt.data(), salt.size(), 32768, 8,
                           1, 64 * 1024 * 1024, expected, sizeof expected),
            1);
  EXPECT_EQ(toHex(scrypt(view(passphrase), salt).bytes()), toHex(expected));
}

// All fields are hex text. The last one holds the ciphertext with the 16-byte tag directly after
// it, the layout that aesGcmSeal returns and aesGcmOpen takes.
struct GcmVector {
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plain;
  const char* cipherAndTag;
};

TEST(AesGcm, PublishedVectorsAndTagMismatch) {
  // Test cases 13, 14 and 16 of the GCM submission (256-bit key).
  const std::string zeroKey(64, '0');
  // The first two entries keep pointers into zeroKey, so that string has to outlive the table.
  const GcmVector vectors[] = {
      {zeroKey.c_str(), "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zeroKey.c_str(), "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const GcmVector& v : vectors) {
    const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce), aad = fromHex(v.aad);
    EXPECT_EQ(toHex(aesGcmSeal(key, nonce, aad, fromHex(v.plain))), v.cipherAndTag);
    const auto opened = aesGcmOpen(key, nonce, aad, fromHex(v.cipherAndTag));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(toHex(opened->bytes()), v.plain);

    Bytes tampered = fromHex(v.cipherAndTag);
    // Flips one bit in the last byte, which belongs to the tag; the ciphertext itself is intact
    // and still nothing may be returned.
    tampered.back() ^= 1;
    EXPECT_FALSE(aesGcmOpen(key, nonce, aad, tampered).has_value());
    Bytes otherAad = aad;
    // The additional data is covered by the tag though it is not stored in the output, so one
    // extra byte makes opening fail.
    otherAad.push_back(0);
    EXPECT_FALSE(aesGcmOpen(key, nonce, otherAad, fromHex(v.cipherAndTag)).has_value());
  }
  // 15 bytes cannot even hold the 16-byte tag. The answer is an empty optional, as for a wrong
  // tag, and not an exception.
  EXPECT_FALSE(aesGcmOpen(Bytes(32), Bytes(12), {}, Bytes(15)).has_value());
}

// A private key is a number from 1 to n - 1, where n is the order of the group: zero and n are
// refused, n - 1 is accepted, and so is 1, which yields the generator.
TEST(Keys, PrivateKeyRange) {
  const char* order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const char* orderMinusOne = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  EXPECT_THROW(keyFromHex(std::string(64, '0')), CryptoError);
  EXPECT_THROW(keyFromHex(order), CryptoError);
  EXPECT_THROW(PrivateKey::fromBytes(Bytes(31, 1)), CryptoError);
  EXPECT_NO_THROW(keyFromHex(orderMinusOne));
  EXPECT_EQ(keyFromHex(std::string(63, '0') + "1").publicKey().hex(),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_NE(PrivateKey::generate().publicKey(), PrivateKey::generate().publicKey());
}

// Correct text is not enough, as x must belong to a point with y^2 = x^3 + 7. For x = 5 the right
// side is 132, which has no square root in the field.
TEST(Keys, PublicKeyParsingChecksTheCurve) {
  const std::string generator =
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  EXPECT_EQ(PublicKey::parseHex(generator).hex(), generator);
  const char* bad[] = {
      "020000000000000000000000000000000000000000000000000000000000000005",  // off the curve
      "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",  // not compressed
      "02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30",  // x >= p
      "0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",  // upper case
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f817",    // short
  };
  for (const char* key : bad) EXPECT_THROW(PublicKey::parseHex(key), CryptoError) << key;
}

TEST(Keys, TweakAddIsPointPlusTweakTimesG) {
  // Key 7 tweaked by 5 must give the public key of 12, which is 0x0c. The tweak is big-endian, so
  // its value goes into byte 31.
  const PrivateKey d = keyFromHex(std::string(62, '0') + "07");
  Hash256 tweak{};
  tweak[31] = 5;
  EXPECT_EQ(d.publicKey().tweakAdd(tweak), keyFromHex(std::string(62, '0') + "0c").publicKey());
  // n - 7: the sum is the point at infinity.
  const Hash256 cancel =
      hashFromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd036413a");
  EXPECT_THROW(d.publicKey().tweakAdd(cancel), CryptoError);
  // A tweak equal to n would change nothing modulo n, yet it is refused: tweaks must be below the
  // order and are not reduced first.
  const Hash256 order =
      hashFromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  EXPECT_THROW(d.publicKey().tweakAdd(order), CryptoError);
}

TEST(Keys, CompressedKeyText) {
  const std::string x = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  EXPECT_TRUE(isCompressedKeyText("02" + x));
  EXPECT_TRUE(isCompressedKeyText("03" + x));
  // Two of these have the wrong length, 65 and 67 characters. The others have the right 66 and
  // fail on the prefix or on an upper-case digit.
  for (const std::string& text : {"04" + x, "12" + x, "02" + x.substr(1), "02" + x + "0",
                                  "02" + std::string(63, 'a') + "A", "0x" + x}) {
    EXPECT_FALSE(isCompressedKeyText(text)) << text;
  }
}

// d + t mod n from the library, against sums worked out by hand: below n, from n up to 2^256
// (reduced without a carry), past 2^256 (carried), and the two results that give no key.
TEST(Keys, SecretTweakIsTheSumModuloTheOrder) {
  const std::string order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  // Gives n - k by rewriting the last byte of n, which is 0x41. There is no borrow, so k must not
  // exceed 0x41.
  const auto minus = [&](int k) {
    std::string out = order;
    out.replace(62, 2, toHex(Bytes{std::uint8_t(0x41 - k)}));
    return out;
  };
  // The number k as 32 big-endian bytes in hex; k has to fit in one byte.
  const auto small = [](int k) { return toHex(Bytes(31, 0)) + toHex(Bytes{std::uint8_t(k)}); };
  // Worked through: (n - 1) + 5 = n + 4 leaves 4 and stays below 2^256, whereas (n - 1) + (n - 1)
  // = 2n - 2 leaves n - 2 and passes 2^256 on the way, so the carry must not be lost.
  const struct {
    std::string d, t, sum;  // an empty sum: no key
  } cases[] = {
      {small(1), small(2), small(3)},
      {minus(2), small(1), minus(1)},
      {minus(1), small(5), small(4)},
      {minus(1), minus(1), minus(2)},
      {toHex(sha256(view("d"))), toHex(sha256(view("t"))),
       "fc65c8c0e70a2906582f7cd6fc748ccb91268f041d2e809a6f50ef352b1c36bc"},
      {minus(1), small(1), ""},  // exactly n: zero
      {small(1), order, ""},     // a tweak not below n
  };
  for (const auto& c : cases) {
    const PrivateKey d = keyFromHex(c.d);
    const Hash256 t = hashFromHex(c.t);
    const std::optional<PrivateKey> sum = d.tweakAdd(t);
    ASSERT_EQ(sum.has_value(), !c.sum.empty()) << c.d << " + " << c.t;
    if (!sum) continue;
    EXPECT_EQ(toHex(sum->secret().bytes()), c.sum) << c.d << " + " << c.t;
    // Tweaking the secret and then taking its public key must equal tweaking the public key, or
    // the two sides would derive different keys.
    EXPECT_EQ(sum->publicKey(), d.publicKey().tweakAdd(t));
  }
}

// An independent RFC 6979 nonce (HMAC-SHA256) with optional extra data appended to the seed.
Hash256 rfc6979Nonce(const Bytes& key, const Hash256& digest, const Bytes& extra) {
  const auto hmac = [](const Bytes& k, const Bytes& data) {
    Bytes out(32);
    unsigned int length = 32;
    HMAC(EVP_sha256(), k.data(), int(k.size()), data.data(), data.size(), out.data(), &length);
    return out;
  };
  const auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // The digest enters as its 32 bytes, without being reduced modulo n.
  const Bytes h(digest.begin(), digest.end());
  Bytes v(32, 0x01), k(32, 0x00);
  // Each step uses the k and v left by the one before, so the order is fixed. The bytes 0x00 and
  // 0x01 tell the two seeding rounds apart, and the extra data goes into both.
  k = hmac(k, concat({v, {0x00}, key, h, extra}));
  v = hmac(k, v);
  k = hmac(k, concat({v, {0x01}, key, h, extra}));
  v = hmac(k, v);
  v = hmac(k, v);  // a candidate outside [1, n) has negligible probability
  Hash256 nonce{};
  std::memcpy(nonce.data(), v.data(), 32);
  return nonce;
}

// Predicts r by trying nonces until the x coordinate of the nonce's point is below 2^255, and
// reports through counterOut how many retries that took. About half of all points qualify, so the
// loop ends after a few rounds.
Bytes expectedR(const Bytes& key, const Hash256& digest, std::uint64_t* counterOut) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  for (std::uint64_t counter = 0;; ++counter) {
    Bytes extra;
    // The first attempt passes no extra data at all. Passing 32 zero bytes instead would change
    // the HMAC input and so the nonce.
    if (counter > 0) {
      extra.assign(32, 0);
      // Writes the counter big-endian at the end of the 32 bytes: 1 sets byte 31 to 1, and 258
      // sets byte 30 to 1 and byte 31 to 2.
      for (int i = 0; i < 8; ++i) extra[31 - i] = std::uint8_t(counter >> (8 * i));
    }
    const Hash256 nonce = rfc6979Nonce(key, digest, extra);
    secp256k1_pubkey point;
    EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &point, nonce.data()), 1);
    unsigned char compressed[33];
    std::size_t length = 33;
    secp256k1_ec_pubkey_serialize(ctx, compressed, &length, &point, SECP256K1_EC_COMPRESSED);
    // Byte 0 is the parity prefix, so x starts at byte 1. A clear top bit means r needs no sign
    // byte in DER, and since x is then below n it can be used as r without reduction.
    if (compressed[1] < 0x80) {
      secp256k1_context_destroy(ctx);
      *counterOut = counter;
      return Bytes(compressed + 1, compressed + 33);
    }
  }
}

TEST(Ecdsa, DeterministicLowSLowRWithBigEndianCounterGrinding) {
  const Bytes keyBytes = fromHex(std::string(63, '0') + "1");
  const PrivateKey key = PrivateKey::fromBytes(keyBytes);
  // Well-known first attempt for key 1 and SHA-256 of "Satoshi Nakamoto": its r needs 33 bytes,
  // so the signer must grind.
  const Hash256 satoshi = sha256(view("Satoshi Nakamoto"));
  std::uint64_t counter = 0;
  const Bytes r0 = expectedR(keyBytes, satoshi, &counter);
  EXPECT_GE(counter, 1u);
  const Bytes der = sign(key, satoshi);
  // DER begins with the sequence tag, its length, the integer tag 0x02 and the length of r, so
  // index 3 must read 32 and r itself starts at index 4.
  ASSERT_EQ(der[3], 0x20);
  EXPECT_EQ(Bytes(der.begin() + 4, der.begin() + 36), r0);

  bool sawGrinding = counter > 0, sawFirstAttempt = false;
  // The messages are fixed, so a run does not depend on chance. Among them there must be some
  // signed at the first attempt, while the digest above has already shown a retry.
  for (int i = 0; i < 24; ++i) {
    const Hash256 digest = sha256(view("message " + std::to_string(i)));
    const Bytes signature = sign(key, digest);
    SCOPED_TRACE(i);
    EXPECT_EQ(signature, sign(key, digest));
    // 6 bytes of tags and lengths plus 32 each for r and s make 70.
    EXPECT_LE(signature.size(), 70u);
    EXPECT_TRUE(verifyDer(key.publicKey(), digest, signature));
    ASSERT_EQ(signature[2], 0x02);
    const std::size_t rLength = signature[3];
    ASSERT_LE(rLength, 32u);
    const Bytes r(signature.begin() + 4, signature.begin() + 4 + std::ptrdiff_t(rLength));
    // DER drops leading zero bytes, so a short r is padded back to 32 before it is compared.
    Bytes padded(32 - rLength, 0);
    padded.insert(padded.end(), r.begin(), r.end());
    EXPECT_EQ(padded, expectedR(keyBytes, digest, &counter));
    (counter == 0 ? sawFirstAttempt : sawGrinding) = true;
    // After r come the tag of s at 4 + rLength, its length at 5 + rLength and its first byte at 6
    // + rLength.
    const std::size_t sLength = signature[5 + rLength];
    const std::uint8_t sFirst = signature[6 + rLength];
    // Half the order starts with 0x7f, so a full 32-byte s up to that bound has a first byte below
    // 0x80.
    EXPECT_TRUE(sLength < 32 || sFirst < 0x80) << "s above n/2";
  }
  EXPECT_TRUE(sawFirstAttempt && sawGrinding);
  EXPECT_EQ(signWithHashType(key, satoshi, 0x21).back(), 0x21);
}

TEST(Ecdsa, VerificationRejectsOtherKeysDigestsAndMalformedDer) {
  const PrivateKey key = keyFromHex(std::string(62, '0') + "2a");
  const Hash256 digest = sha256(view("payload"));
  const Bytes der = sign(key, digest);
  EXPECT_FALSE(verifyDer(keyFromHex(std::string(62, '0') + "2b").publicKey(), digest, der));
  EXPECT_FALSE(verifyDer(key.publicKey(), sha256(view("payload!")), der));
  // With the last byte cut off, the length fields promise more than is there. That is malformed
  // input and throws, unlike the two mismatches above, which return false.
  Bytes truncated(der.begin(), der.end() - 1);
  EXPECT_THROW(static_cast<void>(verifyDer(key.publicKey(), digest, truncated)), CryptoError);
}

// A DER signature from its two integers' value bytes, written as given.
Bytes der(const Bytes& r, const Bytes& s) {
  // Sized once: growing a short vector trips false bounds warnings in GCC 12 at -O3.
  Bytes out(6 + r.size() + s.size());
  out[0] = 0x30;
  // Counts what follows this byte: two tags, two lengths and the values. Two one-byte values of 1
  // give 30 06 02 01 01 02 01 01. Lengths are written as single bytes, which is valid DER below
  // 128.
  out[1] = std::uint8_t(4 + r.size() + s.size());
  out[2] = 0x02;
  out[3] = std::uint8_t(r.size());
  std::copy(r.begin(), r.end(), out.begin() + 4);
  out[4 + r.size()] = 0x02;
  out[5 + r.size()] = std::uint8_t(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 6 + std::ptrdiff_t(r.size()));
  return out;
}

TEST(Ecdsa, StrictDerReportsTheFirstFaultInReadingOrder) {
  const Bytes n = fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  Bytes nMinusOne = n;
  nMinusOne.back() = 0x40;
  // DER integers are signed, so a value with its top bit set needs a 00 in front to stay positive.
  // The value must not be empty, since its first byte is read.
  const auto unsignedValue = [](Bytes value) {
    if (value[0] >= 0x80) value.insert(value.begin(), 0x00);
    return value;
  };
  const Bytes one{0x01};
  const Bytes top = unsignedValue(nMinusOne);
  Bytes trailing = der(one, one);
  // The byte is added and the length raised to match, so the outer length is right and the fault
  // is the byte left over after s.
  trailing.push_back(0x00);
  trailing[1] += 1;
  Bytes wrongLength = der(one, one);
  // Here the length says 7 while 6 bytes follow.
  wrongLength[1] += 1;
  Bytes wrongTag = der(one, one);
  wrongTag[0] = 0x31;
  const struct {
    const char* name;
    Bytes der;
    DerFault fault;
  } cases[] = {
      {"smallest", der(one, one), DerFault::none},
      {"largest", der(top, top), DerFault::none},
      {"trailing byte", trailing, DerFault::malformed},
      {"length byte", wrongLength, DerFault::malformed},
      {"sequence tag", wrongTag, DerFault::malformed},
      {"superfluous zero", der({0x00, 0x01}, one), DerFault::malformed},
      {"negative", der({0x80}, one), DerFault::malformed},
      {"empty integer", der({}, one), DerFault::malformed},
      {"r zero", der({0x00}, one), DerFault::outOfRange},
      {"r is n", der(unsignedValue(n), one), DerFault::outOfRange},
      {"s is n", der(one, unsignedValue(n)), DerFault::outOfRange},
      // 33 value bytes without a sign byte: out of range as soon as r is read, before the
      // malformed s is reached.
      {"overlong r", der(Bytes(33, 0x01), {0x80}), DerFault::outOfRange},
  };
  for (const auto& c : cases) {
    CompactSignature rs{};
    EXPECT_EQ(parseStrictDer(c.der, rs), c.fault) << c.name;
  }
  CompactSignature rs{};
  ASSERT_EQ(parseStrictDer(der(one, top), rs), DerFault::none);
  // The parsed form is r and then s, 32 big-endian bytes each: a short value is filled with zeros
  // on the left, and a sign byte, as top has, is removed.
  EXPECT_EQ(toHex(ByteView(rs).first(32)), toHex(Bytes(31, 0)) + "01");
  EXPECT_EQ(toHex(ByteView(rs).last(32)), toHex(nMinusOne));
}

// The bound is (n - 1) / 2 and is itself still low. Changing its last digit from 0 to 1 gives the
// first value that is high.
TEST(Ecdsa, LowSEndsAtHalfTheOrder) {
  const std::string half = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
  const auto withS = [](const std::string& s) {
    CompactSignature rs{};
    const Bytes bytes = fromHex(s);
    // s fills the second half and r stays zero, so the outcome depends on s alone. The text has to
    // be 64 digits to fill that half exactly.
    std::copy(bytes.begin(), bytes.end(), rs.begin() + 32);
    return rs;
  };
  EXPECT_TRUE(isLowS(withS(half)));
  EXPECT_FALSE(isLowS(withS(half.substr(0, 63) + "1")));
  EXPECT_TRUE(isLowS(withS(std::string(63, '0') + "1")));
}

}  // namespace
}  // namespace kiv::crypto
