#pragma once

#include <QMainWindow>

#include <memory>
#include <string_view>

#include "kiv_escrow_desktop/app_export.hpp"
#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_desktop/platform_services.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/production_app.hpp"

// The application's entry: what the host program hands over once its window, the messenger of
// the identity channel and the platform services exist, and the start sequence that follows.
namespace kiv::desktop {

struct HostHandover {
  channel::Messenger& messenger;  // carries the identity channel to the host's keychain store
  platform::Services services;    // file dialogs, file access, the URL launcher
  QMainWindow& window;            // where the application draws
  // Held open by the host's keychain calls; none when the host makes no such calls.
  std::shared_ptr<ForegroundLockGate> foregroundGate = nullptr;
};

// Roles an application build can sign for.
[[nodiscard]] bool isApplicationRole(std::string_view role);

// The start sequence with the configuration compiled into this build. The result owns the
// identity session for the life of the process; it is empty when the configuration-invalid
// screen was shown instead (and then nothing else was started).
KIV_APP_EXPORT std::unique_ptr<ProductionReviewApp> main(HostHandover handover);

// The same with a given configuration and clock, for tests and tools.
std::unique_ptr<ProductionReviewApp> start(const Configuration& configuration,
                                           HostHandover handover, Clock now = systemClock);

// The configuration compiled into this library: the host program refuses to start with a
// library of another edition.
KIV_APP_EXPORT const Configuration& edition();

}  // namespace kiv::desktop
