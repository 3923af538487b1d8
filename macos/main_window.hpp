#pragma once

#include <QMainWindow>
#include <QRect>

#include <memory>
#include <optional>

#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/production_app.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::host {

// The program's one window. When it wakes it starts the application inside itself: the
// messenger that carries the application's channels, the platform services, the write-once
// keychain store behind the identity channel, and then the application's entry. The channel
// and the store live exactly as long as the window. The store's calls hold the foreground lock
// gate that the application's home screen asks before it locks on leaving the foreground.
class MainWindow final : public QMainWindow {
 public:
  static constexpr QSize kPreferredSize{560, 820};
  static constexpr int kMinimumWidth = 420;

  // Where the window opens on a screen whose free area is `available`: the preferred size, at
  // most 90% of the free height (the window manager's title bar goes above it) and no wider than
  // the free width, centred.
  static QRect initialGeometry(const QRect& available);

  // services: the keychain services behind the store; the platform's when empty.
  explicit MainWindow(std::shared_ptr<keychain::KeychainServices> services = nullptr);
  ~MainWindow() override;

  void awake();

  const std::optional<channel::MethodChannel>& identityChannel() const noexcept {
    return identityChannel_;
  }
  ProductionReviewApp* application() const noexcept { return application_.get(); }

 private:
  std::shared_ptr<keychain::KeychainServices> services_;
  std::shared_ptr<ForegroundLockGate> foregroundGate_ = std::make_shared<ForegroundLockGate>();
  std::unique_ptr<channel::LocalMessenger> messenger_;
  std::optional<channel::MethodChannel> identityChannel_;
  std::unique_ptr<ProductionReviewApp> application_;
};

}  // namespace kiv::host
