#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <cstdint>
#include <string>

#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_request_panel.hpp"

namespace kiv {

// The manual payout form: the user pastes the public payout request and the contract, funding
// terms and payout request hashes copied separately from the order page, compares the outputs,
// fee and decision, confirms, and creates the public payout signature for copying.
class ProductionSpendPanel final : public ProductionRequestPanel {
 public:
  static constexpr const char* kHeading = "Exact payout signing";
  static constexpr const char* kNotice =
      "A payout signature can authorize spending. Independently compare the contract, funding and "
      "payout hashes. Inspect every output and fee. This offline app does not verify live "
      "confirmations or broadcast transactions.";
  static constexpr const char* kContractLabel = "Independently copied contract hash";
  static constexpr const char* kTermsLabel = "Independently copied funding terms hash";
  static constexpr const char* kPayoutLabel = "Independently copied payout request hash";
  static constexpr const char* kRequestLabel = "Public payout request JSON";
  static constexpr const char* kClear = "Clear public payout fields";
  static constexpr const char* kReview = "Review exact payout";
  static constexpr const char* kConfirm =
      "I checked the recipients, amounts, fee and decision and authorize this exact payout.";
  static constexpr const char* kApprove = "Create public payout signature";
  static constexpr const char* kCopy = "Copy public payout signature";
  static constexpr const char* kReviewFailed =
      "Payout request could not be reviewed. Check all independent hashes, keys, origin and "
      "outputs.";
  static constexpr const char* kApproved =
      "Public payout signature created. It can authorize spending when combined with another "
      "required signature. Nothing was broadcast.";
  static constexpr const char* kApprovalFailed =
      "Payout signing stopped. Review the current request again.";
  static constexpr int kHashLimit = 64;
  static constexpr int kRequestLimit = 50000;

  ProductionSpendPanel(ProductionIdentitySession& session, std::string marketPublicKey,
                       std::uint64_t epoch, QWidget* parent = nullptr);

 protected:
  Check check() const override;
  json::Object sign(bool confirmed) override;

 private:
  std::string marketPublicKey_;
  QLineEdit* contract_;
  QLineEdit* terms_;
  QLineEdit* payout_;
  QPlainTextEdit* request_;
};

}  // namespace kiv
