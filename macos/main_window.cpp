#include "macos/main_window.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <iostream>
#include <string>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/main.hpp"
#include "kiv_escrow_desktop/platform_services.hpp"
#include "macos/gated_keychain_services.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"

namespace kiv::host {

MainWindow::MainWindow(std::shared_ptr<keychain::KeychainServices> services)
    : services_(std::move(services)) {
  identityChannel_.reset();
  // Sized for the screen each time it opens; the user may resize it, and nothing is remembered.
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
    const QRect available = screen->availableGeometry();
    setMinimumWidth(std::min(kMinimumWidth, available.width()));
    setGeometry(initialGeometry(available));
  } else {
    resize(kPreferredSize);
  }
}

QRect MainWindow::initialGeometry(const QRect& available) {
  QRect frame(QPoint(), QSize(std::min(kPreferredSize.width(), available.width()),
                              std::min(kPreferredSize.height(), available.height() * 9 / 10)));
  frame.moveCenter(available.center());
  return frame;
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
  auto keychain = std::make_shared<const ImmutableKeychain>(
      ImmutableKeychain::kService,
      std::make_shared<keychain::GatedKeychainServices>(services_, foregroundGate_));
  identityChannel_.emplace(std::string(identity_channel::kName), *messenger_);
  installIdentityChannel(*identityChannel_, std::move(keychain));

  application_ = desktop::main({*messenger_, std::move(services), *this, foregroundGate_});
  setGeometry(frame);
}

}  // namespace kiv::host
