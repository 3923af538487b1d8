// Test main for programs that drive widgets. Listing the tests (as the build does to discover
// them) needs no display, so the application is only created to run them.
#include <QApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Run directly, the tests need no display either; a platform named on purpose is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Closing a test's window must not end anything; the host's own test turns this on.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const int result = RUN_ALL_TESTS();
  // As the host does: key-derivation workers exit before the process.
  QThreadPool::globalInstance()->waitForDone();
  return result;
}
