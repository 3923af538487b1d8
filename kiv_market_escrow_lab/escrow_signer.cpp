#include "kiv_market_escrow_lab/escrow_signer.hpp"

#include "kiv_market_escrow_lab/crypto.hpp"

namespace kiv::escrow_signer {

std::string sha(ByteView bytes) {
  return toHex(crypto::sha256(bytes));
}

}  // namespace kiv::escrow_signer
