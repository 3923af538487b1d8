// Escrow spending: the payout (spend) review and its signature.
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {
namespace {

bool requiredFlag(const Request& r, std::string_view key) {
  const json::Value& value = r.value(key);
  if (!value.is_bool()) throw UsageError("Member " + std::string(key) + " must be a boolean");
  return value.get_bool();
}

ProductionSpendReview parseSpend(const Request& r) {
  return ProductionSpendReview::parse(r.configuration(), r.text("request"),
                                      {.contract = r.text("contractHash"),
                                       .fundingTerms = r.text("fundingTermsHash"),
                                       .request = r.text("requestHash")},
                                      r.text("signerPublicKey"), r.text("signerRole"));
}

}  // namespace

void addSpendOps(Registry& registry) {
  registry["spend.parse"] = [](const Request& r) -> json::Value {
    return json::Object{{"reviewJson", parseSpend(r).reviewJson()}};
  };
  registry["spend.sign"] = [](const Request& r) -> json::Value {
    const ProductionSpendReview review = parseSpend(r);
    const crypto::PrivateKey identity =
        crypto::PrivateKey::fromBytes(r.privateKey("privateKey").bytes());
    return review.sign(identity, requiredFlag(r, "confirmed"), requiredFlag(r, "recoveryVerified"));
  };
}

}  // namespace kiv::conformance
