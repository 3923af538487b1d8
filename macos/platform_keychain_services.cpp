#include <cstdlib>

#include "macos/keychain_services.hpp"
#include "macos/security_keychain_services.hpp"

namespace kiv::keychain {

std::shared_ptr<KeychainServices> platformKeychainServices() {
#if defined(__APPLE__)
  return std::make_shared<SecurityKeychainServices>(appleSecurityCalls());
#else
  // Without a home folder there is no per-user place: every call fails with a status that says
  // so, instead of writing elsewhere.
  const std::optional<std::string> folder =
      FileKeychainServices::defaultFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!folder) return FileKeychainServices::withoutHome();
  return std::make_shared<FileKeychainServices>(*folder);
#endif
}

}  // namespace kiv::keychain
