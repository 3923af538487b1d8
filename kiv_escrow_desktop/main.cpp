#include "kiv_escrow_desktop/main.hpp"

#include <utility>

#include "kiv_escrow_desktop/desktop_public_files.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"

namespace kiv::desktop {

bool isApplicationRole(std::string_view role) {
  return namesParticipant(role);
}

const Configuration& edition() {
  return buildConfiguration();
}

std::unique_ptr<ProductionReviewApp> main(HostHandover handover) {
  return start(buildConfiguration(), std::move(handover));
}

std::unique_ptr<ProductionReviewApp> start(const Configuration& configuration,
                                           HostHandover handover, Clock now) {
  // The host has already registered the platform services and installed the identity channel;
  // the messenger is usable before the first frame.
  if (!isApplicationRole(configuration.role)) {
    presentConfigurationInvalid(handover.window);
    return nullptr;
  }
  auto keyStore = std::make_unique<MacOSKeyStore>(handover.messenger);
  std::unique_ptr<ProductionIdentitySession> session;
  try {
    // Checks role and origin; touches no storage.
    session = std::make_unique<ProductionIdentitySession>(configuration, *keyStore);
  } catch (...) {
    // A market origin the identity layer refuses: no identity can be opened with it.
    presentConfigurationInvalid(handover.window);
    return nullptr;
  }
  // The user's files, over the platform services the host registered.
  auto backupFiles = std::make_unique<RecoveryBackupFiles>(configuration.role, handover.services);
  auto publicFiles =
      std::make_unique<DesktopPublicFiles>(configuration, std::move(handover.services));
  auto app =
      std::make_unique<ProductionReviewApp>(configuration, std::move(keyStore), std::move(session),
                                            std::move(publicFiles), std::move(backupFiles));
  ProductionReviewHome& home = app->present(handover.window, std::move(now));
  if (handover.foregroundGate) home.setForegroundGate(std::move(handover.foregroundGate));
  return app;
}

}  // namespace kiv::desktop
