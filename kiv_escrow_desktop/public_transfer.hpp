#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"

namespace kiv {

// Shallow checks of the public documents at the file boundary, and the return link. The texts
// returned are the caller's own input, never a re-encoding, so what is saved or carried is
// byte for byte what passed.
class DesktopPublicTransfer {
 public:
  static constexpr std::size_t kRequestBytes = 100000;
  static constexpr std::size_t kApprovalBytes = 24000;
  static constexpr std::size_t kReturnLinkCharacters = 32000;

  explicit DesktopPublicTransfer(const Configuration& configuration)
      : configuration_(configuration) {}

  // The decoded top-level object of a text of at most `maximum` UTF-8 bytes.
  static json::Object object(std::string_view text, std::size_t maximum);
  // A request envelope for this market and role.
  std::string request(std::string_view text) const;
  // An approval whose schema is one of the six public approval schemas.
  static std::string approval(std::string_view text);
  // The return envelope that carries an approval text back to the website, as compact JSON:
  // its schema, the approval as an object and the order's seller identifier (text or null).
  static std::string returnEnvelope(std::string_view approval, const json::Value& sellerId);
  // The market origin + "/market/signer-return#" + the percent-encoded return envelope.
  std::string returnUri(std::string_view text) const;

 private:
  const Configuration& configuration_;
};

// Percent-encoding of UTF-8 bytes as a URI component: letters, digits and - _ . ! ~ * ' ( )
// stay, every other byte becomes %XX with uppercase hex.
std::string percentEncode(std::string_view text);

}  // namespace kiv
