// Contract request text against the fixed inputs of the conformance market.
#include "fuzz/document_inputs.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::parseDocument([&] {
    (void)ProductionContractReview::parse(fuzzing::marketConfiguration(),
                                          fuzzing::textOf(data, size), fuzzing::kContractHash,
                                          1767225600000, fuzzing::kSellerKey);
  });
  return 0;
}
