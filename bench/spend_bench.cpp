// The payout review near its text ceiling and its signature, each beside its floor: the work no
// implementation can skip. For parse: one read of the text, the 27 order-key derivations and 12
// signature checks of the three funding re-reviews, and the canonical writing and SHA-256 of
// every value digested. For sign: the per-order key (three derivations and one scalar), the
// unified digest, one signature and its check.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/contract_floor.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"
#include "kiv_market_escrow_lab/unified_digest.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"

namespace {

using namespace kiv;
using fixture::Market;
using fixture::PayoutMarket;
using fixture::PayoutOrder;

const Market& market() {
  static const Market instance;
  return instance;
}

crypto::Hash256 hashOf(std::string_view hex) {
  const Bytes bytes = fromHex(hex);
  crypto::Hash256 out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The longest contract request a funding re-review rebuilds.
std::size_t longestContractRequest(const PayoutOrder& order) {
  std::size_t longest = 0;
  for (std::string_view role : ProductionOrderKeys::roles) {
    const json::Object& proof = order.funding.proofs.at(role).get_object();
    longest = std::max(longest, utf16Length(json::compact(Market::contractRequest(
                                    order.contract(), proof.at("challenge").get_object()))));
  }
  return longest;
}

struct SpendCase {
  PayoutOrder order;
  json::Object request;
  std::string text;
};

// A contract with full snapshot texts, grown until its rebuilt contract requests are 10
// characters short of their ceiling, in a request padded to 80000 characters.
const SpendCase& spendAtCeiling() {
  static const SpendCase value = [] {
    const PayoutMarket payouts(market());
    SpendCase s{payouts.payoutOrder(), {}, {}};
    json::Object& contract = s.order.funding.contract;
    std::string description;
    for (int i = 0; description.size() < 9900; ++i) {
      description +=
          "Line " + std::to_string(i) + ": stoneware, glazed \xe2\x80\x94 \"classic\".\n";
    }
    fixture::member(contract, "snapshot/description") = description.substr(0, 9900);
    fixture::member(contract, "snapshot/terms") = std::string(9000, 't');
    json::Array items;
    for (int i = 0; i < 60; ++i) {
      items.push_back(json::Object{{"sku", "SKU-" + std::to_string(100000 + i)},
                                   {"weightKg", 0.25 + i / 8.0},
                                   {"priceSats", std::to_string(15000 + 37 * i)}});
    }
    fixture::member(contract, "snapshot/shipping/items") = std::move(items);
    payouts.sealContract(s.order);
    Market::grow(s.order.funding.contract, 39990 - longestContractRequest(s.order));
    payouts.sealContract(s.order);
    s.request = s.order.request();
    s.text = fixture::padded(json::display(s.request), 79990);
    return s;
  }();
  return value;
}

ProductionSpendReview parse(const SpendCase& s) {
  return ProductionSpendReview::parse(market().configuration(), s.text,
                                      {.contract = s.order.funding.contractHash,
                                       .fundingTerms = s.order.funding.fundingTermsHash,
                                       .request = json::asText(s.request.at("requestHash"))},
                                      market().publicKey("seller"), "seller");
}

using bench::ContractWork;
using bench::contractWork;
using bench::digestAll;
using bench::doContractWork;

struct Signature {
  std::string key;
  const json::Value* challenge;
  std::string_view statement;
  Bytes der;
};

void BM_SpendParse(benchmark::State& state) {
  const SpendCase& s = spendAtCeiling();
  for (auto _ : state) benchmark::DoNotOptimize(parse(s));
  state.counters["chars"] = double(utf16Length(s.text));
}
BENCHMARK(BM_SpendParse)->Unit(benchmark::kMicrosecond);

void BM_SpendParseFloor(benchmark::State& state) {
  const SpendCase& s = spendAtCeiling();
  const fixture::FundingOrder& funding = s.order.funding;
  const ContractWork work = contractWork(funding.contract);
  const json::Object& authorization = s.request.at("authorization").get_object();
  std::vector<json::Value> digested;
  std::vector<Signature> signatures;
  for (std::string_view role : ProductionOrderKeys::roles) {
    const json::Object& proof = funding.proofs.at(role).get_object();
    digested.push_back(proof);
    signatures.push_back({market().publicKey(role), &proof.at("challenge"),
                          ProductionContractReview::kStatement,
                          base64Decode(json::asText(proof.at("signature")))});
  }
  digested.push_back(funding.receipt);  // the bundle's
  digested.push_back(fixture::without(funding.receipt, "receiptHash"));
  digested.push_back(funding.receipt);  // the rebuilt one
  digested.push_back(fixture::without(funding.terms, "fundingTermsHash"));
  digested.push_back(funding.terms);  // the request's
  digested.push_back(funding.terms);  // the rebuilt one
  std::vector<json::Value> ownDigests = {
      fixture::without(s.request, "requestHash"),
      fixture::without(authorization, "authorizationHash"), s.order.transaction.at("outputs"),
      s.order.transaction.at("outputs"),  // the records
  };
  std::vector<Signature> consents;
  for (std::string_view role : ProductionOrderKeys::roles) {
    const json::Object& proof = s.order.consents.at(role).get_object();
    consents.push_back({market().publicKey(role), &proof.at("challenge"),
                        ProductionFundingReview::kStatement,
                        base64Decode(json::asText(proof.at("signature")))});
  }
  const auto check = [](const Signature& signature) {
    const crypto::PublicKey key = crypto::PublicKey::parseHex(signature.key);
    const crypto::Hash256 hash =
        hashOf(json::statementHash(signature.statement, *signature.challenge));
    benchmark::DoNotOptimize(crypto::verifyDer(key, hash, signature.der));
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::read(s.text));
    for (int review = 0; review < 3; ++review) {
      for (int party = 0; party < 3; ++party) doContractWork(work);
      for (const Signature& signature : signatures) check(signature);
      digestAll(digested);
    }
    for (const Signature& consent : consents) check(consent);
    digestAll(ownDigests);
  }
}
BENCHMARK(BM_SpendParseFloor)->Unit(benchmark::kMicrosecond);

void BM_SpendSign(benchmark::State& state) {
  const SpendCase& s = spendAtCeiling();
  const ProductionSpendReview review = parse(s);
  const crypto::PrivateKey& identity = market().key("seller");
  for (auto _ : state) benchmark::DoNotOptimize(review.sign(identity, true, true));
}
BENCHMARK(BM_SpendSign)->Unit(benchmark::kMicrosecond);

void BM_SpendSignFloor(benchmark::State& state) {
  const SpendCase& s = spendAtCeiling();
  const json::Object& contract = s.order.contract();
  const ContractWork work = contractWork(contract);
  const crypto::PrivateKey orderKey =
      ProductionOrderKeys::signingKey(contract, "seller", market().key("seller"));
  const Bytes orderScalar(orderKey.secret().bytes().begin(), orderKey.secret().bytes().end());
  const escrow_signer::EscrowPsbt psbt =
      escrow_signer::EscrowPsbt::parse(json::asText(s.order.transaction.at("psbt")));
  const Bytes witnessScript = fromHex(json::asText(contract.at("witnessScript")));
  const std::vector<std::uint64_t> amounts = {1255000};
  const std::vector<Bytes> scripts = {fromHex(json::asText(contract.at("scriptPubKey")))};
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::sha256(view(json::canonical(work.digested.back()))));
    for (std::size_t i = 0; i < 3; ++i) {
      benchmark::DoNotOptimize(crypto::PublicKey::parseHex(work.keys[i]).tweakAdd(work.tweaks[i]));
    }
    const crypto::PrivateKey key = crypto::PrivateKey::fromBytes(orderScalar);
    const crypto::Hash256 digest =
        escrowDigest(psbt.transaction, 0, witnessScript, amounts, scripts);
    const Bytes der = crypto::sign(key, digest);
    benchmark::DoNotOptimize(crypto::verifyDer(key.publicKey(), digest, der));
  }
}
BENCHMARK(BM_SpendSignFloor)->Unit(benchmark::kMicrosecond);

// As the session signs: parse again, then sign.
void BM_SpendParseAndSign(benchmark::State& state) {
  const SpendCase& s = spendAtCeiling();
  const crypto::PrivateKey& identity = market().key("seller");
  for (auto _ : state) benchmark::DoNotOptimize(parse(s).sign(identity, true, true));
}
BENCHMARK(BM_SpendParseAndSign)->Unit(benchmark::kMicrosecond);

}  // namespace
