// Canonical JSON, shared validators and primitives.
#include <algorithm>
#include <vector>

#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {

void addFoundationOps(Registry& registry) {
  registry["digest"] = [](const Request& r) -> json::Value {
    return json::Value(ProductionContractReview::digest(r.value("value")));
  };
  registry["compact"] = [](const Request& r) -> json::Value {
    return json::Value(json::compact(r.value("value")));
  };
  registry["sats"] = [](const Request& r) -> json::Value {
    return ProductionContractReview::sats(r.value("value"));
  };
  registry["hex64"] = [](const Request& r) -> json::Value {
    return ProductionContractReview::hex(r.value("value"));
  };
  registry["exact"] = [](const Request& r) -> json::Value {
    const json::Object& object = r.object("object");
    std::vector<std::string_view> keys;
    for (const json::Value& key : r.array("keys")) {
      if (!key.is_string()) throw UsageError("Member keys must hold texts");
      keys.push_back(json::textOf(key.get_string()));
    }
    std::sort(keys.begin(), keys.end());  // a set: repeated names count once
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    ProductionContractReview::exact(object, keys);
    return nullptr;
  };
  registry["origin"] = [](const Request& r) -> json::Value {
    ProductionContractReview::origin(r.configuration().marketOrigin);
    return nullptr;
  };
  registry["verify"] = [](const Request& r) -> json::Value {
    ProductionFundingReview::verify(r.text("publicKey"), r.text("hash"), r.value("signature"));
    return nullptr;
  };
  registry["tx.roundtrip"] = [](const Request& r) -> json::Value {
    return json::Value(toHex(tx::encode(tx::decode(fromHex(r.text("hex"))))));
  };
  registry["ecdsa.sign"] = [](const Request& r) -> json::Value {
    const crypto::PrivateKey key =
        crypto::PrivateKey::fromBytes(r.privateKey("privateKey").bytes());
    const std::string_view hash = r.text("hash");
    if (!isLowerHex(hash, 64)) throw UsageError("Member hash must be 64 lowercase hex");
    json::Object out;
    out["der"] = toHex(crypto::sign(key, crypto::hashFromHex(hash)));
    return out;
  };
}

}  // namespace kiv::conformance
