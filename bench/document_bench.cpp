// Every document review at its ceiling, in each document shape, beside its floor: the raw
// library work no implementation can skip on the same input. The floor is one Boost.JSON parse
// of the text (boost::json::parse), OpenSSL's SHA-256 of every canonical text the review has to
// digest, each distinct text once (the texts are written before the timed loop: the floor
// measures hashing, not a writer), and the libsecp256k1 calls: key parses, tweaks and signature
// checks.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <boost/json/parse.hpp>

#include <QCoreApplication>

#include <map>
#include <string>
#include <vector>

#include "bench/pairs.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_order_keys.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "tests/support/document_shapes.hpp"
#include "tests/support/transfer_fixture.hpp"

namespace {

using namespace kiv;
using fixture::Market;
using fixture::Shape;
using fixture::WithdrawalShape;

const secp256k1_context* curve() {
  static secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return context;
}

// The floor's inputs, all prepared before timing.
struct Floor {
  std::string text;
  std::vector<std::string> digested;
  std::vector<Bytes> doubleHashed;  // transaction ids
  std::vector<Bytes> keys;
  std::vector<std::pair<std::size_t, crypto::Hash256>> tweaks;  // of keys[first]
  struct Check {
    Bytes key;
    crypto::Hash256 hash;
    Bytes der;
  };
  std::vector<Check> checks;
};

void runFloor(const Floor& floor) {
  boost::system::error_code ec;
  benchmark::DoNotOptimize(boost::json::parse(floor.text, ec));
  unsigned char hash[SHA256_DIGEST_LENGTH];
  for (const std::string& text : floor.digested) {
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash);
    benchmark::DoNotOptimize(hash);
  }
  for (const Bytes& bytes : floor.doubleHashed) {
    SHA256(bytes.data(), bytes.size(), hash);
    SHA256(hash, sizeof hash, hash);
    benchmark::DoNotOptimize(hash);
  }
  std::vector<secp256k1_pubkey> parsed(floor.keys.size());
  for (std::size_t i = 0; i < floor.keys.size(); ++i) {
    benchmark::DoNotOptimize(
        secp256k1_ec_pubkey_parse(curve(), &parsed[i], floor.keys[i].data(), floor.keys[i].size()));
  }
  for (const auto& [index, tweak] : floor.tweaks) {
    secp256k1_pubkey point = parsed[index];
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_add(curve(), &point, tweak.data()));
    unsigned char out[33];
    std::size_t length = sizeof out;
    secp256k1_ec_pubkey_serialize(curve(), out, &length, &point, SECP256K1_EC_COMPRESSED);
    benchmark::DoNotOptimize(out);
  }
  for (const Floor::Check& check : floor.checks) {
    secp256k1_pubkey point;
    secp256k1_ecdsa_signature signature;
    benchmark::DoNotOptimize(
        secp256k1_ec_pubkey_parse(curve(), &point, check.key.data(), check.key.size()));
    benchmark::DoNotOptimize(secp256k1_ecdsa_signature_parse_der(
        curve(), &signature, check.der.data(), check.der.size()));
    benchmark::DoNotOptimize(
        secp256k1_ecdsa_verify(curve(), &signature, check.hash.data(), &point));
  }
}

Bytes keyBytes(const json::Value& hex) {
  return fromHex(json::asText(hex));
}

crypto::Hash256 hashOf(std::string_view text) {
  return crypto::sha256(view(text));
}

// A contract's own digests (preflight, snapshot, contract, the compared members, the three
// tweak objects, the witness script) and its curve work.
void addContract(Floor& floor, const json::Object& contract) {
  const json::Object& preflight = contract.at("preflight").get_object();
  for (const json::Value& value :
       {json::Value(fixture::without(preflight, "preflightHash")), contract.at("snapshot"),
        json::Value(fixture::without(contract, "contractHash")), contract.at("chainProfile"),
        contract.at("feePolicy"), contract.at("orderKeys"), contract.at("payoutScripts")}) {
    floor.digested.push_back(json::canonical(value));
  }
  const Bytes script = keyBytes(contract.at("witnessScript"));
  floor.digested.emplace_back(script.begin(), script.end());
  const std::size_t first = floor.keys.size();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view role = ProductionOrderKeys::roles[i];
    floor.keys.push_back(keyBytes(contract.at("keys").get_object().at(role)));
    floor.digested.push_back(json::canonical(Market::tweakObject(contract, role)));
    floor.tweaks.emplace_back(first + i, hashOf(floor.digested.back()));
  }
}

// A signed statement: its message (statement and canonical challenge) hashed, its signature
// checked.
void addStatement(Floor& floor, std::string_view statement, const json::Object& proof,
                  const std::string& key) {
  std::string message(statement);
  message += json::canonical(proof.at("challenge"));
  floor.digested.push_back(message);
  const Bytes der = base64Decode(json::asText(proof.at("signature")));
  floor.checks.push_back({fromHex(key), hashOf(message), der});
}

// The funding bundle and terms: the contract once, each approval's digest and signature, the
// receipt and terms with and without their hashes.
void addFunding(Floor& floor, const fixture::FundingOrder& order) {
  addContract(floor, order.contract);
  for (std::string_view role : ProductionOrderKeys::roles) {
    const json::Object& proof = order.proofs.at(role).get_object();
    floor.digested.push_back(json::canonical(proof));
    addStatement(floor, ProductionContractReview::kStatement, proof,
                 fixture::sharedMarket().publicKey(role));
  }
  for (const json::Object& value :
       {fixture::without(order.receipt, "receiptHash"), order.receipt,
        fixture::without(order.terms, "fundingTermsHash"), order.terms}) {
    floor.digested.push_back(json::canonical(value));
  }
}

// The payout request's own hashes, the funding part once, the three funding consents, the
// outputs and the transaction's hash and id.
void addPayout(Floor& floor, const fixture::ShapedPayout& payout) {
  const json::Object& authorization = payout.request.at("authorization").get_object();
  floor.digested.push_back(json::canonical(fixture::without(payout.request, "requestHash")));
  floor.digested.push_back(json::canonical(fixture::without(authorization, "authorizationHash")));
  addFunding(floor, payout.order.funding);
  for (std::string_view role : ProductionOrderKeys::roles) {
    addStatement(floor, ProductionFundingReview::kStatement,
                 payout.order.consents.at(role).get_object(),
                 fixture::sharedMarket().publicKey(role));
  }
  floor.digested.push_back(json::canonical(payout.order.transaction.at("outputs")));
  const Bytes unsignedTransaction = keyBytes(payout.order.transaction.at("unsignedHex"));
  floor.digested.emplace_back(unsignedTransaction.begin(), unsignedTransaction.end());
  floor.doubleHashed.push_back(unsignedTransaction);
}

template <typename Made, typename Make>
const Made& cached(Shape shape, Make make) {
  static std::map<Shape, Made> made;
  auto found = made.find(shape);
  if (found == made.end()) found = made.emplace(shape, make(shape)).first;
  return found->second;
}

const fixture::ShapedContract& contractOf(Shape shape) {
  return cached<fixture::ShapedContract>(
      shape, [](Shape s) { return fixture::shapedContract(fixture::sharedMarket(), s); });
}
const fixture::ShapedFunding& fundingOf(Shape shape) {
  return cached<fixture::ShapedFunding>(
      shape, [](Shape s) { return fixture::shapedFunding(fixture::sharedMarket(), s); });
}
const fixture::ShapedPayout& payoutOf(Shape shape) {
  return cached<fixture::ShapedPayout>(
      shape, [](Shape s) { return fixture::shapedPayout(fixture::sharedMarket(), s); });
}
const std::string& transferOf(Shape shape) {
  return cached<std::string>(shape, [](Shape s) { return fixture::shapedTransfer(payoutOf(s)); });
}

fixture::RestoredSession& seller() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "kiv-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
  }
  static fixture::RestoredSession* session = new fixture::RestoredSession(
      fixture::sharedMarket().configuration(), fixture::sharedMarket().key("seller"));
  return *session;
}

void timeFloor(benchmark::State& state, const Floor& floor) {
  for (auto _ : state) runFloor(floor);
  state.counters["chars"] = double(utf16Length(floor.text));
}

const std::string kReference =
    "floor: boost::json::parse once, OpenSSL SHA-256 of each digested canonical text, "
    "libsecp256k1 key parses, tweaks and checks";

void registerShape(Shape shape) {
  const std::string name(fixture::shapeName(shape));
  bench::pair(
      "contract/" + name,
      [shape](benchmark::State& state) {
        const fixture::ShapedContract& c = contractOf(shape);
        const Configuration configuration = fixture::sharedMarket().configuration();
        const std::string reviewer = fixture::sharedMarket().publicKey("seller");
        for (auto _ : state) {
          benchmark::DoNotOptimize(ProductionContractReview::parse(
              configuration, c.text, c.order.contractHash, c.order.now, reviewer));
        }
      },
      [shape](benchmark::State& state) {
        const fixture::ShapedContract& c = contractOf(shape);
        Floor floor{c.text, {}, {}, {}, {}, {}};
        addContract(floor, c.order.contract);
        timeFloor(state, floor);
      },
      kReference);
  bench::pair(
      "funding/" + name,
      [shape](benchmark::State& state) {
        const fixture::ShapedFunding& f = fundingOf(shape);
        const Configuration configuration = fixture::sharedMarket().configuration();
        const std::string reviewer = fixture::sharedMarket().publicKey("seller");
        for (auto _ : state) {
          benchmark::DoNotOptimize(
              ProductionFundingReview::parse(configuration, f.text, f.order.contractHash,
                                             f.order.fundingTermsHash, f.order.now, reviewer));
        }
      },
      [shape](benchmark::State& state) {
        const fixture::ShapedFunding& f = fundingOf(shape);
        Floor floor{f.text, {}, {}, {}, {}, {}};
        addFunding(floor, f.order);
        timeFloor(state, floor);
      },
      kReference);
  const auto payoutReview = [](const fixture::ShapedPayout& p, std::string_view text) {
    return ProductionSpendReview::parse(fixture::sharedMarket().configuration(), text,
                                        {.contract = p.order.funding.contractHash,
                                         .fundingTerms = p.order.funding.fundingTermsHash,
                                         .request = json::asText(p.request.at("requestHash"))},
                                        fixture::sharedMarket().publicKey("seller"), "seller");
  };
  bench::pair(
      "payout/" + name,
      [shape, payoutReview](benchmark::State& state) {
        const fixture::ShapedPayout& p = payoutOf(shape);
        for (auto _ : state) benchmark::DoNotOptimize(payoutReview(p, p.text));
      },
      [shape](benchmark::State& state) {
        const fixture::ShapedPayout& p = payoutOf(shape);
        Floor floor{p.text, {}, {}, {}, {}, {}};
        addPayout(floor, p);
        timeFloor(state, floor);
      },
      kReference);
  bench::pair(
      "transfer/" + name,
      [shape](benchmark::State& state) {
        const std::string& text = transferOf(shape);
        const ProductionIdentitySession& session = seller().session;
        for (auto _ : state) {
          benchmark::DoNotOptimize(ProductionTransfer::parse(text, session, fixture::kStart));
        }
      },
      [shape](benchmark::State& state) {
        const fixture::ShapedPayout& p = payoutOf(shape);
        Floor floor{transferOf(shape), {}, {}, {}, {}, {}};
        addPayout(floor, p);
        // The envelope's code: the digest of its canonical text.
        floor.digested.push_back(json::canonical(fixture::envelope(p.request)));
        timeFloor(state, floor);
      },
      kReference + " (of the envelope, with its code's digest)");
}

void registerWithdrawal(WithdrawalShape shape) {
  static std::map<WithdrawalShape, fixture::ShapedWithdrawal> made;
  const auto of = [shape]() -> const fixture::ShapedWithdrawal& {
    auto found = made.find(shape);
    if (found == made.end()) found = made.emplace(shape, fixture::shapedWithdrawal(shape)).first;
    return found->second;
  };
  bench::pair(
      "withdrawal/" + std::string(fixture::shapeName(shape)),
      [of](benchmark::State& state) {
        const fixture::ShapedWithdrawal& w = of();
        for (auto _ : state) {
          benchmark::DoNotOptimize(ProductionWithdrawalReview::parse(
              w.fixture.configuration, w.text, w.fixture.destination, w.requestHash,
              w.fixture.feeCeiling, w.fixture.publicKey));
        }
      },
      [of](benchmark::State& state) {
        const fixture::ShapedWithdrawal& w = of();
        const json::Object request = w.fixture.request();
        Floor floor{w.text, {}, {}, {}, {}, {}};
        floor.digested.push_back(json::canonical(fixture::without(request, "requestHash")));
        floor.digested.push_back(json::canonical(request.at("chainProfile")));
        floor.doubleHashed.push_back(w.fixture.parentBytes(false));
        floor.keys.push_back(fromHex(w.fixture.publicKey));
        timeFloor(state, floor);
      },
      "floor: boost::json::parse once, OpenSSL SHA-256 of the unsealed request and the chain "
      "profile, SHA-256d of the parent, one libsecp256k1 key parse");
}

const bool registered = [] {
  for (Shape shape : fixture::kShapes) registerShape(shape);
  for (WithdrawalShape shape : fixture::kWithdrawalShapes) registerWithdrawal(shape);
  return true;
}();

}  // namespace
