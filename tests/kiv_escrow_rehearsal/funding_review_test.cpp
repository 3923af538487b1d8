/*
 * Checks that a production funding request is accepted or refused under the right rule, and that
 * signing repeats those checks. Each test starts from a valid order built by the shared market
 * fixture, and the refusal tests then spoil something in it. An edit to a hashed part is usually
 * followed by resealing the hashes above it, so that the intended rule fails and not a stale hash.
 * The same order normally goes in both as request text and as decoded members, and both ways must
 * agree. The expected message tells which stage refused it.
 */
#include "kiv_escrow_rehearsal/production_funding.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "tests/support/expect_failure.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/repeated_member.hpp"

namespace kiv {
namespace {

using fixture::failsWith;
using fixture::FundingOrder;
using fixture::Market;
using fixture::member;

// The two messages tell the refusing stage apart: a case that fails with the other message counts
// as a failure, even though the order was refused.
constexpr const char* kFunding = "Production funding consent mismatch.";
constexpr const char* kContract = "Production contract review mismatch.";

// A signature's s replaced by n - s: mathematically valid, but high S.
std::string highS(std::string_view base64) {
  // The DER bytes are 0x30, total length, 0x02, length of r, r, 0x02, length of s, s. With a
  // 32-byte r, the length of s is at index 37 and s itself starts at 38.
  Bytes der = base64Decode(base64);
  const std::size_t rLength = der[3];
  const std::size_t sAt = 4 + rLength + 2;
  const std::size_t sLength = der[4 + rLength + 1];
  std::array<std::uint8_t, 32> s{};
  // Right-aligns s in 32 bytes, since DER drops leading zeros. This needs s to be at most 32 bytes
  // long, which holds for a low s; a 33-byte s would be copied to one byte before the array.
  std::copy(der.begin() + std::ptrdiff_t(sAt), der.begin() + std::ptrdiff_t(sAt + sLength),
            s.begin() + std::ptrdiff_t(32 - sLength));
  std::array<std::uint8_t, 32> negated{};
  int borrow = 0;
  // Big-endian subtraction from the last byte up, carrying the borrow. For example 0x41 - 0x50
  // gives -15, which is stored as 0xf1 and takes 1 from the next higher byte.
  for (int i = 31; i >= 0; --i) {
    const int v = int(ProductionOrderKeys::n[std::size_t(i)]) - s[std::size_t(i)] - borrow;
    negated[std::size_t(i)] = std::uint8_t(v & 0xff);
    borrow = v < 0 ? 1 : 0;
  }
  // n - s for a low s has its top bit set: encode with a leading zero byte.
  Bytes out = {0x30, 0, 0x02, std::uint8_t(rLength)};
  // r is copied with the length it had, including a leading zero byte if it has one, so only s
  // differs from the input signature.
  out.insert(out.end(), der.begin() + 4, der.begin() + std::ptrdiff_t(4 + rLength));
  out.push_back(0x02);
  out.push_back(33);
  out.push_back(0x00);
  out.insert(out.end(), negated.begin(), negated.end());
  // The length counts everything after the first two bytes: with a 32-byte r the result has 71
  // bytes and the length is 69. It stays below 128, so one length byte is enough.
  out[1] = std::uint8_t(out.size() - 2);
  return base64Encode(out);
}

using Change = std::function<void(FundingOrder&)>;
// One refusal: the change made to a fresh valid order and the exact message that both the text
// entry and the decoded entry must give.
struct Case {
  const char* name;
  Change change;
  const char* message;
};

class FundingReview : public ::testing::Test {
 protected:
  // The configuration and the reviewer's key both follow order.role, while the text is passed
  // separately so that a test can hand in a text that differs from the order's own.
  ProductionFundingReview parse(const FundingOrder& order, std::string_view text) const {
    return ProductionFundingReview::parse(market.configuration(order.role), text,
                                          order.contractHash, order.fundingTermsHash, order.now,
                                          market.publicKey(order.role));
  }
  ProductionFundingReview parse(const FundingOrder& order) const {
    return parse(order, order.text());
  }
  // Hands over the decoded members without any request text, so limits on text length and nesting
  // have to be enforced by this entry itself. The role is passed explicitly here.
  ProductionFundingReview parseParts(const FundingOrder& order) const {
    return ProductionFundingReview::parse(
        market.configuration(order.role), json::Value(order.bundle()), json::Value(order.terms),
        json::Value(order.challenge), order.contractHash, order.fundingTermsHash, order.now,
        market.publicKey(order.role), order.role);
  }
  // The rebuilt contract request of the party whose request is longest.
  std::size_t longestContractRequest(const FundingOrder& order) const {
    std::size_t longest = 0;
    for (std::string_view party : ProductionOrderKeys::roles) {
      const json::Object& proof = order.proofs.at(party).get_object();
      // Each party's request carries that party's own challenge, so lengths can differ between
      // parties. They are measured in UTF-16 units of the compact text, the measure the ceiling
      // test relies on.
      longest = std::max(longest, utf16Length(json::compact(Market::contractRequest(
                                      order.contract, proof.at("challenge").get_object()))));
    }
    return longest;
  }

  // Const, so a case can change only its own order and leaves nothing behind for the next one.
  const Market market;
};

TEST_F(FundingReview, ValidRequestGivesTheReviewOfEachParty) {
  for (std::string_view role : ProductionOrderKeys::roles) {
    const FundingOrder order = market.fundingOrder(role);
    for (const ProductionFundingReview& review : {parse(order), parseParts(order)}) {
      EXPECT_EQ(review.terms(), order.terms);
      EXPECT_EQ(review.challenge(), order.challenge);
      EXPECT_EQ(review.reviewerKey(), market.publicKey(role));
      EXPECT_EQ(review.reviewJson(), json::display(order.terms));
      // The signed statement is spelled out here and not taken from the class, so a changed word,
      // version or line break in it fails. The canonical challenge follows directly after the
      // newline.
      const std::string message =
          "KIV Market: authorize this exact production escrow deposit; no spending permission. "
          "v1\n" +
          json::canonical(order.challenge);
      EXPECT_EQ(review.messageHash(), toHex(crypto::sha256(view(message))));
    }
  }
}

// Orders at the edge of what is allowed. Several have a twin in the refusal table that goes one
// step further.
TEST_F(FundingReview, Passes) {
  const std::vector<std::pair<const char*, Change>> cases = {
      {"terms in another order",
       [](FundingOrder& o) {
         json::Object reordered;
         // Walks the members from last to first and inserts them in that order. The terms hash is
         // left as it was, so the case passes only if member order has no influence on it.
         for (auto it = o.terms.end(); it != o.terms.begin();) {
           --it;
           reordered[it->key()] = it->value();
         }
         o.terms = reordered;
       }},
      {"challenge issued at the latest acceptance, which is the last moment of a contract "
       "challenge",
       [&](FundingOrder& o) {
         // The contract challenge lives 900000 ms and its expiry is excluded, so 899999 is the
         // last valid offset. The funding challenge is issued at that same moment, which also
         // shows that issue and latest acceptance may be equal.
         const std::int64_t last = Market::contractIssuedAt("market") + 899999;
         o.acceptedAt["market"] = last;
         market.sealReceipt(o);
         o.challenge["issuedAt"] = last;
         o.challenge["expiresAt"] = last + 900000;
         o.now = last;
       }},
      {"acceptance at the first moment of a contract challenge",
       [&](FundingOrder& o) {
         o.acceptedAt["buyer"] = Market::contractIssuedAt("buyer");
         // The receipt is built from the acceptance times, so it must be sealed again after one of
         // them changes.
         market.sealReceipt(o);
       }},
  };
  for (const auto& [name, change] : cases) {
    FundingOrder order = market.fundingOrder();
    change(order);
    EXPECT_NO_THROW(parse(order)) << name;
    EXPECT_NO_THROW(parseParts(order)) << name;
  }
}

// Each entry spoils a fresh valid order. Where a hash covers the changed part, the case reseals it
// or sets it by hand, so that the rule named in the case is what fails; the plain challenge cases
// need no resealing.
TEST_F(FundingReview, Fails) {
  const std::int64_t issued = Market::kFundingIssuedAt;
  const std::vector<Case> cases = {
      // The bundle's shape.
      {"contract without keys", [](auto& o) { o.contract = json::Object{}; }, kFunding},
      {"proofs without the market",
       [&](auto& o) {
         o.proofs.erase("market");
         market.sealReceipt(o);
       },
       kContract},
      {"acceptance of a fourth party",
       [&](auto& o) {
         o.acceptedAt["mediator"] = 1;
         market.sealReceipt(o);
       },
       kContract},
      {"proof schema of a funding proof",
       [&](auto& o) {
         member(o.proofs, "seller/schema") = "kiv-production-funding-proof-v1";
         market.sealReceipt(o);
       },
       kFunding},
      {"proof with an extra member",
       [&](auto& o) {
         member(o.proofs, "seller/note") = "x";
         market.sealReceipt(o);
       },
       kContract},
      {"proof as text",
       [&](auto& o) {
         o.proofs["buyer"] = "proof";
         market.sealReceipt(o);
       },
       kFunding},
      {"acceptance time as a floating value",
       [&](auto& o) {
         // The number is the same and only its kind differs, so this fails unless the kind itself
         // is checked.
         o.acceptedAt["seller"] = double(Market::acceptedAt("seller"));
         market.sealReceipt(o);
       },
       kFunding},
      {"acceptance time as text",
       [&](auto& o) {
         o.acceptedAt["seller"] = std::to_string(Market::acceptedAt("seller"));
         market.sealReceipt(o);
       },
       kFunding},
      // Every party's contract review.
      {"contract rule",
       [&](auto& o) {
         // Resealing makes the hashes fit the bad contract, which leaves the contract's own rule
         // as the reason for refusal.
         o.contract["revision"] = 0;
         market.sealContract(o);
       },
       kContract},
      {"acceptance before the party's contract challenge",
       [&](auto& o) {
         o.acceptedAt["seller"] = Market::contractIssuedAt("seller") - 1;
         market.sealReceipt(o);
       },
       kContract},
      {"acceptance at the expiry of the party's contract challenge",
       [&](auto& o) {
         // Acceptance exactly 900000 ms after issue is already too late. The funding challenge and
         // the clock move along with it, because otherwise the challenge would predate the
         // acceptance and fail for that reason.
         const std::int64_t expiry = Market::contractIssuedAt("buyer") + 900000;
         o.acceptedAt["buyer"] = expiry;
         market.sealReceipt(o);
         o.challenge["issuedAt"] = expiry;
         o.challenge["expiresAt"] = expiry + 900000;
         o.now = expiry;
       },
       kContract},
      {"proof challenge addressed to another party",
       [&](auto& o) {
         // The seller's challenge, with a proof made for the seller, is put in the buyer's place:
         // the proof agrees with itself but names the wrong party.
         o.proofs["buyer"] =
             market.contractProof(member(o.proofs, "seller/challenge").get_object(), "seller");
         market.sealReceipt(o);
       },
       kContract},
      {"high-S signature",
       [&](auto& o) {
         json::Value& signature = member(o.proofs, "seller/signature");
         // Accepting this form would give the same consent a second valid signature, so a proof
         // could be altered without its key.
         signature = highS(json::asText(signature));
         market.sealReceipt(o);
       },
       kFunding},
      {"signature by another party's key",
       [&](auto& o) {
         // The right message under the wrong key: the buyer signs the seller's contract challenge.
         const json::Object& challenge = member(o.proofs, "seller/challenge").get_object();
         member(o.proofs, "seller/signature") = market.signHash(
             "buyer", ProductionContractReview::messageHash(json::Value(challenge)));
         market.sealReceipt(o);
       },
       kFunding},
      {"signature over the funding statement",
       [&](auto& o) {
         // The right key over the wrong statement: the same challenge is hashed with the funding
         // wording, so a signature given for one purpose must not count for the other.
         const json::Object& challenge = member(o.proofs, "market/challenge").get_object();
         member(o.proofs, "market/signature") = market.signHash(
             "market", ProductionFundingReview::messageHash(json::Value(challenge)));
         market.sealReceipt(o);
       },
       kFunding},
      {"signature without its padding",
       [&](auto& o) {
         json::Value& signature = member(o.proofs, "seller/signature");
         std::string text(json::asText(signature));
         while (!text.empty() && text.back() == '=') text.pop_back();
         signature = text + "A";  // keeps a length that is not a multiple of four
         market.sealReceipt(o);
       },
       kFunding},
      // The receipt.
      {"receipt hash over the receipt including itself",
       [&](auto& o) {
         o.receipt["receiptHash"] = "";
         // The right hash is taken over the receipt without its receiptHash member, as the
         // fundingEnabled case below does by erasing it first. Here the member is present while
         // hashing.
         o.receipt["receiptHash"] = json::digest(o.receipt);
         market.sealTerms(o);
       },
       kFunding},
      {"receipt with an extra member",
       [&](auto& o) {
         o.receipt["note"] = "x";
         market.sealTerms(o);
       },
       kFunding},
      {"receipt with funding enabled",
       [&](auto& o) {
         o.receipt["fundingEnabled"] = true;
         // Erased before hashing so that the new receiptHash is correct and only the flag is
         // wrong.
         o.receipt.erase("receiptHash");
         o.receipt["receiptHash"] = json::digest(o.receipt);
         market.sealTerms(o);
       },
       kFunding},
      {"receipt over other proofs",
       [&](auto& o) {
         // The receipt is computed while the buyer's nonce is changed, then the real proofs are
         // put back. The receipt is consistent in itself and wrong only against the proofs beside
         // it.
         const json::Object proofs = o.proofs;
         member(o.proofs, "buyer/challenge/nonce") = std::string(64, 'b');
         o.receipt = Market::receipt(o.contractHash, o.proofs, o.acceptedAt);
         o.proofs = proofs;
         market.sealTerms(o);
       },
       kFunding},
      // The terms.
      {"minimum confirmations as text", [](auto& o) { o.terms["minimumConfirmations"] = "3"; },
       kFunding},
      {"terms with an extra member", [](auto& o) { o.terms["note"] = "x"; }, kFunding},
      {"terms without their hash", [](auto& o) { o.terms.erase("fundingTermsHash"); }, kFunding},
      {"copied terms hash taken over the terms with fundingTermsHash",
       [](auto& o) {
         // The wrong hash is written to all three places that carry it, so they agree with each
         // other; only recomputing it from the terms without fundingTermsHash reveals the error.
         o.fundingTermsHash = json::digest(o.terms);
         o.terms["fundingTermsHash"] = o.fundingTermsHash;
         o.challenge["fundingTermsHash"] = o.fundingTermsHash;
       },
       kFunding},
      {"copied terms hash in upper case",
       [](auto& o) {
         // The same hash value in other letters: the comparison is of exact text, not of the bytes
         // the hex stands for.
         for (char& c : o.fundingTermsHash) c = char(std::toupper(static_cast<unsigned char>(c)));
       },
       kFunding},
      {"copied contract hash of another contract",
       [](auto& o) { o.contractHash = std::string(64, 'c'); }, kContract},
      // The funding challenge.
      {"challenge schema",
       [](auto& o) { o.challenge["schema"] = "kiv-production-contract-challenge-v1"; }, kFunding},
      {"challenge purpose", [](auto& o) { o.challenge["purpose"] = "spend"; }, kFunding},
      {"challenge origin", [](auto& o) { o.challenge["origin"] = "https://other.kiv.example"; },
       kFunding},
      {"challenge order id",
       [](auto& o) { o.challenge["orderId"] = "00000000-0000-4000-8000-000000000000"; }, kFunding},
      {"challenge contract hash",
       [](auto& o) { o.challenge["contractHash"] = std::string(64, 'a'); }, kFunding},
      {"challenge terms hash",
       [](auto& o) { o.challenge["fundingTermsHash"] = std::string(64, 'a'); }, kFunding},
      {"challenge role", [](auto& o) { o.challenge["role"] = "buyer"; }, kFunding},
      {"challenge public key",
       [&](auto& o) { o.challenge["publicKey"] = market.publicKey("buyer"); }, kFunding},
      {"challenge nonce", [](auto& o) { o.challenge["nonce"] = 7; }, kFunding},
      {"challenge extra member", [](auto& o) { o.challenge["note"] = "x"; }, kContract},
      {"challenge lifetime one below", [&](auto& o) { o.challenge["expiresAt"] = issued + 899999; },
       kFunding},
      {"challenge lifetime one above", [&](auto& o) { o.challenge["expiresAt"] = issued + 900001; },
       kFunding},
      {"now before issue", [&](auto& o) { o.now = issued - 1; }, kFunding},
      {"now at expiry", [&](auto& o) { o.now = issued + 900000; }, kFunding},
      {"challenge issued one millisecond before the latest acceptance",
       [&](auto& o) {
         const std::int64_t latest = Market::acceptedAt("market");
         // The lifetime stays 900000 ms and the clock lies inside it, so the only thing wrong is
         // that the challenge is older than the market's acceptance.
         o.challenge["issuedAt"] = latest - 1;
         o.challenge["expiresAt"] = latest - 1 + 900000;
         o.now = latest;
       },
       kFunding},
  };
  for (const Case& c : cases) {
    FundingOrder order = market.fundingOrder();
    c.change(order);
    // The order is only read by the two entries, so the second one sees the same change as the
    // first.
    EXPECT_TRUE(failsWith([&] { parse(order); }, c.message)) << c.name;
    EXPECT_TRUE(failsWith([&] { parseParts(order); }, c.message)) << c.name;
  }
}

TEST_F(FundingReview, ShapeAndSettings) {
  const FundingOrder order = market.fundingOrder();
  // Lets a test alter the decoded request freely, while the hashes and clock passed beside it
  // remain those of the valid order.
  const auto parseRequest = [&](const json::Object& request) {
    return parse(order, json::compact(request));
  };
  json::Object request = order.request();
  request["schema"] = "kiv-production-contract-request-v1";
  EXPECT_TRUE(failsWith([&] { parseRequest(request); }, kFunding));
  request = order.request();
  request["extra"] = 1;
  EXPECT_TRUE(failsWith([&] { parseRequest(request); }, kContract));
  for (const char* part : {"bundle", "challenge"}) {
    request = order.request();
    // An array is valid JSON but no object, so this must be refused as a mismatch before any
    // member is looked up in it.
    request[part] = json::Array{};
    EXPECT_TRUE(failsWith([&] { parseRequest(request); }, kFunding)) << part;
  }
  for (const char* part : {"contract", "proofs", "acceptedAt"}) {
    request = order.request();
    member(request, std::string("bundle/") + part) = "x";
    EXPECT_TRUE(failsWith([&] { parseRequest(request); }, kFunding)) << part;
  }
  request = order.request();
  member(request, "bundle/contract/keys") = json::Array{};
  EXPECT_TRUE(failsWith([&] { parseRequest(request); }, kFunding));
  for (const char* text : {"", "[]", "{\"schema\":", "\"x\""}) {
    EXPECT_TRUE(failsWith([&] { parse(order, text); }, kFunding)) << text;
  }
  const Configuration config = market.configuration("seller");
  EXPECT_TRUE(failsWith(
      [&] {
        // The request is the seller's and the key given is the buyer's: the reviewer's key has to
        // belong to the role in the challenge.
        ProductionFundingReview::parse(config, order.text(), order.contractHash,
                                       order.fundingTermsHash, order.now,
                                       market.publicKey("buyer"));
      },
      kFunding));
  EXPECT_TRUE(failsWith(
      [&] {
        // The optional last argument names the expected role, and a name outside the three parties
        // is refused.
        ProductionFundingReview::parse(config, order.text(), order.contractHash,
                                       order.fundingTermsHash, order.now,
                                       market.publicKey("seller"), "mediator");
      },
      kFunding));
  Configuration otherMarket = config;
  // Only the configured market key changes; the order stays valid in itself. The refusal comes
  // from the contract stage, hence the other message.
  otherMarket.marketPublicKey = market.publicKey("buyer");
  EXPECT_TRUE(failsWith(
      [&] {
        ProductionFundingReview::parse(otherMarket, order.text(), order.contractHash,
                                       order.fundingTermsHash, order.now,
                                       market.publicKey("seller"));
      },
      kContract));
}

TEST_F(FundingReview, TextCeilingsOfTheRequestAndOfEachRebuiltContractRequest) {
  FundingOrder order = market.fundingOrder();
  // Grows the contract by exactly what the longest rebuilt request lacks to 40000 units. The
  // fixture's request must be shorter than that, since the subtraction is unsigned.
  Market::grow(order.contract, 40000 - longestContractRequest(order));
  market.sealContract(order);
  // Sealing replaces hashes after the growth, so the length is measured again before anything
  // relies on it.
  ASSERT_EQ(longestContractRequest(order), 40000u);
  // Puts the request text at its own ceiling at the same time: both limits are inclusive, and one
  // more space is refused by the funding stage.
  const std::string text = fixture::padded(json::display(order.request()), 50000);
  EXPECT_NO_THROW(parse(order, text));
  EXPECT_NO_THROW(parseParts(order));
  EXPECT_TRUE(failsWith([&] { parse(order, text + " "); }, kFunding));

  // One more unit makes the longest contract request 40001 long. The assertion below keeps the
  // whole request under 50000, so only the contract ceiling can be the cause.
  Market::grow(order.contract, 1);
  market.sealContract(order);
  ASSERT_LT(utf16Length(order.text()), 50000u);
  EXPECT_TRUE(failsWith([&] { parse(order); }, kContract));
  EXPECT_TRUE(failsWith([&] { parseParts(order); }, kContract));

  // The decoded members measured as the compact text they make: 50001 characters fail.
  FundingOrder large = market.fundingOrder();
  // The empty member is added before measuring so that its name and punctuation are counted. Each
  // letter then adds one unit: from 30000 units, 20001 letters would give 50001.
  member(large.receipt, "padding") = "";
  const std::size_t units = utf16Length(large.text());
  member(large.receipt, "padding") = std::string(50001 - units, 'p');
  ASSERT_EQ(utf16Length(large.text()), 50001u);
  EXPECT_TRUE(failsWith([&] { parseParts(large); }, kFunding));
  EXPECT_TRUE(failsWith([&] { parse(large); }, kFunding));
  EXPECT_TRUE(failsWith([&] { parse(large, "[" + std::string(49999, ' ') + "]"); }, kFunding));
}

// The decoded-members entry refuses nesting that the request text could not hold, even where
// each rebuilt contract request, one level shallower, could.
TEST_F(FundingReview, DecodedMembersAgreeWithTheTextOnNesting) {
  // With the four levels around the arrays, these depths make 64 and 65 levels in the request.
  for (const std::size_t depth : {60u, 61u}) {
    FundingOrder order = market.fundingOrder();
    json::Value nested = "deep";
    // Each turn wraps the value in one more array, so the number of turns is the number of array
    // levels.
    for (std::size_t i = 0; i < depth; ++i) nested = json::Array{nested};
    member(order.contract, "snapshot/shipping") = nested;
    market.sealContract(order);
    // request, bundle, contract, snapshot, then the arrays.
    const bool readable = 4 + depth <= json::kMaxDepth;
    // Confirms the level count against the JSON reader itself, before the two entries are held to
    // the same answer.
    EXPECT_EQ(json::read(order.text()).has_value(), readable);
    if (readable) {
      EXPECT_NO_THROW(parse(order));
      EXPECT_NO_THROW(parseParts(order));
    } else {
      EXPECT_TRUE(failsWith([&] { parse(order); }, kFunding));
      EXPECT_TRUE(failsWith([&] { parseParts(order); }, kFunding));
    }
  }
}

// Replaces the members of the request, one at a time and through all nested objects, with a value
// of each kind. Each replacement must end in one of the three expected exception types; any other
// exception escapes and fails the test.
TEST_F(FundingReview, WrongKindsAnywhereFailWithoutACrash) {
  const FundingOrder order = market.fundingOrder();
  const std::vector<json::Value> kinds = {nullptr,       false,         3, 1.5, "x",
                                          json::Array{}, json::Object{}};
  json::Object request = order.request();
  // Held in a std::function captured by reference so that it can call itself for nested objects.
  // Values inside arrays are not visited.
  std::function<void(json::Object&, const std::string&)> visit = [&](json::Object& object,
                                                                     const std::string& path) {
    for (auto& m : object) {
      const json::Value original = m.value();
      for (const json::Value& kind : kinds) {
        // Putting back an equal value would leave the request valid, and its passing would be
        // reported as an error.
        if (kind == original) continue;
        // object is part of request, so the change shows up in the text made from the whole
        // request below.
        m.value() = kind;
        try {
          parse(order, json::compact(request));
          // Reached only if parse did not throw. The failure is recorded with its path and the
          // walk goes on, so one run lists all replacements that passed.
          ADD_FAILURE() << path << "/" << m.key() << " = " << json::compact(kind) << " passed";
        } catch (const FormatError&) {
        } catch (const TypeError&) {
        } catch (const CryptoError&) {
        }
      }
      // Restored before going deeper, so that there is never more than one wrong member at a time.
      // Only values are assigned, never members added or removed, which keeps the loop over the
      // object valid.
      m.value() = original;
      if (m.value().is_object()) visit(m.value().get_object(), path + "/" + std::string(m.key()));
    }
  };
  visit(request, "");
}

// Signing takes its own key, consent flag and clock, so a review that was valid when parsed can
// still be refused later.
TEST_F(FundingReview, SignGivesTheConsentAfterTheSameChecksAgain) {
  const FundingOrder order = market.fundingOrder();
  const ProductionFundingReview review = parse(order);
  const json::Object proof = review.sign(market.key("seller"), true, order.now);
  ASSERT_EQ(proof.size(), 3u);
  EXPECT_EQ(proof.begin()->key(), "schema");
  EXPECT_EQ(proof.at("schema"), "kiv-production-funding-proof-v1");
  // Compared as text so that the order of the members counts as well as their values.
  EXPECT_EQ(json::compact(proof.at("challenge")), json::compact(order.challenge));
  EXPECT_NO_THROW(ProductionFundingReview::verify(market.publicKey("seller"), review.messageHash(),
                                                  proof.at("signature")));
  // The proof includes the signature, so equality also requires that signing the same challenge
  // twice gives the same signature.
  EXPECT_EQ(proof, market.fundingProof(order.challenge, "seller"));

  const std::int64_t issued = Market::kFundingIssuedAt;
  // One condition is broken per call: consent not given, another party's key, a clock before
  // issue, and a clock at expiry. The last call shows that 899999 ms after issue is still in time.
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("seller"), false, order.now); }, kFunding));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("buyer"), true, order.now); }, kFunding));
  EXPECT_TRUE(failsWith([&] { review.sign(market.key("seller"), true, issued - 1); }, kFunding));
  EXPECT_TRUE(
      failsWith([&] { review.sign(market.key("seller"), true, issued + 900000); }, kFunding));
  EXPECT_NO_THROW(review.sign(market.key("seller"), true, issued + 899999));
}

}  // namespace
// A member written twice is malformed JSON, whichever of its values a reader would keep.
TEST_F(FundingReview, RepeatedMemberNamesFailAtEveryDepth) {
  const FundingOrder order = market.fundingOrder();
  // Shows that the unaltered text passes, so the failures below come from the repetition alone.
  ASSERT_NO_THROW(parse(order));
  // The names lie at different levels, from the request's own members down into the bundle, so
  // checking only the outermost object would not be enough.
  for (const char* name : {"schema", "bundle", "genesis", "orderId", "proofs", "receipt",
                           "fundingTermsHash", "challenge"}) {
    // Only the text entry is tested: the repetition is written into the text, and a decoded object
    // holds each name once.
    EXPECT_TRUE(
        failsWith([&] { parse(order, fixture::withRepeatedMember(order.text(), name)); }, kFunding))
        << name;
  }
}

}  // namespace kiv
