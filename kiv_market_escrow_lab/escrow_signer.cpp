#include "kiv_market_escrow_lab/escrow_signer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>

#include "kiv_market_escrow_lab/check.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/unified_digest.hpp"

namespace kiv::escrow_signer {
namespace {

constexpr const char* kTruncated = "Truncated PSBT";
constexpr const char* kNotEscrowScript = "Only exact 2-of-3 native P2WSH is supported";
constexpr const char* kFundingUnverified = "Funding amount/outpoint not independently verified";
constexpr const char* kBadFee = "Invalid outputs or excessive network fee";
constexpr const char* kBadSignature = "Invalid or unprotected existing signature";

constexpr std::array<std::uint8_t, 5> kMagic{0x70, 0x73, 0x62, 0x74, 0xff};
static_assert(kUnifiedSighashType[0] == kUnifiedSighash);
constexpr std::size_t kWitnessScriptSize = 105;
constexpr std::array<std::size_t, 3> kKeySlots{1, 35, 69};

// Exact sums of up to a few 64-bit amounts.
__extension__ typedef unsigned __int128 Wide;

std::string decimal(Wide value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return {digits.rbegin(), digits.rend()};
}

std::uint8_t keyType(std::string_view key) {
  return fromHex(key.substr(0, 2))[0];
}

bool isKeyText(std::string_view key) {
  return !key.empty() && key.size() % 2 == 0 && isLowerHex(key, key.size());
}

std::string outpoint(const tx::Input& input) {
  return tx::txidHex(input.previousTxid) + ":" + std::to_string(input.outputIndex);
}

const std::string* fundingAmount(const FundingSet& funding, std::string_view point) {
  for (const auto& [key, amount] : funding) {
    if (key == point) return &amount;
  }
  return nullptr;
}

// r and s of an existing partial signature; high S is left for the verifier, which
// normalises it.
crypto::CompactSignature strictDer(ByteView der) {
  crypto::CompactSignature rs{};
  switch (crypto::parseStrictDer(der, rs)) {
    case crypto::DerFault::none:
      break;
    case crypto::DerFault::malformed:
      throw CryptoError("Malformed DER signature");
    case crypto::DerFault::outOfRange:
      throw CryptoError("Signature value out of range");
  }
  return rs;
}

struct EscrowScript {
  Bytes bytes;
  std::vector<std::string> keys;
  Bytes outputScript;
};

EscrowScript checkWitnessScript(std::string_view text) {
  if (!isLowerHex(text, 2 * kWitnessScriptSize)) invalid(kNotEscrowScript);
  EscrowScript script;
  script.bytes = fromHex(text);
  const Bytes& b = script.bytes;
  if (b[0] != 0x52 || b[103] != 0x53 || b[104] != 0xae) invalid(kNotEscrowScript);
  for (const std::size_t slot : kKeySlots) {
    if (b[slot] != 0x21) invalid("Compressed public keys required");
    script.keys.push_back(crypto::PublicKey::parse(ByteView(b).subspan(slot + 1, 33)).hex());
  }
  if (!(script.keys[0] < script.keys[1] && script.keys[1] < script.keys[2])) {
    invalid("Three distinct sorted keys required");
  }
  script.outputScript = tx::p2wshScript(b);
  return script;
}

// parse() makes one map per input and per output; only code that edits the maps can break it.
void requireMatchingMaps(const EscrowPsbt& psbt) {
  KIV_CHECK(psbt.inputs.size() == psbt.transaction.inputs.size() &&
            psbt.outputs.size() == psbt.transaction.outputs.size());
}

}  // namespace

std::string sha(ByteView bytes) {
  return toHex(crypto::sha256(bytes));
}

const Bytes* PsbtMap::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

void PsbtMap::set(std::string_view key, Bytes value) {
  // An empty key would be written as the map's terminator; callers pass keys they build.
  KIV_CHECK(isKeyText(key));
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

void invalid(const char* message) {
  throw FormatError(message);
}

ByteView Reader::next(std::uint64_t n) {
  if (n > remaining()) invalid(kTruncated);
  const ByteView out = bytes_.subspan(position_, static_cast<std::size_t>(n));
  position_ += static_cast<std::size_t>(n);
  return out;
}

Bytes Reader::take(std::uint64_t n) {
  const ByteView out = next(n);
  return Bytes(out.begin(), out.end());
}

std::uint64_t Reader::compact() {
  const std::uint8_t first = next(1)[0];
  if (first < 0xfd) return first;
  if (first == 0xff) invalid("Oversized PSBT length");
  const ByteView raw = next(first == 0xfd ? 2 : 4);
  std::uint64_t value = 0;
  for (std::size_t i = raw.size(); i-- > 0;) value = value << 8 | raw[i];
  if (value < 0xfd || (first == 0xfe && value <= 0xffff)) invalid("Noncanonical PSBT length");
  return value;
}

PsbtMap Reader::map() {
  PsbtMap out;
  // Raw key bytes stay valid in the buffer, so repeats are found without comparing hex texts
  // pairwise.
  std::unordered_set<std::string_view> seen;
  for (;;) {
    const std::uint64_t keyLength = compact();
    if (keyLength == 0) return out;
    if (keyLength > EscrowPsbt::kMaxKey || out.size() >= EscrowPsbt::kMaxEntries) {
      invalid("Oversized PSBT map");
    }
    const ByteView key = next(keyLength);
    const std::string_view raw(reinterpret_cast<const char*>(key.data()), key.size());
    if (!seen.insert(raw).second) invalid("Duplicate PSBT key");
    const std::uint64_t valueLength = compact();
    if (valueLength > EscrowPsbt::kMaxValue) invalid("Oversized PSBT value");
    out.entries_.emplace_back(toHex(key), take(valueLength));
  }
}

Bytes compact(std::uint64_t n) {
  return tx::compactSize(n);
}

Bytes mapBytes(const PsbtMap& map) {
  Bytes out;
  for (const auto& [key, value] : map.entries()) {
    KIV_CHECK(isKeyText(key));  // set() and the reader admit no other key
    append(out, compact(key.size() / 2));
    append(out, fromHex(key));
    append(out, compact(value.size()));
    append(out, value);
  }
  out.push_back(0x00);
  return out;
}

EscrowPsbt EscrowPsbt::parse(std::string_view text) {
  if (text.size() > kMaxText) invalid("PSBT exceeds pilot size limit");
  const Bytes bytes = base64DecodeCanonical(text);
  Reader reader(bytes);
  if (!std::ranges::equal(reader.take(kMagic.size()), kMagic)) invalid("Not a PSBT");

  EscrowPsbt psbt;
  psbt.global = reader.map();
  if (psbt.global.size() != 1 || psbt.global.entries()[0].first != kUnsignedTransaction.hex) {
    invalid("Only PSBT v0 with an unsigned transaction is supported");
  }
  psbt.unsignedTransaction = psbt.global.entries()[0].second;
  psbt.transaction = tx::decode(psbt.unsignedTransaction);
  const tx::Transaction& transaction = psbt.transaction;
  if (transaction.inputs.size() != 1 || transaction.outputs.empty() ||
      transaction.outputs.size() > 2) {
    invalid("Pilot supports one escrow input and up to two payout outputs");
  }
  // The unsigned form carries neither script signatures nor witnesses, and is written exactly
  // as this codec writes it.
  const bool signedInput =
      std::any_of(transaction.inputs.begin(), transaction.inputs.end(),
                  [](const tx::Input& in) { return !in.scriptSig.empty() || !in.witness.empty(); });
  if (signedInput || tx::encode(transaction) != psbt.unsignedTransaction) {
    invalid("Transaction must be unsigned");
  }
  for (std::size_t i = 0; i < transaction.inputs.size(); ++i) psbt.inputs.push_back(reader.map());
  for (std::size_t i = 0; i < transaction.outputs.size(); ++i) {
    psbt.outputs.push_back(reader.map());
  }
  if (reader.remaining() != 0) invalid("Trailing PSBT data");
  return psbt;
}

std::string EscrowPsbt::serialize() const {
  Bytes out(kMagic.begin(), kMagic.end());
  append(out, mapBytes(global));
  for (const PsbtMap& map : inputs) append(out, mapBytes(map));
  for (const PsbtMap& map : outputs) append(out, mapBytes(map));
  return base64Encode(out);
}

Review EscrowPsbt::review(const FundingSet& funding, std::int64_t maximumFee,
                          std::string_view witnessScript) const {
  requireMatchingMaps(*this);
  const EscrowScript script = checkWitnessScript(witnessScript);

  std::vector<std::uint64_t> amounts;
  std::unordered_set<std::string> seenOutpoints;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const PsbtMap& map = inputs[i];
    for (const auto& [key, value] : map.entries()) {
      const std::uint8_t type = keyType(key);
      if (type != kWitnessUtxo.value && type != kPartialSignature.value &&
          type != kSighashType.value && type != kWitnessScript.value &&
          type != kBip32Derivation.value) {
        invalid("Unsupported or finalized input");
      }
      if ((type == kWitnessUtxo.value || type == kSighashType.value ||
           type == kWitnessScript.value) &&
          key.size() != 2) {
        invalid("Malformed PSBT input key");
      }
      if (type == kPartialSignature.value &&
          (key.size() != 68 ||
           std::find(script.keys.begin(), script.keys.end(), key.substr(2)) == script.keys.end())) {
        invalid("Unknown partial signer");
      }
    }

    const Bytes* saved = map.find(kWitnessScript.hex);
    if (toHex(saved != nullptr ? ByteView(*saved) : ByteView()) != witnessScript) {
      invalid("Witness script differs from saved escrow");
    }
    const Bytes* sighash = map.find(kSighashType.hex);
    if (sighash != nullptr && !std::ranges::equal(*sighash, kUnifiedSighashType)) {
      invalid("Only ALL|UNIFIED signing is allowed");
    }

    const Bytes* utxo = map.find(kWitnessUtxo.hex);
    Reader reader(utxo != nullptr ? ByteView(*utxo) : ByteView());
    const Bytes rawAmount = reader.take(8);
    std::uint64_t amount = 0;
    for (std::size_t b = 8; b-- > 0;) amount = amount << 8 | rawAmount[b];
    const Bytes spentScript = reader.take(reader.compact());
    if (reader.remaining() != 0 || spentScript != script.outputScript) {
      invalid("Witness UTXO is not this escrow");
    }

    const std::string point = outpoint(transaction.inputs[i]);
    if (!seenOutpoints.insert(point).second) invalid(kFundingUnverified);
    const std::string* verified = fundingAmount(funding, point);
    if (verified == nullptr || *verified != std::to_string(amount) || amount == 0) {
      invalid(kFundingUnverified);
    }
    amounts.push_back(amount);
  }
  if (funding.size() != inputs.size()) invalid("Funding set differs from the transaction");

  Wide inputSum = 0;
  for (const std::uint64_t amount : amounts) inputSum += amount;
  Wide outputSum = 0;
  for (const tx::Output& output : transaction.outputs) {
    if (output.amount <= 0) invalid(kBadFee);
    outputSum += static_cast<std::uint64_t>(output.amount);
  }
  if (maximumFee < 0 || inputSum < outputSum ||
      inputSum - outputSum > static_cast<Wide>(maximumFee)) {
    invalid(kBadFee);
  }
  const Wide fee = inputSum - outputSum;

  const std::vector<Bytes> scripts(inputs.size(), script.outputScript);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::optional<crypto::Hash256> digest;
    for (const auto& [key, value] : inputs[i].entries()) {
      if (!key.starts_with(kPartialSignature.hex)) continue;
      if (!digest) {
        digest = escrowDigest(transaction, static_cast<std::uint32_t>(i), script.bytes, amounts,
                              scripts);
      }
      if (value.empty() || value.back() != kUnifiedSighash) invalid(kBadSignature);
      const crypto::CompactSignature rs = strictDer(ByteView(value).first(value.size() - 1));
      const crypto::PublicKey signer = crypto::PublicKey::parse(fromHex(key.substr(2)));
      if (!crypto::verifyCompact(signer, *digest, rs)) invalid(kBadSignature);
    }
  }

  Review result;
  result.transactionHash = sha(unsignedTransaction);
  result.witnessScript = std::string(witnessScript);
  result.keys = script.keys;
  result.inputSats = decimal(inputSum);
  result.feeSats = decimal(fee);
  for (const tx::Output& output : transaction.outputs) {
    result.outputs.push_back({toHex(output.script), std::to_string(output.amount)});
  }
  return result;
}

std::string EscrowPsbt::sign(std::string_view expectedTransactionHash, const FundingSet& funding,
                             std::int64_t maximumFee, const crypto::PrivateKey& privateKey,
                             std::string_view witnessScript) {
  const Review checked = review(funding, maximumFee, witnessScript);
  if (checked.transactionHash != expectedTransactionHash) {
    invalid("The transaction changed after review");
  }
  const std::string publicKey = privateKey.publicKey().hex();
  if (std::find(checked.keys.begin(), checked.keys.end(), publicKey) == checked.keys.end()) {
    invalid("This key is not an escrow participant");
  }

  std::vector<std::uint64_t> amounts;
  for (const tx::Input& input : transaction.inputs) {
    const std::string& text = *fundingAmount(funding, outpoint(input));  // present after review
    std::uint64_t amount = 0;
    std::from_chars(text.data(), text.data() + text.size(), amount);
    amounts.push_back(amount);
  }
  const Bytes scriptCode = fromHex(witnessScript);
  const std::vector<Bytes> scripts(inputs.size(), tx::p2wshScript(scriptCode));

  // Signed into a copy: a failure on any input leaves no signature behind.
  std::vector<PsbtMap> signedInputs = inputs;
  for (std::size_t j = 0; j < signedInputs.size(); ++j) {
    const crypto::Hash256 digest =
        escrowDigest(transaction, static_cast<std::uint32_t>(j), scriptCode, amounts, scripts);
    Bytes signature = crypto::sign(privateKey, digest);
    if (!crypto::verifyDer(privateKey.publicKey(), digest, signature)) {
      invalid("Signature self-check failed");
    }
    signature.push_back(kUnifiedSighash);
    signedInputs[j].set(kSighashType.hex,
                        Bytes(kUnifiedSighashType.begin(), kUnifiedSighashType.end()));
    signedInputs[j].set(std::string(kPartialSignature.hex) + publicKey, std::move(signature));
  }
  inputs = std::move(signedInputs);
  return serialize();
}

}  // namespace kiv::escrow_signer
