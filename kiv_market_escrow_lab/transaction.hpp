#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::tx {

// A transaction id as it is on the wire (internal byte order); texts show it reversed.
using Txid = std::array<std::uint8_t, 32>;

// 64 lowercase hex characters in display order (the wire bytes reversed).
std::string txidHex(const Txid& id);
// The id that txidHex writes as `text`; nothing unless it is 64 lowercase hex characters.
std::optional<Txid> txidFromHex(std::string_view text);

struct Input {
  Txid previousTxid{};  // wire order
  std::uint32_t outputIndex = 0;
  Bytes scriptSig;
  std::array<std::uint8_t, 4> sequence{};
  std::vector<Bytes> witness;  // BIP 144 stack items; empty when the input has none
};

struct Output {
  std::int64_t amount = 0;
  Bytes script;
};

struct Transaction {
  std::array<std::uint8_t, 4> version{};
  std::vector<Input> inputs;
  std::vector<Output> outputs;
  std::array<std::uint8_t, 4> lockTime{};
};

// Wire decode. Bytes after the lock time are ignored and a lock time cut short reads as zero,
// so callers compare the re-encoding with their input. Undecodable bytes fail with
// FormatError "Invalid transaction encoding.".
Transaction decode(ByteView bytes);
// What a spend of one output reads from its parent, decoded in place: the outputs' scripts are
// views into the decoded bytes, which must outlive the view, and the inputs are only counted.
// Read as decode reads, but it also refuses, with the same error, every encoding but the one
// encode writes for what it read: each CompactSize in its shortest form, the marker only when
// some input has a witness, the lock time whole and nothing after it. Exactly the bytes for
// which encode(decode(bytes)) == bytes, checked while reading.
struct TransactionView {
  struct Output {
    std::int64_t amount = 0;
    ByteView script;
  };
  std::size_t inputCount = 0;
  bool witnessForm = false;  // marker, flag and witnesses present
  std::vector<Output> outputs;
  // The serialisation the id names: the bytes, or without marker, flag and witnesses.
  std::array<ByteView, 3> idPieces;
};
TransactionView viewCanonical(ByteView bytes);
// The view's transaction id in wire order, hashed from its bytes.
Txid transactionIdBytes(const TransactionView& view);

// Marker and flag are written only when some input has a non-empty witness.
Bytes encode(const Transaction& transaction);
// The transaction id in display order (double SHA-256 of the serialisation without witnesses,
// reversed), 64 lowercase hex characters.
std::string transactionId(const Transaction& transaction);
// The same id in wire order.
Txid transactionIdBytes(const Transaction& transaction);

// One element of a script: an opcode, or a data push (opcode 0x01..0x4e with its data).
struct ScriptElement {
  std::uint8_t opcode = 0;
  bool push = false;
  Bytes data;
};
using Script = std::vector<ScriptElement>;

ScriptElement op(std::uint8_t opcode);
ScriptElement pushData(Bytes data);

// Fails with FormatError "Invalid script encoding." when a push runs past the end.
Script decodeScript(ByteView bytes);
// Pushes are written by their length: empty as OP_0, up to 75 bytes with one length byte, up
// to 254 with OP_PUSHDATA1 (the market's encoder moves to the next form at 255), up to 65535
// with OP_PUSHDATA2, else OP_PUSHDATA4.
Bytes encodeScript(const Script& script);

// CompactSize: below 253 one byte, then 0xfd/0xfe with 2/4 bytes little-endian; values above
// 4294967295 fail with StateError (no length the system writes needs them).
void appendCompactSize(Bytes& out, std::uint64_t value);
Bytes compactSize(std::uint64_t value);
// The CompactSize length prefix followed by the bytes.
Bytes withLengthPrefix(ByteView bytes);
// 8-byte little-endian amount, then the length-prefixed script.
Bytes encodeOutput(std::int64_t amount, ByteView script);
Bytes le32(std::uint32_t value);
Bytes le64(std::uint64_t value);

// 0x00 0x14 followed by HASH160 of the 33-byte compressed key.
Bytes p2wpkhScript(ByteView compressedPublicKey);
// 0x00 0x20 followed by SHA-256 of the witness script.
Bytes p2wshScript(ByteView witnessScript);

}  // namespace kiv::tx
