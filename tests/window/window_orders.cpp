// kiv-window-orders: the documents the real-window check pastes into the built program, as one
// JSON object on standard output: the fixture seller's encrypted backup and its passphrase for
// the build's settings, a contract request addressed to that seller and issued now, and a
// payout request of the same order. The market is the development market, whose key the build
// must pin; otherwise the program exits with 77 (nothing to check against).
#include <chrono>
#include <iostream>
#include <string>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"
#include "tests/support/transfer_fixture.hpp"

int main() {
  using namespace kiv;
  const Configuration& settings = buildConfiguration();
  if (!usesDevelopmentMarketKey(settings) || settings.role != "seller" ||
      settings.marketOrigin != fixture::kOrigin) {
    std::cerr << "kiv-window-orders: the build does not sign for the development market's seller\n";
    return 77;
  }
  const std::string phrase = "kiv development market key (not for deployment)";
  const fixture::Market market(crypto::PrivateKey::fromBytes(crypto::sha256(view(phrase))));

  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  fixture::ContractOrder contract;
  contract.contract = market.contract();
  contract.contractHash = fixture::Market::contractHash(contract.contract);
  contract.challenge = market.contractChallenge(contract.contract, "seller", now);

  const fixture::PayoutOrder payout = fixture::PayoutMarket(market).payoutOrder();
  const json::Object request = payout.request();

  std::cout << json::compact(json::Object{
                   {"passphrase", std::string(fixture::kPassphrase)},
                   {"backup", fixture::backupOf(settings, market.key("seller"))},
                   {"contractRequest", contract.text()},
                   {"contractHash", contract.contractHash},
                   {"payoutContractHash", payout.funding.contractHash},
                   {"payoutTermsHash", payout.funding.fundingTermsHash},
                   {"payoutRequestHash", request.at("requestHash")},
                   {"payoutRequest", payout.text()},
               })
            << '\n';
  return 0;
}
