// Payout request text against the fixed hashes of the conformance market.
#include "fuzz/document_inputs.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::parseDocument([&] {
    (void)ProductionSpendReview::parse(
        fuzzing::marketConfiguration(), fuzzing::textOf(data, size),
        {.contract = fuzzing::kContractHash,
         .fundingTerms = fuzzing::kFundingTermsHash,
         .request = "2b44a45e9b143e81cbe3e2c4c322e350f1a5260ecc91a3710f07e9a63c7ff752"},
        fuzzing::kSellerKey, "seller");
  });
  return 0;
}
