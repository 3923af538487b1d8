#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/copied_hashes.hpp"
#include "kiv_escrow_rehearsal/readable_amount.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"

namespace kiv {

// The payout (spend) review: the market's request to co-sign the transaction that pays the
// escrow out. Every amount is re-derived from the contract and the market's decision, every
// participant's funding consent is checked again as of its acceptance, and the escrow PSBT must
// pay exactly those amounts to the contract's payout scripts before the signer's per-order key
// adds its partial signature.
//
// A review is an immutable value. The market origin and the market key come from the
// configuration; the signer's key and role are given, since a transfer request re-checks payouts
// that another participant signs.
class ProductionSpendReview {
 public:
  static constexpr const char* kMismatch = "Production payout mismatch.";
  static constexpr std::size_t kMaxRequestLength = 80000;  // UTF-16 code units

  // Checks a payout request text against the independently copied contract, funding terms and
  // request hashes, for the signer with `signerPublicKey` in `signerRole`.
  static ProductionSpendReview parse(const Configuration& configuration, std::string_view request,
                                     const CopiedHashes& copied, std::string_view signerPublicKey,
                                     std::string_view signerRole);
  // A request already decoded, as documents that embed payout requests hold it: the same checks
  // as for its compact text, whose ceiling is enforced without writing the text.
  static ProductionSpendReview parse(const Configuration& configuration, const json::Value& request,
                                     const CopiedHashes& copied, std::string_view signerPublicKey,
                                     std::string_view signerRole);
  // The checks of the overload above, without keeping a review.
  static void check(const Configuration& configuration, const json::Value& request,
                    const CopiedHashes& copied, std::string_view signerPublicKey,
                    std::string_view signerRole);

  // The decoded request, members as received.
  const json::Object& request() const noexcept { return request_; }
  const std::string& signerRole() const noexcept { return signerRole_; }
  const std::string& signerPublicKey() const noexcept { return signerPublicKey_; }

  // What the user compares before signing, as indented text: the order snapshot, the decision,
  // the deposit, the outputs, the transaction hash, and that replacement is not authorized.
  std::string reviewJson() const;
  // The amounts the user compares: the deposit, the network fee, then what each output pays,
  // in the transaction's order.
  std::vector<SatsFact> amounts() const;
  // The signed payout: the request's PSBT with the partial signature of the signer's per-order
  // key, after the user confirmed the exact payout on a device whose recovery was verified.
  json::Object sign(const crypto::PrivateKey& identity, bool confirmed,
                    bool recoveryVerified) const;

 private:
  ProductionSpendReview(json::Object request, std::string signerRole, std::string signerPublicKey)
      : request_(std::move(request)),
        signerRole_(std::move(signerRole)),
        signerPublicKey_(std::move(signerPublicKey)) {}

  json::Object request_;
  std::string signerRole_;
  std::string signerPublicKey_;
};

}  // namespace kiv
