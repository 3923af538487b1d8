#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>

#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/production_home_state.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

namespace kiv {

class RecoveryBackupFiles;

// The texts and limits of the identity flows. They are the home screen's texts as well: the
// home screen offers them under its own name.
struct ProductionIdentityTexts {
  static constexpr const char* kRecoveryVerified = "Recovery verified";
  static constexpr const char* kIdentitySaved = "Production identity saved";
  static constexpr const char* kNoIdentitySaved = "No production identity saved";
  static constexpr const char* kUnlockedUnverified =
      "Identity unlocked — recovery verification required";
  static constexpr const char* kStoredHint =
      "Unlock with your original backup passphrase. Switching apps locks the signer.";
  static constexpr const char* kNewHint =
      "Choose a private passphrase of at least 16 characters for a new identity, or restore your "
      "saved backup with its original passphrase.";
  static constexpr const char* kUnlockHint =
      "Use your backup passphrase to unlock. After a successful backup check on this device, you "
      "do not need to paste the backup each time.";
  static constexpr const char* kBackupHeading = "Advanced: backup and recovery";
  static constexpr const char* kRecoveryInstructions =
      "Next: enter the original recovery passphrase above and paste your saved encrypted backup "
      "below, then tap Verify recovery. This checks your existing identity; it does not create a "
      "new one.";
  static constexpr const char* kBackupShownTitle = "Encrypted recovery backup — keep private.";
  static constexpr const char* kBackupShownName = "Encrypted recovery backup";

  static constexpr const char* kCreated =
      "Save this encrypted backup and its passphrase separately. Paste your saved backup below to "
      "verify recovery.";
  static constexpr const char* kUnlockedRemembered =
      "Unlocked. Your earlier backup check is verified. Review the current order before "
      "approving.";
  static constexpr const char* kUnlockedVerifyOnce =
      "Identity unlocked. Verify your separate backup once on this device before approving.";
  static constexpr const char* kRecovered =
      "Recovery verified and remembered on this device. Next time, unlock with your passphrase.";
  static constexpr const char* kFailed =
      "Could not complete this step. Keep your backup and reopen the app before retrying. No "
      "payment was sent.";

  static constexpr const char* kPassphraseLabel = "Recovery passphrase";
  static constexpr const char* kBackupPassphraseLabel =
      "Backup passphrase (only for backup operations)";
  static constexpr const char* kRepeatLabel = "Repeat recovery passphrase";
  static constexpr const char* kBackupFieldLabel = "Paste your saved encrypted recovery backup";
  static constexpr const char* kVerifyRecovery = "Verify recovery";
  static constexpr const char* kRestoreIdentity = "Restore existing production identity";

  // The backup file.
  static constexpr const char* kSaveBackupFile = "Save encrypted backup to file…";
  static constexpr const char* kLoadBackupFile = "Load backup from file…";
  static constexpr const char* kBackupFileHint =
      "Keep a copy on a drive you trust: choose Save encrypted backup to file… under Advanced: "
      "backup and recovery, then load that file there with Load backup from file… and verify "
      "recovery. That proves the saved copy works.";
  static constexpr const char* kBackupFileSaved =
      "Encrypted backup saved, readable only by you. Load the file with Load backup from file… "
      "and verify recovery to prove the saved copy works.";
  static constexpr const char* kBackupFileNotSaved = "Backup not saved.";
  static constexpr const char* kBackupFileInterrupted =
      "Backup not saved: the signer locked while the save dialog was open. Save it again after "
      "unlocking.";
  static constexpr const char* kBackupFileSaveFailed =
      "The backup could not be saved to that file. Nothing was written.";
  static constexpr const char* kBackupFileLoaded =
      "Backup loaded from the file. Enter its original passphrase to continue.";
  static constexpr const char* kNoBackupFile = "No backup file selected.";
  static constexpr const char* kBackupFileTooLarge =
      "Backup file not loaded: it has more than 4096 characters. The backup field is unchanged.";
  static constexpr const char* kBackupFileNotUtf8 =
      "Backup file not loaded: it is not UTF-8 text. The backup field is unchanged.";
  static constexpr const char* kBackupFileEmpty =
      "Backup file not loaded: it is empty. The backup field is unchanged.";
  static constexpr const char* kBackupFileNotRegular =
      "Backup file not loaded: it is not a regular file. The backup field is unchanged.";
  static constexpr const char* kBackupFileUnreadable =
      "Backup file could not be read. The backup field is unchanged.";
  // The passphrase strength line: the prefix, the estimate's label, the bits.
  static constexpr const char* kStrengthPrefix = "Passphrase strength: ";
  static constexpr const char* kStrengthName = "Passphrase strength";

  static constexpr int kPassphraseLimit = 1024;
  static constexpr int kBackupLimit = 4096;

  // The internal message of a create whose two passphrases differ (the generic text is shown).
  static constexpr const char* kPassphrasesDiffer = "Passphrases differ.";
};

// The identity part of the home screen: open the storage, create, unlock, verify or restore
// from the backup, show and copy the encrypted backup, and keep it in a file. It works on the
// home screen's state (busy, storage open, status, shown backup, the lock counter) and leaves
// the screen's layout, the lock and the other panels to the home screen.
class ProductionIdentityPanel final : public QWidget, public ProductionIdentityTexts {
 public:
  // The text shown for a failed identity operation: an IdentityProblem's message with its name
  // in brackets, anything else the generic text; a failure's detail follows on a line of its own.
  static QString failureText(const std::exception_ptr& error);
  // "production-recovery-options-<verified>-<unlocked>".
  static QString backupSectionIdentifier(bool verified, bool unlocked);

  // changed: the home screen's refresh, called after every change of the shared state.
  // reordered: called when fields moved into a new container, so that the screen orders its
  // tabs again. Copies of the encrypted backup go to the clipboard given.
  ProductionIdentityPanel(ProductionHomeState& state, ProductionIdentitySession& session,
                          RecoveryBackupFiles& backupFiles, SensitiveClipboard& clipboard,
                          std::function<void()> changed, std::function<void()> reordered,
                          QWidget* parent = nullptr);

  void open();
  // The control to go on with once the identity is unlocked and its recovery verified.
  void setNextWhenReady(QWidget* next) { nextWhenReady_ = next; }
  // Empties the passphrase, repeat and backup fields, undo history included.
  void emptySecrets();
  // Derives every shown and enabled rule of the identity part from the state.
  void refresh();

 private:
  template <class T, class Start, class Succeeded>
  void run(Start start, Succeeded succeeded);
  void finish(std::uint64_t epoch, const std::exception_ptr& error);
  bool current(std::uint64_t epoch) const noexcept { return state_.epoch == epoch; }

  void create();
  void unlock();
  void recover();
  void exportBackup();
  void saveBackupFile();
  void loadBackupFile();
  void showStrength();
  // The screen offers a new identity: the passphrase fields are the new identity's.
  bool creating() const;

  QWidget* buildIdentityBlock();
  QWidget* buildShownBackup();
  void rebuildBackupSection(bool verified, bool unlocked);

  ProductionHomeState& state_;
  ProductionIdentitySession& session_;
  RecoveryBackupFiles& backupFiles_;
  SensitiveClipboard& clipboard_;
  std::function<void()> changed_;
  std::function<void()> reordered_;
  QWidget* nextWhenReady_ = nullptr;
  // Where the keyboard focus goes when the running step succeeds.
  std::function<QWidget*()> next_;

  QPushButton* open_ = nullptr;
  // Identity block.
  QWidget* identity_ = nullptr;
  QVBoxLayout* identityLayout_ = nullptr;
  QLabel* identityStatus_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* passwordRow_ = nullptr;
  panel::FieldLabel* passwordLabel_ = nullptr;
  panel::SecretField* password_ = nullptr;
  QWidget* repeatRow_ = nullptr;
  panel::SecretField* repeat_ = nullptr;
  QWidget* strengthRow_ = nullptr;
  QLabel* strength_ = nullptr;
  QProgressBar* strengthBar_ = nullptr;
  QPushButton* create_ = nullptr;
  QLabel* unlockHint_ = nullptr;
  QPushButton* unlock_ = nullptr;
  // The backup shown for copying.
  QWidget* shownBackupBlock_ = nullptr;
  QPlainTextEdit* shownBackup_ = nullptr;
  QPushButton* copyBackup_ = nullptr;
  QLabel* backupFileHint_ = nullptr;
  // Backup section: recreated when the unlocked or verified state changes; its fields persist.
  QVBoxLayout* backupSlot_ = nullptr;
  panel::CollapsibleSection* backupSection_ = nullptr;
  QLabel* instructions_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* saveBackupFile_ = nullptr;
  QPushButton* loadBackupFile_ = nullptr;
  QWidget* backupRow_ = nullptr;
  QPlainTextEdit* backup_ = nullptr;
  QPushButton* recover_ = nullptr;
};

}  // namespace kiv
