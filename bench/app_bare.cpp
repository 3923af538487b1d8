// kiv-app-bare: the reference for the signer's start, a program of its own that links only Qt.
//
//   kiv-app-bare widgets startedAt
//
// Shows a window of the signer's size holding `widgets` widgets (the window and its central
// widget count; the rest alternate word-wrapped labels and buttons), then prints the time from
// `startedAt` (steady clock, nanoseconds) to its first painted frame and the widgets shown.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int widgets = std::atoi(argv[1]);
  const std::int64_t startedAt = std::atoll(argv[2]);
  QApplication application(argc, argv);
  QMainWindow window;
  auto* central = new QWidget();
  auto* layout = new QVBoxLayout(central);
  for (int i = 0; i + 2 < widgets; ++i) {
    if (i % 2 == 0) {
      auto* label = new QLabel(QStringLiteral("Label %1 with a few words that wrap").arg(i));
      label->setWordWrap(true);
      layout->addWidget(label);
    } else {
      layout->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i)));
    }
  }
  window.setCentralWidget(central);
  window.resize(560, 820);
  window.winId();
  bool seen = false;
  struct Filter : QObject {
    std::function<void()> onExpose;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Expose) onExpose();
      return false;
    }
  } filter;
  filter.onExpose = [&] {
    if (seen || !window.windowHandle()->isExposed()) return;
    seen = true;
    QTimer::singleShot(0, &application, [&] {
      const double ms = double(monotonicNs() - startedAt) / 1e6;
      const QList<QWidget*> all = window.findChildren<QWidget*>();
      long long shown = 1;
      for (const QWidget* w : all) shown += w->isVisible() ? 1 : 0;
      std::printf("%.3f %lld\n", ms, shown);
      std::fflush(stdout);
      QCoreApplication::quit();
    });
  };
  window.windowHandle()->installEventFilter(&filter);
  window.show();
  return application.exec();
}
