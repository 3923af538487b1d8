// The host program: the application, its delegate and its one window.
#include <QApplication>
#include <QThreadPool>

#include <iostream>

#include "kiv_escrow_desktop/main.hpp"
#include "macos/app_delegate.hpp"
#include "macos/edition_check.hpp"
#include "macos/main_window.hpp"
#include "macos/process_guard.hpp"

int main() {
  // Before anything can hold a secret or the toolkit reads its settings.
  if (const auto unprotected = kiv::host::protectProcess()) {
    std::cerr << *unprotected << '\n';
    return 1;
  }
  kiv::host::dropIgnoredEnvironment();
  // App is found at run time: a library of another edition (a mixed install) would sign for the
  // wrong role or market, so refuse before any window or keychain access.
  const kiv::Configuration& library = kiv::desktop::edition();
  if (const auto refusal =
          kiv::host::editionMismatch(KIV_SIGNER_PROGRAM, {KIV_HOST_ROLE, KIV_HOST_MARKET_ORIGIN},
                                     {library.role, library.marketOrigin})) {
    std::cerr << *refusal << '\n';
    return 1;
  }
  kiv::host::ToolkitCommandLine commandLine(KIV_SIGNER_PROGRAM);
  QApplication application(commandLine.count(), commandLine.values());
  // Ties the window to the installed desktop entry (its name and icon).
  QGuiApplication::setDesktopFileName(QStringLiteral(KIV_DESKTOP_ID));
  const kiv::host::AppDelegate delegate(application);
  kiv::host::MainWindow window;
  window.awake();
  window.show();
  const int result = application.exec();
  // A key derivation may still be running; let it finish while its result can still be posted.
  QThreadPool::globalInstance()->waitForDone();
  return result;
}
