// A PSBT either fails with a format error or is accepted; accepted canonical Base64 text must
// serialise back to exactly the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const escrow_signer::EscrowPsbt psbt = escrow_signer::EscrowPsbt::parse(text);
    // parse does not check leftover bits, so only canonical text must come back unchanged.
    if (base64Encode(base64Decode(text)) == text && psbt.serialize() != text) std::abort();
  } catch (const FormatError&) {
  }
  return 0;
}
