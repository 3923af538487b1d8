// The strict signature check refuses malformed signatures with its one message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key =
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  static const std::string hash(64, 'a');
  try {
    ProductionFundingReview::verify(
        key, hash, json::Value(std::string(reinterpret_cast<const char*>(data), size)));
  } catch (const FormatError& e) {
    if (std::string(e.what()) != ProductionFundingReview::kMismatch) std::abort();
  }
  return 0;
}
