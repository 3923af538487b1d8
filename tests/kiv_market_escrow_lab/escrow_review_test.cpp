/*
 * Checks the escrow signer in three stages: the unified digest, the review of a PSBT, and signing.
 * Digest tests compare escrowDigest with an independently assembled oracle message. Review and
 * signing tests build an EscrowFixture, alter its transaction or raw input entries, and only then
 * serialise it to PSBT text, which EscrowPsbt::parse reads back before review or sign runs.
 * Failures are mostly matched by exact message, so the cases also pin the order in which checks
 * run, not just the refusal. Signing repeats the review, so a signature added by one signer must
 * pass the review of the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv_market_escrow_lab/errors.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"
#include "kiv_market_escrow_lab/unified_digest.hpp"
#include "tests/support/escrow_fixture.hpp"

namespace {

using kiv::Bytes;
using kiv::ByteView;
using kiv::CryptoError;
using kiv::FormatError;
using kiv::fromHex;
using kiv::toHex;
using kiv::escrow_signer::EscrowPsbt;
using kiv::escrow_signer::FundingSet;
using kiv::escrow_signer::Review;
using kiv::testing::concat;
using kiv::testing::EscrowFixture;
using kiv::testing::RawTransaction;
using kiv::testing::unifiedDigestOracle;
namespace crypto = kiv::crypto;
namespace tx = kiv::tx;

// Passes only on a FormatError whose text equals the message; another exception type escapes and
// fails the test. The failure for a call that returns is non-fatal, so the remaining cases in a
// loop still run.
void expectFormat(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no failure, expected \"" << message << "\"";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// One round of SHA-256, printed in digest byte order. Applied to the serialised transaction it
// gives the hash that review reports and sign expects, which is not the double-hashed, reversed
// transaction id.
std::string hashHex(ByteView bytes) {
  return toHex(crypto::sha256(bytes));
}

// Minimal DER of two 32-byte big-endian integers.
Bytes der(const Bytes& r, const Bytes& s) {
  // DER integers are signed and minimal. Leading zeros go unless the next byte has its top bit
  // set, so 32 zero bytes shrink to 02 01 00.
  const auto integer = [](Bytes value) {
    while (value.size() > 1 && value[0] == 0x00 && value[1] < 0x80) value.erase(value.begin());
    // Without this zero a value starting 0xff would read as negative; it grows to 33 bytes, with
    // length 0x21.
    if (value[0] >= 0x80) value.insert(value.begin(), 0x00);
    return concat({{0x02, std::uint8_t(value.size())}, value});
  };
  const Bytes body = concat({integer(r), integer(s)});
  // One length byte is enough: two integers of at most 2 + 33 bytes give a body of at most 70,
  // below the 128 where DER needs the long form.
  return concat({{0x30, std::uint8_t(body.size())}, body});
}

// r and s of a minimal DER signature as 32-byte values.
std::pair<Bytes, Bytes> split(const Bytes& signature) {
  // Takes the position of an integer's tag; the length is one byte on and the value two bytes on.
  // A 33-byte value carries a sign zero, which is dropped, and shorter values are padded on the
  // left to 32 bytes.
  const auto part = [&](std::size_t at) {
    Bytes value(signature.begin() + at + 2, signature.begin() + at + 2 + signature[at + 1]);
    if (value.size() == 33) value.erase(value.begin());
    return concat({Bytes(32 - value.size(), 0x00), value});
  };
  // Two header bytes, r's tag and its length come before r, so s starts at 4 plus r's length: 37
  // when r takes 33 bytes. The signature must be well-formed DER, as sign and der produce.
  const std::size_t sAt = 4 + signature[3];
  return {part(2), part(sAt)};
}

// Big-endian, like the values split returns. It serves both to mirror s and as the smallest r or s
// that is out of range.
const Bytes kOrder = fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

// Computes the order minus a 32-byte value that must not exceed it, since a borrow left after the
// top byte is dropped. For a valid s this gives the high or low twin, which verifies for the same
// key and digest.
Bytes orderMinus(const Bytes& value) {
  Bytes out(32);
  int borrow = 0;
  for (std::size_t i = 32; i-- > 0;) {
    // Schoolbook subtraction from the last byte up. A final byte of 0x42 gives 0x41 - 0x42 = -1,
    // stored as 0xff with a borrow of 1 taken from the next byte.
    int d = kOrder[i] - value[i] - borrow;
    borrow = d < 0;
    out[i] = std::uint8_t(d + (borrow ? 256 : 0));
  }
  return out;
}

// --- The unified digest -------------------------------------------------------------------

// BIP 143's native P2WPKH example transaction: two inputs, two outputs, lock time 0x11.
const std::string kBip143Unsigned =
    "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffff"
    "ffef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202c"
    "b206000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143b"
    "de42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000";

RawTransaction bip143Raw() {
  const Bytes b = fromHex(kBip143Unsigned);
  RawTransaction raw;
  raw.version = Bytes(b.begin(), b.begin() + 4);
  // Inputs start after 4 version bytes and a one-byte count. Each takes 41 bytes: 32 of hash, 4 of
  // index, 1 for the empty script's length and 4 of sequence, so the second starts at 46. Only the
  // low index byte is read, which is enough for indexes 0 and 1.
  for (std::size_t at : {5u, 46u}) {
    raw.inputs.push_back({Bytes(b.begin() + at, b.begin() + at + 32), std::uint32_t(b[at + 32]),
                          Bytes(b.begin() + at + 37, b.begin() + at + 41)});
  }
  // The outputs are typed in rather than sliced, so the round trip in the test below is what
  // proves them equal to the hex.
  raw.outputs.push_back({112340000, fromHex("76a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac")});
  raw.outputs.push_back({223450000, fromHex("76a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac")});
  raw.lockTime = Bytes(b.end() - 4, b.end());
  return raw;
}

TEST(UnifiedDigest, MatchesItsTableOnBip143sExampleTransaction) {
  const RawTransaction raw = bip143Raw();
  ASSERT_EQ(toHex(raw.serialise()), kBip143Unsigned);  // the raw fields are the transaction
  // The script code holds the same 20-byte hash as the second spent script, in its 76a914...88ac
  // form. The two are separate arguments because the digest takes both.
  const Bytes scriptCode = fromHex("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
  const std::vector<std::uint64_t> amounts{625000000, 600000000};
  const std::vector<Bytes> scripts{
      fromHex("2103c9f4836b9a4f77fc0d81f7bcb01b7f1b35916864b9476c241ce9fc198bd25432ac"),
      fromHex("00141d0f172a0ecb48aee1be1f2687d2963ae33f71a1")};

  Bytes message;
  const crypto::Hash256 expected =
      unifiedDigestOracle(raw, 1, scriptCode, amounts, scripts, &message);
  // The inner hashes are single SHA-256; hashed once more they are BIP 143's published
  // hashPrevouts, hashSequence and hashOutputs, which pins the preimages they cover.
  const auto inner = [&](std::size_t row) { return ByteView(message).subspan(75 + 32 * row, 32); };
  // Rows 0, 3 and 4 start at bytes 75, 171 and 203 of the message.
  EXPECT_EQ(hashHex(inner(0)), "96b827c8483d4e9b96712b6713a7b68d6e8003a781feba36c31143470b4efd37");
  EXPECT_EQ(hashHex(inner(3)), "52b0a642eea2fb7ae638c36f6252b6750293dbe574a806984b8e4d8548339a3b");
  EXPECT_EQ(hashHex(inner(4)), "863ef3e1a92afbfdb97f31ad0fc7683ee943e9abcf2501590ff8f6551f47e5e5");
  // The leading 32 bytes are pinned as a constant, so the oracle and the implementation cannot
  // drift together unnoticed.
  EXPECT_EQ(toHex(ByteView(message).first(32)),
            "a3298057e06156079cbee5eb380f3f051348c063365665dc64a32e1d0d223d8c");

  const tx::Transaction decoded = tx::decode(fromHex(kBip143Unsigned));
  // The second call changes nothing but the index, so its different result shows that the digest
  // commits to the input being signed.
  EXPECT_EQ(kiv::escrowDigest(decoded, 1, scriptCode, amounts, scripts), expected);
  EXPECT_NE(kiv::escrowDigest(decoded, 0, scriptCode, amounts, scripts), expected);
}

TEST(UnifiedDigest, EscrowScriptMessageIs346BytesAndCoversEveryField) {
  EscrowFixture f;
  Bytes message;
  const crypto::Hash256 expected = unifiedDigestOracle(f.transaction, 0, f.witnessScript,
                                                       {f.fundingSats}, {f.escrowScript}, &message);
  // Fatal on mismatch, because the checks below index straight into the message.
  ASSERT_EQ(message.size(), 346u);
  EXPECT_EQ(message[64], 0x00);
  EXPECT_EQ(message[65], 0x21);
  EXPECT_EQ(message[74], 0x00);
  // The five 32-byte hashes fill bytes 75 to 234, so this is the first byte after them.
  EXPECT_EQ(message[235], 0x01);
  // 0x69 is 105, the length of the witness script: 1 opcode, three 34-byte key pushes and 2
  // closing opcodes. The script runs from byte 241 to the end, and 241 + 105 = 346.
  EXPECT_EQ(message[240], 0x69);

  // Goes through serialise and decode, so a changed raw field reaches the digest the way a real
  // transaction would. Both lists hold a single element, matching the fixture's one input.
  const auto digestOf = [](const RawTransaction& raw, std::uint32_t index, std::uint64_t amount,
                           const Bytes& spent, const Bytes& code) {
    return kiv::escrowDigest(tx::decode(raw.serialise()), index, code,
                             std::vector<std::uint64_t>{amount}, std::vector<Bytes>{spent});
  };
  EXPECT_EQ(digestOf(f.transaction, 0, f.fundingSats, f.escrowScript, f.witnessScript), expected);

  struct Change {
    const char* what;
    std::function<void(RawTransaction&)> apply;
  };
  // Each entry alters one field while the expected digest stays fixed, so a field the digest
  // ignored would show up as an equal hash.
  const std::vector<Change> changes = {
      {"output amount", [](RawTransaction& t) { t.outputs[1].amount += 1; }},
      {"output script", [](RawTransaction& t) { t.outputs[0].script.back() ^= 1; }},
      {"lock time", [](RawTransaction& t) { t.lockTime[0] = 1; }},
      {"sequence",
       [](RawTransaction& t) {
         t.inputs[0].sequence = {0xff, 0xff, 0xff, 0xff};
       }},
      {"version", [](RawTransaction& t) { t.version[0] = 1; }},
      {"outpoint index", [](RawTransaction& t) { t.inputs[0].vout += 1; }},
  };
  for (const Change& change : changes) {
    // A fresh copy each time, or earlier changes would mask a field that has no effect.
    RawTransaction changed = f.transaction;
    change.apply(changed);
    EXPECT_NE(digestOf(changed, 0, f.fundingSats, f.escrowScript, f.witnessScript), expected)
        << change.what;
  }
  // The spent amount and script are not part of the serialised transaction; they reach the digest
  // only as arguments and so are varied separately.
  EXPECT_NE(digestOf(f.transaction, 0, f.fundingSats + 1, f.escrowScript, f.witnessScript),
            expected);
  Bytes otherScript = f.escrowScript;
  otherScript.back() ^= 1;
  EXPECT_NE(digestOf(f.transaction, 0, f.fundingSats, otherScript, f.witnessScript), expected);

  // An index or lists that do not fit the transaction are refused, not hashed.
  EXPECT_THROW(digestOf(f.transaction, 1, f.fundingSats, f.escrowScript, f.witnessScript),
               kiv::StateError);
  EXPECT_THROW(kiv::escrowDigest(tx::decode(f.transaction.serialise()), 0, f.witnessScript,
                                 std::vector<std::uint64_t>{}, std::vector<Bytes>{f.escrowScript}),
               kiv::StateError);
}

// --- Review -------------------------------------------------------------------------------

Review reviewOf(const EscrowFixture& f, std::int64_t maximumFee = 2000) {
  // Serialises and parses the fixture on each call, so changes made to it beforehand take effect.
  // The default ceiling of 2000 equals the fixture's fee, leaving no slack.
  return EscrowPsbt::parse(f.psbt()).review(f.funding(), maximumFee, f.witnessScriptHex());
}

void expectReviewFails(const EscrowFixture& f, const std::string& message,
                       std::int64_t maximumFee = 2000) {
  expectFormat([&] { reviewOf(f, maximumFee); }, message);
}

TEST(EscrowReview, ReportsTheTransactionAsReviewed) {
  EscrowFixture f;
  const Review review = reviewOf(f);
  EXPECT_EQ(review.transactionHash, hashHex(f.transaction.serialise()));
  EXPECT_EQ(review.witnessScript, f.witnessScriptHex());
  ASSERT_EQ(review.keys.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(review.keys[i], f.keys[i].publicKey().hex());
  EXPECT_EQ(review.inputSats, "105000");
  // 105000 in, less 3000 and 100000 out.
  EXPECT_EQ(review.feeSats, "2000");
  ASSERT_EQ(review.outputs.size(), 2u);
  EXPECT_EQ(review.outputs[0].script, toHex(f.transaction.outputs[0].script));
  EXPECT_EQ(review.outputs[0].sats, "3000");
  EXPECT_EQ(review.outputs[1].sats, "100000");

  f.inputEntries.erase(f.inputEntries.begin() + 1);  // no sighash entry at all
  // An entry of type 0x06 is tolerated even with a meaningless two-byte value, unlike the types
  // refused in the map order test.
  f.inputEntries.push_back({{0x06, 0x01, 0x02}, {0xde, 0xad}});
  EXPECT_NO_THROW(reviewOf(f));
}

TEST(EscrowReview, WitnessScriptMustBeTheExactSortedTwoOfThree) {
  const EscrowFixture base;
  const std::string script = base.witnessScriptHex();
  // In hex the script is "52", then three groups of "21" and 66 key digits, then "53ae". Key i
  // therefore starts at character 4 + 68 * i, and the closing opcodes at 206 and 208.
  const auto key = [&](std::size_t i) { return script.substr(4 + 68 * i, 66); };
  struct Case {
    std::string script;
    std::string message;
  };
  const std::string exact = "Only exact 2-of-3 native P2WSH is supported";
  // The first five break the frame: a missing or extra byte, a wrong threshold, key count or final
  // opcode. The next two change the push length of the first and second key, the latter at
  // character 2 + 68 = 70. The last three keep the frame and break only the ordering or
  // distinctness of the keys.
  const std::vector<Case> cases = {
      {script.substr(0, 208), exact},
      {script + "00", exact},
      {"51" + script.substr(2), exact},
      {script.substr(0, 206) + "52ae", exact},
      {script.substr(0, 208) + "ad", exact},
      {"52" + std::string("41") + script.substr(4), "Compressed public keys required"},
      {script.substr(0, 70) + "20" + script.substr(72), "Compressed public keys required"},
      {"5221" + key(2) + "21" + key(1) + "21" + key(0) + "53ae",
       "Three distinct sorted keys required"},
      {"5221" + key(0) + "21" + key(0) + "21" + key(0) + "53ae",
       "Three distinct sorted keys required"},
      {"5221" + key(0) + "21" + key(2) + "21" + key(1) + "53ae",
       "Three distinct sorted keys required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The PSBT still carries the original script, so these messages also show that the shape of
    // the saved script is checked before the two are compared.
    expectFormat([&] { EscrowPsbt::parse(base.psbt()).review(base.funding(), 2000, c.script); },
                 c.message);
  }
  std::string upper = script;
  for (char& ch : upper) ch = char(std::toupper(ch));
  // The same bytes in capitals are refused: the saved script must be lower-case hex.
  expectFormat([&] { EscrowPsbt::parse(base.psbt()).review(base.funding(), 2000, upper); }, exact);
  // A key slot that is not a curve point ends the review in the key facility.
  const std::string offCurve =
      "522102fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f" + script.substr(70);
  EXPECT_THROW(EscrowPsbt::parse(base.psbt()).review(base.funding(), 2000, offCurve), CryptoError);
}

TEST(EscrowReview, InputEntriesAreRestrictedInMapOrder) {
  const EscrowFixture base;
  const Bytes stranger = [] {
    // A valid curve point, so its refusal rests on not being in the script, not on a malformed
    // key.
    const crypto::PrivateKey outsider = kiv::testing::keyFromByte(0x44);
    const auto& point = outsider.publicKey().bytes();
    return Bytes(point.begin(), point.end());
  }();
  const Bytes knownKey = [&] {
    const auto& point = base.keys[2].publicKey().bytes();
    return Bytes(point.begin(), point.end());
  }();
  struct Case {
    std::vector<std::pair<Bytes, Bytes>> extra;
    std::string message;
  };
  const std::string unsupported = "Unsupported or finalized input";
  const std::string malformed = "Malformed PSBT input key";
  const std::string unknown = "Unknown partial signer";
  // Bare types that are not accepted come first, then accepted one-byte types followed by extra
  // key data, then partial signatures keyed by an outsider or by a participant's key one byte
  // short or long.
  const std::vector<Case> cases = {
      {{{{0x08}, {0x00}}}, unsupported},
      {{{{0x07}, {0x00}}}, unsupported},
      {{{{0x00}, {0x00}}}, unsupported},
      {{{{0x04}, {0x00}}}, unsupported},
      {{{{0xfc, 0x01}, {0x00}}}, unsupported},
      {{{{0x01, 0x00}, {0x00}}}, malformed},
      {{{{0x03, 0x21}, {0x00}}}, malformed},
      {{{{0x05, 0x05}, {0x00}}}, malformed},
      {{{concat({{0x02}, stranger}), {0x00}}}, unknown},
      {{{concat({{0x02}, Bytes(knownKey.begin(), knownKey.end() - 1)}), {0x00}}}, unknown},
      {{{concat({{0x02}, knownKey, {0x00}}), {0x00}}}, unknown},
      // The first offending key decides.
      {{{concat({{0x02}, stranger}), {0x00}}, {{0x08}, {0x00}}}, unknown},
      {{{{0x08}, {0x00}}, {concat({{0x02}, stranger}), {0x00}}}, unsupported},
      {{{{0x01, 0x01}, {0x00}}, {{0x07}, {0x00}}}, malformed},
  };
  for (const Case& c : cases) {
    EscrowFixture f;
    // Appended after the fixture's own entries, so those are passed first and the extras are met
    // in the order listed.
    f.inputEntries.insert(f.inputEntries.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(toHex(c.extra.front().first));
    expectReviewFails(f, c.message);
  }
}

TEST(EscrowReview, SavedScriptSighashAndWitnessUtxo) {
  struct Case {
    const char* what;
    std::function<void(EscrowFixture&)> change;
    std::string message;
  };
  const std::string differs = "Witness script differs from saved escrow";
  const std::string notThis = "Witness UTXO is not this escrow";
  // The changes rely on the fixture's entry order: 0 is the witness UTXO, 1 the sighash type and
  // 2, the last, the witness script.
  const std::vector<Case> cases = {
      {"no witness script", [](EscrowFixture& f) { f.inputEntries.pop_back(); }, differs},
      {"other witness script", [](EscrowFixture& f) { f.inputEntries[2].second.back() = 0xad; },
       differs},
      {"plain ALL",
       [](EscrowFixture& f) {
         // The type is a four-byte little-endian number. Plain ALL is well formed here and refused
         // for its value, while the next case has the right value in the wrong width.
         f.inputEntries[1].second = {0x01, 0x00, 0x00, 0x00};
       },
       "Only ALL|UNIFIED signing is allowed"},
      {"one-byte type", [](EscrowFixture& f) { f.inputEntries[1].second = {0x21}; },
       "Only ALL|UNIFIED signing is allowed"},
      {"no witness UTXO", [](EscrowFixture& f) { f.inputEntries.erase(f.inputEntries.begin()); },
       "Truncated PSBT"},
      {"seven amount bytes", [](EscrowFixture& f) { f.inputEntries[0].second = Bytes(7, 0x01); },
       "Truncated PSBT"},
      {"script cut short", [](EscrowFixture& f) { f.inputEntries[0].second.pop_back(); },
       "Truncated PSBT"},
      {"non-minimal length",
       [](EscrowFixture& f) {
         // The 34-byte script length fits in the single byte 0x22, so the three-byte form fd 22 00
         // is refused although it names the same length.
         f.inputEntries[0].second =
             concat({kiv::testing::leBytes(f.fundingSats, 8), {0xfd, 0x22, 0x00}, f.escrowScript});
       },
       "Noncanonical PSBT length"},
      {"eight-byte length",
       [](EscrowFixture& f) {
         // The 0xff prefix is refused as oversized even though the eight bytes after it spell
         // zero.
         f.inputEntries[0].second = concat({Bytes(8, 0x01), {0xff}, Bytes(8, 0x00)});
       },
       "Oversized PSBT length"},
      {"trailing byte", [](EscrowFixture& f) { f.inputEntries[0].second.push_back(0x00); },
       notThis},
      {"other script", [](EscrowFixture& f) { f.inputEntries[0].second.back() ^= 1; }, notThis},
  };
  for (const Case& c : cases) {
    EscrowFixture f;
    c.change(f);
    SCOPED_TRACE(c.what);
    expectReviewFails(f, c.message);
  }
}

TEST(EscrowReview, FundingMustBeIndependentlyVerified) {
  const EscrowFixture f;
  const std::string unverified = "Funding amount/outpoint not independently verified";
  const auto review = [&](const FundingSet& funding) {
    EscrowPsbt::parse(f.psbt()).review(funding, 2000, f.witnessScriptHex());
  };
  // Amounts must match as text: a leading zero or space fails even where the number is right.
  expectFormat([&] { review({{f.outpoint(), "0105000"}}); }, unverified);
  expectFormat([&] { review({{f.outpoint(), "105001"}}); }, unverified);
  expectFormat([&] { review({{f.outpoint(), " 105000"}}); }, unverified);
  expectFormat([&] { review({{f.fundingTxid + ":0", "105000"}}); }, unverified);
  expectFormat([&] { review({}); }, unverified);
  expectFormat(
      [&] {
        // The needed outpoint is present and correct, yet a surplus row fails: the funding set
        // must match the inputs exactly.
        review({{f.outpoint(), "105000"}, {f.fundingTxid + ":7", "1"}});
      },
      "Funding set differs from the transaction");

  EscrowFixture zero;
  zero.fundingSats = 0;
  zero.transaction.outputs = {{1000, zero.transaction.outputs[0].script}};
  // The entry stores bytes built earlier, so it has to be rebuilt once the amount changes. PSBT
  // and funding then agree on zero, and zero is still refused. The output of 1000 exceeds the
  // input, so the expected message also places this check ahead of the fee check.
  zero.inputEntries[0].second = zero.witnessUtxo();
  expectFormat(
      [&] {
        EscrowPsbt::parse(zero.psbt())
            .review({{zero.outpoint(), "0"}}, 2000, zero.witnessScriptHex());
      },
      unverified);
}

TEST(EscrowReview, FeeMustStayWithinTheCeiling) {
  const std::string message = "Invalid outputs or excessive network fee";
  EscrowFixture f;
  EXPECT_EQ(reviewOf(f, 2000).feeSats, "2000");
  // The ceiling is inclusive: a fee of 2000 passes at 2000 and fails at 1999.
  expectReviewFails(f, message, 1999);
  expectReviewFails(f, message, -1);

  EscrowFixture exact;
  exact.transaction.outputs[1].amount = 102000;  // fee 0
  EXPECT_EQ(reviewOf(exact, 0).feeSats, "0");
  EscrowFixture over;
  // The fee would be 105000 - 105001 = -1, which must not count as being under the ceiling.
  over.transaction.outputs[1].amount = 102001;  // outputs exceed the input
  expectReviewFails(over, message, 2000);
  EscrowFixture zeroOutput;
  zeroOutput.transaction.outputs[0].amount = 0;
  // Dropping the 3000 output raises the fee to 5000. The ceiling is raised to match, so only the
  // zero amount can cause the refusal.
  expectReviewFails(zeroOutput, message, 5000);
  EscrowFixture negative;
  // Stored as the unsigned wrap of -3000. Read as signed, the outputs sum to 97000 and the fee to
  // 8000, well under the ceiling passed below, so only a check on the single amount catches it.
  negative.transaction.outputs[0].amount = std::uint64_t(-3000);
  expectReviewFails(negative, message, 200000);
}

TEST(EscrowReview, ExistingSignaturesMustVerifyOverTheUnifiedDigest) {
  const EscrowFixture base;
  const crypto::Hash256 digest = base.digest();
  const Bytes good = crypto::sign(base.keys[0], digest);
  const auto [r, s] = split(good);
  const std::string badSignature = "Invalid or unprotected existing signature";

  // Files the value under the first key whoever made it, on a fresh fixture. A digest taken from
  // the base fixture still applies, because partial signatures are not part of the transaction.
  const auto withSignature = [&](const Bytes& value) {
    EscrowFixture f;
    const auto& point = f.keys[0].publicKey().bytes();
    f.inputEntries.push_back({concat({{0x02}, Bytes(point.begin(), point.end())}), value});
    return f;
  };
  EXPECT_NO_THROW(reviewOf(withSignature(concat({good, {0x21}}))));
  // A co-signer's high-S form verifies under SEC 1 and passes here.
  EXPECT_NO_THROW(reviewOf(withSignature(concat({der(r, orderMinus(s)), {0x21}}))));

  // One flipped bit gives a genuine signature by the right key over the wrong digest; the case
  // after it has the right digest and the wrong key.
  crypto::Hash256 other = digest;
  other[0] ^= 1;
  expectReviewFails(withSignature(concat({crypto::sign(base.keys[0], other), {0x21}})),
                    badSignature);
  expectReviewFails(withSignature(concat({crypto::sign(base.keys[1], digest), {0x21}})),
                    badSignature);
  // The DER part is valid; the trailing type byte alone decides.
  expectReviewFails(withSignature(concat({good, {0x01}})), badSignature);
  expectReviewFails(withSignature(good), badSignature);  // its last byte is not 0x21
  // An empty value has no type byte to read and must give the same failure.
  expectReviewFails(withSignature({}), badSignature);

  // Not strict DER, or r or s out of range: the signature facility's own failure.
  const std::vector<Bytes> broken = {
      concat({{0x30, 0x02, 0x02, 0x00}, {0x21}}),
      concat({good, {0x00, 0x21}}),
      concat({der(Bytes(32, 0x00), s), {0x21}}),
      concat({der(r, kOrder), {0x21}}),
      concat({der(kOrder, s), {0x21}}),
      concat({{0x30, std::uint8_t(good.size() - 1)}, Bytes(good.begin() + 2, good.end()), {0x21}}),
  };
  // Zero and the order itself are the nearest values outside the valid range at either end. The
  // last entry declares one body byte more than follows its header.
  for (const Bytes& value : broken) {
    SCOPED_TRACE(toHex(value));
    EXPECT_THROW(reviewOf(withSignature(value)), CryptoError);
  }
  Bytes padded = good;  // a superfluous zero before r
  // Byte 4 is the first byte of r, after the outer tag and length and r's own. Both lengths grow
  // by one below, so the framing stays consistent and only the needless zero is wrong.
  padded.insert(padded.begin() + 4, 0x00);
  padded[1] += 1;
  padded[3] += 1;
  EXPECT_THROW(reviewOf(withSignature(concat({padded, {0x21}}))), CryptoError);
}

// --- Signing ------------------------------------------------------------------------------

std::string signWith(EscrowPsbt& psbt, const EscrowFixture& f, const crypto::PrivateKey& key) {
  // Recomputes the hash from the fixture, standing for a caller who passes back what review
  // reported. The call updates the PSBT object as well as returning its text.
  return psbt.sign(hashHex(f.transaction.serialise()), f.funding(), 2000, key,
                   f.witnessScriptHex());
}

std::vector<std::string> inputKeys(const std::string& text) {
  // Parses the text again, so the keys of the first input come back in their serialised order; the
  // tests compare that order, not just membership.
  const EscrowPsbt psbt = EscrowPsbt::parse(text);
  std::vector<std::string> keys;
  for (const auto& entry : psbt.inputs[0].entries()) keys.push_back(entry.first);
  return keys;
}

TEST(EscrowSigning, AddsTheSighashTypeThenADeterministicSignature) {
  EscrowFixture f;
  f.inputEntries.erase(f.inputEntries.begin() + 1);  // no "03" yet
  EscrowPsbt psbt = EscrowPsbt::parse(f.psbt());
  const std::string signedText = signWith(psbt, f, f.keys[1]);
  const std::string signer = "02" + f.keys[1].publicKey().hex();
  // New entries go to the end, the sighash type before the signature, and existing entries keep
  // their places.
  EXPECT_EQ(inputKeys(signedText), (std::vector<std::string>{"01", "05", "03", signer}));

  const EscrowPsbt result = EscrowPsbt::parse(signedText);
  EXPECT_EQ(*result.inputs[0].find("03"), (Bytes{0x21, 0x00, 0x00, 0x00}));
  const Bytes value = *result.inputs[0].find(signer);
  // The stored value is the DER signature plus one type byte, which is cut off below before
  // verifying.
  ASSERT_EQ(value.back(), 0x21);
  const Bytes signature(value.begin(), value.end() - 1);
  EXPECT_TRUE(crypto::verifyDer(f.keys[1].publicKey(), f.digest(), signature));
  EXPECT_EQ(signature, crypto::sign(f.keys[1], f.digest()));
  // Signing touches only the input map.
  EXPECT_EQ(result.global, psbt.global);
  EXPECT_EQ(result.outputs, psbt.outputs);
  EXPECT_EQ(psbt.serialize(), signedText);  // the object now holds what it returned
}

TEST(EscrowSigning, ASecondSignerReviewsTheFirstAndResigningReplacesInPlace) {
  const EscrowFixture f;
  EscrowPsbt first = EscrowPsbt::parse(f.psbt());
  const std::string one = signWith(first, f, f.keys[0]);
  EscrowPsbt second = EscrowPsbt::parse(one);
  // Succeeds only if the review inside sign accepts the first signer's signature.
  const std::string two = signWith(second, f, f.keys[2]);
  const std::string a = "02" + f.keys[0].publicKey().hex();
  const std::string c = "02" + f.keys[2].publicKey().hex();
  EXPECT_EQ(inputKeys(two), (std::vector<std::string>{"01", "03", "05", a, c}));

  EscrowPsbt again = EscrowPsbt::parse(two);
  // Equal text needs both a deterministic signature and replacement in place; a second entry or a
  // moved one would change it.
  EXPECT_EQ(signWith(again, f, f.keys[0]), two);

  // An earlier value under the signer's key (here the high-S twin, which still passes the
  // review) is replaced where it stands.
  EscrowPsbt stale = EscrowPsbt::parse(two);
  const auto [r, s] = split(crypto::sign(f.keys[0], f.digest()));
  stale.inputs[0].set(a, concat({der(r, orderMinus(s)), {0x21}}));
  // Guards the last check: if the twin were identical to the stored signature, replacing it would
  // prove nothing.
  ASSERT_NE(stale.serialize(), two);
  EXPECT_EQ(signWith(stale, f, f.keys[0]), two);
}

TEST(EscrowSigning, RefusesAChangedTransactionAndOutsiders) {
  const EscrowFixture f;
  EscrowPsbt psbt = EscrowPsbt::parse(f.psbt());
  // A copy for comparison: the same object goes through three refused calls, and none may leave a
  // partial change.
  const EscrowPsbt untouched = psbt;
  expectFormat(
      [&] { psbt.sign(std::string(64, '0'), f.funding(), 2000, f.keys[0], f.witnessScriptHex()); },
      "The transaction changed after review");
  // The hash and review both pass here, so the refusal comes from the key not being among the
  // script's three.
  expectFormat([&] { signWith(psbt, f, kiv::testing::keyFromByte(0x44)); },
               "This key is not an escrow participant");
  expectFormat(
      [&] {
        // The hash is right, but the ceiling is one below the fee of 2000: signing applies the
        // limit it is given and does not rely on an earlier review.
        psbt.sign(hashHex(f.transaction.serialise()), f.funding(), 1999, f.keys[0],
                  f.witnessScriptHex());
      },
      "Invalid outputs or excessive network fee");
  EXPECT_EQ(psbt.inputs, untouched.inputs);
  EXPECT_EQ(psbt.serialize(), f.psbt());
}

}  // namespace
