#pragma once

#include <coroutine>

#include "kiv_escrow_rehearsal/async_task.hpp"

// Pieces shared by the coroutines that show a file dialog on behalf of a screen.
namespace kiv::dialog_call {

// Resumes on a later turn of the event loop: a call returns before its dialog appears, as a
// platform channel call would.
struct NextTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    async::post([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

// Clears the busy flag however the call ends; it lives in the call's frame, so the flag is
// down before the call's outcome is delivered.
class Release {
 public:
  explicit Release(bool& busy) : busy_(busy) {}
  ~Release() { busy_ = false; }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  bool& busy_;
};

}  // namespace kiv::dialog_call
