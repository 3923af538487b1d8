#include "kiv_market_escrow_lab/transaction.hpp"

#include <algorithm>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::tx {
namespace {

constexpr std::uint8_t kPushData1 = 0x4c;
constexpr std::uint8_t kPushData2 = 0x4d;
constexpr std::uint8_t kPushData4 = 0x4e;
constexpr std::uint8_t kMaxDirectPush = 0x4b;
// Wire sizes of an input (id, index, empty script, sequence) and an output (amount, empty
// script) at their smallest.
constexpr std::uint64_t kMinInput = 32 + 4 + 1 + 4;
constexpr std::uint64_t kMinOutput = 8 + 1;

// Bounds-checked cursor; every short read fails with the caller's message so that no input
// can read past the end.
class Reader {
 public:
  // A canonical reader refuses each CompactSize not in the shortest form, as encode writes it.
  Reader(ByteView bytes, const char* failure, bool canonical = false)
      : bytes_(bytes), failure_(failure), canonical_(canonical) {}

  std::size_t remaining() const { return bytes_.size() - position_; }
  bool atEnd() const { return position_ == bytes_.size(); }

  ByteView take(std::uint64_t count) {
    if (count > remaining()) fail();
    const ByteView out = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return out;
  }

  std::uint8_t byte() { return take(1)[0]; }

  std::uint64_t littleEndian(std::size_t width) {
    const ByteView raw = take(width);
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | raw[i];
    return value;
  }

  // Non-minimal forms are accepted unless the reader is canonical. The eight-byte form is never
  // the shortest for a value encode can write.
  std::uint64_t compactSize() {
    const std::uint8_t first = byte();
    if (first < 0xfd) return first;
    if (first == 0xff) {
      if (canonical_) fail();
      return littleEndian(8);
    }
    const std::uint64_t value = littleEndian(first == 0xfd ? 2 : 4);
    if (canonical_ && value < (first == 0xfd ? 0xfd : 0x10000)) fail();
    return value;
  }

  // Every counted item takes at least one byte, so a larger count cannot be satisfied and
  // must not drive an allocation.
  std::uint64_t count() {
    const std::uint64_t value = compactSize();
    if (value > remaining()) fail();
    return value;
  }

  [[noreturn]] void fail() const { throw FormatError(failure_); }

 private:
  ByteView bytes_;
  std::size_t position_ = 0;
  const char* failure_;
  bool canonical_;
};

void appendLittleEndian(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

std::uint8_t pushOpcode(std::size_t size) {
  if (size == 0) return 0x00;
  if (size <= kMaxDirectPush) return static_cast<std::uint8_t>(size);
  if (size <= 254) return kPushData1;
  if (size <= 0xffff) return kPushData2;
  return kPushData4;
}

void encodeInput(Bytes& out, const Input& input) {
  append(out, input.previousTxid);
  appendLittleEndian(out, input.outputIndex, 4);
  append(out, withLengthPrefix(input.scriptSig));
  append(out, input.sequence);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string txidHex(const Txid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < id.size(); ++i) {
    const std::uint8_t byte = id[id.size() - 1 - i];
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0x0f];
  }
  return out;
}

std::optional<Txid> txidFromHex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Txid id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[id.size() - 1 - i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

namespace {

// Reads the wire form and hands each field to `sink` as a view into the bytes. With
// `canonical`, everything that encode would write otherwise fails as well: a longer
// CompactSize, a marker with no witness behind it, a lock time cut short or bytes after it.
template <typename Sink>
void read(ByteView bytes, bool canonical, Sink& sink) {
  Reader reader(bytes, "Invalid transaction encoding.", canonical);
  sink.version(reader.take(4));
  const bool witnessForm = bytes.size() >= 6 && bytes[4] == 0x00 && bytes[5] == 0x01;
  if (witnessForm) reader.take(2);

  // Reserved for as many items as the bytes left can hold, so a hostile count allocates no
  // more than the input's own size in items.
  const std::uint64_t inputCount = reader.count();
  sink.reserveInputs(std::min<std::uint64_t>(inputCount, reader.remaining() / kMinInput));
  for (std::uint64_t i = 0; i < inputCount; ++i) {
    const ByteView previousTxid = reader.take(32);
    const auto outputIndex = static_cast<std::uint32_t>(reader.littleEndian(4));
    const ByteView scriptSig = reader.take(reader.compactSize());
    sink.input(previousTxid, outputIndex, scriptSig, reader.take(4));
  }

  const std::uint64_t outputCount = reader.count();
  sink.reserveOutputs(std::min<std::uint64_t>(outputCount, reader.remaining() / kMinOutput));
  for (std::uint64_t i = 0; i < outputCount; ++i) {
    const auto amount = static_cast<std::int64_t>(reader.littleEndian(8));
    sink.output(amount, reader.take(reader.compactSize()));
  }

  const std::size_t witnessStart = bytes.size() - reader.remaining();
  if (witnessForm) {
    bool anyWitness = false;
    for (std::uint64_t input = 0; input < inputCount; ++input) {
      const std::uint64_t items = reader.count();
      anyWitness |= items != 0;
      for (std::uint64_t i = 0; i < items; ++i) {
        sink.witnessItem(static_cast<std::size_t>(input), reader.take(reader.compactSize()));
      }
    }
    if (canonical && !anyWitness) reader.fail();
  }

  if (canonical && reader.remaining() != 4) reader.fail();
  if (reader.remaining() >= 4) sink.lockTime(reader.take(4));
  sink.end(witnessForm, witnessStart);
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(ByteView bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// A Transaction with its own copy of every field.
struct Copied {
  Transaction transaction;

  void version(ByteView bytes) { transaction.version = fixed<4>(bytes); }
  void reserveInputs(std::uint64_t count) { transaction.inputs.reserve(count); }
  void input(ByteView previousTxid, std::uint32_t outputIndex, ByteView scriptSig,
             ByteView sequence) {
    transaction.inputs.push_back({.previousTxid = fixed<32>(previousTxid),
                                  .outputIndex = outputIndex,
                                  .scriptSig = Bytes(scriptSig.begin(), scriptSig.end()),
                                  .sequence = fixed<4>(sequence),
                                  .witness = {}});
  }
  void reserveOutputs(std::uint64_t count) { transaction.outputs.reserve(count); }
  void output(std::int64_t amount, ByteView script) {
    transaction.outputs.push_back({amount, Bytes(script.begin(), script.end())});
  }
  void witnessItem(std::size_t input, ByteView item) {
    transaction.inputs[input].witness.emplace_back(item.begin(), item.end());
  }
  void lockTime(ByteView bytes) { transaction.lockTime = fixed<4>(bytes); }
  void end(bool, std::size_t) {}
};

// The outputs as views, the inputs counted, and where the serialisation the id names lies.
struct Viewed {
  ByteView bytes;
  TransactionView view;

  void version(ByteView) {}
  void reserveInputs(std::uint64_t) {}
  void input(ByteView, std::uint32_t, ByteView, ByteView) { ++view.inputCount; }
  void reserveOutputs(std::uint64_t count) { view.outputs.reserve(count); }
  void output(std::int64_t amount, ByteView script) { view.outputs.push_back({amount, script}); }
  void witnessItem(std::size_t, ByteView) {}
  void lockTime(ByteView) {}
  // Canonical bytes are what encode writes: without the witness part, the version, what follows
  // marker and flag up to the witnesses, and the lock time.
  void end(bool witnessForm, std::size_t witnessStart) {
    view.witnessForm = witnessForm;
    if (!witnessForm) {
      view.idPieces = {bytes, {}, {}};
    } else {
      view.idPieces = {bytes.first(4), bytes.subspan(6, witnessStart - 6), bytes.last(4)};
    }
  }
};

}  // namespace

Transaction decode(ByteView bytes) {
  Copied sink;
  read(bytes, false, sink);
  return std::move(sink.transaction);
}

TransactionView viewCanonical(ByteView bytes) {
  Viewed sink{bytes, {}};
  read(bytes, true, sink);
  return std::move(sink.view);
}

Txid transactionIdBytes(const TransactionView& view) {
  crypto::Sha256 hasher;
  for (const ByteView piece : view.idPieces) hasher.update(piece);
  return crypto::sha256(hasher.finish());
}

namespace {

// The witnesses are written only when asked for and some input has one.
Bytes encodeWith(const Transaction& transaction, bool witnesses) {
  const bool withWitness =
      witnesses && std::any_of(transaction.inputs.begin(), transaction.inputs.end(),
                               [](const Input& input) { return !input.witness.empty(); });
  std::size_t size = 4 + 2 + 9 + 9 + 4;
  for (const Input& input : transaction.inputs) {
    size += 32 + 4 + 9 + input.scriptSig.size() + 4 + 9;
    if (withWitness) {
      for (const Bytes& item : input.witness) size += 9 + item.size();
    }
  }
  for (const Output& output : transaction.outputs) size += 8 + 9 + output.script.size();
  Bytes out;
  out.reserve(size);
  append(out, transaction.version);
  if (withWitness) {
    out.push_back(0x00);
    out.push_back(0x01);
  }
  appendCompactSize(out, transaction.inputs.size());
  for (const Input& input : transaction.inputs) encodeInput(out, input);
  appendCompactSize(out, transaction.outputs.size());
  for (const Output& output : transaction.outputs) {
    appendLittleEndian(out, static_cast<std::uint64_t>(output.amount), 8);
    appendCompactSize(out, output.script.size());
    append(out, output.script);
  }
  if (withWitness) {
    for (const Input& input : transaction.inputs) {
      appendCompactSize(out, input.witness.size());
      for (const Bytes& item : input.witness) append(out, withLengthPrefix(item));
    }
  }
  append(out, transaction.lockTime);
  return out;
}

}  // namespace

Bytes encode(const Transaction& transaction) {
  return encodeWith(transaction, true);
}

Txid transactionIdBytes(const Transaction& transaction) {
  // The id names the non-witness serialisation, whatever form the transaction came in; written
  // without the witnesses instead of from a copy that drops them.
  return crypto::sha256(crypto::sha256(encodeWith(transaction, false)));
}

std::string transactionId(const Transaction& transaction) {
  return txidHex(transactionIdBytes(transaction));
}

Bytes p2wshScript(ByteView witnessScript) {
  Bytes out{0x00, 0x20};
  append(out, crypto::sha256(witnessScript));
  return out;
}

ScriptElement op(std::uint8_t opcode) {
  return ScriptElement{opcode, false, {}};
}

ScriptElement pushData(Bytes data) {
  const std::uint8_t opcode = pushOpcode(data.size());
  return ScriptElement{opcode, true, std::move(data)};
}

Script decodeScript(ByteView bytes) {
  Reader reader(bytes, "Invalid script encoding.");
  Script script;
  while (!reader.atEnd()) {
    const std::uint8_t opcode = reader.byte();
    std::uint64_t size = 0;
    if (opcode >= 0x01 && opcode <= kMaxDirectPush) {
      size = opcode;
    } else if (opcode == kPushData1) {
      size = reader.littleEndian(1);
    } else if (opcode == kPushData2) {
      size = reader.littleEndian(2);
    } else if (opcode == kPushData4) {
      size = reader.littleEndian(4);
    } else {
      script.push_back(op(opcode));
      continue;
    }
    const ByteView data = reader.take(size);
    script.push_back(ScriptElement{opcode, true, Bytes(data.begin(), data.end())});
  }
  return script;
}

Bytes encodeScript(const Script& script) {
  Bytes out;
  for (const ScriptElement& element : script) {
    if (!element.push) {
      // A lone push opcode would swallow the bytes that follow it.
      if (element.opcode >= 0x01 && element.opcode <= kPushData4) {
        throw StateError("Push opcode without data");
      }
      out.push_back(element.opcode);
      continue;
    }
    const std::size_t size = element.data.size();
    if (size > 0xffffffff) throw StateError("Script push out of range");
    const std::uint8_t opcode = pushOpcode(size);
    out.push_back(opcode);
    if (opcode == kPushData1) appendLittleEndian(out, size, 1);
    if (opcode == kPushData2) appendLittleEndian(out, size, 2);
    if (opcode == kPushData4) appendLittleEndian(out, size, 4);
    append(out, element.data);
  }
  return out;
}

void appendCompactSize(Bytes& out, std::uint64_t value) {
  if (value < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xffff) {
    out.push_back(0xfd);
    appendLittleEndian(out, value, 2);
  } else if (value <= 0xffffffff) {
    out.push_back(0xfe);
    appendLittleEndian(out, value, 4);
  } else {
    throw StateError("CompactSize out of range");
  }
}

Bytes compactSize(std::uint64_t value) {
  Bytes out;
  appendCompactSize(out, value);
  return out;
}

Bytes withLengthPrefix(ByteView bytes) {
  Bytes out = compactSize(bytes.size());
  append(out, bytes);
  return out;
}

Bytes encodeOutput(std::int64_t amount, ByteView script) {
  Bytes out = le64(static_cast<std::uint64_t>(amount));
  append(out, withLengthPrefix(script));
  return out;
}

Bytes le32(std::uint32_t value) {
  Bytes out;
  appendLittleEndian(out, value, 4);
  return out;
}

Bytes le64(std::uint64_t value) {
  Bytes out;
  appendLittleEndian(out, value, 8);
  return out;
}

Bytes p2wpkhScript(ByteView compressedPublicKey) {
  if (compressedPublicKey.size() != 33) throw CryptoError("Invalid compressed public key");
  const crypto::Hash160 program = crypto::hash160(compressedPublicKey);
  // Sized once: appending to a two-byte vector trips a false -Warray-bounds in GCC 12 at -O3.
  Bytes out(2 + program.size());
  out[0] = 0x00;
  out[1] = 0x14;
  std::copy(program.begin(), program.end(), out.begin() + 2);
  return out;
}

}  // namespace kiv::tx
