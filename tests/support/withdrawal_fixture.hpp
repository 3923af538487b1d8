#pragma once

// Withdrawal requests as the market prepares them: a parent transaction that pays the seller
// identity's P2WPKH output, and a request whose every member and hash agrees with it. Tests
// change one member and call hashed() to keep the request hash consistent.

#include <cstdint>
#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "tests/support/escrow_fixture.hpp"
#include "tests/support/test_configuration.hpp"

namespace kiv::testing {

// Prefix, separator, the 5-bit values and their checksum.
std::string bech32Encode(const std::string& prefix, const std::vector<std::uint8_t>& values,
                         bool bech32m = false);
// A segwit address of any prefix, version and program, with the bech32 (BIP 173) or bech32m
// (BIP 350) checksum and the usual zero padding; `padding` sets the otherwise zero bits.
std::string segwitAddress(const std::string& prefix, std::uint8_t version, const Bytes& program,
                          bool bech32m = false, std::uint8_t padding = 0);

struct WithdrawalFixture {
  WithdrawalFixture();

  Configuration configuration;  // the test configuration: a seller
  crypto::PrivateKey identity;
  std::string publicKey;
  Bytes sourceScript;  // 00 14 HASH160(identity key)

  RawTransaction parent;       // output `vout` pays the identity
  bool witnessParent = false;  // write the parent in BIP 144 form with one witness item
  std::uint32_t vout = 1;
  std::uint64_t spentSats = 100000;
  std::string feeSats = "1500";
  std::string feeCeiling = "2000";
  // BIP 173's P2WPKH example, in lower case.
  std::string destination = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
  Bytes destinationScript = fromHex("0014751e76e8199196d454941c45d1b3a323f1433bd6");

  Bytes parentBytes() const;
  Bytes parentBytes(bool witnessForm) const;
  std::string parentTxid() const;  // of the non-witness form, display order
  std::uint64_t receivedSats() const;
  RawTransaction withdrawal() const;  // the unsigned transaction the request names

  // The consistent request, requestHash included.
  json::Object request() const;
  // Sets requestHash to the digest of the rest and returns the compact text.
  static std::string hashed(json::Object request);
  std::string text() const { return hashed(request()); }
  static std::string hashOf(const json::Object& request);
};

}  // namespace kiv::testing
