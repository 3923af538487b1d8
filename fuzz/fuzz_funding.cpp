// Funding request text against the fixed inputs of the conformance market: it is reviewed or
// fails with a format or type error (or the cryptographic facility's
// error, for a well-formed key off the curve).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Configuration configuration{
      "seller",
      "https://market.kiv.example",
      "03652fda32ed713a96ae738ac7035323d2f40b8dfa12acdfb9ef033ffced741cc8",
      true,
      true,
      false};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)ProductionFundingReview::parse(
        configuration, text, "ebf1e56dcc8a85382b07eb5fd1897232202c531c99864887ad964d39e957bb97",
        "69de28c12ceb47e4a6428daf1e3c393fd7d5de041feb7a52be3bc0114c258a7f", 1767225721000,
        "0393d2b0964ad3d78b0cea563f2f1403a5f372391c7a2ca291666e41e3dc3ff9d2");
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  } catch (const CryptoError&) {  // key texts of the right shape off the curve
  }
  return 0;
}
