#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/copied_hashes.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"

namespace kiv {

// What a signer request needs of the identity that answers it: the settings it was built for,
// the open identity's public key, and the signing gate. The identity session implements it; the
// request document sees nothing else of the session.
class TransferSigner {
 public:
  virtual const Configuration& configuration() const noexcept = 0;
  // The open identity's public key; nothing while locked.
  virtual std::optional<std::string> publicKey() const = 0;
  // The public enrollment of an unlocked, verified identity.
  virtual json::Object enrollment() const = 0;

  // Each parses the request again with the current settings and signs with the identity key.
  virtual json::Object signReview(std::string_view request, bool confirmed,
                                  std::string_view contractHash, std::int64_t now) const = 0;
  virtual json::Object signFunding(std::string_view request, bool confirmed,
                                   std::string_view contractHash, std::string_view fundingTermsHash,
                                   std::int64_t now) const = 0;
  virtual json::Object signSpend(std::string_view request, bool confirmed,
                                 const CopiedHashes& copied) const = 0;
  virtual json::Object signWithdrawal(std::string_view request, bool confirmed,
                                      std::string_view destination, std::string_view requestHash,
                                      std::string_view fee) const = 0;

 protected:
  TransferSigner() = default;
  TransferSigner(const TransferSigner&) = default;
  TransferSigner& operator=(const TransferSigner&) = default;
  ~TransferSigner() = default;
};

}  // namespace kiv
