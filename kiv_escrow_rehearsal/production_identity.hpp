#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/secret.hpp"

namespace kiv {

class ProductionIdentitySession;

// What went wrong in identity work, in the user's terms. The first six are raised here, the
// storage ones by the session.
enum class IdentityProblem {
  passphrase,
  backup,
  role,
  origin,
  format,
  decrypt,
  read,
  write,
  verifyWrite,
};

// The member's name, as in "IdentityProblem." + name.
std::string_view name(IdentityProblem problem);
// The user-facing text the home screen shows.
std::string_view message(IdentityProblem problem);

// The failure of identity work: one problem and nothing else (no secret can ride along).
class IdentityFailure : public std::runtime_error {
 public:
  explicit IdentityFailure(IdentityProblem problem);
  IdentityProblem problem() const noexcept { return problem_; }

 private:
  IdentityProblem problem_;
};

// A second line for the user under a failure's own text: what is wrong in storage, where, and
// what to do. Only public facts of the store ride along (a folder, a fix), never a secret.
class FailureDetail {
 public:
  explicit FailureDetail(std::string line) : line_(std::move(line)) {}
  const std::string& detail() const noexcept { return line_; }

 private:
  std::string line_;
};

// A failure of the given kind that carries a detail line; it is caught as that kind.
template <class Failure>
class Detailed final : public Failure, public FailureDetail {
 public:
  Detailed(Failure failure, std::string line)
      : Failure(std::move(failure)), FailureDetail(std::move(line)) {}
};

// The one long-lived identity key of this signer's role, and its encrypted recovery backup:
// scrypt over the passphrase, AES-256-GCM over the 32 key bytes, every public member bound as
// authenticated data in its canonical form. Immutable; pure computations that may run on a
// background worker.
class ProductionIdentity {
 public:
  static constexpr const char* kInvalid = "Production recovery data is invalid or does not match.";
  static constexpr const char* kSchema = "kiv-production-recovery-v1";
  static constexpr const char* kPurpose = "production-escrow-identity";

  // A fresh random key with the configured role and origin.
  static ProductionIdentity generate(const Configuration& configuration);
  // An identity of a given key with the configured role and origin, for the developer tools and
  // tests; the application makes identities only by generate and restore.
  static ProductionIdentity fromKey(crypto::PrivateKey key, const Configuration& configuration);
  // The decoded backup object (all ten members) once every format rule holds; FormatError
  // otherwise.
  static json::Object inspect(std::string_view text, const Configuration& configuration);
  // Classifies what is wrong with a pasted backup without deriving a key: IdentityFailure
  // passphrase, backup, role, origin or format, in that order of precedence.
  static void checkRecovery(std::string_view text, const SecretBytes& passphrase,
                            const Configuration& configuration);
  // The identity sealed in the backup; checkRecovery's failures, else IdentityFailure decrypt.
  static ProductionIdentity restore(std::string_view text, const SecretBytes& passphrase,
                                    const Configuration& configuration);
  // The configuration check that identity work and the session's construction run first.
  static void context(const Configuration& configuration);

  ProductionIdentity(ProductionIdentity&&) noexcept = default;
  ProductionIdentity& operator=(ProductionIdentity&&) noexcept = default;

  // The compact backup text with a fresh salt and nonce; IdentityFailure passphrase when the
  // passphrase is not 16 to 1024 UTF-8 bytes.
  std::string backup(const SecretBytes& passphrase) const;

  // 66 lowercase hex characters of the compressed public key.
  const std::string& publicKey() const noexcept { return publicKey_; }
  const std::string& role() const noexcept { return role_; }
  const std::string& origin() const noexcept { return origin_; }

 private:
  // The session holds the unlocked identity and signs through it; nothing else reaches the key.
  friend class ProductionIdentitySession;
  const crypto::PrivateKey& key() const noexcept { return key_; }

  ProductionIdentity(crypto::PrivateKey key, const Configuration& configuration);

  crypto::PrivateKey key_;
  std::string role_;
  std::string origin_;
  std::string publicKey_;
};

}  // namespace kiv
