#include <QStandardPaths>

#include "macos/keychain_services.hpp"

#if defined(__APPLE__)
#include "macos/apple_keychain_services.hpp"
#endif

namespace kiv::keychain {

std::string FileKeychainServices::defaultFolder() {
  // The platform's per-user data location (under the XDG data home on Linux). When the
  // platform knows none, the empty folder makes every call fail instead of writing elsewhere.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return {};
  return (data + QStringLiteral("/kivmarket-signer/keychain")).toStdString();
}

std::shared_ptr<KeychainServices> platformKeychainServices() {
#if defined(__APPLE__)
  return std::make_shared<AppleKeychainServices>();
#else
  return std::make_shared<FileKeychainServices>(FileKeychainServices::defaultFolder());
#endif
}

}  // namespace kiv::keychain
