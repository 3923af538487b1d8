#include "kiv_escrow_rehearsal/production_identity.hpp"

#include <array>

#include "kiv_escrow_rehearsal/shared_validators.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv {
namespace {

constexpr std::size_t kMaxBackupLength = 4096;  // UTF-16 code units
constexpr std::size_t kMinPassphrase = 16;      // UTF-8 bytes
constexpr std::size_t kMaxPassphrase = 1024;
constexpr std::int64_t kScryptN = 32768;
constexpr std::int64_t kScryptR = 8;
constexpr std::int64_t kScryptP = 1;
constexpr const char* kCipher = "aes-256-gcm";
constexpr const char* kKdf = "scrypt";

[[noreturn]] void invalid() {
  throw FormatError(ProductionIdentity::kInvalid);
}

[[noreturn]] void fail(IdentityProblem problem) {
  throw IdentityFailure(problem);
}

// The passphrase exactly as typed: its bytes are counted, never trimmed or normalised.
const SecretBytes& password(const SecretBytes& passphrase) {
  if (passphrase.size() < kMinPassphrase || passphrase.size() > kMaxPassphrase) {
    fail(IdentityProblem::passphrase);
  }
  return passphrase;
}

bool isText(const json::Value* value, std::string_view expected) {
  return value != nullptr && value->is_string() && json::textOf(value->get_string()) == expected;
}

bool isInteger(const json::Value* value, std::int64_t expected) {
  return value != nullptr && value->is_int64() && value->get_int64() == expected;
}

// Strict base64 of exactly `length` bytes whose canonical re-encoding is the text itself.
Bytes decode(const json::Value& value, std::size_t length) {
  if (!value.is_string()) invalid();
  const std::string_view text = json::textOf(value.get_string());
  Bytes bytes = base64Decode(text);  // not base64 at all: the decoder's own format error
  if (bytes.size() != length || !isCanonicalBase64(text, bytes)) invalid();
  return bytes;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (!isBlank(c)) return false;
  }
  return true;
}

// The authenticated data: compact text of the canonical form of the object without `sealed`.
std::string associatedData(const json::Object& withoutSealed) {
  return json::canonical(withoutSealed);
}

}  // namespace

std::string_view name(IdentityProblem problem) {
  switch (problem) {
    case IdentityProblem::passphrase:
      return "passphrase";
    case IdentityProblem::backup:
      return "backup";
    case IdentityProblem::role:
      return "role";
    case IdentityProblem::origin:
      return "origin";
    case IdentityProblem::format:
      return "format";
    case IdentityProblem::decrypt:
      return "decrypt";
    case IdentityProblem::read:
      return "read";
    case IdentityProblem::write:
      return "write";
    case IdentityProblem::verifyWrite:
      return "verifyWrite";
  }
  return "format";
}

std::string_view message(IdentityProblem problem) {
  switch (problem) {
    case IdentityProblem::passphrase:
      return "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps "
             "clears this field.";
    case IdentityProblem::backup:
      return "Paste the complete encrypted recovery JSON from your saved backup.";
    case IdentityProblem::role:
      return "This backup belongs to a different role. Use the matching buyer or seller TEST app.";
    case IdentityProblem::origin:
      return "This backup belongs to a different site configuration. Keep it; do not edit its "
             "contents.";
    case IdentityProblem::format:
      return "The backup format or contents are not valid for this app. Keep the original saved "
             "copy.";
    case IdentityProblem::decrypt:
      return "The backup could not be decrypted. The passphrase may differ or the backup may be "
             "damaged. Neither was changed.";
    case IdentityProblem::read:
      return "Secure storage could not be read. Keep the app installed and preserve your backup.";
    case IdentityProblem::write:
      return "Secure storage could not save the identity. Keep your backup and reopen the app "
             "before retrying.";
    case IdentityProblem::verifyWrite:
      return "The saved identity could not be read back. Keep your backup and reopen the app; do "
             "not create another identity.";
  }
  return {};
}

IdentityFailure::IdentityFailure(IdentityProblem problem)
    : std::runtime_error("Identity check: " + std::string(name(problem))), problem_(problem) {}

ProductionIdentity::ProductionIdentity(crypto::PrivateKey key, const Configuration& configuration)
    : key_(std::move(key)),
      role_(configuration.role),
      origin_(configuration.marketOrigin),
      publicKey_(key_.publicKey().hex()) {}

void ProductionIdentity::context(const Configuration& configuration) {
  if (!parseRole(configuration.role)) invalid();
  validators::origin(configuration.marketOrigin);
}

ProductionIdentity ProductionIdentity::generate(const Configuration& configuration) {
  context(configuration);
  return ProductionIdentity(crypto::PrivateKey::generate(), configuration);
}

ProductionIdentity ProductionIdentity::fromKey(crypto::PrivateKey key,
                                               const Configuration& configuration) {
  context(configuration);
  return ProductionIdentity(std::move(key), configuration);
}

std::string ProductionIdentity::backup(const SecretBytes& passphrase) const {
  Bytes salt = crypto::randomBytes(16);
  Bytes nonce = crypto::randomBytes(12);
  const SecretBytes& passphraseBytes = password(passphrase);

  json::Object kdf;
  kdf["name"] = kKdf;
  kdf["n"] = kScryptN;
  kdf["r"] = kScryptR;
  kdf["p"] = kScryptP;
  kdf["salt"] = base64Encode(salt);
  json::Object object;
  object["schema"] = kSchema;
  object["purpose"] = kPurpose;
  object["chainProfile"] = json::productionChainProfile();
  object["role"] = role_;
  object["origin"] = origin_;
  object["publicKey"] = publicKey_;
  object["kdf"] = std::move(kdf);
  object["cipher"] = kCipher;
  object["nonce"] = base64Encode(nonce);

  // The derived key is SecretBytes, wiped on return or throw; the passphrase stays in the
  // caller's SecretBytes and the private key bytes are read in place, neither is copied.
  const SecretBytes derived = crypto::scrypt(passphraseBytes.bytes(), salt);
  const Bytes sealed = crypto::aesGcmSeal(derived.bytes(), nonce, view(associatedData(object)),
                                          key_.secret().bytes());
  object["sealed"] = base64Encode(sealed);
  return json::compact(object);
}

json::Object ProductionIdentity::inspect(std::string_view text,
                                         const Configuration& configuration) {
  context(configuration);
  if (utf16Length(text) > kMaxBackupLength) invalid();
  std::optional<json::Value> value = json::read(text);
  if (!value || !value->is_object()) invalid();
  json::Object& object = value->get_object();
  validators::exact(object, {"schema", "purpose", "chainProfile", "role", "origin", "publicKey",
                             "kdf", "cipher", "nonce", "sealed"});
  if (!isText(object.if_contains("schema"), kSchema) ||
      !isText(object.if_contains("purpose"), kPurpose) ||
      !isText(object.if_contains("role"), configuration.role) ||
      !isText(object.if_contains("origin"), configuration.marketOrigin)) {
    invalid();
  }
  if (json::digest(object.at("chainProfile")) != json::productionChainProfileDigest()) invalid();

  const json::Value& publicKey = object.at("publicKey");
  if (!publicKey.is_string() || !crypto::isCompressedKeyText(json::textOf(publicKey.get_string())))
    invalid();
  try {
    crypto::PublicKey::parseHex(json::textOf(publicKey.get_string()));
  } catch (const CryptoError&) {
    invalid();  // not a point on the curve
  }

  const json::Value& kdfValue = object.at("kdf");
  if (!kdfValue.is_object()) invalid();
  const json::Object& kdf = kdfValue.get_object();
  validators::exact(kdf, {"name", "n", "r", "p", "salt"});
  if (!isText(kdf.if_contains("name"), kKdf) || !isInteger(kdf.if_contains("n"), kScryptN) ||
      !isInteger(kdf.if_contains("r"), kScryptR) || !isInteger(kdf.if_contains("p"), kScryptP)) {
    invalid();
  }
  if (!isText(object.if_contains("cipher"), kCipher)) invalid();

  decode(kdf.at("salt"), 16);
  decode(object.at("nonce"), 12);
  decode(object.at("sealed"), 48);
  return std::move(object);
}

void ProductionIdentity::checkRecovery(std::string_view text, const SecretBytes& passphrase,
                                       const Configuration& configuration) {
  password(passphrase);
  if (blank(text) || utf16Length(text) > kMaxBackupLength) fail(IdentityProblem::backup);
  const std::optional<json::Value> value = json::read(text);
  if (!value) fail(IdentityProblem::backup);
  if (const json::Object* object = value->if_object();
      object != nullptr && isText(object->if_contains("schema"), kSchema)) {
    if (!isText(object->if_contains("role"), configuration.role)) fail(IdentityProblem::role);
    if (!isText(object->if_contains("origin"), configuration.marketOrigin)) {
      fail(IdentityProblem::origin);
    }
    try {
      inspect(text, configuration);
    } catch (...) {
      fail(IdentityProblem::format);
    }
    return;
  }
  fail(IdentityProblem::format);
}

ProductionIdentity ProductionIdentity::restore(std::string_view text, const SecretBytes& passphrase,
                                               const Configuration& configuration) {
  checkRecovery(text, passphrase, configuration);
  // Past the cheap checks every failure reads as "could not decrypt": a wrong passphrase and an
  // edited public member are indistinguishable by design. Secrets are SecretBytes, wiped on
  // every path out of this block.
  try {
    json::Object object = inspect(text, configuration);
    const SecretBytes& passphraseBytes = password(passphrase);
    const Bytes salt = decode(object.at("kdf").get_object().at("salt"), 16);
    const SecretBytes derived = crypto::scrypt(passphraseBytes.bytes(), salt);

    json::Object withoutSealed = object;
    withoutSealed.erase("sealed");
    const Bytes nonce = decode(object.at("nonce"), 12);
    const Bytes sealed = decode(object.at("sealed"), 48);
    std::optional<SecretBytes> plain =
        crypto::aesGcmOpen(derived.bytes(), nonce, view(associatedData(withoutSealed)), sealed);
    if (!plain || plain->size() != 32) fail(IdentityProblem::decrypt);
    ProductionIdentity identity(crypto::PrivateKey::fromBytes(plain->bytes()), configuration);
    plain->wipe();
    if (identity.publicKey() != json::textOf(object.at("publicKey").get_string())) {
      fail(IdentityProblem::decrypt);
    }
    return identity;
  } catch (...) {
    fail(IdentityProblem::decrypt);
  }
}

}  // namespace kiv
