#pragma once

#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "kiv_escrow_rehearsal/clock.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/production_home_state.hpp"
#include "kiv_escrow_rehearsal/production_identity_panel.hpp"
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

// The application's only screen: the identity panel (open, create, unlock, verify or restore
// from the backup, export, the backup file), the public enrollment and key, and the request
// panels, all given the lock counter. Pressing Lock (or its key), leaving the foreground, a
// stretch without input while unlocked and the desktop locking its screen all run the same lock:
// the public request fields keep their text, the secret fields are emptied. The identity texts
// are the screen's own, so they are named here too.
class ProductionReviewHome final : public QWidget, public ProductionIdentityTexts {
 public:
  static constexpr const char* kTitlePrefix = "KIV Escrow · ";
  static constexpr const char* kIntro =
      "Desktop escrow signer. Private keys stay on this computer. Public approvals and signatures "
      "are not proof of payment.";
  static constexpr const char* kDevelopmentMarketKey =
      "Development market key: this build trusts a published test key that anyone can sign "
      "with. Use it only for testing, never for real orders.";
  static constexpr const char* kManualHeading = "Advanced: manual requests";
  static constexpr const char* kManualSubtitle =
      "Only use these forms if guided transfer is unavailable.";
  static constexpr const char* kPublicIdentityHeading = "My public identity";
  static constexpr const char* kWithdrawalHeading = "Withdraw to my wallet";
  // What screen readers call the read-only texts.
  static constexpr const char* kPublicResultName = "Public result";
  static constexpr const char* kPublicKeyName = "Public key";

  static constexpr const char* kLocked =
      "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
      "again before approving.";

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
  // hash fields keep their text. A copied backup leaves the clipboard too.
  void lock();
  // Derives every shown and enabled rule from the state.
  void refresh();
  // The gate that the host's keychain calls hold open; set once, before the screen is shown.
  void setForegroundGate(std::shared_ptr<ForegroundLockGate> gate);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showEnrollment();
  // After a manual contract review or approval: its status or approval comes into view.
  void showOutcome();
  // The lock without the clipboard: leaving the foreground is how the user pastes a copied
  // backup elsewhere, so that copy stays until its hold ends or the user locks.
  void lockKeepingClipboard();

  ProductionIdentitySession& session_;
  Configuration configuration_;
  Clock now_;
  ProductionHomeState state_;
  bool mounted_ = false;
  bool statusRepeated_ = false;  // the last refresh kept the status line's text
  QMetaObject::Connection lifecycle_;
  std::shared_ptr<ForegroundLockGate> foregroundGate_ = std::make_shared<ForegroundLockGate>();
  SensitiveClipboard* clipboard_ = nullptr;
  InputIdleWatch* idle_ = nullptr;
  ScreenLockWatch* screenLock_ = nullptr;

  // Title bar.
  QPushButton* lock_ = nullptr;
  // Fixed texts, progress and status.
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QProgressBar* progress_ = nullptr;  // indeterminate: the busy indicator
  QLabel* status_ = nullptr;
  // Open, create, unlock, the backup shown and the backup section.
  ProductionIdentityPanel* identity_ = nullptr;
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
  panel::DocumentView* publicResult_ = nullptr;
  QPushButton* copyPublic_ = nullptr;
  panel::CollapsibleSection* publicIdentity_ = nullptr;
  QPlainTextEdit* publicKey_ = nullptr;
  panel::CollapsibleSection* withdrawal_ = nullptr;
  QVBoxLayout* withdrawalSlot_ = nullptr;  // the withdrawal panel
  ProductionWithdrawalPanel* withdrawalPanel_ = nullptr;
};

}  // namespace kiv
