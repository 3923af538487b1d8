#include "kiv_escrow_rehearsal/production_funding_panel.hpp"

#include <cstdint>
#include <string>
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

ProductionRequestPanel::Check ProductionFundingPanel::check() const {
  Configuration configuration = withMarketKey(session().configuration(), marketPublicKey_);
  std::string request = utf8(request_);
  std::string contract = utf8(contract_);
  std::string terms = utf8(terms_);
  const std::int64_t now = now_();
  std::string reviewer = reviewerKey();
  Check check;
  check.inputs = {request, contract, terms, std::to_string(now), reviewer};
  check.run = [configuration = std::move(configuration), request = std::move(request),
               contract = std::move(contract), terms = std::move(terms), now,
               reviewer = std::move(reviewer)] {
    const ProductionFundingReview review = ProductionFundingReview::parse(
        configuration, request, contract, terms, now, reviewer, configuration.role);
    return Checked{review.reviewJson(), review.amounts(), QString()};
  };
  return check;
}

json::Object ProductionFundingPanel::sign(bool confirmed) {
  return session().signFunding(utf8(request_), confirmed, utf8(contract_), utf8(terms_), now_());
}

}  // namespace kiv
