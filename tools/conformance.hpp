#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/secret.hpp"

namespace kiv::conformance {

// The request line itself is unusable: not JSON, not an object, unknown op, missing member.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// One request with the effective settings; the accessors raise UsageError for a member the op
// needs that is absent or of the wrong kind.
class Request {
 public:
  Request(const json::Object& members, Configuration configuration)
      : members_(members), configuration_(std::move(configuration)) {}

  const Configuration& configuration() const { return configuration_; }
  bool has(std::string_view key) const { return members_.contains(key); }
  const json::Value& value(std::string_view key) const;
  std::string_view text(std::string_view key) const;
  const json::Object& object(std::string_view key) const;
  const json::Array& array(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const;
  // A 64-hex private key member, decoded straight into secret bytes.
  SecretBytes privateKey(std::string_view key) const;

 private:
  const json::Object& members_;
  Configuration configuration_;
};

using Op = std::function<json::Value(const Request&)>;
using Registry = std::map<std::string, Op, std::less<>>;

// Each area of the signer adds its ops here.
void addFoundationOps(Registry& registry);
void addIdentityOps(Registry& registry);
void addEnvelopeOps(Registry& registry);
void addEscrowOps(Registry& registry);
void addAgreementOps(Registry& registry);
void addSpendOps(Registry& registry);
void addTransferOps(Registry& registry);

// Answers one request line; settings the request leaves out come from `defaults`. Never throws.
std::string answer(const Registry& registry, std::string_view line, const Configuration& defaults);

// Answers every line of standard input on standard output; returns the exit status.
int serve(const Configuration& defaults);

}  // namespace kiv::conformance
