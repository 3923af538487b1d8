// The session's signing gate: the only way a document reaches the identity key.
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {

const ProductionIdentity& ProductionIdentitySession::gate(const char* message) const {
  const ProductionIdentity* identity = unlockedIdentity();
  if (identity == nullptr || !recoveryVerified_) throw StateError(message);
  return *identity;
}

json::Object ProductionIdentitySession::signReview(std::string_view request, bool confirmed,
                                                   std::string_view contractHash,
                                                   std::int64_t now) const {
  const ProductionIdentity& identity = gate(kSignReviewGate);
  return ProductionContractReview::parse(configuration_, request, contractHash, now,
                                         identity.publicKey())
      .sign(identity.key(), confirmed, now);
}

json::Object ProductionIdentitySession::signFunding(std::string_view request, bool confirmed,
                                                    std::string_view contractHash,
                                                    std::string_view fundingTermsHash,
                                                    std::int64_t now) const {
  const ProductionIdentity& identity = gate(kSignFundingGate);
  return ProductionFundingReview::parse(configuration_, request, contractHash, fundingTermsHash,
                                        now, identity.publicKey())
      .sign(identity.key(), confirmed, now);
}

json::Object ProductionIdentitySession::signSpend(std::string_view request, bool confirmed,
                                                  const CopiedHashes& copied) const {
  const ProductionIdentity& identity = gate(kSignSpendGate);
  return ProductionSpendReview::parse(configuration_, request, copied, identity.publicKey(),
                                      configuration_.role)
      .sign(identity.key(), confirmed, recoveryVerified_);
}

json::Object ProductionIdentitySession::signWithdrawal(std::string_view request, bool confirmed,
                                                       std::string_view destination,
                                                       std::string_view requestHash,
                                                       std::string_view fee) const {
  const ProductionIdentity& identity = gate(kSignWithdrawalGate);
  return ProductionWithdrawalReview::parse(configuration_, request, destination, requestHash, fee,
                                           identity.publicKey())
      .sign(identity.key(), confirmed, recoveryVerified_);
}

}  // namespace kiv
