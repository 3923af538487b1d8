#include "kiv_escrow_rehearsal/async_task.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <atomic>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kiv::async {
namespace {

// Counts the low-priority events it receives, as a widget counts its queued repaints, and
// notes whether the job had begun by then.
class Repaints final : public QObject {
 public:
  std::atomic<bool> jobBegan = false;
  std::atomic<bool> jobBeganBeforeOne = false;
  static QEvent::Type type() {
    static const auto registered = QEvent::Type(QEvent::registerEventType());
    return registered;
  }
  std::atomic<int> seen = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != type()) return QObject::event(event);
    if (jobBegan) jobBeganBeforeOne = true;
    ++seen;
    return true;
  }
};

// A derivation fills its memory as it begins; the repaint queued before it goes first.
TEST(Worker, StartsAfterTheEventsQueuedBeforeItLowPriorityOnesIncluded) {
  Repaints repaints;
  QCoreApplication::postEvent(&repaints, new QEvent(Repaints::type()), Qt::LowEventPriority);
  QCoreApplication::postEvent(&repaints, new QEvent(Repaints::type()), Qt::LowEventPriority);
  Task<int> job = runOnWorker([&repaints] {
    repaints.jobBegan = true;
    return repaints.seen.load();
  });
  EXPECT_GE(wait(job), 2);
  EXPECT_FALSE(repaints.jobBeganBeforeOne);
  EXPECT_EQ(repaints.seen.load(), 2);
}

#if defined(__linux__)
// Woken on the event loop's processor, a worker must not take it for a time slice.
TEST(Worker, RunsBelowTheEventLoopsPriority) {
  const int here = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const int worker =
      wait(runOnWorker([] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }));
  EXPECT_GT(worker, here);
}
#endif

}  // namespace
}  // namespace kiv::async
