#include "kiv_escrow_rehearsal/async_task.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kiv::async {
namespace {

// Carries a job until the event loop reaches it; one never delivered takes its job with it.
class StartEvent final : public QEvent {
 public:
  explicit StartEvent(QRunnable* job) : QEvent(type()), job_(job) {}
  ~StartEvent() override { delete job_; }
  StartEvent(const StartEvent&) = delete;
  StartEvent& operator=(const StartEvent&) = delete;

  static QEvent::Type type() {
    static const auto registered = QEvent::Type(QEvent::registerEventType());
    return registered;
  }
  QRunnable* take() { return std::exchange(job_, nullptr); }

 private:
  QRunnable* job_;
};

class Starter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != StartEvent::type()) return QObject::event(event);
    QThreadPool::globalInstance()->start(static_cast<StartEvent*>(event)->take());
    return true;
  }
};

}  // namespace

void detail::runBelowEventLoop() {
#if defined(__linux__)
  // A nice value is a thread's own on Linux; raising it again needs a privilege, so once is all.
  constexpr int kWorkerNice = 10;
  thread_local const bool lowered =
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice) == 0;
  (void)lowered;
#endif
}

void post(std::function<void()> fn) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) std::terminate();  // no event loop could ever run fn
  QMetaObject::invokeMethod(application, std::move(fn), Qt::QueuedConnection);
}

void startOnPool(QRunnable* job) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) std::terminate();
  // One per application, deleted with it (and its queued events with it).
  static QPointer<Starter> starter;
  if (!starter) starter = new Starter(application);
  // Repaints are queued at low priority too, and equal priorities keep their order.
  QCoreApplication::postEvent(starter, new StartEvent(job), Qt::LowEventPriority);
}

}  // namespace kiv::async
