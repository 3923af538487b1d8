#pragma once
// What the document targets share: the settings and keys of the conformance market, and the one
// rule that a document parser may only end in a format or type error, or in the cryptographic
// facility's error for a well-formed key off the curve.
#include <cstdint>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::fuzzing {

inline constexpr std::string_view kContractHash =
    "ebf1e56dcc8a85382b07eb5fd1897232202c531c99864887ad964d39e957bb97";
inline constexpr std::string_view kFundingTermsHash =
    "69de28c12ceb47e4a6428daf1e3c393fd7d5de041feb7a52be3bc0114c258a7f";
inline constexpr std::string_view kSellerKey =
    "0393d2b0964ad3d78b0cea563f2f1403a5f372391c7a2ca291666e41e3dc3ff9d2";

inline const Configuration& marketConfiguration() {
  static const Configuration configuration{
      "seller",
      "https://market.kiv.example",
      "03652fda32ed713a96ae738ac7035323d2f40b8dfa12acdfb9ef033ffced741cc8",
      true,
      true,
      false};
  return configuration;
}

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Runs a parse; any failure other than the documented ones escapes and aborts the run.
template <typename Parse>
void parseDocument(Parse&& parse) {
  try {
    parse();
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  } catch (const CryptoError&) {
  }
}

}  // namespace kiv::fuzzing
