#pragma once

#include <QMainWindow>

#include <memory>
#include <optional>

#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/production_app.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::host {

// The program's one window. When it wakes it starts the application inside itself: the
// messenger that carries the application's channels, the platform services, the write-once
// keychain store behind the identity channel, and then the application's entry. The channel
// and the store live exactly as long as the window.
class MainWindow final : public QMainWindow {
 public:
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
  std::unique_ptr<channel::LocalMessenger> messenger_;
  std::optional<channel::MethodChannel> identityChannel_;
  std::unique_ptr<ProductionReviewApp> application_;
};

}  // namespace kiv::host
