#pragma once
// Speed targets registered beside their references as interleaved pairs: with
// KIV_BENCH_ROUNDS=n each pair runs n times as target, reference, target, reference, ... so that
// drift of the machine (clock, other load) falls on both alike. Each run's label names its pair,
// its side and what the reference is; bench/report.sh takes min and median per side.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace kiv::bench {

using Body = std::function<void(benchmark::State&)>;

inline int rounds() {
  const char* value = std::getenv("KIV_BENCH_ROUNDS");
  const int n = value != nullptr ? std::atoi(value) : 1;
  return n < 1 ? 1 : n;
}

// `reference` says in words what the reference does, for the report's rows.
inline void pair(const std::string& name, Body target, Body floor, const std::string& reference,
                 benchmark::TimeUnit unit = benchmark::kMicrosecond) {
  const auto labelled = [](Body body, std::string label) {
    return [body = std::move(body), label = std::move(label)](benchmark::State& state) {
      body(state);
      state.SetLabel(label);
    };
  };
  for (int k = 1; k <= rounds(); ++k) {
    const std::string round = "/round:" + std::to_string(k);
    benchmark::RegisterBenchmark(("Target/" + name + round).c_str(),
                                 labelled(target, name + "|target|" + reference))
        ->Unit(unit);
    benchmark::RegisterBenchmark(("Reference/" + name + round).c_str(),
                                 labelled(floor, name + "|reference|" + reference))
        ->Unit(unit);
  }
}

}  // namespace kiv::bench
