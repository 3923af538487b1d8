#pragma once

#include <functional>
#include <mutex>

namespace kiv {

// Decides whether leaving the foreground locks at once. A keychain call can make the system show
// its own permission prompt, which takes the focus: the application turns inactive although the
// user never left, and locking then would fail the very call the prompt asks about. So while a
// keychain call is in flight, a change away from active is held back; when the last call ends and
// the application is still not active, the user did leave and the lock runs then. Coming back
// before the call ends drops the held-back lock. Nothing else is held back.
//
// Thread-safe: the host's keychain calls run on the host's thread, the state changes arrive on
// the application's event loop.
class ForegroundLockGate {
 public:
  // Holds the gate open for one keychain call.
  class Call {
   public:
    explicit Call(ForegroundLockGate& gate);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    ForegroundLockGate& gate_;
  };

  // The application's state changed; true when the lock must run now.
  bool stateChanged(bool active);
  // Once the listener ran: true when the held-back lock must run now, that is no call is in flight
  // any more and the application is still not active.
  bool settle();
  // Runs on the thread that ended the last call when a lock is held back; it should only post
  // settle() to the event loop. An empty listener removes it, after any run of the old one ended.
  void setListener(std::function<void()> listener);

 private:
  void callStarted();
  void callEnded();

  std::mutex mutex_;
  int inFlight_ = 0;
  bool active_ = true;
  bool held_ = false;
  std::function<void()> listener_;
};

}  // namespace kiv
