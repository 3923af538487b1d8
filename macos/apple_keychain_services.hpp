#pragma once

#include "macos/keychain_services.hpp"

namespace kiv::keychain {

// The Security framework's generic-password items (SecItemAdd, SecItemCopyMatching), with the
// four attributes of ItemQuery and nothing else: no accessibility class, access group, access
// control, label, comment or data-protection flag. Apple platforms only.
class AppleKeychainServices final : public KeychainServices {
 public:
  CopyResult copyMatching(const ItemQuery& query) override;
  std::int32_t add(const ItemQuery& query, ByteView value) override;
};

}  // namespace kiv::keychain
