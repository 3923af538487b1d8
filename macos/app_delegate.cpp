#include "macos/app_delegate.hpp"

namespace kiv::host {

AppDelegate::AppDelegate(QApplication& application) {
  application.setQuitOnLastWindowClosed(shouldTerminateAfterLastWindowClosed());
}

}  // namespace kiv::host
