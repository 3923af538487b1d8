// The signer's steps in a real window, driven by real key and mouse events from the X server
// (xdotool), while a 1 ms timer on the event loop records its gaps. Run inside a desktop:
//
//   tests/window/desktop.sh build-release/bin/kiv-app-bench --window
//
// A driver thread plays the user: it asks the window thread where a control is (scrolling it
// into view first, as a user would), moves the pointer there, and then, with the gap watch
// running, clicks, types or pastes and waits until the screen shows the step's outcome and a
// short quiet time has passed. The window thread does only what the program does.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_window.hpp"
#include "kiv_escrow_desktop/main.hpp"
#include "kiv_escrow_rehearsal/production_app.hpp"
#include "kiv_escrow_rehearsal/production_app_home.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_escrow_rehearsal/production_funding.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_escrow_rehearsal/production_request_panel.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_spend_panel.hpp"
#include "kiv_escrow_rehearsal/secret_field.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "macos/main_window.hpp"
#include "tests/macos/host_fixture.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"

extern char** environ;

namespace kiv::bench {
namespace {

namespace ids = widget_id;
using Clock = std::chrono::steady_clock;

// KIV_BENCH_TRACE=1 names each step and where the pointer goes, on standard error.
bool tracing() {
  static const bool on = std::getenv("KIV_BENCH_TRACE") != nullptr;
  return on;
}

// The shortest event the trace names: KIV_BENCH_TRACE=0.5 names every event of half a
// millisecond or more; 1 (or any text that is no number above zero) keeps 3 ms.
double tracedEventMs() {
  static const double ms = [] {
    const char* value = std::getenv("KIV_BENCH_TRACE");
    const double given = value != nullptr ? std::atof(value) : 0;
    return given > 0 && given != 1 ? given : 3.0;
  }();
  return ms;
}

// KIV_BENCH_TRACE_GEOMETRY=1, with the trace on, also names each widget moved or resized, with
// its new place: a page laid out several times over in one step shows here.
bool tracingGeometry() {
  static const bool on = tracing() && std::getenv("KIV_BENCH_TRACE_GEOMETRY") != nullptr;
  return on;
}

void traceGeometry(const QWidget* widget, QEvent::Type type) {
  std::cerr << "    " << (type == QEvent::Move ? "move " : "resize ")
            << widget->metaObject()->className() << " '" << widget->objectName().toStdString()
            << "' " << widget->x() << "," << widget->y() << " " << widget->width() << "x"
            << widget->height();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    std::cerr << " \"" << label->text().left(40).toStdString() << "\"";
  }
  std::cerr << std::endl;
}

double msSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The calling thread's processor time in milliseconds: what an event's wall time spent running
// rather than waiting (for a lock, a page, the processor).
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Milliseconds since the program started, to line the traced events up with the traced gaps.
// The start is named once on the monotonic clock, so that a profile taken on the same clock
// (perf record -k mono) lines its samples up with the steps.
double stamp(Clock::time_point at) {
  static const Clock::time_point origin = [] {
    const Clock::time_point now = Clock::now();
    std::cerr << std::fixed << std::setprecision(6) << "trace origin "
              << std::chrono::duration<double>(now.time_since_epoch()).count()
              << " s on the monotonic clock" << std::defaultfloat << std::endl;
    return now;
  }();
  return msSince(origin, at);
}

// With tracing on, names each event whose handling took 3 ms or more on the window thread, and
// inside it each widget's paint of 1 ms (or the traced length, if shorter) or more with the
// rectangle it painted; the gap watch names each gap of 5 ms or more. Both say when they began (@
// milliseconds since the start).
class TracingApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (tracing() && depth_ > 0 && event->type() == QEvent::Paint) {
      const char* className = receiver->metaObject()->className();
      const std::string name = receiver->objectName().toStdString();
      const QRect r = static_cast<QPaintEvent*>(event)->rect();
      const Clock::time_point start = Clock::now();
      const double cpuStart = threadCpuMs();
      const bool result = QApplication::notify(receiver, event);
      const double ms = msSince(start, Clock::now());
      if (ms >= std::min(1.0, tracedEventMs())) {
        std::cerr << "    paint " << className << " '" << name << "' " << r.width() << "x"
                  << r.height() << " " << ms << " ms (running " << threadCpuMs() - cpuStart
                  << " ms)" << std::endl;
      }
      return result;
    }
    if (tracingGeometry() && receiver->isWidgetType() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
      traceGeometry(static_cast<QWidget*>(receiver), event->type());
    }
    if (!tracing() || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    // Named before it is handled: a deferred delete ends the receiver.
    const char* className = receiver->metaObject()->className();
    const std::string name = receiver->objectName().toStdString();
    const int type = int(event->type());
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuMs();
    const bool result = QApplication::notify(receiver, event);
    const double ms = msSince(start, Clock::now());
    const double cpu = threadCpuMs() - cpuStart;
    --depth_;
    if (ms >= tracedEventMs()) {
      std::cerr << "  @" << stamp(start) << " event " << type << " " << className << " '" << name
                << "' " << ms << " ms (running " << cpu << " ms)" << std::endl;
    }
    return result;
  }

 private:
  int depth_ = 0;
};

// ---- The gap watch: lives on the window thread ----

class GapWatch final : public QObject {
 public:
  GapWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const Clock::time_point now = Clock::now();
      if (last_ && tracing() && msSince(*last_, now) >= 5) {
        std::cerr << "  @" << stamp(*last_) << " gap " << msSince(*last_, now) << " ms"
                  << std::endl;
      }
      const double cpu = threadCpuMs();
      if (last_) gaps_.push_back({*last_, now, cpu - lastCpu_});
      last_ = now;
      lastCpu_ = cpu;
    });
    qApp->installEventFilter(this);
  }
  void begin() {
    gaps_.clear();
    keys_.clear();
    last_.reset();
    mark_.reset();
    timer_.start();
  }
  // Figures count only the gaps that begin from now on.
  void mark() { mark_ = Clock::now(); }
  struct Figures {
    double longest = 0;
    double longestCpu = 0;  // the window thread's processor time within the longest gap
    std::size_t over8 = 0;
    std::vector<double> perKey;  // the longest gap that began within a key's own interval
  };
  Figures end() {
    timer_.stop();
    Figures figures;
    for (const auto& [from, to, cpu] : gaps_) {
      if (mark_ && from < *mark_) continue;
      const double gap = msSince(from, to);
      if (gap > figures.longest) {
        figures.longest = gap;
        figures.longestCpu = cpu;
      }
      if (gap > 8) ++figures.over8;
    }
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      const Clock::time_point from = keys_[k];
      const Clock::time_point to = k + 1 < keys_.size() ? keys_[k + 1] : Clock::time_point::max();
      double longest = 0;
      for (const Gap& gap : gaps_) {
        if (gap.to > from && gap.from < to) longest = std::max(longest, msSince(gap.from, gap.to));
      }
      figures.perKey.push_back(longest);
    }
    return figures;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Each key press once, as it reaches the focused widget.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->hasFocus() && timer_.isActive()) {
      keys_.push_back(Clock::now());
    }
    return false;
  }

 private:
  QTimer timer_;
  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> mark_;
  double lastCpu_ = 0;
  struct Gap {
    Clock::time_point from;
    Clock::time_point to;
    double cpu;
  };
  std::vector<Gap> gaps_;
  std::vector<Clock::time_point> keys_;
};

// Calls `painted` once the window's first exposed frame has been painted (the paint runs
// inside the expose event), from the next turn of the event loop.
class FirstFrame final : public QObject {
 public:
  FirstFrame(QWidget& window, std::function<void()> painted)
      : QObject(&window), window_(window), painted_(std::move(painted)) {
    window.winId();
    window.windowHandle()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && !seen_ && window_.windowHandle()->isExposed()) {
      seen_ = true;
      QTimer::singleShot(0, this, painted_);
    }
    return false;
  }

 private:
  QWidget& window_;
  std::function<void()> painted_;
  bool seen_ = false;
};

// ---- The documents, addressed to the market fixture's seller ----

// A snapshot of many small items: the shape that makes the longest reviewed texts.
void fillSnapshot(json::Object& contract) {
  json::Array items;
  for (int i = 0; i < 120; ++i) {
    items.push_back(json::Object{{"sku", "SKU-" + std::to_string(100000 + i)},
                                 {"title", "Stoneware bowl, glazed, series " + std::to_string(i)},
                                 {"weightKg", 0.25 + i / 8.0},
                                 {"priceSats", std::to_string(15000 + 37 * i)}});
  }
  fixture::member(contract, "snapshot/shipping/items") = std::move(items);
}

// The longest contract request the funding documents rebuild, for growing them to the ceiling.
std::size_t longestRebuilt(const fixture::FundingOrder& order) {
  std::size_t longest = 0;
  for (const char* role : {"buyer", "seller", "market"}) {
    const json::Object& proof = order.proofs.at(role).get_object();
    longest = std::max(longest, utf16Length(json::compact(fixture::Market::contractRequest(
                                    order.contract, proof.at("challenge").get_object()))));
  }
  return longest;
}

struct Documents {
  fixture::ContractOrder contract;
  std::string contractText;
  fixture::FundingOrder funding;
  std::string fundingText;
  fixture::PayoutOrder payout;
  std::string payoutText;
  std::string payoutHash;
  std::string backup;  // the seller's identity, to restore
};

Documents documents(const char* passphrase) {
  Documents d;
  d.contract = fixture::sharedMarket().contractOrder();
  fillSnapshot(d.contract.contract);
  fixture::sharedMarket().reseal(d.contract);
  fixture::Market::grow(d.contract.contract,
                        ProductionContractReview::kMaxRequestLength - 10 - d.contract.units());
  fixture::sharedMarket().reseal(d.contract);
  d.contractText = d.contract.text();

  // The payout field takes less than the review's own ceiling.
  constexpr std::size_t kPayoutField = ProductionSpendPanel::kRequestLimit;
  // Funding and payout: the contract grown until its rebuilt requests or the whole request
  // reach their ceilings, whichever comes first.
  d.funding = fixture::sharedMarket().fundingOrder();
  fillSnapshot(d.funding.contract);
  fixture::sharedMarket().sealContract(d.funding);
  fixture::Market::grow(d.funding.contract, std::min(39990 - longestRebuilt(d.funding),
                                                     ProductionFundingReview::kMaxRequestLength -
                                                         10 - d.funding.text().size()));
  fixture::sharedMarket().sealContract(d.funding);
  d.fundingText = fixture::padded(d.funding.text(), ProductionFundingReview::kMaxRequestLength);

  const fixture::PayoutMarket payouts(fixture::sharedMarket());
  d.payout = payouts.payoutOrder();
  fillSnapshot(d.payout.funding.contract);
  payouts.sealContract(d.payout);
  fixture::Market::grow(d.payout.funding.contract,
                        std::min(39990 - longestRebuilt(d.payout.funding),
                                 kPayoutField - 10 - d.payout.text().size()));
  payouts.sealContract(d.payout);
  const json::Object request = d.payout.request();
  d.payoutHash = std::string(json::asText(request.at("requestHash")));
  d.payoutText = fixture::padded(json::compact(request), kPayoutField);

  d.backup =
      ProductionIdentity::fromKey(
          crypto::PrivateKey::fromBytes(fixture::sharedMarket().key("seller").secret().bytes()),
          fixture::sharedMarket().configuration())
          .backup(SecretBytes::fromText(passphrase));
  return d;
}

// The fastest of a few runs of the review a step asks for, with its display text: the document
// work of the step whatever the screen does around it (on the window thread, unless the panel
// checked its fields at rest).
double reviewAlone(const std::function<std::string()>& review) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    const std::string text = review();
    best = std::min(best, msSince(start, Clock::now()));
    if (text.empty()) std::_Exit(1);
  }
  return best;
}

// ---- The user: a driver thread ----

int spawnWait(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class User {
 public:
  explicit User(QObject& gui) : gui_(gui) {}

  template <class F>
  auto onWindow(F f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      QMetaObject::invokeMethod(&gui_, f, Qt::BlockingQueuedConnection);
    } else {
      R result{};
      QMetaObject::invokeMethod(&gui_, f, Qt::BlockingQueuedConnection, &result);
      return result;
    }
  }

  void xdotool(std::vector<std::string> words) {
    words.insert(words.begin(), {"timeout", "20", "xdotool"});
    if (spawnWait(words) != 0) fail("xdotool failed");
  }
  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Polls until the window shows what was asked; then a quiet time for layout and painting.
  void until(const std::function<bool()>& shown, const char* what) {
    const Clock::time_point start = Clock::now();
    while (!onWindow([&] { return shown(); })) {
      if (msSince(start, Clock::now()) > 60000) fail(what);
      pause(3);
    }
    pause(150);
  }

  [[noreturn]] static void fail(const std::string& what) {
    std::cerr << "window steps: " << what << "\n";
    std::_Exit(1);
  }

 private:
  QObject& gui_;
};

struct Row {
  std::string step;
  GapWatch::Figures figures;
  double reference = 0;  // the document work of the step, if any
};

class Scenario {
 public:
  Scenario(QObject& gui, GapWatch& watch) : user_(gui), watch_(watch) {}

  void setWindow(QMainWindow* window) { window_ = window; }

  QWidget* widget(const QString& identifier) {
    return user_.onWindow([&]() -> QWidget* {
      for (QWidget* w : window_->findChildren<QWidget*>(identifier)) {
        if (w->isVisible()) return w;
      }
      return nullptr;
    });
  }
  QWidget* widget(const char* identifier) { return widget(QString::fromUtf8(identifier)); }

  // Scrolls the control into view and moves the pointer over it; nothing is measured yet.
  void point(QWidget* control, const char* what) {
    if (control == nullptr) User::fail(std::string("not shown: ") + what);
    const QPoint at = user_.onWindow([&] {
      // The control's top a third down the page's viewport, as far as the page scrolls.
      auto* scroll = window_->findChild<QScrollArea*>();
      if (scroll != nullptr && scroll->widget()->isAncestorOf(control)) {
        const int top = control->mapTo(scroll->widget(), QPoint()).y();
        scroll->verticalScrollBar()->setValue(top - scroll->viewport()->height() / 3);
      }
      return control->mapToGlobal(control->rect().center());
    });
    User::pause(120);
    const QPoint again =
        user_.onWindow([&] { return control->mapToGlobal(control->rect().center()); });
    (void)at;
    if (tracing()) {
      std::cerr << what << " at " << again.x() << "," << again.y()
                << " under: " << user_.onWindow([&] {
                     QWidget* w = QApplication::widgetAt(again);
                     return w == nullptr ? std::string("-")
                                         : w->objectName().toStdString() + "/" +
                                               w->metaObject()->className();
                   })
                << std::endl;
    }
    user_.xdotool({"mousemove", std::to_string(again.x()), std::to_string(again.y())});
    User::pause(80);
  }
  // The button stays down as long as a hand holds it; pressed and released at once, the two
  // would be handled as one.
  void click() { user_.xdotool({"mousedown", "1", "sleep", "0.06", "mouseup", "1"}); }

  // A step: the action with the gap watch running, until the outcome is shown.
  void measure(const std::string& step, const std::function<void()>& action,
               const std::function<bool()>& shown) {
    if (tracing()) std::cerr << "step: " << step << std::endl;
    user_.onWindow([&] { watch_.begin(); });
    action();
    user_.until(shown, step.c_str());
    record(step, watch_);
  }
  void record(const std::string& step, GapWatch& watch) {
    rows_.push_back({step, user_.onWindow([&] { return watch.end(); })});
  }
  void clickStep(const std::string& step, const char* control, const std::function<bool()>& shown) {
    point(widget(control), control);
    measure(
        step, [&] { click(); }, shown);
  }
  // Focuses the field by a click, then types the text with real keys.
  void typeStep(const std::string& step, const char* field, const std::string& text,
                const std::function<bool()>& shown) {
    point(widget(field), field);
    click();
    User::pause(80);
    measure(
        step,
        [&] {
          user_.xdotool({"type", "--delay", "25", "--", text});
        },
        shown);
  }
  // Puts the text on the clipboard, focuses the field and pastes it with the key, until the
  // field holds the text.
  void pasteStep(const std::string& step, const char* field, const std::string& text) {
    const QString expected = QString::fromStdString(text);
    user_.onWindow([&] { QGuiApplication::clipboard()->setText(expected); });
    QWidget* target = widget(field);
    point(target, field);
    click();
    User::pause(80);
    measure(
        step,
        [&] {
          user_.xdotool({"key", "ctrl+v"});
        },
        [&] {
          if (auto* line = qobject_cast<QLineEdit*>(target)) return line->text() == expected;
          return panel::plainText(static_cast<QPlainTextEdit*>(target)) == expected;
        });
  }

  // Opens a collapsed section with a click on its heading.
  void expandStep(const std::string& step, const QString& section) {
    auto* found =
        user_.onWindow([&] { return window_->findChild<panel::CollapsibleSection*>(section); });
    if (found == nullptr) User::fail("no section " + section.toStdString());
    if (user_.onWindow([&] { return found->expanded(); })) return;
    const std::string toggle = (section + ids::kToggleSuffix).toStdString();
    clickStep(step, toggle.c_str(), [found] { return found->expanded(); });
  }

  User& user() { return user_; }
  const std::vector<Row>& rows() const { return rows_; }
  void setReference(double ms) { rows_.back().reference = ms; }

 private:
  User user_;
  GapWatch& watch_;
  QMainWindow* window_ = nullptr;
  std::vector<Row> rows_;
};

// One application over a fresh store in its own window.
struct Signer {
  testing_support::Host host;
  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<ProductionReviewApp> app;

  Signer(const Configuration& configuration, const std::int64_t& now) {
    window = std::make_unique<QMainWindow>();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    window->setGeometry(host::MainWindow::initialGeometry(available));
    app = desktop::start(configuration, {host.messenger, {}, *window}, [&now] { return now; });
  }
  ~Signer() {
    delete app->home();
    QThreadPool::globalInstance()->waitForDone();
  }
  ProductionReviewHome& home() const { return *app->home(); }
  ProductionIdentitySession& session() const { return app->session(); }
};

void printRows(const std::vector<Row>& rows) {
  std::printf(
      "| step | longest event-loop gap | its processor time | gaps over 8 ms | "
      "per keystroke (median / max) | review alone |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::string keys = "—";
    if (!row.figures.perKey.empty()) {
      std::vector<double> sorted = row.figures.perKey;
      std::sort(sorted.begin(), sorted.end());
      char text[64];
      std::snprintf(text, sizeof text, "%.2f / %.2f ms (%zu keys)", sorted[sorted.size() / 2],
                    sorted.back(), sorted.size());
      keys = text;
    }
    char reference[32] = "—";
    if (row.reference > 0) std::snprintf(reference, sizeof reference, "%.2f ms", row.reference);
    std::printf("| %s | %.2f ms | %.2f ms | %zu | %s | %s |\n", row.step.c_str(),
                row.figures.longest, row.figures.longestCpu, row.figures.over8, keys.c_str(),
                reference);
  }
  std::fflush(stdout);
}

}  // namespace

int windowSteps(int argc, char** argv) {
  TracingApplication application(argc, argv);
  if (tracing()) stamp(Clock::now());              // names the start before any traced line
  QApplication::setQuitOnLastWindowClosed(false);  // the second signer's window comes later
  constexpr const char* kPassphrase = "a private passphrase for measuring";
  const Documents docs = documents(kPassphrase);
  const Configuration seller = fixture::sharedMarket().configuration("seller");
  const std::string reviewer = fixture::sharedMarket().publicKey("seller");
  const double contractAlone = reviewAlone([&] {
    return ProductionContractReview::parse(seller, docs.contractText, docs.contract.contractHash,
                                           docs.contract.now, reviewer)
        .reviewJson();
  });
  const double fundingAlone = reviewAlone([&] {
    return ProductionFundingReview::parse(seller, docs.fundingText, docs.funding.contractHash,
                                          docs.funding.fundingTermsHash, docs.funding.now, reviewer,
                                          "seller")
        .reviewJson();
  });
  const double payoutAlone = reviewAlone([&] {
    return ProductionSpendReview::parse(seller, docs.payoutText,
                                        {.contract = docs.payout.funding.contractHash,
                                         .fundingTerms = docs.payout.funding.fundingTermsHash,
                                         .request = docs.payoutHash},
                                        reviewer, "seller")
        .reviewJson();
  });
  GapWatch watch;
  QObject gui;
  Scenario s(gui, watch);
  std::int64_t now = docs.contract.now;
  std::unique_ptr<Signer> signer;
  std::unique_ptr<QMainWindow> bare;  // the toolkit alone, for the pastes
  constexpr const char* kBareField = "bare-field";
  const std::string passphrase = kPassphrase;

  // A reference: a copy of the state (a review with its text) on every poll would be work the
  // program never does, measured as its own.
  auto state = [&]() -> const ProductionHomeState& { return signer->home().state(); };
  auto idle = [&] { return !signer->home().state().busy; };
  auto session = [&]() -> ProductionIdentitySession& { return signer->session(); };
  auto status = [&](const char* text) {
    return [&, text] { return idle() && state().status == QString::fromUtf8(text); };
  };
  auto typed = [&](const char* field, std::size_t length) {
    return [&, field, length] {
      auto* secret = signer->window->findChild<panel::SecretField*>(QString::fromUtf8(field));
      return secret != nullptr && std::size_t(secret->characterCount()) == length;
    };
  };
  auto panelOf = [&](const char* identifier) {
    return signer->window->findChild<ProductionRequestPanel*>(QString::fromUtf8(identifier));
  };
  // Shows a fresh signer and waits for its automatic open. The first frame belongs to start-up
  // (measured apart); the open is measured from the first return to the event loop after it.
  auto launch = [&](const Configuration& configuration, const std::string& step) {
    s.user().onWindow([&] {
      signer.reset();
      signer = std::make_unique<Signer>(configuration, now);
      s.setWindow(signer->window.get());
      watch.begin();
      signer->window->show();
      new FirstFrame(*signer->window, [&] { watch.mark(); });
    });
    s.user().until([&] { return signer->window->isVisible() && idle() && state().storageOpen; },
                   step.c_str());
    s.record(step, watch);
    s.user().xdotool({"windowactivate", "--sync", std::to_string(s.user().onWindow([&] {
                        return static_cast<unsigned long long>(signer->window->winId());
                      }))});
    User::pause(200);
  };

  std::thread driver([&] {
    const std::size_t n = passphrase.size();
    // The X server switches to the test's own virtual keyboard at the first key it sends, and
    // every client then fetches the keymap and the input devices again: a cost of driving the
    // window with test keys, not of the program, and one that a user's own keyboard paid long
    // before. One key goes first, before the program opens.
    s.user().xdotool({"key", "shift"});
    User::pause(300);
    launch(fixture::testConfiguration(), "open (after the first frame)");
    // The process's first key pays for the toolkit's keyboard set-up, whichever field gets it:
    // a row of its own, then the key is taken back.
    s.typeStep("first key of the process", ids::kPassword, "k", typed(ids::kPassword, 1));
    s.user().xdotool({"key", "BackSpace"});
    s.user().until(typed(ids::kPassword, 0), "BackSpace");
    s.typeStep("typing a new passphrase", ids::kPassword, passphrase, typed(ids::kPassword, n));
    s.typeStep("typing the repeat", ids::kRepeat, passphrase, typed(ids::kRepeat, n));
    s.clickStep("create", ids::kCreate, [&] {
      return idle() && session().hasIdentity() && !state().shownBackup.isEmpty();
    });
    const std::string backup = s.user().onWindow([&] { return state().shownBackup.toStdString(); });
    s.clickStep("copy the backup", ids::kCopyBackup, [&] {
      return QGuiApplication::clipboard()->text() == QString::fromStdString(backup);
    });
    s.clickStep("lock", ids::kLock, status(ProductionReviewHome::kLocked));
    s.typeStep("typing to unlock", ids::kPassword, passphrase, typed(ids::kPassword, n));
    s.clickStep("unlock right after create", ids::kUnlock,
                status(ProductionIdentityTexts::kUnlockedVerifyOnce));
    s.expandStep("open the backup section",
                 ProductionIdentityPanel::backupSectionIdentifier(false, true));
    s.pasteStep("paste the backup", ids::kBackup, backup);
    s.typeStep("typing to verify", ids::kPassword, passphrase, typed(ids::kPassword, n));
    s.clickStep("verify", ids::kRecover, status(ProductionIdentityTexts::kRecovered));
    s.clickStep("lock after verify", ids::kLock, status(ProductionReviewHome::kLocked));
    s.typeStep("typing to unlock again", ids::kPassword, passphrase, typed(ids::kPassword, n));
    s.clickStep("unlock after verify", ids::kUnlock,
                status(ProductionIdentityTexts::kUnlockedRemembered));

    // The market fixture's seller, restored on an empty store, reviews its documents.
    s.user().onWindow([&] { signer.reset(); });
    launch(fixture::sharedMarket().configuration("seller"), "open, empty store for restore");
    s.expandStep("open the backup section (empty store)",
                 ProductionIdentityPanel::backupSectionIdentifier(false, false));
    s.pasteStep("paste the backup (restore)", ids::kBackup, docs.backup);
    s.typeStep("typing to restore", ids::kPassword, passphrase, typed(ids::kPassword, n));
    s.clickStep("restore", ids::kRecover, status(ProductionIdentityTexts::kRecovered));

    s.expandStep("open the manual requests", QString::fromUtf8(ids::kAdvanced));
    s.pasteStep("paste the contract request", ids::kRequest, docs.contractText);
    s.pasteStep("paste the contract hash", ids::kHash, docs.contract.contractHash);
    s.clickStep("review: manual contract", ids::kReview,
                [&] { return state().review.has_value(); });
    s.setReference(contractAlone);
    s.clickStep("tick: contract", ids::kConfirm, [&] { return state().confirmed; });
    s.clickStep("approve: contract", ids::kSign, [&] { return !state().publicResult.isEmpty(); });
    s.clickStep("copy: contract approval", ids::kCopyPublic,
                [&] { return QGuiApplication::clipboard()->text() == state().publicResult; });

    // A request panel's review, tick and approval, the review beside the same review alone.
    const auto panelSteps = [&](const std::string& kind, const widget_id::RequestPanelIds& panel,
                                double alone) {
      const auto panelState = [&, panel]() -> decltype(auto) {
        return panelOf(panel.panel)->state();
      };
      s.clickStep("review: " + kind, panel.review,
                  [=] { return panelState().reviewed.has_value(); });
      s.setReference(alone);
      s.clickStep("tick: " + kind, panel.confirm, [=] { return panelState().confirmed; });
      s.clickStep("approve: " + kind, panel.sign, [=] { return !panelState().result.isEmpty(); });
    };

    s.user().onWindow([&] { now = docs.funding.now; });
    s.pasteStep("paste the funding contract hash", ids::kFundingContract,
                docs.funding.contractHash);
    s.pasteStep("paste the funding terms hash", ids::kFundingTerms, docs.funding.fundingTermsHash);
    s.pasteStep("paste the funding request", ids::kFundingRequest, docs.fundingText);
    panelSteps("funding", ids::kFunding, fundingAlone);

    s.pasteStep("paste the payout contract hash", ids::kSpendContract,
                docs.payout.funding.contractHash);
    s.pasteStep("paste the payout terms hash", ids::kSpendTerms,
                docs.payout.funding.fundingTermsHash);
    s.pasteStep("paste the payout request hash", ids::kSpendPayout, docs.payoutHash);
    s.pasteStep("paste the payout request", ids::kSpendRequest, docs.payoutText);
    panelSteps("payout", ids::kSpend, payoutAlone);
    s.clickStep("copy: payout signature", ids::kSpend.copy, [&] {
      return QGuiApplication::clipboard()->text() == panelOf(ids::kSpend.panel)->state().result;
    });
    s.clickStep("lock with reviews shown", ids::kLock, status(ProductionReviewHome::kLocked));

    // The reference of the pastes: the toolkit alone. The same requests, pasted by the same key
    // into Qt's own plain text field with the payout field's size, font, wrapping and scroll
    // bar, in a window of its own: Qt's paste and its layout of one paragraph of the same text.
    s.user().onWindow([&] {
      const auto* like = signer->window->findChild<QPlainTextEdit*>(ids::kSpendRequest);
      if (like == nullptr) User::fail("no payout request field");
      bare = std::make_unique<QMainWindow>();
      auto* field = new QPlainTextEdit();
      field->setObjectName(QString::fromUtf8(kBareField));
      field->setFont(like->font());
      field->setWordWrapMode(like->wordWrapMode());
      field->setVerticalScrollBarPolicy(like->verticalScrollBarPolicy());
      field->setFixedSize(like->size());
      auto* central = new QWidget();
      auto* column = new QVBoxLayout(central);
      column->addWidget(field);
      column->addStretch();
      bare->setCentralWidget(central);
      bare->setGeometry(signer->window->geometry());
      signer.reset();
      s.setWindow(bare.get());
      bare->show();
    });
    s.user().until(
        [&] { return bare->windowHandle() != nullptr && bare->windowHandle()->isExposed(); },
        "the toolkit's window");
    s.user().xdotool({"windowactivate", "--sync", std::to_string(s.user().onWindow([&] {
                        return static_cast<unsigned long long>(bare->winId());
                      }))});
    User::pause(200);
    for (const auto& [kind, text] :
         {std::pair<const char*, const std::string&>{"contract", docs.contractText},
          {"funding", docs.fundingText},
          {"payout", docs.payoutText}}) {
      s.user().onWindow([&] { bare->findChild<QPlainTextEdit*>()->clear(); });
      s.pasteStep(std::string("paste the ") + kind + " request, Qt alone", kBareField, text);
    }

    s.user().onWindow([&] {
      bare.reset();
      QCoreApplication::quit();
    });
  });
  application.exec();
  driver.join();
  printRows(s.rows());
  return 0;
}

}  // namespace kiv::bench
