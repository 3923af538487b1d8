#pragma once

#include <string_view>

#include "kiv_escrow_rehearsal/shared_order.hpp"

namespace kiv {

// The funding review document.
class ProductionFundingReview {
 public:
  static constexpr const char* kMismatch = "Production funding consent mismatch.";

  // Strict check of a signature taken from a document: canonical standard base64 of at most
  // 100 characters, strict minimal DER, 0 < r < n, 0 < s <= n/2, and a valid ECDSA signature
  // by the compressed key over the 32 bytes of the hash.
  static void verify(std::string_view publicKey, std::string_view hash,
                     const json::Value& signature);
};

}  // namespace kiv
