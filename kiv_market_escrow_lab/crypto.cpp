#include "kiv_market_escrow_lab/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/ripemd160.hpp"

namespace kiv::crypto {
namespace {

constexpr std::uint64_t kScryptN = 32768;
// How much of the stack below an operation on a secret is cleared after it: well beyond what
// the curve library, scrypt and the ciphers use, far below any thread's stack.
constexpr std::size_t kScrubbedStack = 64 * 1024;

// The curve library and the ciphers keep copies of keys and nonces in their own stack frames
// and never clear them; once such a call has returned, those frames lie below the caller's and
// the next deep call on that thread may not reach them for a long time. Held by every
// operation that touches a private, order or derived key, on whichever thread runs it.
struct StackScrub {
  StackScrub() = default;
  StackScrub(const StackScrub&) = delete;
  StackScrub& operator=(const StackScrub&) = delete;
  ~StackScrub() { sodium_stackzero(kScrubbedStack); }
};
constexpr std::uint32_t kScryptR = 8;
constexpr std::uint32_t kScryptP = 1;

const EVP_MD* fetchedDigest(const char* name) {
  // Fetched once: an implicit fetch on every call costs more than hashing a short input.
  struct Holder {
    EVP_MD* md;
    explicit Holder(const char* n) : md(EVP_MD_fetch(nullptr, n, nullptr)) {}
    ~Holder() { EVP_MD_free(md); }
  };
  if (std::strcmp(name, "SHA256") == 0) {
    static const Holder sha("SHA256");
    return sha.md;
  }
  static const Holder ripemd("RIPEMD160");
  return ripemd.md;
}

const EVP_MD* sha256Md() {
  const EVP_MD* md = fetchedDigest("SHA256");
  if (md == nullptr) throw CryptoError("SHA-256 is unavailable");
  return md;
}

const secp256k1_context* context() {
  struct Holder {
    secp256k1_context* ctx;
    Holder() : ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
      // Blinding for the signing multiplication; a failed draw leaves it unblinded, which is
      // still correct.
      std::array<std::uint8_t, 32> seed{};
      if (RAND_bytes(seed.data(), int(seed.size())) == 1 &&
          secp256k1_context_randomize(ctx, seed.data()) != 1) {
        seed.fill(0);
      }
      cleanse(seed.data(), seed.size());
    }
    ~Holder() { secp256k1_context_destroy(ctx); }
  };
  static const Holder holder;
  return holder.ctx;
}

CompressedKey serializePoint(const secp256k1_pubkey& point) {
  CompressedKey out{};
  std::size_t length = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
  return out;
}

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

void initGcm(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView key, ByteView nonce) {
  if (key.size() != 32 || nonce.size() != 12) throw CryptoError("Invalid AES-256-GCM parameters");
  const int ok =
      encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
              : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  if (ok != 1) throw CryptoError("AES-256-GCM is unavailable");
}

int intLength(std::size_t size) {
  if (size > 0x7fffffff) throw CryptoError("Input too large");
  return static_cast<int>(size);
}

}  // namespace

struct PointAccess {
  static secp256k1_pubkey point(const PublicKey& key) {
    secp256k1_pubkey point;
    static_assert(sizeof(point.data) == sizeof(key.point_));
    std::memcpy(point.data, key.point_.data(), sizeof(point.data));
    return point;
  }
  static PublicKey make(const secp256k1_pubkey& point) {
    PublicKey key;
    key.bytes_ = serializePoint(point);
    std::memcpy(key.point_.data(), point.data, sizeof(point.data));
    return key;
  }
};

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(new Context) {
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, sha256Md(), nullptr) != 1) {
    delete context_;
    throw CryptoError("SHA-256 is unavailable");
  }
}

Sha256::~Sha256() {
  delete context_;
}

void Sha256::update(ByteView bytes) {
  EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

Hash256 Sha256::finish() {
  Hash256 out{};
  EVP_DigestFinal_ex(context_->ctx, out.data(), nullptr);
  return out;
}

Hash256 sha256(ByteView bytes) {
  Hash256 out{};
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), nullptr, sha256Md(), nullptr) != 1) {
    throw CryptoError("SHA-256 failed");
  }
  return out;
}

Hash256 hashFromHex(std::string_view text) {
  if (!isLowerHex(text, 64)) throw CryptoError("Invalid hash text");
  const Bytes bytes = fromHex(text);
  Hash256 out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Hash160 ripemd160(ByteView bytes) {
  // OpenSSL builds without RIPEMD-160 in the default provider exist; the portable code keeps
  // HASH160 working there.
  if (const EVP_MD* md = fetchedDigest("RIPEMD160")) {
    Hash160 out{};
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), nullptr, md, nullptr) == 1) return out;
  }
  return ripemd160Portable(bytes);
}

Hash160 hash160(ByteView bytes) {
  return ripemd160(sha256(bytes));
}

SecretBytes scrypt(ByteView passphrase, ByteView salt) {
  return scrypt(passphrase, salt, kScryptN, kScryptR, kScryptP, 32);
}

SecretBytes scrypt(ByteView passphrase, ByteView salt, std::uint64_t n, std::uint32_t r,
                   std::uint32_t p, std::size_t length) {
  const StackScrub scrub;
  SecretBytes key(length);
  if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), salt.data(),
                                            salt.size(), n, r, p, key.data(), key.size()) != 0) {
    throw CryptoError("scrypt failed");
  }
  return key;
}

Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView associatedData, ByteView plaintext) {
  const StackScrub scrub;
  CipherContext c;
  if (c.ctx == nullptr) throw CryptoError("AES-256-GCM is unavailable");
  initGcm(c.ctx, true, key, nonce);
  int length = 0;
  if (!associatedData.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &length, associatedData.data(),
                                                   intLength(associatedData.size())) != 1) {
    throw CryptoError("AES-256-GCM failed");
  }
  Bytes out(plaintext.size() + 16);
  if (EVP_EncryptUpdate(c.ctx, out.data(), &length, plaintext.data(),
                        intLength(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()) != 1) {
    throw CryptoError("AES-256-GCM failed");
  }
  return out;
}

std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView associatedData,
                                      ByteView sealed) {
  const StackScrub scrub;
  if (sealed.size() < 16) return std::nullopt;
  CipherContext c;
  if (c.ctx == nullptr) throw CryptoError("AES-256-GCM is unavailable");
  initGcm(c.ctx, false, key, nonce);
  const std::size_t cipherLength = sealed.size() - 16;
  int length = 0;
  if (!associatedData.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &length, associatedData.data(),
                                                   intLength(associatedData.size())) != 1) {
    throw CryptoError("AES-256-GCM failed");
  }
  SecretBytes plain(cipherLength);
  Bytes tag(sealed.end() - 16, sealed.end());
  if (EVP_DecryptUpdate(c.ctx, plain.data(), &length, sealed.data(), intLength(cipherLength)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) {
    throw CryptoError("AES-256-GCM failed");
  }
  std::uint8_t finalBlock[16];
  if (EVP_DecryptFinal_ex(c.ctx, finalBlock, &length) != 1) return std::nullopt;  // wipes plain
  return plain;
}

void randomBytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), intLength(out.size())) != 1) {
    throw CryptoError("Secure random source failed");
  }
}

WorkerScope::~WorkerScope() {
  OPENSSL_thread_stop();
  sodium_stackzero(kScrubbedStack);  // whatever the job's own frames held
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  randomBytes(out);
  return out;
}

bool isCompressedKeyText(std::string_view text) {
  return text.size() == 66 && text[0] == '0' && (text[1] == '2' || text[1] == '3') &&
         isLowerHex(text.substr(2), 64);
}

PublicKey PublicKey::parse(ByteView compressed) {
  if (compressed.size() != 33 || (compressed[0] != 0x02 && compressed[0] != 0x03)) {
    throw CryptoError("Invalid public key");
  }
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_parse(context(), &point, compressed.data(), compressed.size()) != 1) {
    throw CryptoError("Invalid public key");
  }
  return PointAccess::make(point);
}

PublicKey PublicKey::parseHex(std::string_view hex) {
  if (!isLowerHex(hex, 66)) throw CryptoError("Invalid public key");
  return parse(fromHex(hex));
}

PublicKey PublicKey::tweakAdd(const Hash256& tweak) const {
  secp256k1_pubkey point = PointAccess::point(*this);
  if (secp256k1_ec_pubkey_tweak_add(context(), &point, tweak.data()) != 1) {
    throw CryptoError("Invalid point tweak");
  }
  return PointAccess::make(point);
}

PrivateKey PrivateKey::fromBytes(ByteView bytes) {
  const StackScrub scrub;
  if (bytes.size() != 32 || secp256k1_ec_seckey_verify(context(), bytes.data()) != 1) {
    throw CryptoError("Invalid private key");
  }
  return PrivateKey(SecretBytes(bytes));
}

PrivateKey PrivateKey::generate() {
  const StackScrub scrub;
  SecretBytes candidate(32);
  for (;;) {
    randomBytes(candidate.bytes());
    if (secp256k1_ec_seckey_verify(context(), candidate.data()) == 1) {
      return PrivateKey(std::move(candidate));
    }
  }
}

std::optional<PrivateKey> PrivateKey::tweakAdd(const Hash256& tweak) const {
  const StackScrub scrub;
  SecretBytes sum(secret_.bytes());
  if (secp256k1_ec_seckey_tweak_add(context(), sum.data(), tweak.data()) != 1) return std::nullopt;
  return PrivateKey(std::move(sum));
}

PrivateKey::PrivateKey(SecretBytes secret) : secret_(std::move(secret)) {
  const StackScrub scrub;
  secp256k1_pubkey point;
  if (secret_.size() != 32 || secp256k1_ec_pubkey_create(context(), &point, secret_.data()) != 1) {
    throw CryptoError("Invalid private key");
  }
  publicKey_ = PointAccess::make(point);
}

Bytes sign(const PrivateKey& key, const Hash256& digest) {
  const StackScrub scrub;
  const secp256k1_context* ctx = context();
  const secp256k1_pubkey point = PointAccess::point(key.publicKey());
  std::array<std::uint8_t, 32> extra{};
  for (std::uint64_t counter = 0;; ++counter) {
    for (int i = 0; i < 8; ++i) extra[31 - i] = std::uint8_t(counter >> (8 * i));
    secp256k1_ecdsa_signature signature;
    if (secp256k1_ecdsa_sign(ctx, &signature, digest.data(), key.secret().data(),
                             secp256k1_nonce_function_rfc6979,
                             counter == 0 ? nullptr : extra.data()) != 1) {
      throw CryptoError("Signing failed");
    }
    std::array<std::uint8_t, 64> compact{};
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact.data(), &signature);
    if (compact[0] >= 0x80) continue;  // r would need a 33rd DER byte
    // The library's signatures are already low S; verifying guards against a faulty result.
    if (secp256k1_ecdsa_verify(ctx, &signature, digest.data(), &point) != 1) {
      throw CryptoError("Signature did not verify");
    }
    Bytes der(72);
    std::size_t length = der.size();
    secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &length, &signature);
    der.resize(length);
    return der;
  }
}

Bytes signWithHashType(const PrivateKey& key, const Hash256& digest, std::uint8_t hashType) {
  Bytes der = sign(key, digest);
  der.push_back(hashType);
  return der;
}

DerFault parseStrictDer(ByteView der, CompactSignature& rs) {
  if (der.size() < 8 || der.size() > 72 || der[0] != 0x30 || der[1] != der.size() - 2) {
    return DerFault::malformed;
  }
  CompactSignature out{};
  std::size_t position = 2;
  for (std::size_t part = 0; part < 2; ++part) {
    if (der.size() - position < 2 || der[position] != 0x02) return DerFault::malformed;
    const std::size_t length = der[position + 1];
    position += 2;
    if (length < 1 || length > 33 || length > der.size() - position) return DerFault::malformed;
    ByteView digits = der.subspan(position, length);
    if (digits[0] >= 0x80) return DerFault::malformed;  // negative
    if (length >= 2 && digits[0] == 0x00 && digits[1] < 0x80) return DerFault::malformed;
    if (digits[0] == 0x00) digits = digits.subspan(1);
    if (digits.size() > 32) return DerFault::outOfRange;
    std::copy(digits.begin(), digits.end(), out.begin() + 32 * (part + 1) - digits.size());
    position += length;
  }
  if (position != der.size()) return DerFault::malformed;
  for (std::size_t part = 0; part < 2; ++part) {
    const auto begin = out.begin() + 32 * part;
    const bool zero = std::all_of(begin, begin + 32, [](std::uint8_t b) { return b == 0; });
    if (zero ||
        !std::lexicographical_compare(begin, begin + 32, kCurveOrder.begin(), kCurveOrder.end())) {
      return DerFault::outOfRange;
    }
  }
  rs = out;
  return DerFault::none;
}

bool isLowS(const CompactSignature& rs) {
  return !std::lexicographical_compare(kHalfCurveOrder.begin(), kHalfCurveOrder.end(),
                                       rs.begin() + 32, rs.end());
}

bool verifyCompact(const PublicKey& key, const Hash256& digest, const CompactSignature& signature) {
  const secp256k1_context* ctx = context();
  secp256k1_ecdsa_signature parsed;
  if (secp256k1_ecdsa_signature_parse_compact(ctx, &parsed, signature.data()) != 1) return false;
  secp256k1_ecdsa_signature_normalize(ctx, &parsed, &parsed);
  const secp256k1_pubkey point = PointAccess::point(key);
  return secp256k1_ecdsa_verify(ctx, &parsed, digest.data(), &point) == 1;
}

bool verifyDer(const PublicKey& key, const Hash256& digest, ByteView der) {
  const secp256k1_context* ctx = context();
  secp256k1_ecdsa_signature parsed;
  if (secp256k1_ecdsa_signature_parse_der(ctx, &parsed, der.data(), der.size()) != 1) {
    throw CryptoError("Malformed DER signature");
  }
  secp256k1_ecdsa_signature_normalize(ctx, &parsed, &parsed);
  const secp256k1_pubkey point = PointAccess::point(key);
  return secp256k1_ecdsa_verify(ctx, &parsed, digest.data(), &point) == 1;
}

}  // namespace kiv::crypto
