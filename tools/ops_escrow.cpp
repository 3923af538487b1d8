// Escrow spending: the PSBT codec, review and signing, the unified digest and the withdrawal.
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/escrow_signer.hpp"
#include "kiv_market_escrow_lab/transaction.hpp"
#include "kiv_market_escrow_lab/unified_digest.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {
namespace {

using escrow_signer::EscrowPsbt;

bool requiredFlag(const Request& r, std::string_view key) {
  if (!r.value(key).is_bool())
    throw UsageError("Member " + std::string(key) + " must be a boolean");
  return r.flag(key, false);
}

escrow_signer::FundingSet funding(const Request& r) {
  escrow_signer::FundingSet out;
  for (const auto& member : r.object("funding")) {
    if (!member.value().is_string()) throw UsageError("Member funding must map to texts");
    out.emplace_back(std::string(member.key()),
                     std::string(json::textOf(member.value().get_string())));
  }
  return out;
}

json::Object reviewObject(const escrow_signer::Review& review) {
  json::Object out;
  out["transactionHash"] = review.transactionHash;
  out["witnessScript"] = review.witnessScript;
  json::Array keys;
  for (const std::string& key : review.keys) keys.emplace_back(key);
  out["keys"] = std::move(keys);
  out["inputSats"] = review.inputSats;
  out["feeSats"] = review.feeSats;
  json::Array outputs;
  for (const escrow_signer::ReviewOutput& output : review.outputs) {
    json::Object entry;
    entry["script"] = output.script;
    entry["sats"] = output.sats;
    outputs.emplace_back(std::move(entry));
  }
  out["outputs"] = std::move(outputs);
  return out;
}

ProductionWithdrawalReview withdrawal(const Request& r) {
  return ProductionWithdrawalReview::parse(r.configuration(), r.text("request"),
                                           r.text("destination"), r.text("requestHash"),
                                           r.text("feeCeiling"), r.text("publicKey"));
}

}  // namespace

void addEscrowOps(Registry& registry) {
  registry["psbt.parse"] = [](const Request& r) -> json::Value {
    json::Object out;
    out["serialized"] = EscrowPsbt::parse(r.text("psbt")).serialize();
    return out;
  };
  registry["psbt.review"] = [](const Request& r) -> json::Value {
    const EscrowPsbt psbt = EscrowPsbt::parse(r.text("psbt"));
    return reviewObject(psbt.review(funding(r), r.integer("maximumFee"), r.text("witnessScript")));
  };
  registry["psbt.sign"] = [](const Request& r) -> json::Value {
    const crypto::PrivateKey key =
        crypto::PrivateKey::fromBytes(r.privateKey("privateKey").bytes());
    EscrowPsbt psbt = EscrowPsbt::parse(r.text("psbt"));
    return json::Value(psbt.sign(r.text("expectedTransactionHash"), funding(r),
                                 r.integer("maximumFee"), key, r.text("witnessScript")));
  };
  registry["escrowDigest"] = [](const Request& r) -> json::Value {
    const tx::Transaction transaction = tx::decode(fromHex(r.text("transactionHex")));
    const std::int64_t index = r.integer("inputIndex");
    if (index < 0 || index > 0xffffffff) throw UsageError("Member inputIndex is out of range");
    std::vector<std::uint64_t> amounts;
    for (const json::Value& amount : r.array("amounts")) {
      if (amount.is_uint64()) {
        amounts.push_back(amount.get_uint64());
      } else if (amount.is_int64() && amount.get_int64() >= 0) {
        amounts.push_back(static_cast<std::uint64_t>(amount.get_int64()));
      } else {
        throw UsageError("Member amounts must hold non-negative integers");
      }
    }
    std::vector<Bytes> scripts;
    for (const json::Value& script : r.array("scriptsHex")) {
      if (!script.is_string()) throw UsageError("Member scriptsHex must hold texts");
      scripts.push_back(fromHex(json::textOf(script.get_string())));
    }
    const Bytes scriptCode = fromHex(r.text("scriptCodeHex"));
    return json::Value(toHex(escrowDigest(transaction, static_cast<std::uint32_t>(index),
                                          scriptCode, amounts, scripts)));
  };
  registry["destinationScript"] = [](const Request& r) -> json::Value {
    return json::Value(ProductionWithdrawalReview::destinationScript(r.text("address")));
  };
  registry["withdrawal.parse"] = [](const Request& r) -> json::Value {
    json::Object out;
    out["reviewJson"] = withdrawal(r).reviewJson();
    return out;
  };
  registry["withdrawal.sign"] = [](const Request& r) -> json::Value {
    const ProductionWithdrawalReview review = withdrawal(r);
    const crypto::PrivateKey key =
        crypto::PrivateKey::fromBytes(r.privateKey("privateKey").bytes());
    return review.sign(key, requiredFlag(r, "confirmed"), requiredFlag(r, "recoveryVerified"));
  };
}

}  // namespace kiv::conformance
