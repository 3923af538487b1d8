// Pasted recovery data: inspect fails with a format error or returns the ten members;
// checkRecovery only classifies (it never derives a key, so this stays fast).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Configuration configuration{"seller", "https://market.kiv.example", "", true, true,
                                           false};
  static const SecretBytes passphrase = SecretBytes::fromText("conformance passphrase 1");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool inspected = false;
  try {
    if (ProductionIdentity::inspect(text, configuration).size() != 10) std::abort();
    inspected = true;
  } catch (const FormatError&) {
  }
  try {
    ProductionIdentity::checkRecovery(text, passphrase, configuration);
  } catch (const IdentityFailure& failure) {
    // Data that inspects cleanly is never classified as a format problem.
    if (inspected && failure.problem() == IdentityProblem::format) std::abort();
  }
  return 0;
}
