#include "kiv_escrow_rehearsal/production_funding_panel.hpp"

#include <utility>

#include "kiv_escrow_rehearsal/production_funding.hpp"

namespace kiv {

ProductionFundingPanel::ProductionFundingPanel(ProductionIdentitySession& session,
                                               std::string marketPublicKey, std::uint64_t epoch,
                                               Clock now, QWidget* parent)
    : ProductionRequestPanel(session,
                             {widget_id::kFunding, kHeading, kNotice, kClear, kReview, kConfirm,
                              kApprove, kCopy, kReviewFailed, kApproved, kApprovalFailed},
                             epoch, parent),
      marketPublicKey_(std::move(marketPublicKey)),
      now_(std::move(now)),
      contract_(addLine(widget_id::kFundingContract, kContractLabel, kHashLimit)),
      terms_(addLine(widget_id::kFundingTerms, kTermsLabel, kHashLimit)),
      request_(addText(widget_id::kFundingRequest, kRequestLabel, kRequestLimit, 6)) {
  finish();
}

std::string ProductionFundingPanel::check() {
  const Configuration configuration = withMarketKey(session().configuration(), marketPublicKey_);
  const ProductionFundingReview review =
      ProductionFundingReview::parse(configuration, utf8(request_), utf8(contract_), utf8(terms_),
                                     now_(), reviewerKey(), configuration.role);
  setReviewAmounts(review.amounts());
  return review.reviewJson();
}

json::Object ProductionFundingPanel::sign(bool confirmed) {
  return session().signFunding(utf8(request_), confirmed, utf8(contract_), utf8(terms_), now_());
}

}  // namespace kiv
