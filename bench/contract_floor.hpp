#pragma once
// The unavoidable work of one contract review, as values, for the floors that the document
// benchmarks measure themselves against: writing and hashing each digested value, and the three
// key parses and derivations.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "tests/support/market_fixture.hpp"

namespace kiv::bench {

struct ContractWork {
  std::vector<json::Value> digested;
  std::vector<std::string> keys;  // identity keys
  std::vector<crypto::Hash256> tweaks;
  Bytes witnessScript;
};

inline ContractWork contractWork(const json::Object& contract) {
  ContractWork work;
  const json::Object& preflight = contract.at("preflight").get_object();
  work.digested = {
      contract.at("chainProfile"),
      fixture::without(preflight, "preflightHash"),
      contract.at("snapshot"),
      contract.at("feePolicy"),
      contract.at("orderKeys"),
      contract.at("orderKeys"),  // the derived set
      contract.at("payoutScripts"),
      contract.at("payoutScripts"),  // the rebuilt object
      fixture::without(contract, "contractHash"),
  };
  for (std::string_view role : ProductionOrderKeys::roles) {
    work.keys.emplace_back(json::asText(contract.at("keys").get_object().at(role)));
    work.tweaks.push_back(ProductionOrderKeys::tweak(contract, role));
    work.digested.push_back(json::Object{{"tweak object of", role},
                                         {"keys", contract.at("keys")},
                                         {"chainProfile", contract.at("chainProfile")}});
  }
  work.witnessScript = fromHex(json::asText(contract.at("witnessScript")));
  return work;
}

inline void digestAll(const std::vector<json::Value>& values) {
  for (const json::Value& value : values) {
    benchmark::DoNotOptimize(crypto::sha256(view(json::canonical(value))));
  }
}

inline void doContractWork(const ContractWork& work) {
  digestAll(work.digested);
  for (std::size_t i = 0; i < 3; ++i) {
    const crypto::PublicKey key = crypto::PublicKey::parseHex(work.keys[i]);
    benchmark::DoNotOptimize(key.tweakAdd(work.tweaks[i]));
    if (i < 2) benchmark::DoNotOptimize(crypto::hash160(key.bytes()));
  }
  benchmark::DoNotOptimize(crypto::sha256(work.witnessScript));
}

}  // namespace kiv::bench
