// Test main for programs whose code runs on the QtCore event loop.
#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Let the key-derivation workers exit before the process does, so their per-thread library
  // state is released and the leak check sees no thread half-way through exiting.
  QThreadPool::globalInstance()->waitForDone();
  return result;
}
