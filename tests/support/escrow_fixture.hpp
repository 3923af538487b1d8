#pragma once

// Escrow PSBTs written byte by byte, independently of the codec under test, and the unified
// digest assembled row by row from raw transaction fields.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::testing {

// The test's own CompactSize writer (minimal forms only).
Bytes varint(std::uint64_t value);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes leBytes(std::uint64_t value, std::size_t width);
crypto::PrivateKey keyFromByte(std::uint8_t fill);

// PSBT bytes as they go on the wire: magic, then whatever the test appends.
struct RawPsbt {
  // Out of line: inlined into a test, GCC 12 at -O3 takes the magic for uninitialized (falsely).
  RawPsbt();
  Bytes bytes;
  RawPsbt& entry(const Bytes& key, const Bytes& value);
  RawPsbt& end();  // map terminator
  RawPsbt& raw(const Bytes& more);
  std::string base64() const { return base64Encode(bytes); }
};

struct RawOutput {
  std::uint64_t amount = 0;
  Bytes script;
};

// Raw fields of a transaction, so that the oracle below never reads a decoded one.
struct RawTransaction {
  Bytes version{0x02, 0x00, 0x00, 0x00};
  struct In {
    Bytes wireTxid;  // 32 bytes in serialised order
    std::uint32_t vout = 0;
    Bytes sequence{0xfe, 0xff, 0xff, 0xff};
  };
  std::vector<In> inputs;
  std::vector<RawOutput> outputs;
  Bytes lockTime{0x00, 0x00, 0x00, 0x00};

  Bytes serialise() const;  // unsigned, non-witness form
};

// The unified digest built from its table: the tagged-hash prefix, the fixed bytes and the five
// inner hashes, then the input index and the script code. `message` receives the bytes that
// are hashed.
crypto::Hash256 unifiedDigestOracle(const RawTransaction& transaction, std::uint32_t inputIndex,
                                    const Bytes& scriptCode,
                                    const std::vector<std::uint64_t>& amounts,
                                    const std::vector<Bytes>& scripts, Bytes* message = nullptr);

// One escrow: three participant keys, their sorted 2-of-3 script, a funding outpoint and a
// payout transaction of one or two outputs. Every member may be changed before psbt().
struct EscrowFixture {
  EscrowFixture();

  std::vector<crypto::PrivateKey> keys;  // in script order
  Bytes witnessScript;
  Bytes escrowScript;       // 00 20 SHA-256(witness script)
  std::string fundingTxid;  // display order
  std::uint32_t fundingVout = 1;
  std::uint64_t fundingSats = 105000;
  RawTransaction transaction;
  // Input map entries in order; by default witness UTXO, sighash type and witness script.
  std::vector<std::pair<Bytes, Bytes>> inputEntries;

  std::string witnessScriptHex() const { return toHex(witnessScript); }
  Bytes witnessUtxo() const;  // amount, length, escrow script
  std::string outpoint() const { return fundingTxid + ":" + std::to_string(fundingVout); }
  std::vector<std::pair<std::string, std::string>> funding() const;
  std::string psbt() const;
  // The oracle digest of input 0 with the escrow script as script code.
  crypto::Hash256 digest() const;
};

}  // namespace kiv::testing
