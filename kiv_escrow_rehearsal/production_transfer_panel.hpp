#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kiv_escrow_desktop/desktop_public_files.hpp"
#include "kiv_escrow_desktop/method_codec.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/clock.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"

namespace kiv {

// The panel's state; what it shows and enables is derived from this and the session in
// ProductionTransferPanel::refresh().
struct ProductionTransferPanelState {
  std::optional<std::string> requestText;      // the opened request envelope
  std::optional<ProductionTransfer> transfer;  // the request under review
  QString status;
  bool codeConfirmed = false;               // the transfer code matches the order page
  bool approvalConfirmed = false;           // the user checked everything and approves
  std::optional<std::string> approvalText;  // compact JSON of the approval
  bool opening = false;                     // an open dialog (or a dropped file) is being read
};

// The guided path for a request downloaded from the market website: open the file (or drop it
// on the window), review it once the identity is unlocked and verified, compare the transfer
// code, tick both confirmations, approve, then return the approval through the browser or save
// it as a file.
//
// The review lives only while the application stays in the foreground: leaving it, a lock by the
// home screen (a new epoch) or a new request drops the review and any approval; the opened
// request stays loaded so it can be reviewed again.
class ProductionTransferPanel final : public QWidget {
 public:
  static constexpr const char* kHeading = "Review an order from the website";
  static constexpr const char* kIntro =
      "On your signed-in order page, download the current desktop signer request. Open that file "
      "below, unlock and verify recovery, then review the matching code and terms. Return your "
      "approval to the website to save it.";
  static constexpr const char* kOpen = "Open order request from website";
  static constexpr const char* kLockedHint =
      "Before reviewing: unlock your identity and complete the recovery check above. The review "
      "button becomes available after Recovery verified.";
  static constexpr const char* kReview = "Review imported order";
  static constexpr const char* kCodePrefix = "Transfer code: ";
  static constexpr const char* kCodeConfirm =
      "This code matches the code on my signed-in order page.";
  static constexpr const char* kApprovalConfirm =
      "I checked the order, terms, recipients and amounts and approve this action.";
  static constexpr const char* kTechnicalDetails = "Technical details";
  static constexpr const char* kRequestName = "Request as received (JSON)";
  static constexpr const char* kReturn = "Return approval to website";
  static constexpr const char* kSave = "Save approval file instead";

  static constexpr const char* kWithdrawalWarning =
      "Compare the entire receive address with your KIV wallet. This signature authorizes a "
      "withdrawal; the phone has not verified live confirmations.";
  static constexpr const char* kWithdrawalConsequence =
      "This signature authorizes this exact withdrawal to the displayed wallet address.";
  static constexpr const char* kSpendConsequence =
      "Your signature can spend funds when combined with the other required signer.";
  static constexpr const char* kFundingConsequence =
      "This authorizes the deposit terms and permanent monitoring. It does not send payment.";
  static constexpr const char* kNoPaymentConsequence =
      "This approval does not sign or send a payment.";

  static constexpr const char* kNoFile = "No file selected.";
  static constexpr const char* kLoaded =
      "Request loaded. Unlock, then review this order. A first-time backup check may be required.";
  static constexpr const char* kOpenFailed = "Could not open the public request file.";
  static constexpr const char* kCompareBefore = "Compare the transfer code with your order on ";
  static constexpr const char* kCompareAfter = ". Then read the terms and amounts below.";
  static constexpr const char* kReviewFailed =
      "Request could not be reviewed. Check the account role, recovery, order and expiry. Return "
      "to your order and open a fresh request if it expired.";
  static constexpr const char* kApproved =
      "Approval created. Tap Return approval to website to save it to your order. Nothing was "
      "broadcast.";
  static constexpr const char* kApprovalStopped =
      "Approval stopped. Review the current request again.";
  static constexpr const char* kSaved = "Return to your order and choose the saved approval file.";
  static constexpr const char* kSaveCancelled = "Save cancelled. Review again if the app locked.";
  static constexpr const char* kSaveInterrupted =
      "Approval file not saved: the signer locked while the save dialog was open. Unlock, review "
      "and approve again, then save it.";
  static constexpr const char* kSaveFailed =
      "Approval could not be saved. Review and approve again if the app locked.";
  static constexpr const char* kReturnFailed =
      "Could not open the website. Save the approval file instead.";

  // Internal failures; the user sees the common texts above instead.
  static constexpr const char* kRecoveryRequired = "Recovery required";
  static constexpr const char* kFeatureDisabled = "Feature disabled";
  static constexpr const char* kReviewRequired = "Review required";

  // The configuration gives the market origin shown and the feature switches; the role shown is
  // the session's.
  ProductionTransferPanel(ProductionIdentitySession& session, DesktopPublicFiles& files,
                          const Configuration& configuration, std::uint64_t epoch,
                          Clock now = systemClock, QWidget* parent = nullptr);
  ~ProductionTransferPanel() override;

  const ProductionTransferPanelState& state() const noexcept { return state_; }

  // The home screen's lock counter: a new value drops the review. Also refreshes, so the home
  // screen calls it from its own refresh.
  void setEpoch(std::uint64_t epoch);
  // Drops the transfer, both confirmations and the approval; keeps the request and the status.
  void invalidate();
  void refresh();

  void open();
  // A request file dropped on the window: read and checked by the bridge as an opened one.
  void openDropped(const QString& path);
  void inspect();
  void approve();
  void save();
  void returnApproval();

  // The host name of the market origin, as the status after a review names it.
  static QString hostOf(const std::string& origin);

 protected:
  // Request files dragged onto any part of the window come here.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool ready() const;
  // Drops what was loaded, then loads what the request gives: a dialog's file or a dropped one.
  void startOpen(const std::function<async::Task<channel::Value>()>& request);
  void showTransfer();
  void setCodeConfirmed(bool value);
  void setApprovalConfirmed(bool value);
  std::optional<QString> droppedFile(const QEvent* event) const;

  ProductionIdentitySession& session_;
  DesktopPublicFiles& files_;
  Configuration configuration_;
  std::uint64_t epoch_;
  Clock now_;
  ProductionTransferPanelState state_;
  bool showingReview_ = false;  // the review block holds a transfer's lines
  QWidget* dropWindow_ = nullptr;

  QPushButton* open_;
  QLabel* hint_;
  QPushButton* review_;
  QLabel* status_;
  QWidget* reviewBlock_;
  QLabel* code_;
  QCheckBox* codeConfirm_;
  QLabel* action_;
  QLabel* title_;
  QLabel* order_;
  QLabel* role_;
  QLabel* origin_;
  QLabel* terms_;
  QWidget* facts_;
  QVBoxLayout* factsLayout_;
  QLabel* consequence_;
  panel::CollapsibleSection* technical_;
  panel::DocumentView* request_;
  QCheckBox* approvalConfirm_;
  QPushButton* approve_;
  QWidget* approvedBlock_;
  QPushButton* return_;
  QPushButton* save_;
};

}  // namespace kiv
