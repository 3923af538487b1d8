/*
 * Exercises the reading of a withdrawal request, the rebuilding of its transaction and the signing
 * of the result. A WithdrawalFixture supplies the configuration, the typed values and a request
 * that agrees with them; a test alters fixture fields or the request's JSON and expects either
 * acceptance or a fixed failure message. Where the JSON is altered, WithdrawalFixture::hashed
 * usually computes the request hash again, so that the refusal comes from the altered member and
 * not from a stale hash. Signing starts from a review that was parsed successfully, and its digest
 * is compared with one computed separately.
 */
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/support/escrow_fixture.hpp"
#include "tests/support/repeated_member.hpp"
#include "tests/support/withdrawal_fixture.hpp"

namespace {

using kiv::Bytes;
using kiv::FormatError;
using kiv::fromHex;
using kiv::ProductionWithdrawalReview;
using kiv::toHex;
using kiv::testing::bech32Encode;
using kiv::testing::concat;
using kiv::testing::segwitAddress;
using kiv::testing::WithdrawalFixture;
namespace crypto = kiv::crypto;
namespace json = kiv::json;

// Many different checks share this text, so a match proves a refusal but not which check made it.
// That is why the cases below start from an acceptable request and change as little as possible.
const std::string kMismatch = "Withdrawal review mismatch.";
// Expected when an object has a member too many or too few, as opposed to a member with a wrong
// value.
const std::string kKeySet = "Production contract review mismatch.";

// Catches FormatError alone: another exception type passes through and fails the test. The missing
// failure is recorded without leaving the test, so the remaining cases of a loop still run.
void expectFormat(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no failure, expected \"" << message << "\"";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Parses the text with the fixture's typed values; the copied hash is the text's own.
ProductionWithdrawalReview parse(const WithdrawalFixture& f, const std::string& text) {
  // Text that cannot be read, or has no textual requestHash, gets 64 zeros as its copied hash. The
  // helper then does not throw by itself, and the refusal is left to the code under test.
  const std::optional<json::Value> value = json::read(text);
  const std::string hash =
      value && value->is_object() && value->get_object().contains("requestHash") &&
              value->get_object().at("requestHash").is_string()
          ? std::string(json::textOf(value->get_object().at("requestHash").get_string()))
          : std::string(64, '0');
  return ProductionWithdrawalReview::parse(f.configuration, text, f.destination, hash, f.feeCeiling,
                                           f.publicKey);
}

// Takes the text from the fixture's present fields, so a test can change a field and call this
// again to see the effect.
ProductionWithdrawalReview parse(const WithdrawalFixture& f) {
  return parse(f, f.text());
}

// The same checks on the text decoded, as a document that embeds the request runs them.
void check(const WithdrawalFixture& f, const std::string& text) {
  // The optional is dereferenced without a test, so the text handed in must be readable JSON with
  // an object at the top.
  const json::Object request = json::asObject(*json::read(text));
  ProductionWithdrawalReview::check(f.configuration, request, f.destination,
                                    json::asText(request.at("requestHash")), f.feeCeiling,
                                    f.publicKey);
}

std::string scriptOf(const std::string& address) {
  return ProductionWithdrawalReview::destinationScript(address);
}

// Version 0 programs of 20 and 32 bytes under the prefix bc are accepted; other prefixes,
// versions, lengths and spellings must all fail with the same message.
TEST(WithdrawalAddress, VersionZeroOnTheMainPrefixOnly) {
  // The encoder the cases are made with reproduces the published vectors.
  const Bytes p2wpkh = fromHex("751e76e8199196d454941c45d1b3a323f1433bd6");
  const Bytes p2wsh = fromHex("1863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262");
  const Bytes xOnly = fromHex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  ASSERT_EQ(segwitAddress("bc", 0, p2wpkh), "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
  ASSERT_EQ(segwitAddress("tb", 0, p2wsh),
            "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7");
  // The last argument selects the bech32m checksum, which goes with version 1. The refused list
  // uses the same switch to pair versions with the wrong checksum.
  ASSERT_EQ(segwitAddress("bc", 1, xOnly, true),
            "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0");

  // The script is the version byte 00, a push length and the program: 0x14 for 20 bytes here, 0x20
  // for 32 bytes in the next check.
  EXPECT_EQ(scriptOf("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
            "0014751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_EQ(scriptOf(segwitAddress("bc", 0, p2wsh)), "0020" + toHex(p2wsh));

  // Bech32 as such permits an address wholly in upper case, but here the lower-case spelling is
  // the one accepted, so this is refused along with the mixed one.
  std::string upper = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
  for (char& c : upper) c = char(std::toupper(c));
  std::string mixed = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3T4";
  std::string badChecksum = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5";
  // 20 bytes and one more 5-bit group: five bits would be left over.
  std::vector<std::uint8_t> longer{0};
  // After the leading 0, which is the witness version, 33 groups carry 165 bits: 160 for 20 bytes
  // and 5 more, while valid padding is at most 4 bits.
  for (int i = 0; i < 33; ++i) longer.push_back(std::uint8_t(i % 32));
  // Programs of 21, 31 and 40 bytes fail on length although their checksums are right, since
  // version 0 knows just 20 and 32. The final entry has 3 + 88 = 91 characters, one more than
  // bech32 allows.
  const std::vector<std::string> refused = {
      upper,
      mixed,
      badChecksum,
      segwitAddress("tb", 0, p2wsh),
      segwitAddress("bcrt", 0, p2wpkh),
      segwitAddress("bc", 1, xOnly, true),
      segwitAddress("bc", 1, xOnly, false),
      segwitAddress("bc", 0, p2wpkh, true),  // version 0 with the bech32m checksum
      segwitAddress("bc", 0, concat({p2wpkh, {0x00}})),
      segwitAddress("bc", 0, Bytes(31, 0x01)),
      segwitAddress("bc", 0, Bytes(40, 0x01)),
      segwitAddress("bc", 0, p2wsh, false, 1),  // non-zero padding bits
      bech32Encode("bc", longer),
      bech32Encode("bc", {0}),
      "bc1",
      "",
      "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3tb",  // "b" is not in the alphabet
      "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4 ",
      " bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
      "bc1" + std::string(88, 'q'),
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    expectFormat([&] { scriptOf(address); }, kMismatch);
  }
}

// The line shown under a receive address: the same characters in groups of four, and the type
// read from the script the review would pay.
TEST(WithdrawalAddress, AidGroupsTheAddressAndNamesItsType) {
  const struct {
    const char* what;
    std::string address;
    // Empty when no aid is expected; the type is then not looked at.
    std::optional<std::string> grouped;
    std::string type;
  } cases[] = {
      {"key hash", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
       "bc1q w508 d6qe jxtd g4y5 r3za rvar y0c5 xw7k v8f3 t4", "P2WPKH"},
      {"script hash", "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3",
       "bc1q rp33 g0q5 c5tx sp9a rysr x4k6 zdkf s4nc e4xj 0gdc ccef vpys xf3q ccfm v3", "P2WSH"},
      {"upper case", "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", std::nullopt, ""},
      {"wrong checksum", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", std::nullopt, ""},
      {"test network", "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
       std::nullopt, ""},
      {"version 1",
       segwitAddress("bc", 1,
                     fromHex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"),
                     true),
       std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For an address that cannot be paid the answer is an empty optional, where destinationScript
    // throws. A caller can therefore ask about unfinished or foreign text without handling an
    // exception.
    const std::optional<ProductionWithdrawalReview::AddressAid> aid =
        ProductionWithdrawalReview::addressAid(c.address);
    // Has to be an ASSERT: the lines after it dereference both optionals, which is sound only once
    // they are known to be filled or empty together.
    ASSERT_EQ(aid.has_value(), c.grouped.has_value());
    if (!aid) continue;
    EXPECT_EQ(aid->grouped, *c.grouped);
    EXPECT_EQ(aid->type, c.type);
  }
}

// The second argument is the number of bytes to write, so small values are padded with zeros at
// the end. For 546, which is 0x0222, eight bytes give 22 02 and six zeros.
TEST(WithdrawalAddress, LittleEndianHelper) {
  EXPECT_EQ(ProductionWithdrawalReview::le(0x01020304, 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(ProductionWithdrawalReview::le(546, 8),
            (Bytes{0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // need does nothing for a true condition and turns a false one into the shared mismatch failure.
  EXPECT_NO_THROW(ProductionWithdrawalReview::need(true));
  expectFormat([] { ProductionWithdrawalReview::need(false); }, kMismatch);
}

// The numbers fit together: an input of 100000 less a fee of 1500 leaves the 98500 that the output
// pays and the review shows.
TEST(WithdrawalReview, RebuildsTheTransactionAndShowsWhatIsSigned) {
  WithdrawalFixture f;
  const ProductionWithdrawalReview review = parse(f);
  EXPECT_EQ(review.inputSats(), 100000u);
  EXPECT_EQ(review.sourceScript(), toHex(f.sourceScript));
  // Two separate serialisers must give the same bytes. This covers version, sequence and lock time
  // too, which are not compared one by one here.
  EXPECT_EQ(toHex(kiv::tx::encode(review.transaction())), toHex(f.withdrawal().serialise()));
  EXPECT_EQ(kiv::tx::txidHex(review.transaction().inputs[0].previousTxid), f.parentTxid());
  EXPECT_EQ(review.transaction().outputs[0].amount, 98500);
  // The review keeps the request unchanged, member order included, because the compact text must
  // come out identical.
  EXPECT_EQ(json::compact(review.request()), f.text());

  // Compared as exact text, so spacing and member order count. Amounts are strings while
  // sourceOutput is a number.
  const std::string expected =
      "{\n"
      "  \"network\": \"KIV Blake2b mainnet\",\n"
      "  \"role\": \"seller\",\n"
      "  \"sourceTxid\": \"" +
      f.parentTxid() +
      "\",\n"
      "  \"sourceOutput\": 1,\n"
      "  \"inputSats\": \"100000\",\n"
      "  \"destination\": \"" +
      f.destination +
      "\",\n"
      "  \"receiveSats\": \"98500\",\n"
      "  \"feeSats\": \"1500\",\n"
      "  \"requestHash\": \"" +
      WithdrawalFixture::hashOf(f.request()) +
      "\",\n"
      "  \"liveConfirmationsVerifiedByPhone\": false\n"
      "}";
  EXPECT_EQ(review.reviewJson(), expected);
}

TEST(WithdrawalReview, PaysAScriptHashDestinationWithA34ByteScript) {
  WithdrawalFixture f;
  const Bytes program(32, 0x7a);
  // Address and script are set as a pair: the request names the address, while the expected output
  // pays the script, and the two have to agree.
  f.destination = segwitAddress("bc", 0, program);
  f.destinationScript = concat({{0x00, 0x20}, program});
  const std::string unsignedHex = toHex(f.withdrawal().serialise());
  // 0x22 is 34, the length of the script: 2 bytes of prefix and 32 of program. The eight zeros
  // after it are the lock time, which shows that this output is the last one.
  EXPECT_NE(unsignedHex.find("220020" + toHex(program) + "00000000"), std::string::npos);
  EXPECT_EQ(parse(f).transaction().outputs[0].script, f.destinationScript);
}

// A transaction id covers the serialisation without marker, flag and witness. A parent given with
// its witness must therefore lead to the same id as the stripped form.
TEST(WithdrawalReview, WitnessFormParentIsNamedByItsStandardId) {
  WithdrawalFixture f;
  f.witnessParent = true;
  const json::Object request = f.request();
  // Makes sure the request really carries the witness form; were both forms equal, the next check
  // would prove nothing.
  ASSERT_NE(json::textOf(request.at("parentHex").get_string()), toHex(f.parentBytes(false)));
  EXPECT_EQ(kiv::tx::txidHex(parse(f).transaction().inputs[0].previousTxid), f.parentTxid());

  // The hash of the witness serialisation names no transaction.
  json::Object wrong = request;
  const crypto::Hash256 once = crypto::sha256(f.parentBytes(true));
  const crypto::Hash256 twice = crypto::sha256(once);
  // Ids are written with their bytes reversed, hence the copy from rbegin to rend. Without it the
  // value would be wrong for a second reason.
  wrong["parent"].as_object()["txid"] = toHex(Bytes(twice.rbegin(), twice.rend()));
  expectFormat([&] { parse(f, WithdrawalFixture::hashed(wrong)); }, kMismatch);
}

TEST(WithdrawalReview, TypedValuesAndHashes) {
  WithdrawalFixture f;
  const std::string text = f.text();
  const std::string hash = WithdrawalFixture::hashOf(f.request());
  // Builds a call with one typed value swapped. The string views are captured by copy because the
  // parameters are gone once this returns; the characters they point to, even those of a temporary
  // string, live until the enclosing expectFormat statement ends.
  const auto with = [&](std::string_view destination, std::string_view copied,
                        std::string_view ceiling, std::string_view key) {
    return [&, destination, copied, ceiling, key] {
      ProductionWithdrawalReview::parse(f.configuration, text, destination, copied, ceiling, key);
    };
  };
  // Upper case spells the same digest, yet it is refused: the copied hash has to match the
  // request's text exactly.
  std::string upperHash = hash;
  for (char& c : upperHash) c = char(std::toupper(c));
  const std::string otherKey = kiv::testing::keyFromByte(0x44).publicKey().hex();
  expectFormat(with("bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", hash,
                    f.feeCeiling, f.publicKey),
               kMismatch);
  expectFormat(with(f.destination, upperHash, f.feeCeiling, f.publicKey), kMismatch);
  expectFormat(with(f.destination, std::string(64, 'a'), f.feeCeiling, f.publicKey), kMismatch);
  expectFormat(with(f.destination, hash, f.feeCeiling, otherKey), kMismatch);
  // The accepted ceilings run from the fee itself up to 10000. So 1499 is below the fee of 1500
  // and 10001 is past the top, while the others are zero, have a leading zero or are not plain
  // decimal digits.
  for (const char* ceiling : {"0", "00010", "10001", "1499", "", "1e3", "+2000"}) {
    SCOPED_TRACE(ceiling);
    expectFormat(with(f.destination, hash, ceiling, f.publicKey), kMismatch);
  }
  // Both ends are inclusive: a ceiling equal to the fee passes, and so does 10000.
  EXPECT_NO_THROW(with(f.destination, hash, "1500", f.publicKey)());
  EXPECT_NO_THROW(with(f.destination, hash, "10000", f.publicKey)());

  // The request hash must be the digest of the rest, not just the copied text.
  json::Object stale = f.request();
  // The fee changes but the requestHash member stays, so the request's hash and the copied one
  // still agree with each other and neither fits the contents.
  stale["feeSats"] = "1400";
  const std::string staleText = json::compact(stale);
  expectFormat(
      [&] {
        ProductionWithdrawalReview::parse(f.configuration, staleText, f.destination, hash,
                                          f.feeCeiling, f.publicKey);
      },
      kMismatch);

  // The role is changed in the configuration and in the request, so the two agree and the request
  // is hashed afresh. What remains to refuse is the role itself.
  kiv::Configuration market = f.configuration;
  market.role = "market";
  json::Object asMarket = f.request();
  asMarket["role"] = "market";
  const std::string marketText = WithdrawalFixture::hashed(asMarket);
  expectFormat(
      [&] {
        ProductionWithdrawalReview::parse(market, marketText, f.destination,
                                          WithdrawalFixture::hashOf(asMarket), f.feeCeiling,
                                          f.publicKey);
      },
      kMismatch);
  expectFormat(
      [&] {
        // A text of 220001 blanks holds no JSON value; it has to end in the ordinary mismatch
        // failure, not in some other exception.
        ProductionWithdrawalReview::parse(f.configuration, std::string(220001, ' '), f.destination,
                                          hash, f.feeCeiling, f.publicKey);
      },
      kMismatch);
}

// A parent text in place of the request's, named by the id of its bytes in the parent member and
// in the withdrawal's one input: only the check of how the parent is encoded can refuse it.
void replaceParent(json::Object& request, std::string change(const std::string&)) {
  const std::string changed = change(std::string(json::textOf(request["parentHex"].as_string())));
  request["parentHex"] = changed;
  // Hashes the changed bytes exactly as they stand, even where they are no proper encoding, so
  // that the id and the bytes agree.
  const kiv::tx::Txid id = crypto::sha256(crypto::sha256(fromHex(changed)));
  request["parent"].as_object()["txid"] = kiv::tx::txidHex(id);
  std::string withdrawal(json::textOf(request["unsignedHex"].as_string()));
  // Four version bytes and a one-byte input count take 10 hex digits, and the 32-byte id takes the
  // next 64. Inside a transaction the id stands in hash order, so toHex is used here and the
  // reversing txidHex for the parent member.
  withdrawal.replace(10, 64, toHex(id));  // after the version and the input count
  request["unsignedHex"] = withdrawal;
}

// Runs each change through both parse and check, so the two entry points are held to the same
// answers. Structural faults give the key-set message, a wrong JSON kind gives TypeError, and
// wrong values give the mismatch message.
TEST(WithdrawalReview, RequestMembersAreCheckedAgainstTheParentAndTheRebuild) {
  struct Case {
    const char* what;
    std::function<void(json::Object&)> change;
    // The expected FormatError text, except that "type" is a marker: it means kiv::TypeError is
    // expected and no message is compared.
    std::string message;
  };
  const WithdrawalFixture base;
  const std::string source = toHex(base.sourceScript);
  const std::vector<Case> cases = {
      {"schema", [](json::Object& r) { r["schema"] = "kiv-production-withdrawal-request-v2"; },
       kMismatch},
      {"chain profile kinds",
       [](json::Object& r) { r["chainProfile"].as_object()["checkpointHeight"] = "961640"; },
       kMismatch},
      {"origin", [](json::Object& r) { r["origin"] = "https://other.kiv.example"; }, kMismatch},
      {"role", [](json::Object& r) { r["role"] = "buyer"; }, kMismatch},
      {"public key",
       [](json::Object& r) { r["publicKey"] = kiv::testing::keyFromByte(0x44).publicKey().hex(); },
       kMismatch},
      {"destination",
       [](json::Object& r) {
         // A valid address, so the refusal comes from its disagreement with the destination typed
         // by the user.
         r["destination"] = "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3";
       },
       kMismatch},
      {"extra key", [](json::Object& r) { r["memo"] = "x"; }, kKeySet},
      {"missing key", [](json::Object& r) { r.erase("outputSats"); }, kKeySet},
      {"parent extra key", [](json::Object& r) { r["parent"].as_object()["vout"] = 1; }, kKeySet},
      {"fee with leading zero", [](json::Object& r) { r["feeSats"] = "01500"; }, kMismatch},
      {"fee over the ceiling", [](json::Object& r) { r["feeSats"] = "2001"; }, kMismatch},
      {"fee zero", [](json::Object& r) { r["feeSats"] = "0"; }, kMismatch},
      {"upper-case parent",
       [](json::Object& r) {
         // Upper-case hex decodes to the same bytes and the same id; the spelling alone must be
         // refused.
         std::string hex(json::textOf(r["parentHex"].as_string()));
         for (char& c : hex) c = char(std::toupper(c));
         r["parentHex"] = hex;
       },
       kMismatch},
      // Bytes that decode, but not as the one encoding of what they hold: a byte after the lock
      // time, the input count in a longer form, a marker with no witness, a lock time cut short.
      {"byte after the lock time",
       [](json::Object& r) { replaceParent(r, [](const std::string& hex) { return hex + "00"; }); },
       kMismatch},
      {"parent input count in three bytes",
       [](json::Object& r) {
         replaceParent(r, [](const std::string& hex) {
           // Keeps the 8 digits of the version, drops the one-byte count 01 and writes fd 01 00,
           // the three-byte form of the same number.
           return hex.substr(0, 8) + "fd0100" + hex.substr(10);
         });
       },
       kMismatch},
      {"parent marker without a witness",
       [](json::Object& r) {
         replaceParent(r, [](const std::string& hex) {
           // Puts marker 00 and flag 01 after the version, copies the body without version and
           // lock time (8 digits each, hence 16), adds 00 as the empty witness of the single
           // input, and ends with the lock time.
           return hex.substr(0, 8) + "0001" + hex.substr(8, hex.size() - 16) + "00" +
                  hex.substr(hex.size() - 8);
         });
       },
       kMismatch},
      {"parent lock time cut short",
       [](json::Object& r) {
         // Four hex digits are two bytes, so half of the four-byte lock time is missing.
         replaceParent(r, [](const std::string& hex) { return hex.substr(0, hex.size() - 4); });
       },
       kMismatch},
      {"odd parent length",
       [](json::Object& r) {
         r["parentHex"] = std::string(json::textOf(r["parentHex"].as_string())) + "0";
       },
       kMismatch},
      {"nine-byte parent", [](json::Object& r) { r["parentHex"] = std::string(18, '0'); },
       kMismatch},
      {"undecodable parent", [](json::Object& r) { r["parentHex"] = std::string(40, 'f'); },
       kMismatch},
      {"vout at the output count", [](json::Object& r) { r["vout"] = 2; }, kMismatch},
      {"negative vout", [](json::Object& r) { r["vout"] = -1; }, kMismatch},
      {"huge vout", [](json::Object& r) { r["vout"] = std::uint64_t(1) << 63; }, kMismatch},
      {"vout of another output", [](json::Object& r) { r["vout"] = 0; }, kMismatch},
      {"parent txid",
       [](json::Object& r) { r["parent"].as_object()["txid"] = std::string(64, 'a'); }, kMismatch},
      {"parent script",
       [](json::Object& r) {
         // A well-formed key hash script, but not the one that the parent's chosen output holds.
         r["parent"].as_object()["scriptPubKey"] = "0014751e76e8199196d454941c45d1b3a323f1433bd6";
       },
       kMismatch},
      {"parent value", [](json::Object& r) { r["parent"].as_object()["valueSats"] = "0100000"; },
       kMismatch},
      {"output amount", [](json::Object& r) { r["outputSats"] = "98501"; }, kMismatch},
      {"sequence",
       [](json::Object& r) {
         std::string hex(json::textOf(r["unsignedHex"].as_string()));
         // Finds the empty input script's length byte 00 followed by the sequence fffffffe in
         // little-endian order. Replacing it with ffffffff keeps the length, so the transaction
         // still decodes and differs from the rebuilt one in that field.
         const std::size_t at = hex.find("00feffffff");
         hex.replace(at, 10, "00ffffffff");
         r["unsignedHex"] = hex;
       },
       kMismatch},
      {"schema as a number", [](json::Object& r) { r["schema"] = 1; }, "type"},
      {"vout as a floating value", [](json::Object& r) { r["vout"] = 1.0; }, "type"},
      {"vout as text", [](json::Object& r) { r["vout"] = "1"; }, "type"},
      {"parent as text", [](json::Object& r) { r["parent"] = "x"; }, "type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh request for each case, so that one change cannot leak into the next.
    json::Object request = base.request();
    c.change(request);
    // The hash is computed after the change; otherwise every case would already fail on a stale
    // hash.
    const std::string text = WithdrawalFixture::hashed(request);
    if (c.message == "type") {
      EXPECT_THROW(parse(base, text), kiv::TypeError);
      EXPECT_THROW(check(base, text), kiv::TypeError);
    } else {
      expectFormat([&] { parse(base, text); }, c.message);
      expectFormat([&] { check(base, text); }, c.message);
    }
  }
  // The counterpart to the refusals: the unaltered request must pass check, since an exception
  // here would fail the test.
  check(base, base.text());
}

TEST(WithdrawalReview, AmountsFeesAndDust) {
  {
    WithdrawalFixture f;
    // The output is what remains after the fee: 2046 - 1500 = 546 is the smallest amount accepted,
    // and 545 is refused.
    f.spentSats = 546 + 1500;
    EXPECT_EQ(parse(f).transaction().outputs[0].amount, 546);
    f.spentSats = 545 + 1500;
    expectFormat([&] { parse(f); }, kMismatch);
  }
  {
    WithdrawalFixture f;
    // Fee and ceiling both stand at 10000, the highest ceiling allowed, and a fee equal to its
    // ceiling passes.
    f.feeCeiling = "10000";
    f.feeSats = "10000";
    EXPECT_NO_THROW(parse(f));
  }
  {
    WithdrawalFixture f;
    // The largest amount accepted for the spent output; one unit more is refused.
    f.spentSats = 2100000000000000;
    EXPECT_NO_THROW(parse(f));
    f.spentSats = 2100000000000001;
    expectFormat([&] { parse(f); }, kMismatch);
  }
  {
    // Back to the identity's own address.
    WithdrawalFixture f;
    // Drops the two prefix bytes 00 14 of the source script to get its 20-byte key hash, and
    // encodes that as an address.
    f.destination = segwitAddress("bc", 0, Bytes(f.sourceScript.begin() + 2, f.sourceScript.end()));
    // The output script follows the address, so the request stays consistent and is refused for
    // paying its own source.
    f.destinationScript = f.sourceScript;
    expectFormat([&] { parse(f); }, kMismatch);
  }
}

TEST(WithdrawalReview, ParentBounds) {
  WithdrawalFixture f;
  const kiv::testing::RawOutput filler{1000, fromHex("0014" + std::string(40, '1'))};
  // resize keeps the outputs already there and appends fillers, so the spent output stays at its
  // index and 100 outputs are accepted.
  f.parent.outputs.resize(100, filler);
  EXPECT_NO_THROW(parse(f));
  f.parent.outputs.push_back(filler);  // 101 outputs; vout 1 is still in range
  expectFormat([&] { parse(f); }, kMismatch);

  WithdrawalFixture inputs;
  // The added inputs are copies of the first. Since 100 of them pass below, it is the count of 101
  // that is refused and not the repetition.
  inputs.parent.inputs.resize(101, inputs.parent.inputs.front());
  expectFormat([&] { parse(inputs); }, kMismatch);
  inputs.parent.inputs.resize(100);
  EXPECT_NO_THROW(parse(inputs));

  // A parent of exactly 100000 bytes is read; one byte more is refused.
  WithdrawalFixture large;
  // Grows the script of output 0, not of the spent output 1, so the source script and amount stay
  // as they were.
  Bytes& script = large.parent.outputs[0].script;
  script.assign(99000, 0x6a);  // its length prefix keeps its five-byte form from here on
  // Adds exactly what is lacking to 100000. As the length prefix no longer changes its width, each
  // script byte adds one byte to the parent.
  script.resize(script.size() + 100000 - large.parentBytes().size(), 0x6a);
  ASSERT_EQ(large.parentBytes().size(), 100000u);
  EXPECT_NO_THROW(parse(large));
  script.push_back(0x6a);
  expectFormat([&] { parse(large); }, kMismatch);
}

// Rebuilds the signed digest apart from the code under test and checks the signature against it,
// along with the shape of the returned object.
TEST(WithdrawalSigning, SignsTheUnifiedDigestWithTheKeyHashScriptCode) {
  WithdrawalFixture f;
  const ProductionWithdrawalReview review = parse(f);
  const json::Object signedWithdrawal = review.sign(f.identity, true, true);

  // The names are gathered in iteration order, so the comparison fixes the order and the number of
  // members, not just their presence.
  std::vector<std::string> keys;
  for (const auto& member : signedWithdrawal) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "requestHash", "publicKey", "signature"}));
  EXPECT_EQ(signedWithdrawal.at("schema"), json::Value("kiv-production-withdrawal-signed-v1"));
  EXPECT_EQ(signedWithdrawal.at("requestHash"),
            json::Value(WithdrawalFixture::hashOf(f.request())));
  EXPECT_EQ(signedWithdrawal.at("publicKey"), json::Value(f.publicKey));

  // The script code is the pay-to-public-key-hash script for the same key hash, 3 + 20 + 2 = 25
  // bytes, and not the 22-byte witness script of the output being spent.
  const Bytes scriptCode = concat(
      {{0x76, 0xa9, 0x14}, Bytes(f.sourceScript.begin() + 2, f.sourceScript.end()), {0x88, 0xac}});
  Bytes message;
  const crypto::Hash256 digest = kiv::testing::unifiedDigestOracle(
      f.withdrawal(), 0, scriptCode, {f.spentSats}, {f.sourceScript}, &message);
  // 240 bytes come before the script code, then one length byte and the 25 bytes of script, 266 in
  // total. The length byte at index 240 is 0x19, which is 25.
  EXPECT_EQ(message.size(), 240u + 1 + 25);
  EXPECT_EQ(message[240], 0x19);
  const Bytes signature =
      kiv::base64Decode(json::textOf(signedWithdrawal.at("signature").get_string()));
  EXPECT_TRUE(crypto::verifyDer(f.identity.publicKey(), digest, signature));
  // Equality with a plain signature over the digest works because signing is deterministic; an
  // appended hash type byte would make the two differ.
  EXPECT_EQ(signature, crypto::sign(f.identity, digest));  // no sighash byte, deterministic
}

TEST(WithdrawalSigning, NeedsBothConfirmationsAndTheRequestsKey) {
  WithdrawalFixture f;
  const ProductionWithdrawalReview review = parse(f);
  // The review itself parsed without complaint, so the refusals here come from the arguments of
  // sign: one confirmation missing at a time, then a key other than the one the request names.
  expectFormat([&] { review.sign(f.identity, false, true); }, kMismatch);
  expectFormat([&] { review.sign(f.identity, true, false); }, kMismatch);
  expectFormat([&] { review.sign(kiv::testing::keyFromByte(0x44), true, true); }, kMismatch);
}

// A member written twice is malformed JSON, whichever of its values a reader would keep.
TEST(WithdrawalReview, RepeatedMemberNamesFailAtEveryDepth) {
  const WithdrawalFixture f;
  const std::string text = f.text();
  // Taken from the intact text and passed with every altered one, so the copied hash is the same
  // throughout.
  const std::string hash(json::asText(json::read(text)->as_object().at("requestHash")));
  const auto parseText = [&](const std::string& request) {
    ProductionWithdrawalReview::parse(f.configuration, request, f.destination, hash, f.feeCeiling,
                                      f.publicKey);
  };
  // Shows that the unaltered text passes with this hash, so the failures below are due to the
  // repeated member.
  ASSERT_NO_THROW(parseText(text));
  for (const char* name : {"schema", "chainProfile", "genesis", "parent", "valueSats", "vout",
                           "unsignedHex", "requestHash"}) {
    expectFormat([&] { parseText(kiv::fixture::withRepeatedMember(text, name)); }, kMismatch);
  }
}

}  // namespace
