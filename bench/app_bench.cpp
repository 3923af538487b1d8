// kiv-app-bench: the desktop program's start and responsiveness.
//
//   xvfb-run -a build/bin/kiv-app-bench [runs]
//
// Start: each run starts a fresh process and measures from just before the process is started
// to the first paint of its window, alternating the signer (the host's window, keychain store,
// identity channel and the application, over an empty temporary data folder) with a bare Qt
// window holding the same number of widgets. Prints both medians and their ratio.
// Responsiveness: drives create, verify and unlock through the real widgets over a temporary
// store while a 1 ms timer records the gaps of the event loop; prints the longest gap and the
// number of gaps of 16 ms or more for each step.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/main.hpp"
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

// Prints the time since `startedAt` once the window's first exposed frame has been painted
// (the paint runs inside the expose event), with the number of widgets, then ends the program.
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
        const double ms = double(monotonicNs() - startedAt_) / 1e6;
        std::printf("%.3f %lld\n", ms,
                    static_cast<long long>(window_.findChildren<QWidget*>().size() + 1));
        std::fflush(stdout);
        QCoreApplication::quit();
      });
    }
    return false;
  }

 private:
  QWidget& window_;
  std::int64_t startedAt_;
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

int bareChild(int argc, char** argv, std::int64_t startedAt, int widgets) {
  QApplication application(argc, argv);
  QMainWindow window;
  auto* central = new QWidget();
  auto* layout = new QVBoxLayout(central);
  // The window and its central widget count; the rest alternate labels and buttons.
  for (int i = 0; i + 2 < widgets; ++i) {
    if (i % 2 == 0) {
      layout->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)));
    } else {
      layout->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i)));
    }
  }
  window.setCentralWidget(central);
  window.resize(560, 820);
  FirstFrame probe(window, startedAt);
  window.show();
  return application.exec();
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

// ---- Responsiveness ----

class GapMeter {
 public:
  GapMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const std::int64_t now = monotonicNs();
      if (last_ != 0) gaps_.push_back(double(now - last_) / 1e6);
      last_ = now;
    });
  }
  void begin() {
    gaps_.clear();
    last_ = 0;
    timer_.start();
  }
  void end(const char* step) {
    timer_.stop();
    const double longest = gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
    const auto slow = std::count_if(gaps_.begin(), gaps_.end(), [](double g) { return g >= 16; });
    std::printf("  %-8s longest event-loop gap %6.2f ms, gaps >= 16 ms: %lld of %zu\n", step,
                longest, static_cast<long long>(slow), gaps_.size());
  }

 private:
  QTimer timer_;
  std::vector<double> gaps_;
  std::int64_t last_ = 0;
};

int responsiveness(int argc, char** argv) {
  QApplication application(argc, argv);
  const QTemporaryDir store;
  kiv::channel::LocalMessenger messenger;
  kiv::channel::MethodChannel hostChannel(std::string(kiv::identity_channel::kName), messenger);
  kiv::host::installIdentityChannel(
      hostChannel,
      std::make_shared<const kiv::ImmutableKeychain>(
          kiv::ImmutableKeychain::kService,
          std::make_shared<kiv::keychain::FileKeychainServices>(store.path().toStdString())));
  QMainWindow window;
  std::unique_ptr<kiv::ProductionReviewApp> app =
      kiv::desktop::start(kiv::buildConfiguration(), {messenger, {}, window});
  window.show();
  kiv::ProductionReviewHome& home = *app->home();

  auto find = [&](const char* name) { return window.findChild<QWidget*>(QString::fromUtf8(name)); };
  auto settle = [&] {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!home.state().busy) loop.quit();
    });
    poll.start(2);
    loop.exec();
  };
  // Clicks from the event loop, so the click's own work counts as a gap too.
  auto step = [&](GapMeter& meter, const char* name, const char* button) {
    meter.begin();
    QTimer::singleShot(5, [&, button] { static_cast<QAbstractButton*>(find(button))->click(); });
    QEventLoop started;
    QTimer::singleShot(10, &started, &QEventLoop::quit);
    started.exec();
    settle();
    meter.end(name);
  };

  settle();  // the automatic open
  const kiv::SecretBytes passphrase =
      kiv::SecretBytes::fromText("a private passphrase for measuring");
  GapMeter meter;
  std::printf("Responsiveness (1 ms timer on the event loop):\n");
  static_cast<kiv::panel::SecretField*>(find(ids::kPassword))->setSecret(passphrase);
  static_cast<kiv::panel::SecretField*>(find(ids::kRepeat))->setSecret(passphrase);
  step(meter, "create", ids::kCreate);
  const QString backup = home.state().shownBackup;
  static_cast<QPlainTextEdit*>(find(ids::kBackup))->setPlainText(backup);
  static_cast<kiv::panel::SecretField*>(find(ids::kPassword))->setSecret(passphrase);
  step(meter, "verify", ids::kRecover);
  home.lock();
  static_cast<kiv::panel::SecretField*>(find(ids::kPassword))->setSecret(passphrase);
  step(meter, "unlock", ids::kUnlock);
  const bool ok = app->session().recoveryVerified();
  delete app->home();
  QThreadPool::globalInstance()->waitForDone();
  if (!ok) {
    std::cerr << "the steps did not reach the verified state\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--signer" && argc > 2) return signerChild(argc, argv, std::atoll(argv[2]));
  if (mode == "--bare" && argc > 3) {
    return bareChild(argc, argv, std::atoll(argv[2]), std::atoi(argv[3]));
  }
  if (mode == "--responsiveness") return responsiveness(argc, argv);

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  QCoreApplication application(argc, argv);
  const QString self = QCoreApplication::applicationFilePath();
  std::vector<double> signer;
  std::vector<double> bare;
  int widgets = 0;
  for (int i = 0; i <= runs; ++i) {
    const QTemporaryDir data;  // an empty data folder: a first start
    const Run s = runChild(self, {QStringLiteral("--signer")}, data.path());
    widgets = s.widgets;
    const Run b = runChild(self, {QStringLiteral("--bare"), QString::number(widgets)}, data.path());
    if (i == 0) continue;  // warm-up: caches, and learning the widget count
    signer.push_back(s.ms);
    bare.push_back(b.ms);
  }
  const double ms = median(signer);
  const double base = median(bare);
  std::printf("Start to first shown window, median of %d runs (%d widgets):\n", runs, widgets);
  std::printf("  signer %8.2f ms\n  bare   %8.2f ms\n  ratio  %8.2f (target within 2)\n", ms, base,
              ms / base);
  std::fflush(stdout);

  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(self, {QStringLiteral("--responsiveness")});
  child.waitForFinished(120000);
  return child.exitCode();
}
