#include "tests/support/escrow_fixture.hpp"

#include <algorithm>

namespace kiv::testing {

Bytes varint(std::uint64_t value) {
  if (value < 0xfd) return {static_cast<std::uint8_t>(value)};
  if (value <= 0xffff) return concat({{0xfd}, leBytes(value, 2)});
  return concat({{0xfe}, leBytes(value, 4)});
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes leBytes(std::uint64_t value, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
  return out;
}

crypto::PrivateKey keyFromByte(std::uint8_t fill) {
  const Bytes scalar(32, fill);
  return crypto::PrivateKey::fromBytes(scalar);
}

RawPsbt::RawPsbt() : bytes{0x70, 0x73, 0x62, 0x74, 0xff} {}

RawPsbt& RawPsbt::entry(const Bytes& key, const Bytes& value) {
  bytes = concat({bytes, varint(key.size()), key, varint(value.size()), value});
  return *this;
}

RawPsbt& RawPsbt::end() {
  bytes.push_back(0x00);
  return *this;
}

RawPsbt& RawPsbt::raw(const Bytes& more) {
  bytes = concat({bytes, more});
  return *this;
}

Bytes RawTransaction::serialise() const {
  Bytes out = concat({version, varint(inputs.size())});
  for (const In& in : inputs)
    out = concat({out, in.wireTxid, leBytes(in.vout, 4), {0x00}, in.sequence});
  out = concat({out, varint(outputs.size())});
  for (const RawOutput& o : outputs) {
    out = concat({out, leBytes(o.amount, 8), varint(o.script.size()), o.script});
  }
  return concat({out, lockTime});
}

namespace {

Bytes hashOf(const Bytes& bytes) {
  const crypto::Hash256 h = crypto::sha256(bytes);
  return Bytes(h.begin(), h.end());
}

}  // namespace

crypto::Hash256 unifiedDigestOracle(const RawTransaction& transaction, std::uint32_t inputIndex,
                                    const Bytes& scriptCode,
                                    const std::vector<std::uint64_t>& amounts,
                                    const std::vector<Bytes>& scripts, Bytes* message) {
  Bytes prevouts, sequences, amountBytes, scriptBytes, outputs;
  for (const RawTransaction::In& in : transaction.inputs) {
    prevouts = concat({prevouts, in.wireTxid, leBytes(in.vout, 4)});
    sequences = concat({sequences, in.sequence});
  }
  for (const std::uint64_t amount : amounts)
    amountBytes = concat({amountBytes, leBytes(amount, 8)});
  for (const Bytes& script : scripts)
    scriptBytes = concat({scriptBytes, varint(script.size()), script});
  for (const RawOutput& o : transaction.outputs) {
    outputs = concat({outputs, leBytes(o.amount, 8), varint(o.script.size()), o.script});
  }
  const Bytes tag =
      hashOf(Bytes{'U', 'n', 'i', 'f', 'i', 'e', 'd', 'S', 'i', 'g', 'h', 'a', 's', 'h'});
  const Bytes all = concat({tag,
                            tag,
                            {0x00, 0x21},
                            transaction.version,
                            transaction.lockTime,
                            {0x00},
                            hashOf(prevouts),
                            hashOf(amountBytes),
                            hashOf(scriptBytes),
                            hashOf(sequences),
                            hashOf(outputs),
                            {0x01},
                            leBytes(inputIndex, 4),
                            varint(scriptCode.size()),
                            scriptCode});
  if (message != nullptr) *message = all;
  return crypto::sha256(all);
}

EscrowFixture::EscrowFixture() {
  for (const std::uint8_t fill : {0x11, 0x22, 0x33}) keys.push_back(keyFromByte(fill));
  std::sort(keys.begin(), keys.end(), [](const crypto::PrivateKey& a, const crypto::PrivateKey& b) {
    return a.publicKey().hex() < b.publicKey().hex();
  });
  witnessScript = {0x52};
  for (const crypto::PrivateKey& key : keys) {
    const auto& point = key.publicKey().bytes();
    witnessScript = concat({witnessScript, {0x21}, Bytes(point.begin(), point.end())});
  }
  witnessScript = concat({witnessScript, {0x53, 0xae}});
  escrowScript = concat({{0x00, 0x20}, hashOf(witnessScript)});

  fundingTxid = "7b1eabe0209b1fe794124575ef807057c77ada2138ae4fa8d6c4de0398a14f3f";
  const Bytes display = fromHex(fundingTxid);
  transaction.inputs.push_back(
      {Bytes(display.rbegin(), display.rend()), fundingVout, {0xfe, 0xff, 0xff, 0xff}});
  // Buyer 3000 and seller 100000 after a fee of 2000.
  transaction.outputs.push_back({3000, concat({{0x00, 0x14}, Bytes(20, 0xb1)})});
  transaction.outputs.push_back({100000, concat({{0x00, 0x14}, Bytes(20, 0x5e)})});

  inputEntries = {
      {{0x01}, witnessUtxo()}, {{0x03}, {0x21, 0x00, 0x00, 0x00}}, {{0x05}, witnessScript}};
}

Bytes EscrowFixture::witnessUtxo() const {
  return concat({leBytes(fundingSats, 8), varint(escrowScript.size()), escrowScript});
}

std::vector<std::pair<std::string, std::string>> EscrowFixture::funding() const {
  return {{outpoint(), std::to_string(fundingSats)}};
}

std::string EscrowFixture::psbt() const {
  RawPsbt raw;
  raw.entry({0x00}, transaction.serialise()).end();
  for (const auto& [key, value] : inputEntries) raw.entry(key, value);
  raw.end();
  for (std::size_t i = 0; i < transaction.outputs.size(); ++i) raw.end();
  return raw.base64();
}

crypto::Hash256 EscrowFixture::digest() const {
  return unifiedDigestOracle(transaction, 0, witnessScript, {fundingSats}, {escrowScript});
}

}  // namespace kiv::testing
