#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/secret.hpp"

// The cryptographic facility: hashes, scrypt, AES-256-GCM, secure random bytes and secp256k1.
// Invalid keys, points and DER fail with CryptoError.
namespace kiv::crypto {

using Hash256 = std::array<std::uint8_t, 32>;
using Hash160 = std::array<std::uint8_t, 20>;

// The secp256k1 group order n and n/2 rounded down, big-endian.
inline constexpr std::array<std::uint8_t, 32> kCurveOrder = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
inline constexpr std::array<std::uint8_t, 32> kHalfCurveOrder = {
    0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

// The 32 bytes of a hash written as exactly 64 lowercase hex characters; any other text (63 or
// 65 characters, upper case, other characters) fails with CryptoError.
Hash256 hashFromHex(std::string_view text);

Hash256 sha256(ByteView bytes);
Hash160 ripemd160(ByteView bytes);
Hash160 hash160(ByteView bytes);  // RIPEMD-160 of SHA-256

// Incremental SHA-256 for writers that stream into the hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(ByteView bytes);
  void update(std::string_view text) { update(view(text)); }
  Hash256 finish();

 private:
  struct Context;
  Context* context_;
};

// scrypt (RFC 7914) with N 32768, r 8, p 1 into 32 bytes.
SecretBytes scrypt(ByteView passphrase, ByteView salt);
// The same with other parameters, for the published test vectors.
SecretBytes scrypt(ByteView passphrase, ByteView salt, std::uint64_t n, std::uint32_t r,
                   std::uint32_t p, std::size_t length);

// AES-256-GCM. seal gives ciphertext followed by the 16-byte tag; open gives the plaintext, or
// nothing when the tag does not match.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView associatedData, ByteView plaintext);
std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView associatedData,
                                      ByteView sealed);

// Bytes from the operating system's generator.
void randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t count);

// Held by a job on a worker thread: when it ends, the library's per-thread state (its random
// generators among it) is released at once rather than whenever the pooled thread exits, and
// the stack that the job used is cleared, so an idle pooled thread keeps no key in a dead frame.
class WorkerScope {
 public:
  WorkerScope() = default;
  ~WorkerScope();
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;
};

using CompressedKey = std::array<std::uint8_t, 33>;

// Whether the text could name a compressed point: "02" or "03" and 64 lowercase hex characters.
// Whether the point lies on the curve is PublicKey::parse's question.
bool isCompressedKeyText(std::string_view text);

// A compressed secp256k1 point that lies on the curve.
class PublicKey {
 public:
  static PublicKey parse(ByteView compressed);  // CryptoError unless 33 bytes on the curve
  static PublicKey parseHex(std::string_view hex);
  const CompressedKey& bytes() const noexcept { return bytes_; }
  std::string hex() const { return toHex(bytes_); }
  // P + t·G; fails at infinity or when t is not below n.
  PublicKey tweakAdd(const Hash256& tweak) const;
  bool operator==(const PublicKey& other) const { return bytes_ == other.bytes_; }

 private:
  friend class PrivateKey;
  friend struct PointAccess;
  PublicKey() = default;
  CompressedKey bytes_{};
  std::array<std::uint8_t, 64> point_{};  // the library's parsed form, kept to skip re-parsing
};

// A private scalar 1 <= d < n; lives only inside secret bytes.
class PrivateKey {
 public:
  static PrivateKey fromBytes(ByteView bytes);  // CryptoError unless a valid 32-byte scalar
  static PrivateKey generate();
  // (d + t) mod n by the library's own scalar arithmetic; nothing when t is not below n or the
  // sum is zero.
  std::optional<PrivateKey> tweakAdd(const Hash256& tweak) const;
  PrivateKey(PrivateKey&&) noexcept = default;
  PrivateKey& operator=(PrivateKey&&) noexcept = default;
  const SecretBytes& secret() const noexcept { return secret_; }
  const PublicKey& publicKey() const noexcept { return publicKey_; }

 private:
  explicit PrivateKey(SecretBytes secret);
  SecretBytes secret_;
  PublicKey publicKey_;  // derived once: every signature is verified against it
};

// Deterministic ECDSA (RFC 6979, HMAC-SHA256) over a 32-byte digest: low S, verified before it
// is returned, minimal DER, and r kept below 2^255 by retrying with extra data 1, 2, ... as a
// 32-byte big-endian counter.
Bytes sign(const PrivateKey& key, const Hash256& digest);
// The same signature with a one-byte signature-hash type appended.
Bytes signWithHashType(const PrivateKey& key, const Hash256& digest, std::uint8_t hashType);

// r and s of a signature as 64 big-endian bytes.
using CompactSignature = std::array<std::uint8_t, 64>;

// The first fault that a strict DER reading meets, in reading order.
enum class DerFault { none, malformed, outOfRange };
// Strict DER: a sequence of exactly two minimal, non-negative integers and nothing around it,
// at most 72 bytes; r and s must lie in 1 to n-1. On success `rs` holds them. High S is not a
// fault here (see isLowS).
[[nodiscard]] DerFault parseStrictDer(ByteView der, CompactSignature& rs);
// s <= n/2.
[[nodiscard]] bool isLowS(const CompactSignature& rs);

// Plain verification of (r, s) as 64 big-endian bytes; high S is accepted here, callers that
// require low S check it themselves.
[[nodiscard]] bool verifyCompact(const PublicKey& key, const Hash256& digest,
                                 const CompactSignature& signature);
// Verification of a DER signature; malformed DER fails with CryptoError.
[[nodiscard]] bool verifyDer(const PublicKey& key, const Hash256& digest, ByteView der);

}  // namespace kiv::crypto
