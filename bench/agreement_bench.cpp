// Contract and funding reviews at their text ceilings, each beside its floor: the raw cost of
// the work no implementation can skip (one read of the text, the curve operations, and the
// canonical writing and SHA-256 of every value the review digests).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/contract_floor.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "tests/support/market_fixture.hpp"

namespace {

using namespace kiv;
using fixture::Market;

const Market& market() {
  static const Market instance;
  return instance;
}

// A contract whose snapshot texts are at their own limits and whose free members fill the rest.
json::Object largeContract() {
  json::Object contract = market().contract();
  std::string description;
  for (int i = 0; description.size() < 9900; ++i) {
    description += "Line " + std::to_string(i) + ": stoneware, glazed \xe2\x80\x94 \"classic\".\n";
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
  return contract;
}

struct ContractCase {
  fixture::ContractOrder order;
  std::string text;
};

const ContractCase& contractAtCeiling() {
  static const ContractCase value = [] {
    ContractCase c{market().contractOrder(), {}};
    c.order.contract = largeContract();
    market().reseal(c.order);
    Market::grow(c.order.contract, ProductionContractReview::kMaxRequestLength - c.order.units());
    market().reseal(c.order);
    c.text = c.order.text();
    return c;
  }();
  return value;
}

struct FundingCase {
  fixture::FundingOrder order;
  std::string text;
};

const FundingCase& fundingAtCeiling() {
  static const FundingCase value = [] {
    FundingCase f{market().fundingOrder(), {}};
    f.order.contract = largeContract();
    market().sealContract(f.order);
    // The longest rebuilt contract request (seller's and market's) at 39990 characters.
    const auto longest = [&] {
      const json::Object& proof = f.order.proofs.at("seller").get_object();
      return utf16Length(json::compact(
          Market::contractRequest(f.order.contract, proof.at("challenge").get_object())));
    };
    Market::grow(f.order.contract, 39990 - longest());
    market().sealContract(f.order);
    f.text = fixture::padded(json::display(f.order.request()),
                             ProductionFundingReview::kMaxRequestLength);
    return f;
  }();
  return value;
}

using bench::ContractWork;
using bench::contractWork;
using bench::doContractWork;

void BM_ContractParse(benchmark::State& state) {
  const ContractCase& c = contractAtCeiling();
  const Configuration configuration = market().configuration();
  const std::string reviewer = market().publicKey("seller");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProductionContractReview::parse(
        configuration, c.text, c.order.contractHash, c.order.now, reviewer));
  }
  state.counters["chars"] = double(utf16Length(c.text));
}
BENCHMARK(BM_ContractParse)->Unit(benchmark::kMicrosecond);

void BM_ContractParseFloor(benchmark::State& state) {
  const ContractCase& c = contractAtCeiling();
  const ContractWork work = contractWork(c.order.contract);
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::read(c.text));
    doContractWork(work);
  }
}
BENCHMARK(BM_ContractParseFloor)->Unit(benchmark::kMicrosecond);

void BM_FundingParse(benchmark::State& state) {
  const FundingCase& f = fundingAtCeiling();
  const Configuration configuration = market().configuration();
  const std::string reviewer = market().publicKey("seller");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ProductionFundingReview::parse(configuration, f.text, f.order.contractHash,
                                       f.order.fundingTermsHash, f.order.now, reviewer));
  }
  state.counters["chars"] = double(utf16Length(f.text));
}
BENCHMARK(BM_FundingParse)->Unit(benchmark::kMicrosecond);

void BM_FundingParseFloor(benchmark::State& state) {
  const FundingCase& f = fundingAtCeiling();
  const ContractWork work = contractWork(f.order.contract);
  std::vector<json::Value> digested;
  std::vector<std::string> messages;
  std::vector<Bytes> signatures;
  std::vector<std::string> keys;
  for (std::string_view role : ProductionOrderKeys::roles) {
    const json::Object& proof = f.order.proofs.at(role).get_object();
    digested.push_back(proof);
    messages.push_back(
        ProductionContractReview::messageHash(proof.at("challenge")));  // statement + challenge
    digested.push_back(proof.at("challenge"));
    signatures.push_back(base64Decode(json::asText(proof.at("signature"))));
    keys.push_back(market().publicKey(role));
  }
  digested.push_back(f.order.receipt);  // the bundle's
  digested.push_back(f.order.receipt);  // the rebuilt one
  digested.push_back(fixture::without(f.order.receipt, "receiptHash"));
  digested.push_back(fixture::without(f.order.terms, "fundingTermsHash"));
  digested.push_back(f.order.terms);  // the rebuilt one
  digested.push_back(f.order.terms);  // the request's
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::read(f.text));
    for (int review = 0; review < 3; ++review) doContractWork(work);
    for (std::size_t i = 0; i < 3; ++i) {
      const crypto::PublicKey key = crypto::PublicKey::parseHex(keys[i]);
      const Bytes hash = fromHex(messages[i]);
      crypto::Hash256 digest{};
      std::copy(hash.begin(), hash.end(), digest.begin());
      benchmark::DoNotOptimize(crypto::verifyDer(key, digest, signatures[i]));
    }
    for (const json::Value& value : digested) {
      benchmark::DoNotOptimize(crypto::sha256(view(json::canonical(value))));
    }
  }
}
BENCHMARK(BM_FundingParseFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
