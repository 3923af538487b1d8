#include "macos/security_keychain_services.hpp"

#include <utility>

namespace kiv::keychain {

SecurityKeychainServices::SecurityKeychainServices(std::shared_ptr<SecurityCalls> calls)
    : calls_(std::move(calls)) {}

CopyResult SecurityKeychainServices::copyMatching(const ItemQuery& query) {
  CopyResult result = calls_->copyMatching(query);
  if (result.status != security::kSuccess) result.data.reset();
  return result;
}

std::int32_t SecurityKeychainServices::add(const ItemQuery& query, ByteView value) {
  return calls_->add(query, value);
}

std::string SecurityKeychainServices::explain(std::int32_t status, const ItemQuery&) const {
  switch (status) {
    case security::kUserCanceled:
      return "The keychain request was denied or cancelled. Try again and choose Allow when "
             "macOS asks; a build signed with a stable identity is not asked again.";
    case security::kAuthFailed:
      return "The keychain refused access: the password was not accepted or this build may not "
             "use the item. Try again and enter your login password when macOS asks.";
    case security::kInteractionNotAllowed:
      return "The keychain is locked and cannot ask for your password now. Unlock your Mac or "
             "your login keychain, then try again.";
    case security::kNotAvailable:
    case security::kNoSuchKeychain:
    case security::kNoDefaultKeychain:
      return "No keychain is available for your user. Check in Keychain Access that your login "
             "keychain exists and is the default one, then reopen the app.";
    case security::kMissingEntitlement:
      return "This copy of the signer is not signed to use the keychain. Install a signed build "
             "of the signer.";
    default:
      return {};
  }
}

}  // namespace kiv::keychain
