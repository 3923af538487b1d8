#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/clock.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/production_home_state.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"

namespace kiv {

// The manual contract form of the home screen: the user pastes the public contract request and
// the contract hash copied separately from the order page, reviews what the request says,
// confirms, and creates the public contract approval, which the home screen shows for copying.
// It works on the home screen's state (review, confirmation, result, status, busy).
class ProductionContractSection final : public QWidget {
 public:
  static constexpr const char* kHeading = "Contract review";
  static constexpr const char* kNote =
      "Public JSON and hashes stay filled when switching apps. Private fields and approval state "
      "are cleared. Closing the app can discard the form.";
  static constexpr const char* kHashLabel = "Independently copied contract hash";
  static constexpr const char* kRequestLabel = "Public contract request JSON";
  static constexpr const char* kReviewedName = "Reviewed contract";
  static constexpr const char* kConfirm =
      "I checked the terms, amounts, keys and network. This approves the contract review only.";
  static constexpr const char* kReviewFailed =
      "Request could not be reviewed. Check the independently copied hash, role, origin, keys and "
      "expiry.";
  static constexpr const char* kApprovalCreated =
      "Public contract approval created. No payment was signed or sent.";
  static constexpr const char* kApprovalFailed =
      "Approval stopped. Review the current request again.";
  static constexpr int kHashLimit = 64;
  static constexpr int kRequestLimit = 40000;

  // changed: the home screen's refresh, called after every change of the shared state.
  ProductionContractSection(ProductionHomeState& state, ProductionIdentitySession& session,
                            const Configuration& configuration, Clock now,
                            std::function<void()> changed, QWidget* parent = nullptr);

  // Called after a refused review and after an approval or its refusal, so that the home screen
  // brings its status line or the approval into view.
  void setShowOutcome(std::function<void()> show) { showOutcome_ = std::move(show); }
  // From the first showing of the home screen on, an edit of either field drops the review.
  void watchEdits();
  void review();
  void sign();
  void refresh();

  QLineEdit* hashField() const noexcept { return hash_; }
  QPlainTextEdit* requestField() const noexcept { return request_; }

 private:
  void forget();

  ProductionHomeState& state_;
  ProductionIdentitySession& session_;
  Configuration configuration_;
  Clock now_;
  std::function<void()> changed_;
  std::function<void()> showOutcome_;
  bool watching_ = false;
  // What state_.review shows, while it lives: its display text and its amounts.
  QString reviewedText_;
  std::vector<SatsFact> reviewedAmounts_;

  QLineEdit* hash_;
  QPlainTextEdit* request_;
  QPushButton* clear_;
  panel::ReviewControls controls_;
};

}  // namespace kiv
