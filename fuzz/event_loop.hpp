#pragma once
// The one application object that the key-store client's channel and the session's waits need,
// made on the first input and kept to the end, as the program's own is.
#include <QCoreApplication>

namespace kiv::fuzzing {

inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "kiv-fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
}

}  // namespace kiv::fuzzing
