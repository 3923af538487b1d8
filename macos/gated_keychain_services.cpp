#include "macos/gated_keychain_services.hpp"

#include <utility>

namespace kiv::keychain {

GatedKeychainServices::GatedKeychainServices(std::shared_ptr<KeychainServices> services,
                                             std::shared_ptr<ForegroundLockGate> gate)
    : services_(std::move(services)), gate_(std::move(gate)) {}

CopyResult GatedKeychainServices::copyMatching(const ItemQuery& query) {
  const ForegroundLockGate::Call call(*gate_);
  return services_->copyMatching(query);
}

std::int32_t GatedKeychainServices::add(const ItemQuery& query, ByteView value) {
  const ForegroundLockGate::Call call(*gate_);
  return services_->add(query, value);
}

// Neither reaches the keychain itself.
std::string GatedKeychainServices::location(const ItemQuery& query) const {
  return services_->location(query);
}

std::string GatedKeychainServices::explain(std::int32_t status, const ItemQuery& query) const {
  return services_->explain(status, query);
}

}  // namespace kiv::keychain
