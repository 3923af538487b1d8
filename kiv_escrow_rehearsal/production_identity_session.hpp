#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/transfer_signer.hpp"

namespace kiv {

// The one object through which the application reaches its production identity: it opens the
// key store, creates or imports the identity into empty storage, unlocks it, proves once per
// device that the saved backup restores it (and remembers that proof in the store), and alone
// holds the unlocked private key between an unlock, restore or verification and the next lock.
//
// Everything runs on the application's event loop; key derivation runs on a worker that gets
// copies of its inputs. Operations that change or read the stored identity run one at a time per
// storage namespace, process-wide, in call order; every lock increases the generation, and an
// operation that finds it changed after a wait fails with kCancelled. Storage is write-once:
// nothing is ever replaced or deleted. The session lives as long as the process: operations in
// flight refer to it.
class ProductionIdentitySession final : public TransferSigner {
 public:
  static constexpr const char* kCancelled = "Identity operation cancelled by locking.";
  static constexpr const char* kOpenFailed =
      "Production identity storage could not be opened. No key was created or replaced.";
  static constexpr const char* kCreateNeedsEmpty =
      "Open empty production storage before explicitly creating an identity.";
  static constexpr const char* kAlreadyExists = "A production identity already exists.";
  static constexpr const char* kOpenFirst = "Open production storage first.";
  static constexpr const char* kNotFound = "No production identity found.";
  static constexpr const char* kChangedDuringUnlock = "Stored identity changed during unlock.";
  static constexpr const char* kImportNeedsEmpty =
      "Recovery import requires explicitly opened empty storage.";
  static constexpr const char* kNeverOverwrites = "Recovery never overwrites an existing identity.";
  static constexpr const char* kChangedDuringRecovery = "Stored identity changed during recovery.";
  static constexpr const char* kRestoreFirst = "Restore into empty storage explicitly first.";
  static constexpr const char* kRecoveryMismatch =
      "Recovery does not match the saved production identity.";
  static constexpr const char* kExportNeedsUnlock = "Unlock before exporting the encrypted backup.";
  static constexpr const char* kStoredChanged = "Stored identity changed.";
  static constexpr const char* kEnrollmentNeedsVerified =
      "Verify production recovery before exporting enrollment.";

  // Whether a stored recovery-check record proves that `publicKey` verified the backup whose
  // record body is `expectedBody`; a damaged or foreign record only answers false.
  static bool recordProvesRecovery(std::string_view record, const json::Object& expectedBody,
                                   const crypto::PublicKey& publicKey);

  // Runs the configuration check (FormatError); does not touch storage.
  ProductionIdentitySession(const Configuration& configuration, MacOSKeyStore& keyStore);
  ProductionIdentitySession(const ProductionIdentitySession&) = delete;
  ProductionIdentitySession& operator=(const ProductionIdentitySession&) = delete;

  // Locks, then reads the identity record and checks it.
  async::Task<void> open();
  // Generates and stores a new identity; returns its backup text and leaves it locked.
  async::Task<std::string> create(const SecretBytes& passphrase);
  // Locks first, then decrypts the stored identity.
  async::Task<void> unlock(const SecretBytes& passphrase);
  // Imports a pasted backup into empty storage, byte for byte, and verifies it.
  async::Task<void> restoreEmpty(std::string_view backup, const SecretBytes& passphrase);
  // Locks first, then proves that the pasted backup restores the stored identity.
  async::Task<void> verifyRecovery(std::string_view backup, const SecretBytes& passphrase);
  // The stored backup text of the unlocked identity.
  async::Task<std::string> exportBackup();
  // Drops the identity at once; whatever runs fails at its next check.
  void lock();
  // Finishes once every operation started before it (create, unlock, restore, verify) has
  // ended, whatever its outcome: the session must outlive what it runs.
  async::Task<void> whenIdle();
  // The public enrollment; needs an unlocked, verified identity.
  json::Object enrollment() const override;

  // The signing gate: every signature on a document passes here. Each refuses unless an
  // identity is unlocked with its recovery verified, has the document parse the request again
  // with the current settings, and lets the document sign with the identity key. Synchronous;
  // they do not join the exclusive queue. Defined with the documents (production_signing_gate).
  static constexpr const char* kSignReviewGate = "Verify production recovery before signing.";
  static constexpr const char* kSignFundingGate =
      "Verify production recovery before funding consent.";
  static constexpr const char* kSignSpendGate = "Verify production recovery before payout signing.";
  static constexpr const char* kSignWithdrawalGate =
      "Verify production recovery before withdrawal.";
  json::Object signReview(std::string_view request, bool confirmed, std::string_view contractHash,
                          std::int64_t now) const override;
  json::Object signFunding(std::string_view request, bool confirmed, std::string_view contractHash,
                           std::string_view fundingTermsHash, std::int64_t now) const override;
  json::Object signSpend(std::string_view request, bool confirmed,
                         const CopiedHashes& copied) const override;
  json::Object signWithdrawal(std::string_view request, bool confirmed,
                              std::string_view destination, std::string_view requestHash,
                              std::string_view fee) const override;

  bool opened() const noexcept { return opened_; }
  bool hasIdentity() const noexcept { return hasIdentity_; }
  bool unlocked() const noexcept { return identity_.has_value(); }
  bool recoveryVerified() const noexcept { return recoveryVerified_; }
  std::uint64_t generation() const noexcept { return generation_; }
  // The unlocked identity's public key; nothing while locked.
  std::optional<std::string> publicKey() const override;
  // The key-store account of the identity record.
  const std::string& identityNamespace() const noexcept { return namespace_; }
  const Configuration& configuration() const noexcept override { return configuration_; }

 private:
  using Secret = std::shared_ptr<SecretBytes>;

  // The signing operations use the unlocked identity's key through this; nothing else does.
  const ProductionIdentity* unlockedIdentity() const noexcept {
    return identity_ ? &*identity_ : nullptr;
  }
  // The unlocked, verified identity, or StateError with the gate's message.
  const ProductionIdentity& gate(const char* message) const;

  template <class T>
  async::Task<T> exclusive(std::function<async::Task<T>()> operation);
  void current(std::uint64_t generation) const;
  async::Task<std::optional<std::string>> read();
  async::Task<void> write(std::string record);

  async::Task<void> openSteps();
  async::Task<std::string> createSteps(std::uint64_t g, Secret passphrase);
  async::Task<void> unlockSteps(std::uint64_t g, Secret passphrase);
  async::Task<void> restoreEmptySteps(std::uint64_t g, std::string backup, Secret passphrase);
  async::Task<void> verifyRecoverySteps(std::uint64_t g, std::string backup, Secret passphrase);
  async::Task<std::string> exportSteps(std::uint64_t g);

  json::Object recoveryBody(std::string_view backup, const ProductionIdentity& identity) const;
  async::Task<void> rememberRecovery(std::string backup, const ProductionIdentity& identity,
                                     std::uint64_t g);
  async::Task<bool> rememberedRecovery(std::string backup, const ProductionIdentity& identity);

  Configuration configuration_;
  MacOSKeyStore* keyStore_;
  std::string namespace_;
  std::string recoveryNamespace_;
  std::optional<ProductionIdentity> identity_;
  bool opened_ = false;
  bool hasIdentity_ = false;
  bool recoveryVerified_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace kiv
