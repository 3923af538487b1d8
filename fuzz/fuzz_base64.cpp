// Strict Base64: accepted text is well formed, the codec round-trips bytes, and every canonical
// text decodes to the same bytes with OpenSSL's decoder.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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
    if (isCanonicalBase64(text, decoded)) {
      // OpenSSL gives the padding's bytes as zeros too, so only the first ones are compared.
      std::vector<unsigned char> theirs(text.size() / 4 * 3 + 1);
      const int n = EVP_DecodeBlock(theirs.data(), data, int(size));
      if (n != int(text.size() / 4 * 3) ||
          (!decoded.empty() && std::memcmp(theirs.data(), decoded.data(), decoded.size()) != 0)) {
        std::abort();
      }
    }
  } catch (const FormatError&) {
  }
  const Bytes bytes(data, data + size);
  if (base64Decode(base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
