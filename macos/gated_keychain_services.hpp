#pragma once

#include <memory>
#include <string>

#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::keychain {

// Keychain services that hold the foreground lock gate open while each of their calls runs, so
// that the system's permission prompt, which may come with any keychain call, does not lock the
// signer in the middle of the call it asks about. Calls may run on any thread.
class GatedKeychainServices final : public KeychainServices {
 public:
  GatedKeychainServices(std::shared_ptr<KeychainServices> services,
                        std::shared_ptr<ForegroundLockGate> gate);

  CopyResult copyMatching(const ItemQuery& query) override;
  std::int32_t add(const ItemQuery& query, ByteView value) override;
  std::string location(const ItemQuery& query) const override;
  std::string explain(std::int32_t status, const ItemQuery& query) const override;

 private:
  std::shared_ptr<KeychainServices> services_;
  std::shared_ptr<ForegroundLockGate> gate_;
};

}  // namespace kiv::keychain
