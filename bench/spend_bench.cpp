// The payout signature beside its floor, and the session's parse-then-sign. The payout review
// itself is measured in document_bench.cpp with every document shape.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <string>
#include <vector>

#include "bench/pairs.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "tests/support/document_shapes.hpp"
#include "tests/support/escrow_fixture.hpp"

namespace {

using namespace kiv;
using fixture::Market;

const fixture::ShapedPayout& payout() {
  static const fixture::ShapedPayout value =
      fixture::shapedPayout(fixture::sharedMarket(), fixture::Shape::text);
  return value;
}

ProductionSpendReview parse(const fixture::ShapedPayout& p) {
  return ProductionSpendReview::parse(fixture::sharedMarket().configuration(), p.text,
                                      {.contract = p.order.funding.contractHash,
                                       .fundingTerms = p.order.funding.fundingTermsHash,
                                       .request = json::asText(p.request.at("requestHash"))},
                                      fixture::sharedMarket().publicKey("seller"), "seller");
}

void spendSign(benchmark::State& state) {
  const ProductionSpendReview review = parse(payout());
  const crypto::PrivateKey& identity = fixture::sharedMarket().key("seller");
  for (auto _ : state) benchmark::DoNotOptimize(review.sign(identity, true, true));
}

// Raw: the three order-key tweaks of the public keys and the scalar tweak of the identity,
// SHA-256 of the unified digest's message (written before timing), one low-R signature and its
// check, all through libsecp256k1 and OpenSSL directly.
void spendSignFloor(benchmark::State& state) {
  const fixture::ShapedPayout& p = payout();
  const json::Object& contract = p.order.contract();
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::vector<Bytes> keys;
  std::vector<crypto::Hash256> tweaks;
  for (std::string_view role : ProductionOrderKeys::roles) {
    keys.push_back(fromHex(json::asText(contract.at("keys").get_object().at(role))));
    tweaks.push_back(ProductionOrderKeys::tweak(contract, role));
  }
  const Bytes witnessScript = fromHex(json::asText(contract.at("witnessScript")));
  Bytes message;
  testing::unifiedDigestOracle(p.order.payout, 0, witnessScript, {1255000},
                               {fromHex(json::asText(contract.at("scriptPubKey")))}, &message);
  const auto& identity = fixture::sharedMarket().key("seller").secret().bytes();
  for (auto _ : state) {
    for (std::size_t i = 0; i < 3; ++i) {
      secp256k1_pubkey point;
      benchmark::DoNotOptimize(secp256k1_ec_pubkey_parse(ctx, &point, keys[i].data(), 33));
      benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_add(ctx, &point, tweaks[i].data()));
    }
    unsigned char secret[32];
    std::copy(identity.begin(), identity.end(), secret);
    benchmark::DoNotOptimize(secp256k1_ec_seckey_tweak_add(ctx, secret, tweaks[1].data()));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(message.data(), message.size(), digest);
    secp256k1_ecdsa_signature signature;
    unsigned char extra[32] = {};
    unsigned char compact[64];
    for (std::uint32_t counter = 0;; ++counter) {
      extra[31] = std::uint8_t(counter);
      secp256k1_ecdsa_sign(ctx, &signature, digest, secret, secp256k1_nonce_function_rfc6979,
                           counter == 0 ? nullptr : extra);
      secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &signature);
      if (compact[0] < 0x80) break;
    }
    secp256k1_pubkey own;
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &own, secret));
    benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &signature, digest, &own));
  }
  secp256k1_context_destroy(ctx);
}

// As the session signs: parse again, then sign.
void BM_SpendParseAndSign(benchmark::State& state) {
  const crypto::PrivateKey& identity = fixture::sharedMarket().key("seller");
  for (auto _ : state) benchmark::DoNotOptimize(parse(payout()).sign(identity, true, true));
}
BENCHMARK(BM_SpendParseAndSign)->Unit(benchmark::kMicrosecond);

const bool registered = [] {
  bench::pair("payout sign/text", spendSign, spendSignFloor,
              "raw: libsecp256k1 key tweaks, scalar tweak, low-R signature and check; OpenSSL "
              "SHA-256 of the unified digest's message");
  return true;
}();

}  // namespace
