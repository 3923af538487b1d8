// Withdrawal request text against a fixed destination, request hash, fee ceiling and key.
#include "fuzz/document_inputs.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::parseDocument([&] {
    (void)ProductionWithdrawalReview::parse(
        fuzzing::marketConfiguration(), fuzzing::textOf(data, size),
        "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
        "cf3391eeaa4ca35282498357ff2f55ae260585e06e143e12287c3f7210b57fd5", "2000",
        "035f64993ccb4044a005e82ba07e78b2815a6a17aa7d5ad62fd59d519778072483");
  });
  return 0;
}
