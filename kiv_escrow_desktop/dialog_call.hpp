#pragma once

#include <algorithm>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "kiv_escrow_desktop/platform_services.hpp"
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

// The first `limit` bytes of a chosen file and no more, whatever size the chunks come in: a
// caller that allows n bytes asks for n + 1 to tell a larger file apart.
inline std::string readHead(platform::FileAccess& files, const std::string& path,
                            std::size_t limit) {
  std::string bytes;
  bytes.reserve(limit);
  files.read(path, 0, limit, [&bytes, limit](ByteView chunk) {
    const std::size_t taken = std::min(limit - bytes.size(), chunk.size());
    bytes.append(reinterpret_cast<const char*>(chunk.data()), taken);
    return bytes.size() < limit;
  });
  return bytes;
}

// The same on a worker thread, delivered on the event loop: while a slow disk or a hung share
// keeps the read waiting, the event loop goes on, and a lock with it. A caller that must not use
// a result after a lock checks its own epoch when this ends.
inline async::Task<std::string> readHeadOnWorker(std::shared_ptr<platform::FileAccess> files,
                                                 std::string path, std::size_t limit) {
  return async::runOnWorker([files = std::move(files), path = std::move(path), limit] {
    return readHead(*files, path, limit);
  });
}

}  // namespace kiv::dialog_call
