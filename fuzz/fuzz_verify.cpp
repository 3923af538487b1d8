// The strict signature check refuses malformed signatures with its one message, and the strict
// DER reader agrees with the curve library's own: whatever it accepts, the library reads as the
// same r and s.
#include <secp256k1.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

namespace {

void compareDer(const std::uint8_t* data, std::size_t size) {
  static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  crypto::CompactSignature ours{};
  if (crypto::parseStrictDer(ByteView(data, size), ours) != crypto::DerFault::none) return;
  // The library's reader is laxer (it takes what BIP 66 forbids), so only this direction holds.
  secp256k1_ecdsa_signature signature;
  if (secp256k1_ecdsa_signature_parse_der(context, &signature, data, size) != 1) std::abort();
  unsigned char theirs[64];
  if (secp256k1_ecdsa_signature_serialize_compact(context, theirs, &signature) != 1 ||
      std::memcmp(theirs, ours.data(), sizeof theirs) != 0) {
    std::abort();
  }
}

}  // namespace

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
  compareDer(data, size);
  return 0;
}
