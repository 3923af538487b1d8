#include "kiv_market_escrow_lab/transaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace {

using kiv::Bytes;
using kiv::fromHex;
using kiv::toHex;
namespace tx = kiv::tx;

// Mainnet block 170, the first spend between two people (legacy, P2PK input).
const std::string kBlock170 =
    "0100000001c997a5e56e104102fa209c6a852dd90660a20b2d9c352423edce25857fcd37040000000048473044"
    "02204e45e16932b8af514961a1d3a1a25fdf3f4f7732e9d624c6c61548ab5fb8cd410220181522ec8eca07de48"
    "60a4acdd12909d831cc56cbbac4622082221a8768d1d0901ffffffff0200ca9a3b00000000434104ae1a62fe09"
    "c5f51b13905f07f06b99a2f7159b2225f374cd378d71302fa28414e7aab37397f554a7df5f142c21c1b7303b8a"
    "0626f1baded5c72a704f7e6cd84cac00286bee0000000043410411db93e1dcdb8a016b49840f8c53bc1eb68a38"
    "2e97b1482ecad7b148a6909a5cb2e0eaddfb84ccf9744464f82e160bfa9b8b64f9d4c03f999b8643f656b412a3"
    "ac00000000";

// BIP 143 native P2WPKH example, unsigned and signed (one legacy and one witness input).
const std::string kP2wpkhUnsigned =
    "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffff"
    "ffef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202c"
    "b206000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143b"
    "de42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000";
const std::string kP2wpkhSigned =
    "01000000000102fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f000000004948"
    "30450221008b9d1dc26ba6a9cb62127b02742fa9d754cd3bebf337f7a55d114c8e5cdd30be022040529b194ba3"
    "f9281a99f2b1c0a19c0489bc22ede944ccf4ecbab4cc618ef3ed01eeffffffef51e1b804cc89d182d279655c3a"
    "a89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df3"
    "78db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f016"
    "7faa815988ac000247304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a"
    "0220573a954c4518331561406f90300e8f3358f51928d43c212a8caed02de67eebee0121025476c2e83188368d"
    "a1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee635711000000";

// BIP 143 P2SH-P2WPKH example.
const std::string kNestedUnsigned =
    "0100000001db6b1b20aa0fd7b23880be2ecbd4a98130974cf4748fb66092ac4d3ceb1a54770100000000feffff"
    "ff02b8b4eb0b000000001976a914a457b684d7f0d539a46a45bbc043f35b59d0d96388ac0008af2f0000000019"
    "76a914fd270b1ee6abcaea97fea7ad0402e8bd8ad6d77c88ac92040000";
const std::string kNestedSigned =
    "01000000000101db6b1b20aa0fd7b23880be2ecbd4a98130974cf4748fb66092ac4d3ceb1a5477010000001716"
    "001479091972186c449eb1ded22b78e40d009bdf0089feffffff02b8b4eb0b000000001976a914a457b684d7f0"
    "d539a46a45bbc043f35b59d0d96388ac0008af2f000000001976a914fd270b1ee6abcaea97fea7ad0402e8bd8a"
    "d6d77c88ac02473044022047ac8e878352d3ebbde1c94ce3a10d057c24175747116f8288e5d794d12d482f0220"
    "217f36a485cae903c713331d877c1f64677e3622ad4010726870540656fe9dcb012103ad1d8e89212f0b92c74d"
    "23bb710c00662ad1470198ac48c43f7d6f93a2a2687392040000";

const std::vector<std::string> kKnownTransactions = {kBlock170, kP2wpkhUnsigned, kP2wpkhSigned,
                                                     kNestedUnsigned, kNestedSigned};

// Only a FormatError with this exact text passes; any other exception fails the test.
template <typename Call>
void expectFormatError(Call&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const kiv::FormatError& error) {
    EXPECT_EQ(error.what(), message);
  }
}

const std::string kInvalidTransaction = "Invalid transaction encoding.";
const std::string kInvalidScript = "Invalid script encoding.";

std::string reencode(const std::string& hex) {
  return toHex(tx::encode(tx::decode(fromHex(hex))));
}

TEST(TransactionCodec, KnownTransactionsRoundTripByteForByte) {
  for (const std::string& hex : kKnownTransactions) EXPECT_EQ(reencode(hex), hex);
}

TEST(TransactionCodec, ExposesRawFieldsAndDisplayOrderIds) {
  const tx::Transaction legacy = tx::decode(fromHex(kBlock170));
  EXPECT_EQ(toHex(legacy.version), "01000000");
  ASSERT_EQ(legacy.inputs.size(), 1u);
  EXPECT_EQ(tx::txidHex(legacy.inputs[0].previousTxid),
            "0437cd7f8525ceed2324359c2d0ba26006d92d856a9c20fa0241106ee5a597c9");
  EXPECT_EQ(legacy.inputs[0].outputIndex, 0u);
  EXPECT_EQ(legacy.inputs[0].scriptSig.size(), 0x48u);
  EXPECT_EQ(toHex(legacy.inputs[0].sequence), "ffffffff");
  EXPECT_TRUE(legacy.inputs[0].witness.empty());
  ASSERT_EQ(legacy.outputs.size(), 2u);
  EXPECT_EQ(legacy.outputs[0].amount, 1000000000);
  EXPECT_EQ(legacy.outputs[1].amount, 4000000000);
  EXPECT_EQ(legacy.outputs[1].script.size(), 0x43u);

  const tx::Transaction segwit = tx::decode(fromHex(kP2wpkhSigned));
  ASSERT_EQ(segwit.inputs.size(), 2u);
  EXPECT_EQ(tx::txidHex(segwit.inputs[0].previousTxid),
            "9f96ade4b41d5433f4eda31e1738ec2b36f6e7d1420d94a6af99801a88f7f7ff");
  EXPECT_EQ(toHex(segwit.inputs[0].sequence), "eeffffff");
  EXPECT_TRUE(segwit.inputs[0].witness.empty());
  EXPECT_EQ(segwit.inputs[1].outputIndex, 1u);
  ASSERT_EQ(segwit.inputs[1].witness.size(), 2u);
  EXPECT_EQ(toHex(segwit.inputs[1].witness[1]),
            "025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357");
  EXPECT_EQ(toHex(segwit.lockTime), "11000000");
}

TEST(TransactionCodec, WitnessesAloneDecideTheMarker) {
  const tx::Transaction signedTx = tx::decode(fromHex(kP2wpkhSigned));

  tx::Transaction stripped = signedTx;
  for (tx::Input& input : stripped.inputs) {
    input.scriptSig.clear();
    input.witness.clear();
  }
  EXPECT_EQ(toHex(tx::encode(stripped)), kP2wpkhUnsigned);

  // A witness on the second input alone still needs the marker and an empty stack for the first.
  tx::Transaction rebuilt = tx::decode(fromHex(kP2wpkhUnsigned));
  rebuilt.inputs[0].scriptSig = signedTx.inputs[0].scriptSig;
  rebuilt.inputs[1].witness = signedTx.inputs[1].witness;
  EXPECT_EQ(toHex(tx::encode(rebuilt)), kP2wpkhSigned);
}

// One input with a script of `scriptSize` bytes behind the length `prefix`, and no outputs.
std::string withScriptSig(const std::string& prefix, std::size_t scriptSize) {
  return "0100000001" + std::string(64, '0') + "00000000" + prefix +
         std::string(2 * scriptSize, 'a') + "ffffffff" + "00" + "00000000";
}

// Each encoding that the lenient decoder reads but encode would write otherwise: its
// re-encoding, and its refusal by the canonical view.
TEST(TransactionCodec, LenientDecodesReencodeCanonicallyAndCanonicalViewsRefuseThem) {
  const std::string& canonical = kNestedUnsigned;
  const std::string body = canonical.substr(8, canonical.size() - 16);  // counts to outputs
  const std::string lockTime = canonical.substr(canonical.size() - 8);
  const std::string afterCount = body.substr(2);
  const std::string cutLockTime = canonical.substr(0, canonical.size() - 8) + "00000000";
  // Where the fields of the one input and the first output start, in hex characters.
  constexpr std::size_t kScriptSig = 82, kOutputCount = 92, kOutputScript = 110;
  const auto respelled = [](const std::string& hex, std::size_t at, std::size_t length,
                            const std::string& spelling) {
    return hex.substr(0, at) + spelling + hex.substr(at + length);
  };
  // The witness of kNestedSigned: two items of 71 and 33 bytes before the lock time.
  const std::string& witnessed = kNestedSigned;
  const std::size_t witness = witnessed.size() - 8 - 2 * (1 + 1 + 71 + 1 + 33);
  struct Case {
    const char* name;
    std::string input;
    std::string reencoded;
  };
  const std::vector<Case> cases = {
      {"appended byte", canonical + "00", canonical},
      {"input count in two bytes", "01000000fd0100" + afterCount + lockTime, canonical},
      {"input count in four bytes", "01000000fe01000000" + afterCount + lockTime, canonical},
      {"input count in eight bytes", "01000000ff0100000000000000" + afterCount + lockTime,
       canonical},
      {"script length in two bytes", respelled(canonical, kScriptSig, 2, "fd0000"), canonical},
      {"output count in two bytes", respelled(canonical, kOutputCount, 2, "fd0200"), canonical},
      {"output script length in four bytes", respelled(canonical, kOutputScript, 2, "fe19000000"),
       canonical},
      {"output script length in eight bytes",
       respelled(canonical, kOutputScript, 2, "ff1900000000000000"), canonical},
      {"252 in two bytes", withScriptSig("fdfc00", 252), withScriptSig("fc", 252)},
      {"65535 in four bytes", withScriptSig("feffff0000", 0xffff), withScriptSig("fdffff", 0xffff)},
      {"witness count in two bytes", respelled(witnessed, witness, 2, "fd0200"), witnessed},
      {"witness item length in two bytes", respelled(witnessed, witness + 2, 2, "fd4700"),
       witnessed},
      {"marker with only empty witnesses", "010000000001" + body + "00" + lockTime, canonical},
      {"lock time cut to two bytes", canonical.substr(0, canonical.size() - 4), cutLockTime},
      {"lock time missing", canonical.substr(0, canonical.size() - 8), cutLockTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reencode(c.input), c.reencoded);
    expectFormatError([&] { tx::viewCanonical(fromHex(c.input)); }, kInvalidTransaction);
  }
  // The shortest forms right at each boundary are canonical.
  for (const std::string& hex : {withScriptSig("fdfd00", 253), withScriptSig("fe00000100", 0x10000),
                                 withScriptSig("fc", 252), withScriptSig("fdffff", 0xffff)}) {
    EXPECT_EQ(tx::viewCanonical(fromHex(hex)).inputCount, 1u);
    EXPECT_EQ(reencode(hex), hex);
  }
}

// What the view holds is what the decoder copies.
void expectSameAsDecoded(const tx::TransactionView& view, const tx::Transaction& decoded) {
  EXPECT_EQ(view.inputCount, decoded.inputs.size());
  const bool witnesses = std::any_of(decoded.inputs.begin(), decoded.inputs.end(),
                                     [](const tx::Input& input) { return !input.witness.empty(); });
  EXPECT_EQ(view.witnessForm, witnesses);
  ASSERT_EQ(view.outputs.size(), decoded.outputs.size());
  for (std::size_t i = 0; i < view.outputs.size(); ++i) {
    EXPECT_EQ(view.outputs[i].amount, decoded.outputs[i].amount);
    EXPECT_EQ(Bytes(view.outputs[i].script.begin(), view.outputs[i].script.end()),
              decoded.outputs[i].script);
  }
  EXPECT_EQ(tx::transactionIdBytes(view), tx::transactionIdBytes(decoded));
}

// The view accepts exactly the bytes whose lenient decode re-encodes to themselves, and holds
// what that decode holds: every known transaction, each cut short, lengthened by a byte, or with
// any one byte set to a value that changes a CompactSize's form or a marker.
TEST(TransactionCodec, CanonicalViewsAcceptExactlyWhatReencodesToItself) {
  const auto reencodesToItself = [](const Bytes& bytes) {
    try {
      return tx::encode(tx::decode(bytes)) == bytes;
    } catch (const kiv::FormatError&) {
      return false;
    }
  };
  const auto canonical = [](const Bytes& bytes) {
    try {
      const tx::TransactionView view = tx::viewCanonical(bytes);
      expectSameAsDecoded(view, tx::decode(bytes));
      return true;
    } catch (const kiv::FormatError& error) {
      EXPECT_EQ(error.what(), kInvalidTransaction);
      return false;
    }
  };
  std::size_t accepted = 0, refused = 0;
  for (const std::string& hex : kKnownTransactions) {
    const Bytes original = fromHex(hex);
    std::vector<Bytes> variants = {original};
    for (std::size_t length = 0; length <= original.size() + 1; ++length) {
      Bytes changed = original;
      changed.resize(length, 0x00);
      variants.push_back(changed);
    }
    for (std::size_t position = 0; position < original.size(); ++position) {
      for (std::uint8_t value : {0x00, 0x01, 0x02, 0xfc, 0xfd, 0xfe, 0xff}) {
        Bytes changed = original;
        changed[position] = value;
        variants.push_back(changed);
      }
    }
    for (const Bytes& bytes : variants) {
      const bool expected = reencodesToItself(bytes);
      EXPECT_EQ(canonical(bytes), expected) << toHex(bytes);
      ++(expected ? accepted : refused);
    }
  }
  // Both answers occur many times: the comparison is not one-sided.
  EXPECT_GT(accepted, 1000u);
  EXPECT_GT(refused, 1000u);
}

TEST(TransactionCodec, EveryTruncationFailsUnlessOnlyLockTimeIsShort) {
  for (const std::string& hex : kKnownTransactions) {
    const Bytes full = fromHex(hex);
    for (std::size_t length = 0; length < full.size(); ++length) {
      SCOPED_TRACE(hex.substr(0, 16) + " cut to " + std::to_string(length));
      const kiv::ByteView prefix(full.data(), length);
      if (length < full.size() - 4) {
        expectFormatError([&] { tx::decode(prefix); }, kInvalidTransaction);
        continue;
      }
      const Bytes reencoded = tx::encode(tx::decode(prefix));
      Bytes expected(full.begin(), full.end() - 4);
      expected.insert(expected.end(), 4, 0x00);
      EXPECT_EQ(toHex(reencoded), toHex(expected));
    }
  }
}

TEST(TransactionCodec, CountsBeyondTheInputFailWithoutAllocating) {
  const std::string version = "01000000";
  const std::string input = std::string(64, '0') + "00000000" + "00" + "ffffffff";
  const std::vector<std::string> cases = {
      version + "feffffffff",
      version + "ffffffffffffffffff",
      version + "fd0001" + std::string(20, 'a'),
      version + "01" + input + "feffffffff",
      version + "01" + std::string(64, '0') + "00000000" + "feffffff7f" + "aaaa",
      version + "0001" + "01" + input + "00" + "feffffffff",
      version + "0001" + "01" + input + "00" + "01" + "feffffff7f" + "aa",
  };
  for (const std::string& hex : cases) {
    SCOPED_TRACE(hex);
    expectFormatError([&] { tx::decode(fromHex(hex)); }, kInvalidTransaction);
  }
}

TEST(TransactionCodec, CorruptedBytesFailOnlyWithTheFormatError) {
  for (const std::string& hex : kKnownTransactions) {
    const Bytes original = fromHex(hex);
    for (std::size_t position = 0; position < original.size(); ++position) {
      for (std::uint8_t value : {0x00, 0x01, 0xfd, 0xfe, 0xff}) {
        Bytes corrupted = original;
        corrupted[position] = value;
        try {
          tx::decode(corrupted);
        } catch (const kiv::FormatError& error) {
          ASSERT_EQ(error.what(), kInvalidTransaction);
        }
      }
    }
  }
}

TEST(TransactionIds, TextsReadBackOnlyFromLowercaseDisplayOrder) {
  for (const std::string& id : {std::string(62, 'a'), std::string(66, 'a'), std::string(64, 'A'),
                                std::string(64, 'g'), std::string(63, 'a') + " "}) {
    EXPECT_FALSE(tx::txidFromHex(id).has_value()) << id;
  }
  const tx::Transaction legacy = tx::decode(fromHex(kBlock170));
  const std::string shown = tx::txidHex(legacy.inputs[0].previousTxid);
  EXPECT_EQ(tx::txidFromHex(shown), legacy.inputs[0].previousTxid);
  // Display order is the wire order reversed.
  EXPECT_EQ(legacy.inputs[0].previousTxid.front(), 0xc9);
  EXPECT_EQ(tx::txidHex(tx::transactionIdBytes(legacy)), tx::transactionId(legacy));

  // A witness transaction's id hashes its bytes without the marker, the flag and the witnesses
  // (two items of 71 and 33 bytes before the lock time).
  const std::string& nested = kNestedSigned;
  const std::size_t witness = nested.size() - 8 - 2 * (1 + 1 + 71 + 1 + 33);
  const Bytes stripped =
      fromHex(nested.substr(0, 8) + nested.substr(12, witness - 12) + nested.substr(witness + 214));
  EXPECT_EQ(tx::transactionIdBytes(tx::decode(fromHex(nested))),
            kiv::crypto::sha256(kiv::crypto::sha256(stripped)));
}

TEST(TransactionFields, OutputAndFixedWidthEncodings) {
  const tx::Transaction legacy = tx::decode(fromHex(kBlock170));
  EXPECT_EQ(toHex(tx::encodeOutput(1000000000, legacy.outputs[0].script)),
            "00ca9a3b0000000043" + toHex(legacy.outputs[0].script));
  EXPECT_EQ(toHex(tx::encodeOutput(-1, {})), "ffffffffffffffff00");
  EXPECT_EQ(toHex(tx::le32(0x01020304)), "04030201");
  EXPECT_EQ(toHex(tx::le32(17)), "11000000");
  EXPECT_EQ(toHex(tx::le64(0x0102030405060708)), "0807060504030201");
  EXPECT_EQ(toHex(tx::le64(5)), "0500000000000000");
}

TEST(CompactSize, FormBoundaries) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "00"},
      {252, "fc"},
      {253, "fdfd00"},
      {0xffff, "fdffff"},
      {0x10000, "fe00000100"},
      {0xffffffff, "feffffffff"},
  };
  for (const auto& [value, hex] : cases) {
    EXPECT_EQ(toHex(tx::compactSize(value)), hex) << value;
    Bytes appended{0xaa};
    tx::appendCompactSize(appended, value);
    EXPECT_EQ(toHex(appended), "aa" + hex) << value;
  }
  try {
    tx::compactSize(0x100000000);
    ADD_FAILURE() << "no error";
  } catch (const kiv::StateError& error) {
    EXPECT_STREQ(error.what(), "CompactSize out of range");
  }
}

TEST(CompactSize, LengthPrefix) {
  EXPECT_EQ(toHex(tx::withLengthPrefix({})), "00");
  const Bytes data(253, 0x5a);
  EXPECT_EQ(toHex(tx::withLengthPrefix(data)), "fdfd00" + toHex(data));
}

TEST(ScriptCodec, WitnessProgramIsOpZeroAndOnePush) {
  const Bytes program = fromHex("0020" + std::string(64, 'c'));
  const tx::Script script = tx::decodeScript(program);
  ASSERT_EQ(script.size(), 2u);
  EXPECT_FALSE(script[0].push);
  EXPECT_EQ(script[0].opcode, 0x00);
  EXPECT_TRUE(script[1].push);
  EXPECT_EQ(script[1].opcode, 0x20);
  EXPECT_EQ(toHex(script[1].data), std::string(64, 'c'));
  EXPECT_EQ(tx::encodeScript(script), program);
}

TEST(ScriptCodec, KnownScriptsRoundTrip) {
  const std::string key = "02" + std::string(64, '1');
  const std::vector<std::string> scripts = {
      "",
      "76a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac",
      "5221" + key + "21" + key + "21" + key + "53ae",
      "21026dccc749adc2a9d0d89497ac511f760f45c47dc5ed9cf352a58ac706453880aeadab210255a9626aebf5e29c"
      "0e6538428ba0d1dcf6ca98ffdf086aa8ced5e0d0215ea465ac",
      "004f51ff",
  };
  for (const std::string& hex : scripts) {
    EXPECT_EQ(toHex(tx::encodeScript(tx::decodeScript(fromHex(hex)))), hex);
  }
}

TEST(ScriptCodec, PushFormFollowsLength) {
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {1, "01"},       {75, "4b"},        {76, "4c4c"},          {254, "4cfe"},
      {255, "4dff00"}, {65535, "4dffff"}, {65536, "4e00000100"},
  };
  for (const auto& [size, prefix] : cases) {
    SCOPED_TRACE(size);
    const Bytes data(size, 0x07);
    const tx::ScriptElement element = tx::pushData(data);
    EXPECT_TRUE(element.push);
    EXPECT_EQ(element.opcode, fromHex(prefix)[0]);
    const Bytes encoded = tx::encodeScript({element});
    ASSERT_EQ(encoded.size(), prefix.size() / 2 + size);
    EXPECT_EQ(toHex(kiv::ByteView(encoded).first(prefix.size() / 2)), prefix);
    const tx::Script decoded = tx::decodeScript(encoded);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0].push);
    EXPECT_EQ(decoded[0].data, data);
  }
  EXPECT_EQ(toHex(tx::encodeScript({tx::pushData({}), tx::op(0xae)})), "00ae");
}

TEST(ScriptCodec, NonMinimalPushesDecodeAndReencodeMinimally) {
  struct Case {
    std::string input;
    std::uint8_t opcode;
    std::string data;
    std::string reencoded;
  };
  const std::vector<Case> cases = {
      {"4c01aa", 0x4c, "aa", "01aa"},
      {"4d0100aa", 0x4d, "aa", "01aa"},
      {"4e01000000aa", 0x4e, "aa", "01aa"},
      {"4c00", 0x4c, "", "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const tx::Script script = tx::decodeScript(fromHex(c.input));
    ASSERT_EQ(script.size(), 1u);
    EXPECT_TRUE(script[0].push);
    EXPECT_EQ(script[0].opcode, c.opcode);
    EXPECT_EQ(toHex(script[0].data), c.data);
    EXPECT_EQ(toHex(tx::encodeScript(script)), c.reencoded);
  }
}

TEST(ScriptCodec, PushPastTheEndFails) {
  const std::vector<std::string> cases = {
      "01",       "02aa",     "4b" + std::string(148, 'a'),
      "4c",       "4c02aa",   "4d01",
      "4d0200aa", "4e010000", "4effffffffaaaa",
      "51ae02aa",
  };
  for (const std::string& hex : cases) {
    SCOPED_TRACE(hex);
    expectFormatError([&] { tx::decodeScript(fromHex(hex)); }, kInvalidScript);
  }
}

TEST(ScriptCodec, BarePushOpcodeIsNotEncoded) {
  for (std::uint8_t opcode : {0x01, 0x4b, 0x4c, 0x4e}) {
    EXPECT_THROW(tx::encodeScript({tx::op(opcode)}), kiv::StateError) << int(opcode);
  }
}

TEST(TransactionCodec, IdsNameTheSerialisationWithoutWitnesses) {
  EXPECT_EQ(tx::transactionId(tx::decode(fromHex(kBlock170))),
            "f4184fc596403b9d638783cf57adfe4c75c605f6356fbc91338530e9831e9e16");
  // The signed nested example's id, from its bytes with marker, flag and witness cut out.
  EXPECT_EQ(tx::transactionId(tx::decode(fromHex(kNestedSigned))),
            "ef48d9d0f595052e0f8cdcf825f7a5e50b6a388a81f206f3f4846e5ecd7a0c23");
}

TEST(ScriptP2wsh, IsOpZeroAndTheScriptHash) {
  // BIP 173's P2WSH example: <generator key> OP_CHECKSIG.
  const Bytes script =
      fromHex("210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798ac");
  EXPECT_EQ(toHex(tx::p2wshScript(script)),
            "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262");
}

TEST(ScriptP2wpkh, KnownKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
       "751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357",
       "1d0f172a0ecb48aee1be1f2687d2963ae33f71a1"},
      {"03ad1d8e89212f0b92c74d23bb710c00662ad1470198ac48c43f7d6f93a2a26873",
       "79091972186c449eb1ded22b78e40d009bdf0089"},
  };
  for (const auto& [key, program] : cases) {
    EXPECT_EQ(toHex(tx::p2wpkhScript(fromHex(key))), "0014" + program);
  }
}

TEST(ScriptP2wpkh, OnlyCompressedKeyLengthIsAccepted) {
  for (std::size_t size : {0, 32, 34, 65}) {
    EXPECT_THROW(tx::p2wpkhScript(Bytes(size, 0x02)), kiv::CryptoError) << size;
  }
}

}  // namespace
