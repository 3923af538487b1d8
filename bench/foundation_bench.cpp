// Primitives and canonical JSON beside the raw library calls they wrap.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <sodium.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "bench/pairs.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"

namespace {

using namespace kiv;

// A contract-like object whose compact text is about `size` characters: nested members, line
// items, amounts as texts, hashes, some non-ASCII and escaped characters.
json::Value contractLike(std::size_t size) {
  json::Object contract;
  contract["schema"] = "kiv-production-contract-v1";
  contract["origin"] = "https://market.kiv.example";
  contract["revision"] = 3;
  contract["chainProfile"] = json::productionChainProfile();
  json::Array items;
  std::size_t written = json::compact(contract).size();
  for (int i = 0; written < size; ++i) {
    json::Object item;
    item["sku"] = "SKU-" + std::to_string(100000 + i);
    item["title"] = "Hand-made cup n\xc2\xb0" + std::to_string(i) + " \xe2\x80\x94 \"glazed\"\n";
    item["quantity"] = i % 7 + 1;
    item["priceSats"] = std::to_string(15000 + 37 * i);
    item["weightKg"] = 0.25 + i / 8.0;
    item["hash"] = toHex(crypto::sha256(view(std::to_string(i))));
    item["tags"] = json::Array{"ceramic", "gift", i % 2 == 0};
    written += json::compact(item).size() + 1;
    items.push_back(std::move(item));
  }
  contract["items"] = std::move(items);
  contract["terms"] = json::Object{{"dispute", "Mediator decides"}, {"shipping", "Tracked"}};
  return contract;
}

const json::Value& contract40k() {
  static const json::Value value = contractLike(40000);
  return value;
}

const std::string& document80k() {
  static const std::string text = json::compact(contractLike(80000));
  return text;
}

void BM_Digest(benchmark::State& state) {
  const json::Value& value = contract40k();
  const std::size_t bytes = json::canonical(value).size();
  for (auto _ : state) benchmark::DoNotOptimize(json::digest(value));
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
  state.counters["chars"] = double(bytes);
}

void BM_CanonicalWrite(benchmark::State& state) {
  const json::Value& value = contract40k();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = json::canonical(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void BM_CompactWrite(benchmark::State& state) {
  const json::Value& value = contract40k();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = json::compact(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

// The library's own writer on a copy sorted before timing: what a canonical writer costs
// without the sorting and our number and text rules.
const json::Value& sorted40k() {
  static const json::Value value = json::sortedJson(contract40k());
  return value;
}

void rawSerialize(benchmark::State& state, const json::Value& value) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = boost::json::serialize(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void BM_RawBoostSerializeSorted(benchmark::State& state) {
  rawSerialize(state, sorted40k());
}

void BM_RawBoostSerialize(benchmark::State& state) {
  rawSerialize(state, contract40k());
}

void BM_RawBoostSerializeSortedSha256(benchmark::State& state) {
  std::size_t bytes = 0;
  unsigned char hash[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    const std::string text = boost::json::serialize(sorted40k());
    bytes = text.size();
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void BM_JsonRead(benchmark::State& state) {
  const std::string& text = document80k();
  for (auto _ : state) benchmark::DoNotOptimize(json::read(text));
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
  state.counters["chars"] = double(text.size());
}

void BM_RawBoostJsonParse(benchmark::State& state) {
  const std::string& text = document80k();
  for (auto _ : state) {
    boost::system::error_code ec;
    benchmark::DoNotOptimize(boost::json::parse(text, ec));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

const crypto::PrivateKey& signingKey() {
  static const crypto::PrivateKey key = crypto::PrivateKey::fromBytes(Bytes(32, 0x42));
  return key;
}

crypto::Hash256 message(std::uint64_t i) {
  return crypto::sha256(view("message " + std::to_string(i % 64)));
}

void BM_EcdsaSign(benchmark::State& state) {
  std::uint64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sign(signingKey(), message(i++)));
}

// The same work through the library directly: grind for low R, verify, serialise.
void BM_RawSecp256k1SignGrindVerify(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const std::uint8_t* secret = signingKey().secret().data();
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_create(ctx, &point, secret) != 1) state.SkipWithError("key");
  std::uint64_t i = 0;
  for (auto _ : state) {
    const crypto::Hash256 digest = message(i++);
    unsigned char extra[32] = {};
    secp256k1_ecdsa_signature signature;
    unsigned char compact[64];
    for (std::uint32_t counter = 0;; ++counter) {
      extra[31] = std::uint8_t(counter);
      if (secp256k1_ecdsa_sign(ctx, &signature, digest.data(), secret,
                               secp256k1_nonce_function_rfc6979,
                               counter == 0 ? nullptr : extra) != 1) {
        state.SkipWithError("sign");
      }
      secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &signature);
      if (compact[0] < 0x80) break;
    }
    benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &signature, digest.data(), &point));
    unsigned char der[72];
    std::size_t length = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(ctx, der, &length, &signature);
    benchmark::DoNotOptimize(der);
  }
  secp256k1_context_destroy(ctx);
}

void BM_Verify(benchmark::State& state) {
  const crypto::Hash256 digest = message(1);
  const json::Value signature(base64Encode(crypto::sign(signingKey(), digest)));
  const std::string key = signingKey().publicKey().hex();
  const std::string hash = toHex(digest);
  for (auto _ : state) ProductionFundingReview::verify(key, hash, signature);
}

void BM_RawSecp256k1Verify(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const crypto::Hash256 digest = message(1);
  const Bytes der = crypto::sign(signingKey(), digest);
  const auto& compressed = signingKey().publicKey().bytes();
  for (auto _ : state) {
    secp256k1_pubkey point;
    secp256k1_ecdsa_signature signature;
    benchmark::DoNotOptimize(
        secp256k1_ec_pubkey_parse(ctx, &point, compressed.data(), compressed.size()));
    benchmark::DoNotOptimize(
        secp256k1_ecdsa_signature_parse_der(ctx, &signature, der.data(), der.size()));
    benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &signature, digest.data(), &point));
  }
  secp256k1_context_destroy(ctx);
}

constexpr std::string_view kPassphrase = "correct horse battery staple, twice";
const Bytes kSalt(16, 0x5a);

void BM_Scrypt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::scrypt(view(kPassphrase), kSalt));
}

void BM_RawSodiumScrypt(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium");
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_pwhash_scryptsalsa208sha256_ll(
        reinterpret_cast<const std::uint8_t*>(kPassphrase.data()), kPassphrase.size(), kSalt.data(),
        kSalt.size(), 32768, 8, 1, out, sizeof out));
  }
}

void BM_RawOpenSslScrypt(benchmark::State& state) {
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_PBE_scrypt(kPassphrase.data(), kPassphrase.size(), kSalt.data(),
                                            kSalt.size(), 32768, 8, 1, 64 * 1024 * 1024, out,
                                            sizeof out));
  }
}

const bool registered = [] {
  using bench::pair;
  pair("digest", BM_Digest, BM_RawBoostSerializeSortedSha256,
       "raw: boost::json::serialize of a copy sorted before timing, then OpenSSL SHA-256");
  pair("canonical write", BM_CanonicalWrite, BM_RawBoostSerializeSorted,
       "raw: boost::json::serialize of a copy sorted before timing");
  pair("compact write", BM_CompactWrite, BM_RawBoostSerialize,
       "raw: boost::json::serialize of the same value");
  pair("json read", BM_JsonRead, BM_RawBoostJsonParse, "raw: boost::json::parse of the same text");
  pair("ecdsa sign", BM_EcdsaSign, BM_RawSecp256k1SignGrindVerify,
       "raw: libsecp256k1 low-R signing, check and DER");
  pair("signature check", BM_Verify, BM_RawSecp256k1Verify,
       "raw: libsecp256k1 key and DER parse, verify");
  pair("scrypt wrapper", BM_Scrypt, BM_RawSodiumScrypt,
       "the very libsodium call the wrapper makes: the wrapper's own overhead only",
       benchmark::kMillisecond);
  pair("scrypt libsodium", BM_RawSodiumScrypt, BM_RawOpenSslScrypt,
       "OpenSSL EVP_PBE_scrypt, an independent implementation, same parameters",
       benchmark::kMillisecond);
  return true;
}();

}  // namespace
