// Escrow spending: the PSBT codec at its size ceiling, review and signing, and the withdrawal
// review against parents of growing size (it must stay linear in the parent's size).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/check.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"

namespace {

using namespace kiv;
using escrow_signer::EscrowPsbt;

void entry(Bytes& out, const Bytes& key, const Bytes& value) {
  append(out, tx::compactSize(key.size()));
  append(out, key);
  append(out, tx::compactSize(value.size()));
  append(out, value);
}

crypto::PrivateKey key(std::uint8_t fill) {
  return crypto::PrivateKey::fromBytes(Bytes(32, fill));
}

struct Escrow {
  Bytes witnessScript{0x52};
  Bytes escrowScript{0x00, 0x20};
  tx::Transaction transaction;
  std::string txid = std::string(62, 'a') + "01";

  Escrow() {
    std::vector<std::string> keys;
    for (std::uint8_t fill : {0x11, 0x22, 0x33}) keys.push_back(key(fill).publicKey().hex());
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) {
      witnessScript.push_back(0x21);
      append(witnessScript, fromHex(k));
    }
    append(witnessScript, Bytes{0x53, 0xae});
    const crypto::Hash256 hash = crypto::sha256(witnessScript);
    escrowScript.insert(escrowScript.end(), hash.begin(), hash.end());
    tx::Input input;
    input.previousTxid = *tx::txidFromHex(txid);
    input.sequence = {0xfe, 0xff, 0xff, 0xff};
    transaction.version = {0x02, 0x00, 0x00, 0x00};
    transaction.inputs.push_back(input);
    transaction.outputs.push_back({3000, fromHex("0014" + std::string(40, 'b'))});
    transaction.outputs.push_back({100000, fromHex("0014" + std::string(40, 'c'))});
  }

  // The escrow PSBT, padded with a derivation entry to `decodedSize` bytes when asked.
  std::string psbt(std::size_t decodedSize = 0) const {
    const auto build = [&](std::size_t fill) {
      Bytes out{0x70, 0x73, 0x62, 0x74, 0xff};
      entry(out, {0x00}, tx::encode(transaction));
      out.push_back(0x00);
      Bytes utxo = tx::le64(105000);
      append(utxo, tx::withLengthPrefix(escrowScript));
      entry(out, {0x01}, utxo);
      entry(out, {0x03}, {0x21, 0x00, 0x00, 0x00});
      entry(out, {0x05}, witnessScript);
      if (fill > 0) {
        entry(out, {0x06, 0x01}, Bytes(60000, 0x42));
        entry(out, {0x06, 0x02}, Bytes(fill, 0x43));
      }
      out.insert(out.end(), {0x00, 0x00, 0x00});
      return out;
    };
    if (decodedSize == 0) return base64Encode(build(0));
    const std::size_t base = build(0).size();
    // Each filler entry adds a key length, two key bytes and a three-byte value length.
    return base64Encode(build(decodedSize - base - 60000 - 12));
  }

  escrow_signer::FundingSet funding() const { return {{txid + ":0", "105000"}}; }
};

void BM_PsbtParseSerializeAtCeiling(benchmark::State& state) {
  const std::string text = Escrow().psbt(105000);
  if (text.size() != EscrowPsbt::kMaxText) state.SkipWithError("fixture is not at the ceiling");
  for (auto _ : state) benchmark::DoNotOptimize(EscrowPsbt::parse(text).serialize());
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
  state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_PsbtParseSerializeAtCeiling);

void BM_PsbtParseReviewSign(benchmark::State& state) {
  const Escrow escrow;
  const std::string text = escrow.psbt();
  const crypto::PrivateKey signer = key(0x22);
  const std::string hash = toHex(crypto::sha256(tx::encode(escrow.transaction)));
  const std::string script = toHex(escrow.witnessScript);
  for (auto _ : state) {
    EscrowPsbt psbt = EscrowPsbt::parse(text);
    benchmark::DoNotOptimize(psbt.sign(hash, escrow.funding(), 2000, signer, script));
  }
}
BENCHMARK(BM_PsbtParseReviewSign);

// A withdrawal request whose parent is about `parentSize` bytes: one input and a second
// output whose script takes up the rest.
struct Withdrawal {
  Configuration configuration = buildConfiguration();
  crypto::PrivateKey identity = key(0x5e);
  std::string destination = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
  std::string text;
  std::string hash;

  explicit Withdrawal(std::size_t parentSize) {
    configuration.role = "seller";
    const auto& point = identity.publicKey().bytes();
    const Bytes source = tx::p2wpkhScript(Bytes(point.begin(), point.end()));
    tx::Transaction parent;
    parent.version = {0x02, 0x00, 0x00, 0x00};
    tx::Input input;
    input.previousTxid.fill(0x99);
    input.sequence = {0xff, 0xff, 0xff, 0xff};
    parent.inputs.push_back(input);
    parent.outputs.push_back({100000, source});
    parent.outputs.push_back({0, Bytes(parentSize - 140, 0x6a)});
    parent.outputs[1].script.resize(parentSize - 140 + parentSize - tx::encode(parent).size());
    const Bytes parentBytes = tx::encode(parent);
    KIV_CHECK(parentBytes.size() == parentSize);
    const crypto::Hash256 once = crypto::sha256(parentBytes);
    const crypto::Hash256 twice = crypto::sha256(once);
    const std::string parentId = toHex(Bytes(twice.rbegin(), twice.rend()));

    tx::Transaction spend;
    spend.version = {0x02, 0x00, 0x00, 0x00};
    tx::Input spent;
    spent.previousTxid = twice;
    spent.sequence = {0xfe, 0xff, 0xff, 0xff};
    spend.inputs.push_back(spent);
    spend.outputs.push_back({98500, fromHex("0014751e76e8199196d454941c45d1b3a323f1433bd6")});

    json::Object request;
    request["schema"] = "kiv-production-withdrawal-request-v1";
    request["chainProfile"] = json::productionChainProfile();
    request["origin"] = configuration.marketOrigin;
    request["role"] = "seller";
    request["publicKey"] = identity.publicKey().hex();
    request["destination"] = destination;
    request["feeSats"] = "1500";
    request["parentHex"] = toHex(parentBytes);
    request["vout"] = 0;
    request["parent"] =
        json::Object{{"txid", parentId}, {"valueSats", "100000"}, {"scriptPubKey", toHex(source)}};
    request["outputSats"] = "98500";
    request["unsignedHex"] = toHex(tx::encode(spend));
    hash = json::digest(request);
    request["requestHash"] = hash;
    text = json::compact(request);
  }
};

void BM_WithdrawalParse(benchmark::State& state) {
  const Withdrawal withdrawal(std::size_t(state.range(0)));
  const std::string key = withdrawal.identity.publicKey().hex();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ProductionWithdrawalReview::parse(withdrawal.configuration, withdrawal.text,
                                          withdrawal.destination, withdrawal.hash, "2000", key));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * state.range(0)));
  state.counters["parentBytes"] = double(state.range(0));
}
BENCHMARK(BM_WithdrawalParse)->Arg(10000)->Arg(100000);

void BM_WithdrawalSign(benchmark::State& state) {
  const Withdrawal withdrawal(10000);
  const ProductionWithdrawalReview review = ProductionWithdrawalReview::parse(
      withdrawal.configuration, withdrawal.text, withdrawal.destination, withdrawal.hash, "2000",
      withdrawal.identity.publicKey().hex());
  for (auto _ : state) benchmark::DoNotOptimize(review.sign(withdrawal.identity, true, true));
}
BENCHMARK(BM_WithdrawalSign);

}  // namespace
