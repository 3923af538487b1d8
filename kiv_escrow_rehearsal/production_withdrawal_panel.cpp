#include "kiv_escrow_rehearsal/production_withdrawal_panel.hpp"

#include <string>
#include <utility>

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

ProductionRequestPanel::Check ProductionWithdrawalPanel::check() const {
  std::string request = utf8(request_);
  std::string destination = utf8(destination_);
  std::string payout = utf8(payout_);
  std::string fee = utf8(fee_);
  std::string reviewer = reviewerKey();
  Check check;
  check.inputs = {request, destination, payout, fee, reviewer};
  check.run = [configuration = session().configuration(), request = std::move(request),
               destination = std::move(destination), payout = std::move(payout),
               fee = std::move(fee), reviewer = std::move(reviewer)] {
    const ProductionWithdrawalReview review = ProductionWithdrawalReview::parse(
        configuration, request, destination, payout, fee, reviewer);
    // The aid shows the very address the review accepted, not whatever the field holds later.
    return Checked{review.reviewJson(), review.amounts(), panel::addressAid(destination)};
  };
  return check;
}

json::Object ProductionWithdrawalPanel::sign(bool confirmed) {
  return session().signWithdrawal(utf8(request_), confirmed, utf8(destination_), utf8(payout_),
                                  utf8(fee_));
}

}  // namespace kiv
