#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "macos/keychain_services.hpp"

namespace kiv {

class IdentityStorageError : public std::runtime_error {
 public:
  enum class Case : std::uint8_t {
    invalid,      // a malformed request
    unavailable,  // a stored item that is not 1 to 8192 bytes of UTF-8
    replacement,  // after an add, the item read back is missing or differs
  };
  explicit IdentityStorageError(Case which, std::string detail = {});
  Case which() const noexcept { return case_; }
  // A line for the user on what is wrong and what to do; empty when there is none.
  const std::string& detail() const noexcept { return detail_; }

 private:
  Case case_;
  std::string detail_;
};

// A keychain call answered with a status other than the expected ones.
class KeychainStatusError : public std::runtime_error {
 public:
  static constexpr const char* kDomain = "KIVKeychain";
  explicit KeychainStatusError(std::int32_t status, std::string detail = {});
  std::int32_t status() const noexcept { return status_; }
  // The keychain services' own explanation of the status for the user; empty when they have none.
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::int32_t status_;
  std::string detail_;
};

// The write-once identity store of the host: it adds records and reads them back, and never
// replaces or deletes one. Writing the identical text again succeeds; a different text fails
// and leaves the first. Requests are validated before any keychain call.
class ImmutableKeychain {
 public:
  static constexpr const char* kService = "kivmarket.signer.identity.v1";

  ImmutableKeychain(std::string service, std::shared_ptr<keychain::KeychainServices> services);

  const std::string& service() const noexcept { return service_; }

  // The stored text, or nothing when no item exists.
  std::optional<std::string> read(std::string_view account) const;
  // Succeeds when the keychain now holds exactly this record for the account.
  void write(std::string_view account, std::string_view record) const;
  // Where the account's record lives, for the user to find it; empty when there is no such place.
  std::string location(std::string_view account) const;

 private:
  keychain::ItemQuery query(std::string_view account) const;

  std::string service_;
  std::shared_ptr<keychain::KeychainServices> services_;
};

}  // namespace kiv
