#include "kiv_escrow_rehearsal/production_withdrawal_panel.hpp"

#include "kiv_escrow_rehearsal/production_withdrawal.hpp"

namespace kiv {

ProductionWithdrawalPanel::ProductionWithdrawalPanel(ProductionIdentitySession& session,
                                                     std::uint64_t epoch, QWidget* parent)
    : ProductionRequestPanel(session,
                             {widget_id::kWithdrawal, kHeading, kNotice, kClear, kReview, kConfirm,
                              kApprove, kCopy, kReviewFailed, kApproved, kApprovalFailed},
                             epoch, parent),
      destination_(
          addText(widget_id::kWithdrawalDestination, kDestinationLabel, kDestinationLimit, 2)),
      fee_(addLine(widget_id::kWithdrawalFee, kFeeLabel, kFeeLimit)),
      payout_(addLine(widget_id::kWithdrawalPayout, kPayoutLabel, kHashLimit)),
      request_(addText(widget_id::kWithdrawalRequest, kRequestLabel, kRequestLimit, 6)) {
  fee_->setText(QString::fromUtf8(kInitialFee));
  addReviewAid(widget_id::kWithdrawalAddressAid);
  finish();
}

std::string ProductionWithdrawalPanel::check() {
  // The aid shows the very address the review accepted, not whatever the field holds later.
  const std::string destination = utf8(destination_);
  const ProductionWithdrawalReview review =
      ProductionWithdrawalReview::parse(session().configuration(), utf8(request_), destination,
                                        utf8(payout_), utf8(fee_), reviewerKey());
  setReviewAid(panel::addressAid(destination));
  setReviewAmounts(review.amounts());
  return review.reviewJson();
}

json::Object ProductionWithdrawalPanel::sign(bool confirmed) {
  return session().signWithdrawal(utf8(request_), confirmed, utf8(destination_), utf8(payout_),
                                  utf8(fee_));
}

}  // namespace kiv
