#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <cstdint>
#include <string>

#include "kiv_escrow_rehearsal/clock.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_request_panel.hpp"

namespace kiv {

// The manual funding form: the user pastes the public funding request and the contract and
// funding terms hashes copied separately from the order page, reviews the exact deposit terms,
// confirms, and creates the public funding consent for copying.
class ProductionFundingPanel final : public ProductionRequestPanel {
 public:
  static constexpr const char* kHeading = "Separate funding authorization";
  static constexpr const char* kNotice =
      "After all three funding approvals, this order requires permanent deposit reconciliation. "
      "The earlier unfunded withdrawal action will no longer unlock it. This consent does not "
      "authorize spending.";
  static constexpr const char* kContractLabel = "Independently copied contract hash";
  static constexpr const char* kTermsLabel = "Independently copied funding terms hash";
  static constexpr const char* kRequestLabel = "Public funding request JSON";
  static constexpr const char* kClear = "Clear public funding fields";
  static constexpr const char* kReview = "Review exact deposit authorization";
  static constexpr const char* kConfirm =
      "I authorize the exact deposit terms and permanent reconciliation requirement.";
  static constexpr const char* kApprove = "Create public funding consent";
  static constexpr const char* kCopy = "Copy public funding consent";
  static constexpr const char* kReviewFailed =
      "Funding request could not be reviewed. Check the independent hashes, keys, origin and "
      "expiry.";
  static constexpr const char* kApproved =
      "Public funding consent created. No transaction was signed or sent.";
  static constexpr const char* kApprovalFailed =
      "Funding approval stopped. Review the current request again.";
  static constexpr int kHashLimit = 64;
  static constexpr int kRequestLimit = 50000;

  ProductionFundingPanel(ProductionIdentitySession& session, std::string marketPublicKey,
                         std::uint64_t epoch, Clock now = systemClock, QWidget* parent = nullptr);

 protected:
  Check check() const override;
  // The request's challenge is checked against the clock.
  bool checkAtRest() const override { return false; }
  json::Object sign(bool confirmed) override;

 private:
  std::string marketPublicKey_;
  Clock now_;
  QLineEdit* contract_;
  QLineEdit* terms_;
  QPlainTextEdit* request_;
};

}  // namespace kiv
