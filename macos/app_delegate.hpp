#pragma once

#include <QApplication>

namespace kiv::host {

// The application's delegate: it has no state of its own and answers the application's
// questions about its life.
class AppDelegate {
 public:
  explicit AppDelegate(QApplication& application);

  // Closing the one window ends the program.
  static constexpr bool shouldTerminateAfterLastWindowClosed() { return true; }
};

}  // namespace kiv::host
