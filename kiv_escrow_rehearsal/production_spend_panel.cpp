#include "kiv_escrow_rehearsal/production_spend_panel.hpp"

#include <string>
#include <utility>

#include "kiv_escrow_rehearsal/production_spend.hpp"

namespace kiv {

ProductionSpendPanel::ProductionSpendPanel(ProductionIdentitySession& session,
                                           std::string marketPublicKey, std::uint64_t epoch,
                                           QWidget* parent)
    : ProductionRequestPanel(session,
                             {widget_id::kSpend, kHeading, kNotice, kClear, kReview, kConfirm,
                              kApprove, kCopy, kReviewFailed, kApproved, kApprovalFailed},
                             epoch, parent),
      marketPublicKey_(std::move(marketPublicKey)),
      contract_(addLine(widget_id::kSpendContract, kContractLabel, kHashLimit)),
      terms_(addLine(widget_id::kSpendTerms, kTermsLabel, kHashLimit)),
      payout_(addLine(widget_id::kSpendPayout, kPayoutLabel, kHashLimit)),
      request_(addText(widget_id::kSpendRequest, kRequestLabel, kRequestLimit, 6)) {
  finish();
}

ProductionRequestPanel::Check ProductionSpendPanel::check() const {
  Configuration configuration = withMarketKey(session().configuration(), marketPublicKey_);
  std::string request = utf8(request_);
  std::string contract = utf8(contract_);
  std::string terms = utf8(terms_);
  std::string payout = utf8(payout_);
  std::string reviewer = reviewerKey();
  Check check;
  check.inputs = {request, contract, terms, payout, reviewer};
  check.run = [configuration = std::move(configuration), request = std::move(request),
               contract = std::move(contract), terms = std::move(terms), payout = std::move(payout),
               reviewer = std::move(reviewer)] {
    const ProductionSpendReview review = ProductionSpendReview::parse(
        configuration, request, {.contract = contract, .fundingTerms = terms, .request = payout},
        reviewer, configuration.role);
    return Checked{review.reviewJson(), review.amounts(), QString()};
  };
  return check;
}

json::Object ProductionSpendPanel::sign(bool confirmed) {
  const std::string contract = utf8(contract_);
  const std::string terms = utf8(terms_);
  const std::string payout = utf8(payout_);
  return session().signSpend(utf8(request_), confirmed,
                             {.contract = contract, .fundingTerms = terms, .request = payout});
}

}  // namespace kiv
