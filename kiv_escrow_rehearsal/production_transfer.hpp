#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/transfer_signer.hpp"

namespace kiv {

// One line of what the user reads before approving, taken from members that the review of the
// request accepted.
struct TransferFact {
  enum class Kind {
    text,     // the label, then the value
    sats,     // the label, then the value as an amount of satoshis
    address,  // a receive address, which the user compares with the wallet
    payout,   // one output of a payout: the label is the receiving role, the value its satoshis
  };

  Kind kind = Kind::text;
  std::string label;  // empty for a line that is its value alone
  std::string value;
  std::int64_t sats = 0;  // the value of a sats or payout line as the amount it was checked as

  bool operator==(const TransferFact&) const = default;
};

// A signer request from the market website: the envelope names the market and the role it was
// made for, and wraps one inner request (connect, contract, funding, payout, withdrawal or a
// dispute resolution). Parsing checks the envelope against the settings and the open identity,
// and hands the inner request to its own document's review; approving checks everything again
// against the signer as it is then and signs through its gate (the identity session's).
//
// A transfer is an immutable value; copies share the decoded envelope. The settings are the
// signer's own configuration, so that validation and signing can never disagree about them.
class ProductionTransfer {
 public:
  static constexpr std::size_t kMaxLength = 100000;  // UTF-16 code units

  static constexpr const char* kTooLarge = "Request too large";
  static constexpr const char* kInvalidJson = "Invalid JSON text.";
  static constexpr const char* kWrongOrigin = "Wrong origin or signer";
  static constexpr const char* kUnsupported = "Only public order requests are supported";
  static constexpr const char* kSignerChanged = "Signer changed";
  static constexpr const char* kInvalidConnection = "Invalid signer connection";
  static constexpr const char* kParticipantRequired = "Participant required";
  static constexpr const char* kParticipantKeyChanged = "Participant key changed";
  static constexpr const char* kPayoutChanged = "Withdrawal payout changed";
  static constexpr const char* kMediatorRequired = "Mediator required";

  enum class Kind { connect, contract, funding, resolution, withdrawal, spend };

  // Checks the request text for the signer's market, role and open identity and has the inner
  // request reviewed at `now` (milliseconds since the Unix epoch).
  static ProductionTransfer parse(std::string_view text, const TransferSigner& signer,
                                  std::int64_t now);
  // Every check of parse after decoding, against the signer in its state at this moment.
  void validate(const TransferSigner& signer, std::int64_t now) const;
  // Validates again, then produces the public approval through the signer's gate.
  json::Object approve(const TransferSigner& signer, std::int64_t now) const;

  // The whole decoded envelope, members as received.
  const json::Object& envelope() const noexcept { return *envelope_; }
  // The inner request object.
  const json::Object& request() const noexcept { return *request_; }
  // The contract the request belongs to; empty for a connect request.
  const json::Object& subject() const noexcept { return *subject_; }
  const std::optional<std::string>& fundingTermsHash() const noexcept { return fundingTermsHash_; }
  Kind kindValue() const noexcept { return kind_; }
  // "connect", "contract", "funding", "resolution", "withdrawal" or "spend".
  std::string_view kind() const noexcept;

  // The first 16 digits of the envelope's canonical digest in four groups of four.
  const std::string& code() const noexcept { return code_; }
  std::string title() const;
  std::string terms() const;
  std::string orderId() const;
  // The label of the approve control.
  std::string_view action() const noexcept;
  // What the review shows of the request, in order: the receive address and amounts of a
  // withdrawal; the price and fee reserve, then the deposit or the payout's outcome, reason, fee
  // and outputs; nothing for a connect request.
  const std::vector<TransferFact>& facts() const noexcept { return facts_; }
  // The inner request as compact JSON, members in their received order; written when asked,
  // as only approval needs it.
  std::string encoded() const { return json::compact(*request_); }
  // The seller identifier the return envelope carries: the connect request's "sellerId", else
  // the contract snapshot's "sellerProfileId"; null when absent.
  json::Value sellerId() const;

 private:
  ProductionTransfer() = default;

  std::shared_ptr<const json::Object> envelope_;
  const json::Object* request_ = nullptr;
  const json::Object* subject_ = nullptr;
  std::optional<std::string> fundingTermsHash_;
  Kind kind_ = Kind::connect;
  std::string code_;
  std::vector<TransferFact> facts_;
};

}  // namespace kiv
