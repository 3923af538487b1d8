// kiv-app-bench: the desktop program's start and responsiveness. Run it inside a desktop:
//
//   tests/window/desktop.sh build-release/bin/kiv-app-bench [runs]   (both parts)
//   tests/window/desktop.sh build-release/bin/kiv-app-bench --start [runs]
//   tests/window/desktop.sh build-release/bin/kiv-app-bench --window
//
// Start: each run starts a fresh process and measures from just before the process is started
// to the first paint of its window, in interleaved pairs: the signer (the host's window,
// keychain store, identity channel and the application, over an empty temporary data folder),
// then kiv-app-bare, a program of its own that links only Qt and shows as many widgets as the
// signer's first screen shows. Prints the minimum and median of both and their ratios.
// Window: the steps of app_window.cpp, with real key and mouse events.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/app_window.hpp"
#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/main.hpp"
#include "kiv_escrow_rehearsal/production_app_home.hpp"
#include "kiv_escrow_rehearsal/secret_field.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "macos/app_delegate.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/main_window.hpp"

namespace {

namespace ids = kiv::widget_id;

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Prints the time since `startedAt` until the window's first exposed frame has been painted
// (the paint runs inside the expose event), with the number of widgets the first screen shows,
// then ends the program.
class FirstFrame final : public QObject {
 public:
  FirstFrame(QWidget& window, std::int64_t startedAt) : window_(window), startedAt_(startedAt) {
    window.winId();  // creates the native window, so its expose events can be watched
    window.windowHandle()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && !seen_ && window_.windowHandle()->isExposed()) {
      seen_ = true;
      QTimer::singleShot(0, qApp, [this] {
        ms_ = double(monotonicNs() - startedAt_) / 1e6;
        // The first screen is what shows once the automatic open has ended.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] {
          const auto* home = window_.findChild<kiv::ProductionReviewHome*>();
          if (home != nullptr && (home->state().busy || !home->state().storageOpen)) return;
          const QList<QWidget*> all = window_.findChildren<QWidget*>();
          const auto shown = std::count_if(all.begin(), all.end(),
                                           [](const QWidget* w) { return w->isVisible(); });
          std::printf("%.3f %lld\n", ms_, static_cast<long long>(shown + 1));
          std::fflush(stdout);
          QCoreApplication::quit();
        });
        poll->start(2);
      });
    }
    return false;
  }

 private:
  QWidget& window_;
  std::int64_t startedAt_;
  double ms_ = 0;
  bool seen_ = false;
};

int signerChild(int argc, char** argv, std::int64_t startedAt) {
  // The same steps as the host program's main.
  QApplication application(argc, argv);
  const kiv::host::AppDelegate delegate(application);
  kiv::host::MainWindow window;
  window.awake();
  FirstFrame probe(window, startedAt);
  window.show();
  const int result = application.exec();
  QThreadPool::globalInstance()->waitForDone();
  return result;
}

struct Run {
  double ms = 0;
  int widgets = 0;
};

Run runChild(const QString& program, const QStringList& arguments, const QString& dataHome) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
  child.setProcessEnvironment(environment);
  QStringList all = arguments;
  all.insert(1, QString::number(monotonicNs()));
  child.start(program, all);
  if (!child.waitForFinished(30000) || child.exitCode() != 0) {
    std::cerr << "child failed: " << child.readAllStandardError().toStdString() << "\n";
    std::exit(1);
  }
  Run run;
  const QStringList words = QString::fromUtf8(child.readAllStandardOutput()).split(u' ');
  run.ms = words.value(0).toDouble();
  run.widgets = words.value(1).trimmed().toInt();
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int startUp(int runs) {
  const QString self = QCoreApplication::applicationFilePath();
  const QString bare = QFileInfo(self).dir().filePath(QStringLiteral("kiv-app-bare"));
  std::vector<double> signer;
  std::vector<double> plain;
  int widgets = 0;
  for (int i = 0; i <= runs; ++i) {
    const QTemporaryDir data;  // an empty data folder: a first start
    const Run s = runChild(self, {QStringLiteral("--signer")}, data.path());
    widgets = s.widgets;
    const Run b = runChild(bare, {QString::number(widgets)}, data.path());
    if (i == 0) continue;  // warm-up: caches, and learning the widget count
    signer.push_back(s.ms);
    plain.push_back(b.ms);
  }
  const double lowest = *std::min_element(signer.begin(), signer.end());
  const double lowestBare = *std::min_element(plain.begin(), plain.end());
  std::printf(
      "Start to first shown window, %d interleaved pairs; the reference is kiv-app-bare, "
      "a Qt-only program showing the same %d widgets as the signer's first screen:\n",
      runs, widgets);
  std::printf("| program | min | median |\n|---|---|---|\n");
  std::printf("| signer | %.2f ms | %.2f ms |\n", lowest, median(signer));
  std::printf("| bare window (reference) | %.2f ms | %.2f ms |\n", lowestBare, median(plain));
  std::printf("| ratio | %.2f× | %.2f× |\n", lowest / lowestBare, median(signer) / median(plain));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--signer" && argc > 2) return signerChild(argc, argv, std::atoll(argv[2]));
  if (mode == "--window") return kiv::bench::windowSteps(argc, argv);
  const bool startOnly = mode == "--start";
  const char* count = startOnly ? (argc > 2 ? argv[2] : nullptr) : (argc > 1 ? argv[1] : nullptr);
  const int runs = count != nullptr ? std::max(1, std::atoi(count)) : 15;
  QCoreApplication application(argc, argv);
  if (const int result = startUp(runs); result != 0 || startOnly) return result;
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")});
  child.waitForFinished(300000);
  return child.exitCode();
}
