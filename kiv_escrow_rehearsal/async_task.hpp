#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Asynchronous identity work as C++20 coroutines on the application's event loop. A Task starts
// at once and runs until its first wait; every resumption after a wait is posted to the event
// loop of the application's thread, so the steps of an operation always run there, one event
// at a time, and other code (a lock, another screen's request) can run between two waits.
namespace kiv::async {

// Runs fn on the application thread's event loop after the current event. Callable from any
// thread; needs a QCoreApplication.
void post(std::function<void()> fn);

// Hands the job to the thread pool once the event loop has handled every event queued before
// it, a pending repaint included; a job never started is deleted with the application's queue.
// A key derivation maps and fills its 32 MiB as it begins, and while the kernel fills it every
// other thread's change to the process's memory map waits: the frame that shows the step
// running is painted first. Application thread only.
void startOnPool(QRunnable* job);

template <class T>
class [[nodiscard]] Task;

namespace detail {

struct StateBase {
  bool done = false;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
  std::vector<std::function<void()>> callbacks;

  void finish() {
    done = true;
    if (waiter) {
      const std::coroutine_handle<> handle = std::exchange(waiter, nullptr);
      post([handle] { handle.resume(); });
    }
    for (auto& callback : callbacks) post(std::move(callback));
    callbacks.clear();
  }
};

template <class T>
struct State : StateBase {
  std::optional<T> value;
};

template <>
struct State<void> : StateBase {};

template <class T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();

  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept {
    state->finish();
    return {};
  }
  void unhandled_exception() noexcept { state->error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase<T> {
  Task<T> get_return_object();
  void return_value(T value) { this->state->value.emplace(std::move(value)); }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Task<void> get_return_object();
  void return_void() noexcept {}
};

template <class T>
struct Awaiter {
  std::shared_ptr<State<T>> state;

  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
  T await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
  }
};

}  // namespace detail

// The outcome of asynchronous work: awaited once by a coroutine (co_await), or observed with
// then() and get() by code that is not a coroutine.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  explicit Task(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  bool done() const noexcept { return state_->done; }
  bool failed() const noexcept { return state_->done && state_->error != nullptr; }
  std::exception_ptr error() const noexcept { return state_->error; }

  // The finished task's value (moved out), or its failure rethrown.
  T get() { return detail::Awaiter<T>{state_}.await_resume(); }

  // Calls fn on the event loop once the task has finished, unless context is destroyed first.
  void then(QObject* context, std::function<void()> fn) const {
    std::function<void()> guarded = [guard = QPointer<QObject>(context),
                                     hasContext = context != nullptr, fn = std::move(fn)] {
      if (!hasContext || guard) fn();
    };
    if (state_->done) {
      post(std::move(guarded));
    } else {
      state_->callbacks.push_back(std::move(guarded));
    }
  }

  detail::Awaiter<T> operator co_await() const noexcept { return {state_}; }

  friend bool operator==(const Task& a, const Task& b) noexcept { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
  return Task<T>(this->state);
}

inline Task<void> detail::Promise<void>::get_return_object() {
  return Task<void>(this->state);
}

// A task completed from outside a coroutine: a reply callback, a worker, a queue handle.
// Only the application thread may resolve or reject it; later calls after the first are ignored.
template <class T>
class Completion {
 public:
  Completion() : state_(std::make_shared<detail::State<T>>()) {}

  Task<T> task() const { return Task<T>(state_); }

  template <class U = T>
  requires(!std::is_void_v<U>) void resolve(U value) {
    if (state_->done) return;
    state_->value.emplace(std::move(value));
    state_->finish();
  }
  void resolve() requires std::is_void_v<T> {
    if (state_->done) return;
    state_->finish();
  }
  void reject(std::exception_ptr error) {
    if (state_->done) return;
    state_->error = std::move(error);
    state_->finish();
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

inline Task<void> completed() {
  Completion<void> done;
  done.resolve();
  return done.task();
}

namespace detail {

// A worker woken on the processor of the thread that woke it would, at that thread's priority,
// take the processor from the event loop for a time slice, and the frame that shows the step
// running would wait behind the derivation: pool threads run below the event loop's priority.
void runBelowEventLoop();

template <class F, class R>
class Job final : public QRunnable {
 public:
  Job(F fn, Completion<R> completion) : fn_(std::move(fn)), completion_(std::move(completion)) {}

  void run() override {
    runBelowEventLoop();
    auto outcome =
        std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>>();
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        (*fn_)();
        outcome->emplace(true);
      } else {
        outcome->emplace((*fn_)());
      }
    } catch (...) {
      error = std::current_exception();
    }
    fn_.reset();  // the worker's copies of its inputs (secrets included) go now
    post([completion = completion_, outcome, error]() mutable {
      if (error) {
        completion.reject(error);
      } else if constexpr (std::is_void_v<R>) {
        completion.resolve();
      } else {
        completion.resolve(std::move(**outcome));
      }
    });
  }

 private:
  std::optional<F> fn_;
  Completion<R> completion_;
};

}  // namespace detail

// Runs a pure computation on the thread pool, after the events already queued (startOnPool).
// fn must own copies of everything it reads; its result (or failure) is handed back on the
// application thread's event loop.
template <class F>
Task<std::invoke_result_t<F&>> runOnWorker(F fn) {
  using R = std::invoke_result_t<F&>;
  Completion<R> completion;
  Task<R> task = completion.task();
  startOnPool(new detail::Job<F, R>(std::move(fn), completion));
  return task;
}

// Spins a local event loop until the task has finished and gives its outcome. For tools and
// tests that drive an operation to its end; screens use then().
template <class T>
T wait(Task<T> task) {
  if (!task.done()) {
    QEventLoop loop;
    task.then(&loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  return task.get();
}

}  // namespace kiv::async
