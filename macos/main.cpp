// The host program: the application, its delegate and its one window.
#include <QApplication>
#include <QThreadPool>

#include "macos/app_delegate.hpp"
#include "macos/main_window.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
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
