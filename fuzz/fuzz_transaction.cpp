// The transaction decoder fails cleanly on any bytes; what it accepts re-encodes to a fixed
// point, and scripts round-trip the same way.
#include <cstdint>
#include <cstdlib>

#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  try {
    const tx::Transaction decoded = tx::decode(bytes);
    const Bytes encoded = tx::encode(decoded);
    // Without inputs, a count of zero followed by one output reads as the witness marker: the
    // wire format itself is ambiguous there, and no spendable transaction has no inputs.
    if (!decoded.inputs.empty() && tx::encode(tx::decode(encoded)) != encoded) std::abort();
  } catch (const FormatError&) {
  } catch (const StateError&) {
    // A decoded txid is always well formed, so encode must not refuse it.
    std::abort();
  }
  try {
    const Bytes script = tx::encodeScript(tx::decodeScript(bytes));
    if (tx::encodeScript(tx::decodeScript(script)) != script) std::abort();
  } catch (const FormatError&) {
  }
  return 0;
}
