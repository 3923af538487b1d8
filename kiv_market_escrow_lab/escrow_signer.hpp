#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

// The escrow's PSBT subset (one 2-of-3 P2WSH input, one or two outputs): strict reading and
// byte-for-byte writing, the review every escrow PSBT passes before anything is signed, and
// the signing step that adds this signer's partial signature.
namespace kiv::escrow_signer {

// SHA-256 of the bytes as 64 lowercase hex characters.
std::string sha(ByteView bytes);
// Lowercase hex, two characters per byte.
inline std::string hex(ByteView bytes) {
  return toHex(bytes);
}

// A PSBT key type (BIP 174) and the two hex characters that begin its keys in a PsbtMap.
struct KeyType {
  std::uint8_t value;
  std::string_view hex;
};
// The global map's one entry.
inline constexpr KeyType kUnsignedTransaction{0x00, "00"};
// Input map entries; only a partial signature carries key data (the signer's compressed key).
inline constexpr KeyType kWitnessUtxo{0x01, "01"};
inline constexpr KeyType kPartialSignature{0x02, "02"};
inline constexpr KeyType kSighashType{0x03, "03"};
inline constexpr KeyType kWitnessScript{0x05, "05"};
inline constexpr KeyType kBip32Derivation{0x06, "06"};

// The sighash-type value of every escrow input: ALL|UNIFIED as 4 bytes little-endian.
inline constexpr std::array<std::uint8_t, 4> kUnifiedSighashType{0x21, 0x00, 0x00, 0x00};

// One PSBT key/value map in the order its entries were read or added. A key is the whole PSBT
// key (type byte and key data) as lowercase hex.
class PsbtMap {
 public:
  using Entry = std::pair<std::string, Bytes>;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const Bytes* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // An existing key keeps its place; a new one goes to the end. The key must be non-empty
  // lowercase hex of whole bytes: callers build it, so any other key is a fault here.
  void set(std::string_view key, Bytes value);
  bool operator==(const PsbtMap& other) const = default;

 private:
  friend class Reader;
  std::vector<Entry> entries_;
};

// Every failure of the codec and the review: a FormatError with the fixed message.
[[noreturn]] void invalid(const char* message);

// The codec's cursor over decoded bytes (the bytes must outlive it). Every limit is checked
// before anything it bounds is copied.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}
  explicit Reader(Bytes&&) = delete;  // the cursor would outlive its bytes

  // A copy of the next n bytes; "Truncated PSBT" when fewer are left.
  Bytes take(std::uint64_t n);
  // Strict CompactSize: minimal form only, never the 8-byte form.
  std::uint64_t compact();
  // One key/value map up to and including its 0x00 terminator.
  PsbtMap map();

  std::size_t position() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return bytes_.size() - position_; }

 private:
  ByteView next(std::uint64_t n);
  ByteView bytes_;
  std::size_t position_ = 0;
};

// CompactSize as the codec writes it (0xfd and 0xfe forms; the 0xff form is never needed).
Bytes compact(std::uint64_t n);
// One map's bytes, terminator included.
Bytes mapBytes(const PsbtMap& map);

// Outpoint text ("txid:vout", txid in display order) to amount text, in order.
using FundingSet = std::vector<std::pair<std::string, std::string>>;

struct ReviewOutput {
  std::string script;  // lowercase hex
  std::string sats;    // decimal text
};

// What the review found, in the order it is shown: transactionHash, witnessScript, keys,
// inputSats, feeSats, outputs.
struct Review {
  std::string transactionHash;
  std::string witnessScript;
  std::vector<std::string> keys;
  std::string inputSats;
  std::string feeSats;
  std::vector<ReviewOutput> outputs;
};

class EscrowPsbt {
 public:
  static constexpr std::size_t kMaxText = 140000;
  static constexpr std::uint64_t kMaxKey = 10000;
  static constexpr std::uint64_t kMaxValue = 100000;
  static constexpr std::size_t kMaxEntries = 1000;

  PsbtMap global;
  std::vector<PsbtMap> inputs;
  std::vector<PsbtMap> outputs;
  tx::Transaction transaction;
  Bytes unsignedTransaction;

  // Base64 text to the maps and the decoded unsigned transaction; FormatError on any defect.
  static EscrowPsbt parse(std::string_view text);
  // Base64 of the maps in the order held; gives back accepted text unchanged.
  std::string serialize() const;

  // Read-only checks against independently verified funding and a fee ceiling.
  Review review(const FundingSet& funding, std::int64_t maximumFee,
                std::string_view witnessScript) const;
  // Reviews again, signs every input with the unified digest and returns the new Base64 text.
  // The maps change only when every input was signed.
  std::string sign(std::string_view expectedTransactionHash, const FundingSet& funding,
                   std::int64_t maximumFee, const crypto::PrivateKey& privateKey,
                   std::string_view witnessScript);
};

}  // namespace kiv::escrow_signer
