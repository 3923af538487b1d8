#include "kiv_escrow_rehearsal/production_transfer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/support/expect_failure.hpp"
#include "tests/support/repeated_member.hpp"
#include "tests/support/transfer_fixture.hpp"

namespace kiv {
namespace {

using fixture::failsWith;
using fixture::Market;
using fixture::member;
using fixture::PayoutMarket;
using fixture::PayoutOrder;
using Transfer = ProductionTransfer;

constexpr const char* kContract = "Production contract review mismatch.";
constexpr const char* kFunding = "Production funding consent mismatch.";
constexpr const char* kPayout = "Production payout mismatch.";
constexpr const char* kWithdrawal = "Withdrawal review mismatch.";

// The code as the website computes it: SHA-256 of the compact text of a key-sorted copy.
std::string expectedCode(const json::Object& envelope) {
  const std::string hex =
      toHex(crypto::sha256(view(json::compact(json::sortedJson(json::Value(envelope))))));
  return hex.substr(0, 4) + " " + hex.substr(4, 4) + " " + hex.substr(8, 4) + " " +
         hex.substr(12, 4);
}

// The object with its members in reverse order, at its own level only.
json::Object reversed(const json::Object& object) {
  json::Object out;
  for (auto it = object.end(); it != object.begin();) {
    --it;
    out.emplace(it->key(), it->value());
  }
  return out;
}

// The market fixture's seller identity, open and verified in a real session, shared by the
// suite: no test locks it.
class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    market_ = new Market();
    payouts_ = new PayoutMarket(*market_);
    seller_ = new fixture::RestoredSession(market_->configuration(), market_->key("seller"));
  }
  static void TearDownTestSuite() {
    delete seller_;
    delete payouts_;
    delete market_;
  }

  static const ProductionIdentitySession& session() { return seller_->session; }
  static Transfer parse(const json::Object& request, std::int64_t now = fixture::kStart) {
    return Transfer::parse(fixture::envelopeText(request), session(), now);
  }
  static json::Object withdrawalRequest(const PayoutOrder& payout) {
    return fixture::withdrawalRequest(payout, fixture::payoutWithdrawal(*market_, payout));
  }

  static Market* market_;
  static PayoutMarket* payouts_;
  static fixture::RestoredSession* seller_;
};

Market* TransferTest::market_ = nullptr;
PayoutMarket* TransferTest::payouts_ = nullptr;
fixture::RestoredSession* TransferTest::seller_ = nullptr;

TEST_F(TransferTest, EveryKindIsReviewedAndApprovedThroughTheSession) {
  const Configuration settings = market_->configuration();
  const crypto::PrivateKey& key = market_->key("seller");
  const std::string publicKey = market_->publicKey("seller");
  const fixture::ContractOrder contract = market_->contractOrder();
  const fixture::FundingOrder funding = market_->fundingOrder();
  const PayoutOrder payout = payouts_->payoutOrder();
  const testing::WithdrawalFixture withdrawal = fixture::payoutWithdrawal(*market_, payout);
  const json::Object& snapshot = json::asObject(contract.contract.at("snapshot"));
  const std::string title(json::asText(snapshot.at("title")));
  const std::string terms(json::asText(snapshot.at("terms")));
  const std::string connectTerms =
      "Select this public identity for this order. Ownership is verified later by your signed "
      "agreement.";

  struct Case {
    std::string kind;
    json::Object request;
    std::int64_t now;
    std::string action;
    std::string title;
    std::string terms;
    json::Value sellerId;
    std::function<json::Object()> expected;  // what the document itself gives
  };
  const std::vector<Case> cases = {
      {"connect", fixture::connectRequest(), fixture::kStart, "Connect signer for this order",
       "Connect my signer", connectTerms, json::Value(fixture::kSellerId),
       [&] {
         return json::Object{
             {"schema", "kiv-signer-selection-v1"},
             {"orderId", fixture::kOrderId},
             {"expectedPreflightHash", fixture::connectRequest().at("expectedPreflightHash")},
             {"enrollment", session().enrollment()}};
       }},
      {"contract", contract.request(), contract.now, "Approve agreement", title, terms,
       snapshot.at("sellerProfileId"),
       [&] {
         return ProductionContractReview::parse(settings, contract.text(), contract.contractHash,
                                                contract.now, publicKey)
             .sign(key, true, contract.now);
       }},
      {"funding", funding.request(), funding.now, "Authorize deposit terms", title, terms,
       snapshot.at("sellerProfileId"),
       [&] {
         return ProductionFundingReview::parse(settings, funding.text(), funding.contractHash,
                                               funding.fundingTermsHash, funding.now, publicKey)
             .sign(key, true, funding.now);
       }},
      {"spend", payout.request(), fixture::kStart, "Sign exact payout", title, terms,
       snapshot.at("sellerProfileId"),
       [&] {
         return ProductionSpendReview::parse(
                    settings, payout.text(),
                    {.contract = payout.funding.contractHash,
                     .fundingTerms = payout.funding.fundingTermsHash,
                     .request = json::asText(payout.request().at("requestHash"))},
                    publicKey, "seller")
             .sign(key, true, true);
       }},
      {"withdrawal", fixture::withdrawalRequest(payout, withdrawal), fixture::kStart,
       "Sign withdrawal to my wallet", title, terms, snapshot.at("sellerProfileId"),
       [&] {
         const json::Object signedWithdrawal =
             ProductionWithdrawalReview::parse(settings, withdrawal.text(), withdrawal.destination,
                                               json::asText(withdrawal.request().at("requestHash")),
                                               withdrawal.feeSats, publicKey)
                 .sign(key, true, true);
         return json::Object{{"schema", "kiv-order-withdrawal-signed-v1"},
                             {"orderId", fixture::kOrderId},
                             {"requestHash", withdrawal.request().at("requestHash")},
                             {"result", signedWithdrawal}};
       }},
  };

  const int storeCalls = seller_->host.services->calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const json::Object envelope = fixture::envelope(c.request);
    const Transfer transfer = Transfer::parse(json::compact(envelope), session(), c.now);
    EXPECT_EQ(transfer.kind(), c.kind);
    EXPECT_EQ(transfer.code(), expectedCode(envelope));
    EXPECT_EQ(transfer.action(), c.action);
    EXPECT_EQ(transfer.title(), c.title);
    EXPECT_EQ(transfer.terms(), c.terms);
    EXPECT_EQ(transfer.orderId(), fixture::kOrderId);
    EXPECT_EQ(transfer.encoded(), json::compact(c.request));
    EXPECT_EQ(transfer.sellerId(), c.sellerId);
    EXPECT_EQ(json::compact(transfer.approve(session(), c.now)), json::compact(c.expected()));
  }
  // Reviews and approvals neither read nor write the key store.
  EXPECT_EQ(seller_->host.services->calls, storeCalls);

  // The contract proof is the seller identity's own signature over the statement.
  const json::Object proof =
      parse(contract.request(), contract.now).approve(session(), contract.now);
  EXPECT_NO_THROW(ProductionFundingReview::verify(
      publicKey, ProductionContractReview::messageHash(contract.challenge), proof.at("signature")));
  // Approval always confirms; the same text unconfirmed passes the gate and stops in the document.
  EXPECT_TRUE(failsWith(
      [&] {
        session().signReview(parse(contract.request(), contract.now).encoded(), false,
                             contract.contractHash, contract.now);
      },
      kContract));
}

// What the panel shows comes typed from the document, each value from the member it names.
TEST_F(TransferTest, FactsAreTheReviewedMembersInReadingOrder) {
  using Fact = TransferFact::Kind;
  const fixture::ContractOrder contract = market_->contractOrder();
  const fixture::FundingOrder funding = market_->fundingOrder();
  const PayoutOrder payout = payouts_->payoutOrder();
  const testing::WithdrawalFixture withdrawal = fixture::payoutWithdrawal(*market_, payout);
  const auto text = [](const json::Value& value) { return std::string(json::asText(value)); };
  // An amount line carries its member's text and the number those digits write.
  const auto sats = [&text](Fact kind, std::string label, const json::Value& value) {
    return TransferFact{kind, std::move(label), text(value), std::stoll(text(value))};
  };
  const json::Object& terms = contract.contract;
  const std::vector<TransferFact> amounts = {
      sats(Fact::sats, "Item price", terms.at("sellerPriceSats")),
      sats(Fact::sats, "Buyer fee reserve", terms.at("buyerFeeReserveSats")),
  };
  ASSERT_EQ(amounts[0].sats, 1250000);
  std::vector<TransferFact> deposit = amounts;
  deposit.push_back(sats(Fact::sats, "Exact deposit", terms.at("totalDepositSats")));
  std::vector<TransferFact> spend = amounts;
  const json::Object spendRequest = payout.request();
  const json::Object& decision = json::asObject(spendRequest.at("decision"));
  spend.push_back({Fact::text, "Outcome", text(decision.at("scenario"))});
  spend.push_back({Fact::text, "", text(decision.at("reason"))});
  spend.push_back(sats(Fact::sats, "Network fee", decision.at("networkFeeSats")));
  const json::Object& transaction = json::asObject(spendRequest.at("transaction"));
  for (const json::Value& output : json::asArray(transaction.at("outputs"))) {
    spend.push_back(sats(Fact::payout, text(output.at("role")), output.at("sats")));
  }
  ASSERT_GT(spend.size(), amounts.size() + 3);
  const json::Object withdrawn = withdrawal.request();

  const struct {
    const char* kind;
    json::Object request;
    std::int64_t now;
    std::vector<TransferFact> facts;
  } cases[] = {
      {"connect", fixture::connectRequest(), fixture::kStart, {}},
      {"contract", contract.request(), contract.now, deposit},
      {"funding", funding.request(), funding.now, deposit},
      {"spend", payout.request(), fixture::kStart, spend},
      {"withdrawal",
       fixture::withdrawalRequest(payout, withdrawal),
       fixture::kStart,
       {{Fact::address, "Receive address", withdrawal.destination},
        sats(Fact::sats, "Receive amount", withdrawn.at("outputSats")),
        sats(Fact::sats, "Network fee", withdrawn.at("feeSats"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(parse(c.request, c.now).facts(), c.facts);
  }
}

TEST_F(TransferTest, CodeIsTheCanonicalDigestAndEncodingKeepsMemberOrder) {
  const fixture::ContractOrder contract = market_->contractOrder();
  const json::Object request = contract.request();
  const Transfer plain = parse(request, contract.now);

  // Members in another order at the top and inside, with other whitespace.
  json::Object shuffledRequest = reversed(request);
  shuffledRequest["contract"] = reversed(contract.contract);
  const json::Object shuffled = reversed(fixture::envelope(shuffledRequest));
  const Transfer other =
      Transfer::parse(json::display(shuffled) + "\n\t ", session(), contract.now);
  EXPECT_EQ(other.code(), plain.code());
  EXPECT_EQ(other.code().size(), 19u);
  EXPECT_EQ(other.encoded(), json::compact(shuffledRequest));
  EXPECT_NE(other.encoded(), plain.encoded());
  EXPECT_NO_THROW(other.approve(session(), contract.now));

  // Any change of any member changes the code, even one no review reads.
  json::Object changed = request;
  member(changed, "challenge/nonce") = std::string(64, 'e');
  const json::Object changedEnvelope = fixture::envelope(changed);
  EXPECT_NE(expectedCode(changedEnvelope), plain.code());
}

TEST_F(TransferTest, LengthCeilingCountsUtf16CodeUnitsBeforeDecoding) {
  fixture::ContractOrder contract = market_->contractOrder();
  // 4000 characters outside the Basic Multilingual Plane: 8000 code units, 16000 bytes.
  std::string smiles;
  for (int i = 0; i < 4000; ++i) smiles += "\xf0\x9f\x98\x80";
  member(contract.contract, "snapshot/description") = smiles;
  market_->reseal(contract);
  const std::string text = fixture::envelopeText(contract.request());

  const std::string exact = fixture::padded(text, Transfer::kMaxLength);
  ASSERT_GT(exact.size(), Transfer::kMaxLength);  // bytes would say too large
  EXPECT_EQ(parse(contract.request(), contract.now).code(),
            Transfer::parse(exact, session(), contract.now).code());
  EXPECT_TRUE(failsWith([&] { Transfer::parse(exact + " ", session(), contract.now); },
                        Transfer::kTooLarge));
  // Refused before decoding: what follows the ceiling is not even JSON.
  EXPECT_TRUE(
      failsWith([&] { Transfer::parse(std::string(Transfer::kMaxLength + 1, '{'), session(), 0); },
                Transfer::kTooLarge));
  EXPECT_TRUE(failsWith([&] { Transfer::parse(std::string(1 << 20, ' '), session(), 0); },
                        Transfer::kTooLarge));
}

TEST_F(TransferTest, EnvelopeIsCheckedBeforeItsRequest) {
  const json::Object connect = fixture::connectRequest();
  const json::Object unknown{{"schema", "kiv-something-else-v1"}};
  const auto text = [](json::Object envelope) { return json::compact(envelope); };
  const auto with = [&](std::string_view key, json::Value value) {
    json::Object envelope = fixture::envelope(connect);
    envelope[key] = std::move(value);
    return text(envelope);
  };
  const auto wrapped = [&](json::Object request, std::string_view origin, std::string_view role) {
    return text(fixture::envelope(std::move(request), origin, role));
  };

  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fifth key", with("note", "hello"), kContract},
      {"fifth key, wrong schema",
       [&] {
         json::Object envelope = fixture::envelope(connect);
         envelope["schema"] = "kiv-other-v1";
         envelope["note"] = 1;
         return text(envelope);
       }(),
       kContract},
      {"no request", text(fixture::without(fixture::envelope(connect), "request")), kContract},
      {"schema", with("schema", "kiv-signer-transfer-v2"), Transfer::kWrongOrigin},
      {"schema not text", with("schema", 1), Transfer::kWrongOrigin},
      {"trailing slash", wrapped(unknown, "https://market.kiv.example/", "seller"),
       Transfer::kWrongOrigin},
      {"other origin", wrapped(unknown, "https://market.kiv.example.net", "seller"),
       Transfer::kWrongOrigin},
      {"upper-case origin", wrapped(unknown, "https://MARKET.kiv.example", "seller"),
       Transfer::kWrongOrigin},
      {"buyer role", wrapped(unknown, fixture::kOrigin, "buyer"), Transfer::kWrongOrigin},
      {"unknown inner schema", wrapped(unknown, fixture::kOrigin, "seller"),
       Transfer::kUnsupported},
      {"inner schema missing",
       wrapped(json::Object{{"orderId", fixture::kOrderId}}, fixture::kOrigin, "seller"),
       Transfer::kUnsupported},
      {"inner schema not text",
       wrapped(json::Object{{"schema", json::Array{}}}, fixture::kOrigin, "seller"),
       Transfer::kUnsupported},
      {"not JSON", "{\"schema\":", Transfer::kInvalidJson},
      {"trailing text", text(fixture::envelope(connect)) + "x", Transfer::kInvalidJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(failsWith([&] { Transfer::parse(c.text, session(), 0); }, c.message));
  }

  // Wrong kinds along the paths that select the kind and its subject.
  const fixture::FundingOrder funding = market_->fundingOrder();
  json::Object badTerms = funding.request();
  member(badTerms, "terms/fundingTermsHash") = 7;
  json::Object badBundle = funding.request();
  badBundle["bundle"] = json::Array{};
  json::Object noContract = market_->contractOrder().request();
  noContract.erase("contract");
  for (const std::string& bad :
       {std::string("[]"), with("request", "text"), text(fixture::envelope(badTerms)),
        text(fixture::envelope(badBundle)), text(fixture::envelope(noContract))}) {
    EXPECT_THROW(Transfer::parse(bad, session(), funding.now), TypeError) << bad.substr(0, 200);
  }
}

TEST_F(TransferTest, NoOpenIdentityAndLockBeforeApproval) {
  fixture::RestoredSession own(market_->configuration(), market_->key("seller"));
  const fixture::ContractOrder contract = market_->contractOrder();
  const std::string text = fixture::envelopeText(contract.request());
  const Transfer transfer = Transfer::parse(text, own.session, contract.now);

  own.session.lock();
  EXPECT_TRUE(
      failsWith([&] { transfer.approve(own.session, contract.now); }, Transfer::kSignerChanged));
  EXPECT_TRUE(
      failsWith([&] { transfer.validate(own.session, contract.now); }, Transfer::kSignerChanged));
  // With nothing open every request is refused at the envelope, whatever it holds.
  for (const json::Object& request :
       {contract.request(), fixture::connectRequest(), json::Object{{"schema", "other"}}}) {
    EXPECT_TRUE(failsWith(
        [&] { Transfer::parse(fixture::envelopeText(request), own.session, contract.now); },
        Transfer::kWrongOrigin));
  }

  // Unlocked again, the review that was kept approves.
  async::wait(own.session.unlock(SecretBytes::fromText(fixture::kPassphrase)));
  ASSERT_TRUE(own.session.recoveryVerified());
  EXPECT_NO_THROW(transfer.approve(own.session, contract.now));
}

TEST_F(TransferTest, ConnectRequestRules) {
  const json::Object valid = fixture::connectRequest();
  const std::string hash(json::asText(valid.at("expectedPreflightHash")));
  struct Case {
    std::string name;
    std::string key;
    json::Value value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"origin", "origin", json::Value("https://market.kiv.example/"),
       Transfer::kInvalidConnection},
      {"role", "role", json::Value("buyer"), Transfer::kInvalidConnection},
      {"upper-case order digit", "orderId", json::Value("3F2b8c1e-9a4d-4e6f-8b2a-1c5d7e9f0a3b"),
       Transfer::kInvalidConnection},
      {"order braces", "orderId", json::Value("{3f2b8c1e-9a4d-4e6f-8b2a-1c5d7e9f0a3}"),
       Transfer::kInvalidConnection},
      {"upper-case hash digit", "expectedPreflightHash", json::Value("A" + hash.substr(1)),
       Transfer::kInvalidConnection},
      {"short hash", "expectedPreflightHash", json::Value(hash.substr(1)),
       Transfer::kInvalidConnection},
      {"seller not an identifier", "sellerId", json::Value("seller-7"),
       Transfer::kInvalidConnection},
      {"seller a number", "sellerId", json::Value(7), Transfer::kInvalidConnection},
      {"seller null", "sellerId", json::Value(nullptr), Transfer::kInvalidConnection},
      {"extra key", "listingId", json::Value(fixture::kOrderId), kContract},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object request = valid;
    request[c.key] = c.value;
    EXPECT_TRUE(failsWith([&] { parse(request); }, c.message));
  }
  EXPECT_TRUE(failsWith([&] { parse(fixture::without(valid, "sellerId")); }, kContract));
}

TEST_F(TransferTest, ResolutionIsAlwaysRefused) {
  const PayoutOrder disputed = payouts_->payoutOrder(true, "split-refund", "600000");
  EXPECT_TRUE(
      failsWith([&] { parse(fixture::resolutionRequest(disputed)); }, Transfer::kMediatorRequired));
  EXPECT_TRUE(failsWith([&] { parse(fixture::resolutionRequest(payouts_->payoutOrder())); },
                        Transfer::kMediatorRequired));
}

TEST_F(TransferTest, AgreementRequestsKeepTheirTextFormsChecks) {
  // The funding review's ceiling comes before the key set, as it does for the text.
  json::Object funding = market_->fundingOrder().request();
  funding["padding"] = std::string(ProductionFundingReview::kMaxRequestLength, 'p');
  EXPECT_TRUE(failsWith([&] { parse(funding); }, kFunding));
  funding["padding"] = "p";
  EXPECT_TRUE(failsWith([&] { parse(funding); }, kContract));

  const fixture::ContractOrder contract = market_->contractOrder();
  json::Object extra = contract.request();
  extra["padding"] = "p";
  EXPECT_TRUE(failsWith([&] { parse(extra, contract.now); }, kContract));

  // The contract ceiling holds on the compact text of the request (40000 units pass).
  fixture::ContractOrder large = market_->contractOrder();
  Market::grow(large.contract, ProductionContractReview::kMaxRequestLength - large.units());
  market_->reseal(large);
  ASSERT_EQ(large.units(), ProductionContractReview::kMaxRequestLength);
  EXPECT_EQ(parse(large.request(), large.now).kind(), "contract");
  Market::grow(large.contract, 1);
  market_->reseal(large);
  EXPECT_TRUE(failsWith([&] { parse(large.request(), large.now); }, kContract));

  // The challenge window holds at review and again at approval.
  const std::int64_t expiresAt = json::asInteger(contract.challenge.at("expiresAt"));
  EXPECT_TRUE(failsWith([&] { parse(contract.request(), expiresAt); }, kContract));
  const Transfer transfer = parse(contract.request(), contract.now);
  EXPECT_TRUE(failsWith([&] { transfer.approve(session(), expiresAt); }, kContract));
  const fixture::FundingOrder fundingOrder = market_->fundingOrder();
  const Transfer consent = parse(fundingOrder.request(), fundingOrder.now);
  EXPECT_TRUE(failsWith(
      [&] { consent.approve(session(), json::asInteger(fundingOrder.challenge.at("expiresAt"))); },
      kFunding));
}

TEST_F(TransferTest, WithdrawalIsCheckedAgainstItsPayout) {
  const PayoutOrder payout = payouts_->payoutOrder();
  const json::Object valid = withdrawalRequest(payout);
  const auto changed = [&](std::string_view path, const auto& value) {
    json::Object request = valid;
    member(request, path) = value;
    return request;
  };
  const std::string otherHex(json::asText(payouts_->payoutOrder(true, "split-refund", "600000")
                                              .request()
                                              .at("transaction")
                                              .get_object()
                                              .at("unsignedHex")));
  struct Case {
    std::string name;
    json::Object request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"extra key", changed("note", "x"), kContract},
      {"payout hash", changed("payoutRequest/requestHash", std::string(64, '0')), kPayout},
      {"payout unchanged but parent differs", changed("withdrawal/parentHex", otherHex),
       Transfer::kPayoutChanged},
      {"parent txid", changed("withdrawal/parent/txid", std::string(64, 'a')),
       Transfer::kPayoutChanged},
      {"parent txid a number", changed("withdrawal/parent/txid", 1), Transfer::kPayoutChanged},
      {"withdrawal's own hash", changed("withdrawal/requestHash", std::string(64, '0')),
       kWithdrawal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(failsWith([&] { parse(c.request); }, c.message));
  }
  EXPECT_THROW(parse(changed("withdrawal", json::Array{})), TypeError);
  EXPECT_THROW(parse(changed("payoutRequest/decision", "release")), TypeError);

  // A payout the market decided in a dispute was co-signed by the market; the seller's share
  // withdraws all the same.
  const PayoutOrder split = payouts_->payoutOrder(true, "split-refund", "600000");
  const Transfer transfer = parse(withdrawalRequest(split));
  const json::Object approval = transfer.approve(session(), fixture::kStart);
  EXPECT_EQ(json::asText(json::asObject(approval.at("result")).at("schema")),
            "kiv-production-withdrawal-signed-v1");
  EXPECT_EQ(transfer.orderId(), fixture::kOrderId);
}

TEST_F(TransferTest, AnotherIdentityOrRoleIsRefused) {
  // The buyer's key opened in a seller signer: not the contract's seller.
  fixture::RestoredSession other(market_->configuration(), market_->key("buyer"));
  const PayoutOrder payout = payouts_->payoutOrder();
  const fixture::ContractOrder contract = market_->contractOrder();
  const auto parseWith = [](const ProductionIdentitySession& session, const json::Object& request,
                            std::int64_t now) {
    return Transfer::parse(fixture::envelopeText(request), session, now);
  };
  EXPECT_TRUE(failsWith([&] { parseWith(other.session, withdrawalRequest(payout), 0); },
                        Transfer::kParticipantKeyChanged));
  EXPECT_TRUE(
      failsWith([&] { parseWith(other.session, contract.request(), contract.now); }, kContract));
  EXPECT_TRUE(failsWith([&] { parseWith(other.session, payout.request(), 0); }, kPayout));

  // A market signer is no participant: it neither connects nor withdraws.
  const Configuration marketSettings = market_->configuration("market");
  fixture::RestoredSession mediator(marketSettings, market_->key("market"));
  json::Object connect = fixture::connectRequest();
  connect["role"] = "market";
  const auto marketText = [](const json::Object& request) {
    return json::compact(fixture::envelope(request, fixture::kOrigin, "market"));
  };
  EXPECT_TRUE(failsWith([&] { Transfer::parse(marketText(connect), mediator.session, 0); },
                        Transfer::kInvalidConnection));
  EXPECT_TRUE(failsWith(
      [&] { Transfer::parse(marketText(withdrawalRequest(payout)), mediator.session, 0); },
      Transfer::kParticipantRequired));
  // The seller's request is not the market signer's.
  EXPECT_TRUE(
      failsWith([&] { Transfer::parse(fixture::envelopeText(connect), mediator.session, 0); },
                Transfer::kWrongOrigin));
}

}  // namespace
// A member written twice, in the envelope or in the request it carries, is malformed JSON.
TEST_F(TransferTest, RepeatedMemberNamesFailAtEveryDepth) {
  const fixture::ContractOrder contract = market_->contractOrder();
  const std::string text = fixture::envelopeText(contract.request());
  ASSERT_NO_THROW(Transfer::parse(text, session(), contract.now));
  for (const char* name : {"schema", "origin", "request", "contract", "revision", "genesis",
                           "challenge", "expiresAt"}) {
    EXPECT_TRUE(failsWith(
        [&] { Transfer::parse(fixture::withRepeatedMember(text, name), session(), contract.now); },
        Transfer::kInvalidJson))
        << name;
  }
}

}  // namespace kiv
