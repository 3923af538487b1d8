// Signer requests: the envelope around a payout request near the envelope's ceiling, beside the
// payout review of the same inner request alone. The difference is the envelope's own work
// (reading it, writing the inner request back, the transfer code), which must stay small.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "bench/pairs.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"
#include "tests/support/transfer_fixture.hpp"

namespace {

using namespace kiv;
using fixture::Market;

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kiv-bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
}

fixture::RestoredSession& seller() {
  ensureApplication();
  static fixture::RestoredSession* session = new fixture::RestoredSession(
      fixture::sharedMarket().configuration(), fixture::sharedMarket().key("seller"));
  return *session;
}

struct PayoutCase {
  fixture::PayoutOrder order;
  std::string inner;     // the payout request's compact text
  std::string envelope;  // the signer request, indented and padded
};

// A payout whose contract fills the contract review's ceiling (the longest rebuilt contract
// request at 39990 characters), wrapped in an envelope of exactly 99990 characters.
const PayoutCase& payoutNearCeiling() {
  static const PayoutCase value = [] {
    const fixture::PayoutMarket payouts(fixture::sharedMarket());
    PayoutCase c{payouts.payoutOrder(), {}, {}};
    json::Object& contract = c.order.funding.contract;
    std::string description;
    for (int i = 0; description.size() < 9900; ++i) {
      description +=
          "Line " + std::to_string(i) + ": stoneware, glazed \xe2\x80\x94 \"classic\".\n";
    }
    fixture::member(contract, "snapshot/description") = description.substr(0, 9900);
    fixture::member(contract, "snapshot/terms") = std::string(9000, 't');
    payouts.sealContract(c.order);
    const auto longest = [&] {
      std::size_t units = 0;
      for (std::string_view role : {"buyer", "seller", "market"}) {
        const json::Object& proof = c.order.funding.proofs.at(role).get_object();
        units = std::max(units, utf16Length(json::compact(Market::contractRequest(
                                    contract, proof.at("challenge").get_object()))));
      }
      return units;
    };
    Market::grow(contract, 39990 - longest());
    payouts.sealContract(c.order);
    c.inner = c.order.text();
    c.envelope =
        fixture::padded(json::display(fixture::envelope(json::read(c.inner)->get_object())), 99990);
    return c;
  }();
  return value;
}

void BM_TransferParsePayout(benchmark::State& state) {
  const PayoutCase& c = payoutNearCeiling();
  const ProductionIdentitySession& session = seller().session;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProductionTransfer::parse(c.envelope, session, fixture::kStart));
  }
  state.counters["chars"] = double(utf16Length(c.envelope));
  state.counters["innerChars"] = double(utf16Length(c.inner));
}

void BM_TransferPayoutReviewAlone(benchmark::State& state) {
  const PayoutCase& c = payoutNearCeiling();
  const Configuration configuration = fixture::sharedMarket().configuration();
  const std::string signer = fixture::sharedMarket().publicKey("seller");
  const std::string requestHash(json::asText(c.order.request().at("requestHash")));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ProductionSpendReview::parse(configuration, c.inner,
                                     {.contract = c.order.funding.contractHash,
                                      .fundingTerms = c.order.funding.fundingTermsHash,
                                      .request = requestHash},
                                     signer, "seller"));
  }
  state.counters["chars"] = double(utf16Length(c.inner));
}

const bool registered = [] {
  bench::pair("transfer envelope", BM_TransferParsePayout, BM_TransferPayoutReviewAlone,
              "the payout review alone of the same inner request: the difference is the "
              "envelope's own work");
  return true;
}();

}  // namespace
