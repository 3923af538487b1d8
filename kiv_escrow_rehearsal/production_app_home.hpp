#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

namespace kiv {

class ProductionContractSection;
class ProductionFundingPanel;
class ProductionSpendPanel;
class ProductionWithdrawalPanel;
class ProductionTransferPanel;
class DesktopPublicFiles;
class RecoveryBackupFiles;
class InputIdleWatch;
class ScreenLockWatch;

// Milliseconds since the Unix epoch; the screens read the time through this so that tests can
// hold it still.
using Clock = std::function<std::int64_t()>;
std::int64_t systemClock();

// The home screen's own state. Everything shown or enabled is derived from it and from the
// session's state in ProductionReviewHome::refresh(). The text fields hold their own text.
struct ProductionHomeState {
  bool busy = false;         // an identity operation runs
  bool storageOpen = false;  // this screen opened the session's storage
  bool fileDialog = false;   // a backup file is being chosen, read or written
  bool confirmed = false;    // contract review: the confirmation box is ticked
  std::optional<ProductionContractReview> review;  // contract review: the last good review
  std::uint64_t epoch = 0;  // increased by every lock; panels drop their state when it changes
  QString status;           // the status line
  QString publicResult;     // a contract approval or the enrollment, for copying
  QString shownBackup;      // the encrypted backup, for copying
};

// The application's only screen: the identity flows (open, create, unlock, verify or restore
// from the backup, export), the public enrollment and key, and the request panels. Pressing Lock
// (or its key), leaving the foreground, a stretch without input while unlocked and the desktop
// locking its screen all run the same lock: the public request fields keep their text, the
// secret fields are emptied.
class ProductionReviewHome final : public QWidget {
 public:
  static constexpr const char* kTitlePrefix = "KIV Escrow · ";
  static constexpr const char* kIntro =
      "Desktop escrow signer. Private keys stay on this computer. Public approvals and signatures "
      "are not proof of payment.";
  static constexpr const char* kDevelopmentMarketKey =
      "Development market key: this build trusts a published test key that anyone can sign "
      "with. Use it only for testing, never for real orders.";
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
  static constexpr const char* kManualHeading = "Advanced: manual requests";
  static constexpr const char* kManualSubtitle =
      "Only use these forms if guided transfer is unavailable.";
  static constexpr const char* kPublicIdentityHeading = "My public identity";
  static constexpr const char* kWithdrawalHeading = "Withdraw to my wallet";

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
  static constexpr const char* kLocked =
      "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
      "again before approving.";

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
  static constexpr const char* kBackupFileUnreadable =
      "Backup file could not be read. The backup field is unchanged.";
  // The passphrase strength line: the prefix, the estimate's label, the bits.
  static constexpr const char* kStrengthPrefix = "Passphrase strength: ";
  static constexpr const char* kStrengthName = "Passphrase strength";

  static constexpr int kPassphraseLimit = 1024;
  static constexpr int kBackupLimit = 4096;

  // The internal message of a create whose two passphrases differ (the generic text is shown).
  static constexpr const char* kPassphrasesDiffer = "Passphrases differ.";

  // The text shown for a failed identity operation: an IdentityProblem's message with its name
  // in brackets, anything else the generic text.
  static QString failureText(const std::exception_ptr& error);
  // "production-recovery-options-<verified>-<unlocked>".
  static QString backupSectionIdentifier(bool verified, bool unlocked);

  // The configuration supplies the role, the market origin, the market key and the switches;
  // the public files bridge goes to the guided transfer panel; the backup files keep the
  // encrypted backup in a file of the user's.
  ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& publicFiles,
                       RecoveryBackupFiles& backupFiles, const Configuration& configuration,
                       Clock now = systemClock, QWidget* parent = nullptr);
  ~ProductionReviewHome() override;

  const ProductionHomeState& state() const noexcept { return state_; }
  // Where copies of the encrypted backup go; public results are copied plainly.
  SensitiveClipboard& clipboard() noexcept { return *clipboard_; }

  // Locks the identity, empties the secret fields and drops every review; public request and
  // hash fields keep their text.
  void lock();
  // Derives every shown and enabled rule from the state.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  template <class T, class Start, class Succeeded>
  void run(Start start, Succeeded succeeded);
  void finish(std::uint64_t epoch, const std::exception_ptr& error);
  bool current(std::uint64_t epoch) const noexcept { return state_.epoch == epoch; }

  void open();
  void create();
  void unlock();
  void recover();
  void exportBackup();
  void showEnrollment();
  void saveBackupFile();
  void loadBackupFile();
  void showStrength();
  // The screen offers a new identity: the passphrase fields are the new identity's.
  bool creating() const;

  QWidget* buildIdentityBlock();
  QWidget* buildShownBackup();
  void rebuildBackupSection(bool verified, bool unlocked);

  ProductionIdentitySession& session_;
  RecoveryBackupFiles& backupFiles_;
  Configuration configuration_;
  Clock now_;
  ProductionHomeState state_;
  bool mounted_ = false;
  QMetaObject::Connection lifecycle_;
  SensitiveClipboard* clipboard_ = nullptr;
  InputIdleWatch* idle_ = nullptr;
  ScreenLockWatch* screenLock_ = nullptr;

  // Title bar.
  QPushButton* lock_ = nullptr;
  // Fixed texts, progress and status.
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* open_ = nullptr;
  // Identity block.
  QWidget* identity_ = nullptr;
  QVBoxLayout* identityLayout_ = nullptr;
  QLabel* identityStatus_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* passwordRow_ = nullptr;
  panel::FieldLabel* passwordLabel_ = nullptr;
  QLineEdit* password_ = nullptr;
  QWidget* repeatRow_ = nullptr;
  QLineEdit* repeat_ = nullptr;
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
  // Enrollment, panels, results.
  QPushButton* enrollment_ = nullptr;
  QVBoxLayout* transferSlot_ = nullptr;  // the guided transfer panel goes here
  ProductionTransferPanel* transfer_ = nullptr;
  panel::CollapsibleSection* manual_ = nullptr;
  ProductionContractSection* contract_ = nullptr;
  QVBoxLayout* fundingSlot_ = nullptr;  // the funding panel, after the contract review
  ProductionFundingPanel* funding_ = nullptr;
  QVBoxLayout* spendSlot_ = nullptr;  // the payout panel, last of the manual forms
  ProductionSpendPanel* spend_ = nullptr;
  QWidget* publicResultBlock_ = nullptr;
  QPlainTextEdit* publicResult_ = nullptr;
  QPushButton* copyPublic_ = nullptr;
  panel::CollapsibleSection* publicIdentity_ = nullptr;
  QPlainTextEdit* publicKey_ = nullptr;
  panel::CollapsibleSection* withdrawal_ = nullptr;
  QVBoxLayout* withdrawalSlot_ = nullptr;  // the withdrawal panel
  ProductionWithdrawalPanel* withdrawalPanel_ = nullptr;
};

}  // namespace kiv
