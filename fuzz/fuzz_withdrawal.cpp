// Withdrawal request text with the fixed address, hash, fee ceiling and key of the conformance
// case: it is reviewed or fails with a format or type error (or the
// cryptographic facility's, for a well-formed key off the curve).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Configuration configuration{"seller", "https://market.kiv.example", "", true, true,
                                           false};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)ProductionWithdrawalReview::parse(
        configuration, text, "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
        "cf3391eeaa4ca35282498357ff2f55ae260585e06e143e12287c3f7210b57fd5", "2000",
        "035f64993ccb4044a005e82ba07e78b2815a6a17aa7d5ad62fd59d519778072483");
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  } catch (const CryptoError&) {  // key texts of the right shape off the curve
  }
  return 0;
}
