// A receive address either yields a 22- or 34-byte version 0 output script in lowercase hex or
// fails with the review mismatch; its aid exists exactly then, names the script's type and is the
// address itself in groups of four.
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
    const auto aid = ProductionWithdrawalReview::addressAid(text);
    if (!aid || aid->type != (script.size() == 44 ? "P2WPKH" : "P2WSH")) std::abort();
    std::string joined;
    for (std::size_t i = 0; i < aid->grouped.size(); ++i) {
      const bool gap = i % 5 == 4;
      if (gap != (aid->grouped[i] == ' ')) std::abort();
      if (!gap) joined += aid->grouped[i];
    }
    if (joined != text) std::abort();
  } catch (const FormatError&) {
    if (ProductionWithdrawalReview::addressAid(text)) std::abort();
  }
  return 0;
}
