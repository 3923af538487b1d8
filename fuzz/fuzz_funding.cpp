// Funding request text against the fixed hashes of the conformance market.
#include "fuzz/document_inputs.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::parseDocument([&] {
    (void)ProductionFundingReview::parse(
        fuzzing::marketConfiguration(), fuzzing::textOf(data, size), fuzzing::kContractHash,
        fuzzing::kFundingTermsHash, 1767225721000, fuzzing::kSellerKey);
  });
  return 0;
}
