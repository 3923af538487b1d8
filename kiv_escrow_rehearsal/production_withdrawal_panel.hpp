#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <cstdint>
#include <string>

#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_request_panel.hpp"

namespace kiv {

// The withdrawal form: moves a received refund or seller payment from the identity's own
// address to the user's wallet. The user pastes the public withdrawal request, the receive
// address from the wallet, the fee ceiling and the request hash copied separately, checks the
// amount and fee, confirms, and creates the withdrawal signature for copying.
class ProductionWithdrawalPanel final : public ProductionRequestPanel {
 public:
  static constexpr const char* kHeading = "Withdraw to my wallet";
  static constexpr const char* kNotice =
      "Move a received refund or seller payment to your KIV wallet. Copy the receive address "
      "directly from your wallet. Check the amount and fee. This offline app cannot verify "
      "current confirmations or whether the output is unspent. Your signature authorizes "
      "spending; no second signer is required.";
  static constexpr const char* kDestinationLabel = "Receive address copied from my KIV wallet";
  static constexpr const char* kFeeLabel = "Maximum network fee (sats, at most 10000)";
  static constexpr const char* kPayoutLabel = "Independently copied withdrawal request hash";
  static constexpr const char* kRequestLabel = "Public withdrawal request JSON";
  static constexpr const char* kClear = "Clear public withdrawal fields";
  static constexpr const char* kReview = "Review withdrawal";
  static constexpr const char* kConfirm =
      "I checked my wallet address, amount and fee and authorize this withdrawal.";
  static constexpr const char* kApprove = "Sign withdrawal to my wallet";
  static constexpr const char* kCopy = "Copy withdrawal signature";
  static constexpr const char* kReviewFailed =
      "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and "
      "recovery verification.";
  static constexpr const char* kApproved =
      "Withdrawal signature created. It authorizes this transfer without another signer. Nothing "
      "was broadcast.";
  static constexpr const char* kApprovalFailed =
      "Withdrawal stopped. Review the current request again.";
  static constexpr const char* kInitialFee = "1000";
  static constexpr int kDestinationLimit = 90;
  static constexpr int kFeeLimit = 5;
  static constexpr int kHashLimit = 64;
  static constexpr int kRequestLimit = 220000;

  ProductionWithdrawalPanel(ProductionIdentitySession& session, std::uint64_t epoch,
                            QWidget* parent = nullptr);

 protected:
  Check check() const override;
  json::Object sign(bool confirmed) override;

 private:
  QPlainTextEdit* destination_;
  QLineEdit* fee_;
  QLineEdit* payout_;
  QPlainTextEdit* request_;
};

}  // namespace kiv
