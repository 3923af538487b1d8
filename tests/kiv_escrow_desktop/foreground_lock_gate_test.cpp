#include "kiv_escrow_desktop/foreground_lock_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kiv {
namespace {

// One step fed to the gate, and what the gate must answer.
struct Step {
  enum class Kind : std::uint8_t { start, end, active, inactive, settle };
  Kind kind;
  bool lock = false;      // active, inactive, settle: whether the gate says lock now
  bool notified = false;  // end: whether the listener ran
};

using K = Step::Kind;

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

// The listener only notes that it ran; the test settles by hand, as the event loop would.
class GateSequences : public testing::TestWithParam<Sequence> {};

TEST_P(GateSequences, AnswersEachStep) {
  ForegroundLockGate gate;
  int notified = 0;
  gate.setListener([&notified] { ++notified; });
  std::vector<std::unique_ptr<ForegroundLockGate::Call>> calls;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE(i);
    switch (step.kind) {
      case K::start:
        calls.push_back(std::make_unique<ForegroundLockGate::Call>(gate));
        break;
      case K::end: {
        const int before = notified;
        calls.pop_back();
        EXPECT_EQ(notified - before, step.notified ? 1 : 0);
        break;
      }
      case K::active:
        EXPECT_EQ(gate.stateChanged(true), step.lock);
        break;
      case K::inactive:
        EXPECT_EQ(gate.stateChanged(false), step.lock);
        break;
      case K::settle:
        EXPECT_EQ(gate.settle(), step.lock);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateSequences,
    testing::Values(
        // Without a call in flight nothing is held back: leaving locks at once, coming back not.
        Sequence{"NoCallLocksAtOnce",
                 {{K::inactive, true}, {K::active, false}, {K::settle, false}}},
        // The prompt's focus change: held back; the user answered and came back first.
        Sequence{"PromptAnsweredAndBack",
                 {{K::start},
                  {K::inactive, false},
                  {K::active, false},
                  {K::end, false, false},
                  {K::settle, false}}},
        // Still away when the call ends: the user really left, so the lock runs then, once.
        Sequence{"StillAwayWhenTheCallEnds",
                 {{K::start},
                  {K::inactive, false},
                  {K::end, false, true},
                  {K::settle, true},
                  {K::settle, false}}},
        // Back and away again during the call: away at its end decides.
        Sequence{"AwayAgainBeforeTheEnd",
                 {{K::start},
                  {K::inactive, false},
                  {K::active, false},
                  {K::inactive, false},
                  {K::end, false, true},
                  {K::settle, true}}},
        // Two calls overlap: only the end of the last one settles.
        Sequence{"OverlappingCalls",
                 {{K::start},
                  {K::start},
                  {K::inactive, false},
                  {K::end, false, false},
                  {K::settle, false},
                  {K::end, false, true},
                  {K::settle, true}}},
        // A call started between the end and the settling keeps the lock held for its own end.
        Sequence{"NextCallBeforeSettling",
                 {{K::start},
                  {K::inactive, false},
                  {K::end, false, true},
                  {K::start},
                  {K::settle, false},
                  {K::end, false, true},
                  {K::settle, true}}},
        // Once the held-back lock ran, leaving again with no call locks at once as ever.
        Sequence{"AfterTheHeldLock",
                 {{K::start},
                  {K::inactive, false},
                  {K::end, false, true},
                  {K::settle, true},
                  {K::inactive, true}}},
        // A call that starts after the application left holds nothing back: the lock already ran.
        Sequence{"CallAfterLeaving",
                 {{K::inactive, true}, {K::start}, {K::end, false, false}, {K::settle, false}}}),
    [](const testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// Calls on a worker thread, state changes here, as the host's thread and the event loop do: the
// listener runs on the worker once, and settling then locks.
TEST(ForegroundLockGateThreads, ACallEndingOnAWorkerNotifiesOnce) {
  ForegroundLockGate gate;
  std::atomic<int> notified = 0;
  std::optional<std::thread::id> where;
  gate.setListener([&] {
    where = std::this_thread::get_id();
    ++notified;
  });
  std::atomic<bool> started = false;
  std::atomic<bool> finish = false;
  std::thread worker([&] {
    const ForegroundLockGate::Call call(gate);
    started = true;
    while (!finish) std::this_thread::yield();
  });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(gate.stateChanged(false));
  const std::thread::id workerId = worker.get_id();
  finish = true;
  worker.join();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(where, workerId);
  EXPECT_TRUE(gate.settle());
}

// A removed listener is never run again, even with a lock held back.
TEST(ForegroundLockGateThreads, ARemovedListenerIsNotRun) {
  ForegroundLockGate gate;
  int notified = 0;
  gate.setListener([&notified] { ++notified; });
  {
    const ForegroundLockGate::Call call(gate);
    EXPECT_FALSE(gate.stateChanged(false));
    gate.setListener({});
  }
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(gate.settle());
}

}  // namespace
}  // namespace kiv
