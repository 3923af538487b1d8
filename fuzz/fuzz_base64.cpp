// Strict Base64: accepted text is well formed, and the codec round-trips bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Bytes decoded = base64Decode(text);
    if (text.size() % 4 != 0 ||
        decoded.size() != text.size() / 4 * 3 - (text.ends_with("==")  ? 2
                                                 : text.ends_with('=') ? 1
                                                                       : 0)) {
      std::abort();
    }
    if (base64Decode(base64Encode(decoded)) != decoded) std::abort();
  } catch (const FormatError&) {
  }
  const Bytes bytes(data, data + size);
  if (base64Decode(base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
