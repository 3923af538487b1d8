#include "kiv_market_escrow_lab/unified_digest.hpp"

#include <array>

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

crypto::Hash256 tag() {
  static const crypto::Hash256 value = crypto::sha256(view("UnifiedSighash"));
  return value;
}

void update(crypto::Sha256& hash, const Bytes& bytes) {
  hash.update(ByteView(bytes));
}

}  // namespace

crypto::Hash256 escrowDigest(const tx::Transaction& transaction, std::uint32_t inputIndex,
                             ByteView scriptCode, std::span<const std::uint64_t> amounts,
                             std::span<const Bytes> scripts) {
  const std::size_t inputCount = transaction.inputs.size();
  if (inputIndex >= inputCount || amounts.size() != inputCount || scripts.size() != inputCount) {
    throw StateError("Digest inputs do not match the transaction");
  }

  crypto::Sha256 prevouts;
  crypto::Sha256 sequences;
  for (const tx::Input& input : transaction.inputs) {
    prevouts.update(ByteView(input.previousTxid));
    update(prevouts, tx::le32(input.outputIndex));
    sequences.update(ByteView(input.sequence));
  }
  crypto::Sha256 amountHash;
  for (const std::uint64_t amount : amounts) update(amountHash, tx::le64(amount));
  crypto::Sha256 scriptHash;
  for (const Bytes& script : scripts) update(scriptHash, tx::withLengthPrefix(script));
  crypto::Sha256 outputHash;
  for (const tx::Output& output : transaction.outputs) {
    update(outputHash, tx::encodeOutput(output.amount, output.script));
  }

  const crypto::Hash256 t = tag();
  crypto::Sha256 message;
  message.update(ByteView(t));
  message.update(ByteView(t));
  const std::array<std::uint8_t, 2> epochAndType{0x00, kUnifiedSighash};
  message.update(ByteView(epochAndType));
  message.update(ByteView(transaction.version));
  message.update(ByteView(transaction.lockTime));
  const std::array<std::uint8_t, 1> spendType{0x00};
  message.update(ByteView(spendType));
  for (crypto::Sha256* part : {&prevouts, &amountHash, &scriptHash, &sequences, &outputHash}) {
    const crypto::Hash256 inner = part->finish();
    message.update(ByteView(inner));
  }
  const std::array<std::uint8_t, 1> ownInput{0x01};
  message.update(ByteView(ownInput));
  update(message, tx::le32(inputIndex));
  update(message, tx::withLengthPrefix(scriptCode));
  return message.finish();
}

}  // namespace kiv
