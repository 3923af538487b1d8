#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"
#include "tests/support/escrow_fixture.hpp"

namespace {

using kiv::base64Decode;
using kiv::base64Encode;
using kiv::Bytes;
using kiv::FormatError;
using kiv::escrow_signer::EscrowPsbt;
using kiv::escrow_signer::PsbtMap;
using kiv::escrow_signer::Reader;
using kiv::testing::concat;
using kiv::testing::EscrowFixture;
using kiv::testing::RawPsbt;
using kiv::testing::varint;

// Only a FormatError with this exact text passes; any other outcome fails the test.
void expectFormat(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no failure, expected \"" << message << "\"";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

void expectParseFails(const std::string& text, const std::string& message) {
  expectFormat([&] { EscrowPsbt::parse(text); }, message);
}

// The fixture's transaction with the given input and output counts.
Bytes transactionWith(std::size_t inputs, std::size_t outputs) {
  EscrowFixture f;
  f.transaction.inputs.resize(inputs, f.transaction.inputs.front());
  for (std::size_t i = 0; i < inputs; ++i) f.transaction.inputs[i].vout = std::uint32_t(i);
  f.transaction.outputs.resize(outputs, f.transaction.outputs.front());
  return f.transaction.serialise();
}

// Global map with the transaction, then one map per input and output as given (raw bytes).
std::string psbtOf(const Bytes& transaction, const std::vector<Bytes>& maps) {
  RawPsbt raw;
  raw.entry({0x00}, transaction).end();
  for (const Bytes& map : maps) raw.raw(map);
  return raw.base64();
}

Bytes mapOf(const std::vector<std::pair<Bytes, Bytes>>& entries) {
  RawPsbt raw;
  raw.bytes.clear();
  for (const auto& [key, value] : entries) raw.entry(key, value);
  raw.end();
  return raw.bytes;
}

const Bytes kEmptyMap{0x00};

TEST(EscrowPsbtCodec, ParsesTheEscrowSubsetAndWritesItBackByteForByte) {
  EscrowFixture f;
  // Entries out of key order, key data on a derivation entry and entries in an output map:
  // the codec keeps them all where they were.
  f.inputEntries = {{{0x05}, f.witnessScript},
                    {{0x06, 0x02, 0xaa}, {0x01, 0x02}},
                    {{0x01}, f.witnessUtxo()},
                    {{0x03}, {0x21, 0x00, 0x00, 0x00}}};
  const Bytes tx = f.transaction.serialise();
  const std::string text =
      psbtOf(tx, {mapOf(f.inputEntries), mapOf({{{0x02, 0x01}, {0xee}}, {{0x00}, {}}}), kEmptyMap});

  const EscrowPsbt psbt = EscrowPsbt::parse(text);
  ASSERT_EQ(psbt.global.size(), 1u);
  EXPECT_EQ(psbt.global.entries()[0].first, "00");
  EXPECT_EQ(psbt.unsignedTransaction, tx);
  EXPECT_EQ(*psbt.global.find("00"), tx);
  ASSERT_EQ(psbt.inputs.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& entry : psbt.inputs[0].entries()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"05", "0602aa", "01", "03"}));
  EXPECT_EQ(*psbt.inputs[0].find("0602aa"), (Bytes{0x01, 0x02}));
  ASSERT_EQ(psbt.outputs.size(), 2u);
  EXPECT_EQ(psbt.outputs[0].entries()[0].first, "0201");
  EXPECT_EQ(psbt.outputs[0].entries()[1], (PsbtMap::Entry{"00", {}}));
  EXPECT_TRUE(psbt.outputs[1].empty());
  EXPECT_EQ(kiv::tx::txidHex(psbt.transaction.inputs[0].previousTxid), f.fundingTxid);
  EXPECT_EQ(psbt.transaction.outputs[1].amount, 100000);

  EXPECT_EQ(psbt.serialize(), text);
  EXPECT_EQ(EscrowPsbt::parse(f.psbt()).serialize(), f.psbt());
}

TEST(EscrowPsbtCodec, AnAddedEntryGoesLastAndLeavesTheOtherMapsAlone) {
  EscrowFixture f;
  EscrowPsbt psbt = EscrowPsbt::parse(f.psbt());
  psbt.inputs[0].set("02" + f.keys[0].publicKey().hex(), {0x30, 0x21});
  psbt.inputs[0].set("01", {0x07});  // an existing key keeps its place

  const Bytes before = base64Decode(f.psbt());
  const Bytes after = base64Decode(psbt.serialize());
  const Bytes globalMap = concat({{0x70, 0x73, 0x62, 0x74, 0xff, 0x01, 0x00},
                                  varint(f.transaction.serialise().size()),
                                  f.transaction.serialise(),
                                  {0x00}});
  ASSERT_GE(after.size(), globalMap.size());
  EXPECT_TRUE(std::equal(globalMap.begin(), globalMap.end(), after.begin()));
  // The two empty output maps are still the last two bytes.
  EXPECT_EQ(Bytes(after.end() - 3, after.end()), (Bytes{0x00, 0x00, 0x00}));

  const EscrowPsbt reread = EscrowPsbt::parse(psbt.serialize());
  std::vector<std::string> keys;
  for (const auto& entry : reread.inputs[0].entries()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"01", "03", "05", "02" + f.keys[0].publicKey().hex()}));
  EXPECT_EQ(*reread.inputs[0].find("01"), Bytes{0x07});
  EXPECT_NE(before, after);
}

TEST(EscrowPsbtCodec, ReaderTakesOnlyMinimalCompactSizes) {
  struct Case {
    Bytes bytes;
    std::uint64_t value;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {{0xfc}, 252, ""},
      {{0xfd, 0xfc, 0x00}, 0, "Noncanonical PSBT length"},
      {{0xfd, 0xfd, 0x00}, 253, ""},
      {{0xfd, 0xff, 0xff}, 65535, ""},
      {{0xfe, 0xff, 0xff, 0x00, 0x00}, 0, "Noncanonical PSBT length"},
      {{0xfe, 0x00, 0x00, 0x01, 0x00}, 65536, ""},
      {{0xfe, 0xff, 0xff, 0xff, 0xff}, 4294967295u, ""},
      {{0xff, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0, "Oversized PSBT length"},
      {{0xfd, 0x00}, 0, "Truncated PSBT"},
      {{}, 0, "Truncated PSBT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::toHex(c.bytes));
    Reader reader(c.bytes);
    if (c.failure.empty()) {
      EXPECT_EQ(reader.compact(), c.value);
      EXPECT_EQ(reader.remaining(), 0u);
    } else {
      expectFormat([&] { reader.compact(); }, c.failure);
    }
  }
  const Bytes two{0x01, 0x02};
  Reader reader(two);
  expectFormat([&] { reader.take(3); }, "Truncated PSBT");
  EXPECT_EQ(reader.take(2), (Bytes{0x01, 0x02}));
}

TEST(EscrowPsbtCodec, WriterUsesTheShortestForm) {
  using kiv::escrow_signer::compact;
  EXPECT_EQ(compact(252), Bytes{0xfc});
  EXPECT_EQ(compact(253), (Bytes{0xfd, 0xfd, 0x00}));
  EXPECT_EQ(compact(65535), (Bytes{0xfd, 0xff, 0xff}));
  EXPECT_EQ(compact(65536), (Bytes{0xfe, 0x00, 0x00, 0x01, 0x00}));
  PsbtMap map;
  map.set("06aa", {0x01});
  map.set("01", {});
  EXPECT_EQ(kiv::escrow_signer::mapBytes(map),
            (Bytes{0x02, 0x06, 0xaa, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00}));
}

// Keys come from this program, never from a document, so a bad one is a fault, not a failure.
TEST(EscrowPsbtCodecDeathTest, MapKeysMustBeWholeLowercaseHexBytes) {
  for (const char* key : {"", "0", "0G", "0A"}) {
    PsbtMap map;
    EXPECT_DEATH(map.set(key, {}), "check failed: isKeyText\\(key\\)") << key;
  }
}

TEST(EscrowPsbtCodec, EnvelopeFailures) {
  expectParseFails("", "Truncated PSBT");
  expectParseFails(base64Encode(Bytes{0x70, 0x73, 0x62, 0x74}), "Truncated PSBT");
  expectParseFails(base64Encode(Bytes{0x70, 0x73, 0x62, 0x74, 0xfe, 0x00}), "Not a PSBT");
  // The Base64 decoder's own failures: bad alphabet, missing padding, stray bits.
  EscrowFixture f;
  std::string urlSafe = f.psbt();
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (urlSafe != f.psbt()) expectParseFails(urlSafe, "Invalid base64 text.");
  expectParseFails("cHNidP8", "Invalid base64 text.");
  expectParseFails("cHNidP9=", "Invalid base64 text.");  // "9" carries a stray low bit
  expectParseFails(" " + f.psbt().substr(1), "Invalid base64 text.");
  // An undecodable transaction fails with the transaction codec's error.
  expectParseFails(psbtOf(Bytes{0x02, 0x00, 0x00, 0x00, 0x05}, {}),
                   "Invalid transaction encoding.");
}

TEST(EscrowPsbtCodec, SizeLimitIsCheckedOnTheTextBeforeDecoding) {
  // 105000 decoded bytes make exactly 140000 characters; fill a derivation value to get there.
  EscrowFixture f;
  const Bytes tx = f.transaction.serialise();
  const auto textWithFill = [&](std::size_t fill) {
    return psbtOf(tx, {mapOf({{{0x01}, f.witnessUtxo()}, {{0x06, 0x01}, Bytes(fill, 0x42)}}),
                       mapOf({{{0x07}, Bytes(7000, 0x43)}}), kEmptyMap});
  };
  const std::size_t base = base64Decode(textWithFill(0)).size();
  // The value's length prefix grows from one byte to five.
  const std::string ceiling = textWithFill(105000 - base - 4);
  ASSERT_EQ(ceiling.size(), EscrowPsbt::kMaxText);
  EXPECT_EQ(EscrowPsbt::parse(ceiling).serialize(), ceiling);
  expectParseFails(ceiling + "A", "PSBT exceeds pilot size limit");
  expectParseFails(std::string(EscrowPsbt::kMaxText + 1, '!'), "PSBT exceeds pilot size limit");
}

TEST(EscrowPsbtCodec, KeyValueAndEntryLimits) {
  EscrowFixture f;
  const Bytes tx = f.transaction.serialise();
  const auto withInputEntry = [&](const Bytes& key, const Bytes& value) {
    return psbtOf(tx, {mapOf({{key, value}}), kEmptyMap, kEmptyMap});
  };
  const Bytes key10000 = concat({{0x06}, Bytes(9999, 0x01)});
  EXPECT_NO_THROW(EscrowPsbt::parse(withInputEntry(key10000, {})));
  expectParseFails(withInputEntry(concat({key10000, {0x01}}), {}), "Oversized PSBT map");
  EXPECT_NO_THROW(EscrowPsbt::parse(withInputEntry({0x06}, Bytes(100000, 0x02))));
  expectParseFails(withInputEntry({0x06}, Bytes(100001, 0x02)), "Oversized PSBT value");

  // Lengths that announce far more than the text holds fail on the limit, not on allocation.
  const Bytes hugeKey = concat({RawPsbt().bytes, {0xfe, 0xff, 0xff, 0xff, 0xff}});
  expectParseFails(base64Encode(hugeKey), "Oversized PSBT map");
  const Bytes hugeValue = concat({RawPsbt().bytes, {0x01, 0x00, 0xfe, 0xff, 0xff, 0xff, 0xff}});
  expectParseFails(base64Encode(hugeValue), "Oversized PSBT value");
  expectParseFails(base64Encode(concat({RawPsbt().bytes, {0xfe, 0x00, 0x00, 0x01, 0x00}})),
                   "Oversized PSBT map");

  std::vector<std::pair<Bytes, Bytes>> entries;
  for (std::uint32_t i = 0; i < EscrowPsbt::kMaxEntries; ++i) {
    entries.push_back({{0x06, std::uint8_t(i >> 8), std::uint8_t(i)}, {}});
  }
  const Bytes full = mapOf(entries);
  const std::string thousand = psbtOf(tx, {full, kEmptyMap, kEmptyMap});
  EXPECT_EQ(EscrowPsbt::parse(thousand).inputs[0].size(), 1000u);
  EXPECT_EQ(EscrowPsbt::parse(thousand).serialize(), thousand);
  // The 1001st key fails before it is read: here its bytes are not even there.
  const Bytes open(full.begin(), full.end() - 1);
  expectParseFails(psbtOf(tx, {concat({open, {0x05}})}), "Oversized PSBT map");
}

TEST(EscrowPsbtCodec, RepeatedKeysInOneMapFail) {
  EscrowFixture f;
  const Bytes tx = f.transaction.serialise();
  RawPsbt input;
  input.bytes.clear();
  input.entry({0x06, 0x01}, {0x01}).entry({0x01}, {}).entry({0x06, 0x01}, {0x02}).end();
  expectParseFails(psbtOf(tx, {input.bytes, kEmptyMap, kEmptyMap}), "Duplicate PSBT key");
  RawPsbt global;
  global.entry({0x00}, tx).entry({0x00}, tx).end();
  expectParseFails(global.base64(), "Duplicate PSBT key");
  // The same key in different maps is fine.
  EXPECT_NO_THROW(EscrowPsbt::parse(
      psbtOf(tx, {mapOf({{{0x03}, {}}}), mapOf({{{0x03}, {}}}), mapOf({{{0x03}, {}}})})));
}

TEST(EscrowPsbtCodec, GlobalMapHoldsOnlyTheUnsignedTransaction) {
  EscrowFixture f;
  const Bytes tx = f.transaction.serialise();
  const std::string message = "Only PSBT v0 with an unsigned transaction is supported";
  RawPsbt withVersion;
  withVersion.entry({0x00}, tx).entry({0xfb}, {0x00, 0x00, 0x00, 0x00}).end();
  expectParseFails(withVersion.base64(), message);
  RawPsbt keyData;
  keyData.entry({0x00, 0x01}, tx).end();
  expectParseFails(keyData.base64(), message);
  RawPsbt empty;
  empty.end();
  expectParseFails(empty.base64(), message);
  RawPsbt xpub;
  xpub.entry({0x01, 0x04}, {0x01}).end();
  expectParseFails(xpub.base64(), message);
}

TEST(EscrowPsbtCodec, TransactionShapeIsCheckedBeforeAnyInputMap) {
  // No input or output maps follow: a reader that went on would fail with "Truncated PSBT".
  const std::string message = "Pilot supports one escrow input and up to two payout outputs";
  expectParseFails(psbtOf(transactionWith(2, 1), {}), message);
  expectParseFails(psbtOf(transactionWith(1, 0), {}), message);
  expectParseFails(psbtOf(transactionWith(1, 3), {}), message);
  EXPECT_NO_THROW(EscrowPsbt::parse(psbtOf(transactionWith(1, 1), {kEmptyMap, kEmptyMap})));
}

TEST(EscrowPsbtCodec, TransactionMustBeUnsignedAndCanonical) {
  const std::string message = "Transaction must be unsigned";
  const Bytes tx = transactionWith(1, 2);
  const std::vector<Bytes> maps{kEmptyMap, kEmptyMap, kEmptyMap};
  // One byte past the lock time, and a lock time cut short.
  expectParseFails(psbtOf(concat({tx, {0x00}}), maps), message);
  expectParseFails(psbtOf(Bytes(tx.begin(), tx.end() - 2), maps), message);
  // A non-minimal input count.
  expectParseFails(psbtOf(concat({Bytes(tx.begin(), tx.begin() + 4),
                                  {0xfd, 0x01, 0x00},
                                  Bytes(tx.begin() + 5, tx.end())}),
                          maps),
                   message);
  // A script signature: the input's script length byte sits after version, count, outpoint.
  Bytes withScriptSig(tx.begin(), tx.begin() + 41);
  withScriptSig = concat({withScriptSig, {0x01, 0x51}, Bytes(tx.begin() + 42, tx.end())});
  expectParseFails(psbtOf(withScriptSig, maps), message);
  // Witness form, with a witness item and with all witnesses empty.
  const Bytes body(tx.begin() + 4, tx.end() - 4);
  const Bytes version(tx.begin(), tx.begin() + 4);
  const Bytes lockTime(tx.end() - 4, tx.end());
  expectParseFails(
      psbtOf(concat({version, {0x00, 0x01}, body, {0x01, 0x01, 0xaa}, lockTime}), maps), message);
  expectParseFails(psbtOf(concat({version, {0x00, 0x01}, body, {0x00}, lockTime}), maps), message);
}

TEST(EscrowPsbtCodec, EveryMapMustBeThereAndNothingAfterThem) {
  const Bytes tx = transactionWith(1, 2);
  expectParseFails(psbtOf(tx, {kEmptyMap, kEmptyMap, kEmptyMap, {0x00}}), "Trailing PSBT data");
  expectParseFails(psbtOf(tx, {kEmptyMap, kEmptyMap}), "Truncated PSBT");
  expectParseFails(psbtOf(tx, {}), "Truncated PSBT");
  // A map whose last value is cut short.
  expectParseFails(psbtOf(tx, {Bytes{0x01, 0x06, 0x05, 0x01}}), "Truncated PSBT");
}

}  // namespace
