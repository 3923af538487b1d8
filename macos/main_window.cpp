#include "macos/main_window.hpp"

#include <iostream>
#include <string>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/main.hpp"
#include "kiv_escrow_desktop/platform_services.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"

namespace kiv::host {

MainWindow::MainWindow(std::shared_ptr<keychain::KeychainServices> services)
    : services_(std::move(services)) {
  identityChannel_.reset();
  resize(560, 820);
}

MainWindow::~MainWindow() {
  // The application first: its screen locks the session on the way out, and the session still
  // needs its key-store client and the messenger under it.
  application_.reset();
  identityChannel_.reset();
  messenger_.reset();
}

void MainWindow::awake() {
  const QRect frame = geometry();
  messenger_ = std::make_unique<channel::LocalMessenger>();

  platform::Services services = platform::registerServices(platform::qtFactories(), std::cerr);

  if (!services_) services_ = keychain::platformKeychainServices();
  auto keychain = std::make_shared<const ImmutableKeychain>(ImmutableKeychain::kService, services_);
  identityChannel_.emplace(std::string(identity_channel::kName), *messenger_);
  installIdentityChannel(*identityChannel_, std::move(keychain));

  application_ = desktop::main({*messenger_, std::move(services), *this});
  setGeometry(frame);
}

}  // namespace kiv::host
