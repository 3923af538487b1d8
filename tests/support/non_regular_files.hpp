#pragma once

// Paths that name no regular file, as a user may choose or drop them: a FIFO that nobody writes
// to, a folder, a link to an endless device and a listening UNIX socket.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kiv::fixture {

class SpecialFiles {
 public:
  explicit SpecialFiles(const std::string& folder)
      : fifo_(folder + "/request-fifo.json"),
        folder_(folder + "/request-folder.json"),
        endless_(folder + "/request-zero.json"),
        socket_(folder + "/request-socket.json") {
    // A file that could not be made would let a refusal test pass for the wrong reason.
    made(::mkfifo(fifo_.c_str(), 0600), "FIFO");
    made(::mkdir(folder_.c_str(), 0700), "folder");
    made(::symlink("/dev/zero", endless_.c_str()), "link to /dev/zero");
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    made(listening_ < 0 ? -1 : 0, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    made(::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
         "socket name");
    made(::listen(listening_, 1), "listening socket");
    // A reader stuck opening the FIFO is let go every few seconds (a writer comes and leaves),
    // so that a read that waits fails its test on time instead of hanging it.
    writer_ = std::jthread([fifo = fifo_](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock<std::mutex> lock(mutex);
      while (!wake.wait_for(lock, stop, std::chrono::seconds(3), [] { return false; })) {
        if (stop.stop_requested()) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~SpecialFiles() {
    writer_.request_stop();
    writer_.join();
    ::close(listening_);
  }
  SpecialFiles(const SpecialFiles&) = delete;
  SpecialFiles& operator=(const SpecialFiles&) = delete;

  // Each kind with its path.
  std::vector<std::pair<const char*, std::string>> all() const {
    return {{"FIFO", fifo_},
            {"folder", folder_},
            {"link to /dev/zero", endless_},
            {"UNIX socket", socket_}};
  }

 private:
  static void made(int result, const char* what) {
    if (result != 0) throw std::runtime_error(std::string("could not make the test's ") + what);
  }

  std::string fifo_;
  std::string folder_;
  std::string endless_;
  std::string socket_;
  int listening_ = -1;
  std::jthread writer_;
};

}  // namespace kiv::fixture
