#include "kiv_escrow_desktop/foreground_lock_gate.hpp"

#include <utility>

namespace kiv {

ForegroundLockGate::Call::Call(ForegroundLockGate& gate) : gate_(gate) {
  gate_.callStarted();
}

ForegroundLockGate::Call::~Call() {
  gate_.callEnded();
}

void ForegroundLockGate::callStarted() {
  const std::lock_guard lock(mutex_);
  ++inFlight_;
}

void ForegroundLockGate::callEnded() {
  const std::lock_guard lock(mutex_);
  --inFlight_;
  // Run under the lock, so that a listener being removed is never run afterwards.
  if (inFlight_ == 0 && held_ && listener_) listener_();
}

bool ForegroundLockGate::stateChanged(bool active) {
  const std::lock_guard lock(mutex_);
  active_ = active;
  if (active) {
    held_ = false;
    return false;
  }
  if (inFlight_ == 0) return true;
  held_ = true;
  return false;
}

bool ForegroundLockGate::settle() {
  const std::lock_guard lock(mutex_);
  // Another call may have started since: its end settles again.
  if (!held_ || inFlight_ != 0) return false;
  held_ = false;
  return !active_;
}

void ForegroundLockGate::setListener(std::function<void()> listener) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace kiv
