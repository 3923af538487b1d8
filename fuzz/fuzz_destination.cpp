// A receive address either yields a 22-byte version 0 output script in lowercase hex or fails
// with the review mismatch.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string script = ProductionWithdrawalReview::destinationScript(text);
    if (!(isLowerHex(script, 44) || isLowerHex(script, 68)) || script.compare(0, 2, "00") != 0) {
      std::abort();
    }
  } catch (const FormatError&) {
  }
  return 0;
}
