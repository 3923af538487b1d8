#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "macos/keychain_services.hpp"

// The system keychain's services, with everything decided about the Security framework's answers
// here, in code that every platform compiles and tests; only the two calls themselves are Apple's.
namespace kiv::keychain {

// Status values (OSStatus) of the Security framework that the store or the user's line tells
// apart, as plain integers.
namespace security {
inline constexpr std::int32_t kSuccess = 0;                     // errSecSuccess
inline constexpr std::int32_t kParam = -50;                     // errSecParam
inline constexpr std::int32_t kUserCanceled = -128;             // errSecUserCanceled
inline constexpr std::int32_t kNotAvailable = -25291;           // errSecNotAvailable
inline constexpr std::int32_t kAuthFailed = -25293;             // errSecAuthFailed
inline constexpr std::int32_t kNoSuchKeychain = -25294;         // errSecNoSuchKeychain
inline constexpr std::int32_t kDuplicateItem = -25299;          // errSecDuplicateItem
inline constexpr std::int32_t kItemNotFound = -25300;           // errSecItemNotFound
inline constexpr std::int32_t kNoDefaultKeychain = -25307;      // errSecNoDefaultKeychain
inline constexpr std::int32_t kInteractionNotAllowed = -25308;  // errSecInteractionNotAllowed
inline constexpr std::int32_t kMissingEntitlement = -34018;     // errSecMissingEntitlement

static_assert(kSuccess == keychain::kSuccess && kItemNotFound == keychain::kItemNotFound &&
              kDuplicateItem == keychain::kDuplicateItem);
}  // namespace security

// SecItemCopyMatching and SecItemAdd on the item of the query, answered as the calls answer: the
// status, and for a copy the value's bytes whenever the result is a byte buffer (a copy that
// gives anything else has no data). Apple platforms implement it; nothing else is decided there.
class SecurityCalls {
 public:
  virtual ~SecurityCalls() = default;
  virtual CopyResult copyMatching(const ItemQuery& query) = 0;
  virtual std::int32_t add(const ItemQuery& query, ByteView value) = 0;
};

// The store's keychain services over the Security framework's calls. Their statuses already are
// the ones the store reads (success, item not found, duplicate item); any other passes on as the
// keychain failure it is, with a line for the user where the status has a known cause and fix.
class SecurityKeychainServices final : public KeychainServices {
 public:
  explicit SecurityKeychainServices(std::shared_ptr<SecurityCalls> calls);

  // A value only with success: what a failing call left behind is never taken for an item.
  CopyResult copyMatching(const ItemQuery& query) override;
  std::int32_t add(const ItemQuery& query, ByteView value) override;
  std::string explain(std::int32_t status, const ItemQuery& query) const override;

 private:
  std::shared_ptr<SecurityCalls> calls_;
};

// The calls of the Security framework; Apple platforms only.
std::shared_ptr<SecurityCalls> appleSecurityCalls();

}  // namespace kiv::keychain
