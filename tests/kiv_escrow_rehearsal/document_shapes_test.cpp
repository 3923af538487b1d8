// Every review's answers for documents at its ceiling, in each shape, exactly as the
// conformance tool gives them, against answers recorded once from earlier code: a change that
// makes a review faster must not change a single byte of what it answers. The record holds each
// full answer's length and SHA-256 (the answers themselves run to megabytes). Setting
// KIV_RECORD_SHAPES to a file name writes the record there instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "tests/support/document_shapes.hpp"
#include "tests/support/transfer_fixture.hpp"
#include "tools/conformance.hpp"

namespace kiv {
namespace {

using fixture::Market;
using fixture::Shape;
using fixture::WithdrawalShape;

const conformance::Registry& registry() {
  static const conformance::Registry instance = [] {
    conformance::Registry r;
    conformance::addAgreementOps(r);
    conformance::addSpendOps(r);
    conformance::addEscrowOps(r);
    conformance::addTransferOps(r);
    return r;
  }();
  return instance;
}

std::string privateKeyHex(const crypto::PrivateKey& key) {
  return toHex(key.secret().bytes());
}

// One answer of the tool for `op` with the fixture market's key and the seller's role.
std::string answer(std::string_view op, json::Object members) {
  members["op"] = op;
  members["marketPublicKey"] = fixture::sharedMarket().publicKey("market");
  members["role"] = "seller";
  return conformance::answer(registry(), json::compact(members), fixture::testConfiguration());
}

// Answers by case name ("contract.parse text"), in a stable order.
using Answers = std::map<std::string, std::string>;

// The parse answer, and the sign answer of the seller's identity confirmed at `signAt`.
void parseAndSign(Answers& out, std::string_view kind, Shape shape, const json::Object& members,
                  std::int64_t signAt) {
  const std::string name(fixture::shapeName(shape));
  const std::string parse = std::string(kind) + ".parse";
  const std::string sign = std::string(kind) + ".sign";
  out[parse + " " + name] = answer(parse, members);
  json::Object signing = members;
  signing["privateKey"] = privateKeyHex(fixture::sharedMarket().key("seller"));
  signing["confirmed"] = true;
  signing["signAt"] = signAt;
  out[sign + " " + name] = answer(sign, signing);
}

void contractAnswers(Answers& out, Shape shape) {
  const fixture::ShapedContract c = fixture::shapedContract(fixture::sharedMarket(), shape);
  parseAndSign(out, "contract", shape,
               {{"request", c.text},
                {"contractHash", c.order.contractHash},
                {"now", c.order.now},
                {"reviewerKey", fixture::sharedMarket().publicKey("seller")}},
               c.order.now);
}

void fundingAnswers(Answers& out, Shape shape) {
  const fixture::ShapedFunding f = fixture::shapedFunding(fixture::sharedMarket(), shape);
  parseAndSign(out, "funding", shape,
               {{"request", f.text},
                {"contractHash", f.order.contractHash},
                {"fundingTermsHash", f.order.fundingTermsHash},
                {"now", f.order.now},
                {"reviewerKey", fixture::sharedMarket().publicKey("seller")}},
               f.order.now);
}

void payoutAnswers(Answers& out, Shape shape) {
  const fixture::ShapedPayout p = fixture::shapedPayout(fixture::sharedMarket(), shape);
  const json::Object members{{"request", p.text},
                             {"contractHash", p.order.funding.contractHash},
                             {"fundingTermsHash", p.order.funding.fundingTermsHash},
                             {"requestHash", p.request.at("requestHash")},
                             {"signerPublicKey", fixture::sharedMarket().publicKey("seller")},
                             {"signerRole", "seller"}};
  const std::string name(fixture::shapeName(shape));
  out["spend.parse " + name] = answer("spend.parse", members);
  json::Object signing = members;
  signing["privateKey"] = privateKeyHex(fixture::sharedMarket().key("seller"));
  signing["confirmed"] = true;
  signing["recoveryVerified"] = true;
  out["spend.sign " + name] = answer("spend.sign", signing);

  const Configuration configuration = fixture::sharedMarket().configuration();
  const json::Object transfer{
      {"request", fixture::shapedTransfer(p)},
      {"now", fixture::kStart},
      {"backup", fixture::backupOf(configuration, fixture::sharedMarket().key("seller"))},
      {"passphrase", fixture::kPassphrase}};
  out["transfer.review " + name] = answer("transfer.review", transfer);
  json::Object approval = transfer;
  approval["approveAt"] = fixture::kStart;
  out["transfer.approve " + name] = answer("transfer.approve", approval);
}

void withdrawalAnswers(Answers& out, WithdrawalShape shape) {
  const fixture::ShapedWithdrawal w = fixture::shapedWithdrawal(shape);
  const json::Object members{{"request", w.text},
                             {"destination", w.fixture.destination},
                             {"requestHash", w.requestHash},
                             {"feeCeiling", w.fixture.feeCeiling},
                             {"publicKey", w.fixture.publicKey}};
  const std::string name(fixture::shapeName(shape));
  out["withdrawal.parse " + name] = answer("withdrawal.parse", members);
  json::Object signing = members;
  signing["privateKey"] = privateKeyHex(w.fixture.identity);
  signing["confirmed"] = true;
  signing["recoveryVerified"] = true;
  out["withdrawal.sign " + name] = answer("withdrawal.sign", signing);
}

const Answers& allAnswers() {
  static const Answers answers = [] {
    Answers out;
    for (Shape shape : fixture::kShapes) {
      contractAnswers(out, shape);
      fundingAnswers(out, shape);
      payoutAnswers(out, shape);
    }
    for (WithdrawalShape shape : fixture::kWithdrawalShapes) withdrawalAnswers(out, shape);
    return out;
  }();
  return answers;
}

// "case name<TAB>length<TAB>SHA-256" of each full answer.
std::string fingerprint(const std::string& answer) {
  return std::to_string(answer.size()) + '\t' + toHex(crypto::sha256(view(answer)));
}

Answers readRecorded(const std::string& path) {
  Answers out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

TEST(DocumentShapes, EachShapeIsAValidDocumentCloseUnderItsCeiling) {
  const auto units = [](const std::string& text) { return utf16Length(text); };
  for (Shape shape : fixture::kShapes) {
    SCOPED_TRACE(std::string(fixture::shapeName(shape)));
    EXPECT_EQ(units(fixture::shapedContract(fixture::sharedMarket(), shape).text),
              ProductionContractReview::kMaxRequestLength - fixture::kShortOfCeiling);
    EXPECT_EQ(units(fixture::shapedFunding(fixture::sharedMarket(), shape).text),
              ProductionFundingReview::kMaxRequestLength - fixture::kShortOfCeiling);
    const fixture::ShapedPayout payout = fixture::shapedPayout(fixture::sharedMarket(), shape);
    EXPECT_EQ(units(payout.text),
              ProductionSpendReview::kMaxRequestLength - fixture::kShortOfCeiling);
    EXPECT_EQ(units(fixture::shapedTransfer(payout)),
              ProductionTransfer::kMaxLength - fixture::kShortOfCeiling);
  }
  for (WithdrawalShape shape : fixture::kWithdrawalShapes) {
    SCOPED_TRACE(std::string(fixture::shapeName(shape)));
    const fixture::ShapedWithdrawal w = fixture::shapedWithdrawal(shape);
    if (shape == WithdrawalShape::plainHundreds) {
      EXPECT_EQ(w.fixture.parent.inputs.size(), 100U);
      EXPECT_EQ(w.fixture.parent.outputs.size(), 100U);
    } else {
      EXPECT_EQ(units(w.text), ProductionWithdrawalReview::kMaxRequest - fixture::kShortOfCeiling);
    }
  }
  // Every review accepts every shape.
  for (const auto& [name, text] : allAnswers()) {
    EXPECT_NE(text.find("\"ok\":true"), std::string::npos) << name << ": " << text.substr(0, 300);
  }
}

TEST(DocumentShapes, AnswersAreByteIdenticalToTheRecordedOnes) {
  if (const char* record = std::getenv("KIV_RECORD_SHAPES")) {
    std::ofstream out(record);
    for (const auto& [name, text] : allAnswers()) out << name << '\t' << fingerprint(text) << '\n';
    GTEST_SKIP() << "answers written to " << record;
  }
  const Answers recorded = readRecorded(KIV_SHAPES_EXPECTED);
  ASSERT_EQ(recorded.size(), allAnswers().size());
  for (const auto& [name, text] : allAnswers()) {
    const auto found = recorded.find(name);
    ASSERT_NE(found, recorded.end()) << name;
    EXPECT_EQ(found->second, fingerprint(text)) << name << " differs from the recorded answer";
  }
}

}  // namespace
}  // namespace kiv
