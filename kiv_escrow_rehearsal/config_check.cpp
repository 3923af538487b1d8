// Run by the build: a configuration that the signer would refuse at run time never builds.
#include <cstdio>
#include <exception>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_validators.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"

int main() {
  const kiv::Configuration& configuration = kiv::buildConfiguration();
  if (!kiv::isMarketOrigin(configuration.marketOrigin)) {
    std::fprintf(stderr, "KIV_MARKET_ORIGIN '%s' is not an https origin without path\n",
                 configuration.marketOrigin.c_str());
    return 1;
  }
  try {
    (void)kiv::crypto::PublicKey::parseHex(configuration.marketPublicKey);
  } catch (const std::exception&) {
    std::fprintf(stderr, "KIV_MARKET_PUBLIC_KEY '%s' is not a compressed secp256k1 point\n",
                 configuration.marketPublicKey.c_str());
    return 1;
  }
  return 0;
}
