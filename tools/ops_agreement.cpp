// Order agreement documents: order keys, contract review, funding review.
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {
namespace {

bool requiredFlag(const Request& r, std::string_view key) {
  const json::Value& value = r.value(key);
  if (!value.is_bool()) throw UsageError("Member " + std::string(key) + " must be a boolean");
  return value.get_bool();
}

crypto::PrivateKey identityKey(const Request& r) {
  return crypto::PrivateKey::fromBytes(r.privateKey("privateKey").bytes());
}

ProductionContractReview parseContract(const Request& r) {
  return ProductionContractReview::parse(r.configuration(), r.text("request"),
                                         r.text("contractHash"), r.integer("now"),
                                         r.text("reviewerKey"));
}

ProductionFundingReview parseFunding(const Request& r) {
  return ProductionFundingReview::parse(r.configuration(), r.text("request"),
                                        r.text("contractHash"), r.text("fundingTermsHash"),
                                        r.integer("now"), r.text("reviewerKey"));
}

template <typename Review>
json::Value parsed(const Review& review) {
  return json::Object{{"reviewJson", review.reviewJson()}, {"messageHash", review.messageHash()}};
}

}  // namespace

void addAgreementOps(Registry& registry) {
  registry["orderKeys"] = [](const Request& r) -> json::Value {
    return ProductionOrderKeys::derive(r.object("contract"));
  };
  registry["orderSigningKey"] = [](const Request& r) -> json::Value {
    const crypto::PrivateKey order =
        ProductionOrderKeys::signingKey(r.object("contract"), r.text("role"), identityKey(r));
    return json::Object{{"publicKey", order.publicKey().hex()}};
  };
  registry["contract.parse"] = [](const Request& r) -> json::Value {
    return parsed(parseContract(r));
  };
  registry["contract.sign"] = [](const Request& r) -> json::Value {
    const ProductionContractReview review = parseContract(r);
    return review.sign(identityKey(r), requiredFlag(r, "confirmed"), r.integer("signAt"));
  };
  registry["funding.parse"] = [](const Request& r) -> json::Value {
    return parsed(parseFunding(r));
  };
  registry["funding.sign"] = [](const Request& r) -> json::Value {
    const ProductionFundingReview review = parseFunding(r);
    return review.sign(identityKey(r), requiredFlag(r, "confirmed"), r.integer("signAt"));
  };
}

}  // namespace kiv::conformance
