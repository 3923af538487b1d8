#pragma once

// Stand-ins for the two platform facilities a test cannot drive: the user's answer in a file
// dialog and the system browser. Both implement the same interfaces as the real ones; file
// reading and writing stay real (held back, at most, as a slow disk would).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/platform_services.hpp"

namespace kiv::fixture {

// Answers each dialog with the next queued path (nothing when the queue is empty: the user
// cancelled). `whileShown` runs while a dialog is up, as other code can while a real dialog runs
// its own event loop.
class ScriptedDialogs final : public platform::FileDialogs {
 public:
  std::optional<std::string> chooseOpen(const platform::FileFilter& filter) override {
    return answer(filter, std::nullopt);
  }
  std::optional<std::string> chooseSave(const platform::FileFilter& filter,
                                        const std::string& suggestedName) override {
    return answer(filter, suggestedName);
  }

  std::deque<std::optional<std::string>> answers;
  std::function<void()> whileShown;
  int shown = 0;
  std::vector<std::string> filterLabels;
  std::vector<std::vector<std::string>> filterExtensions;
  std::optional<std::string> suggested;  // the last save dialog's suggested name

 private:
  std::optional<std::string> answer(const platform::FileFilter& filter,
                                    std::optional<std::string> name) {
    ++shown;
    filterLabels.push_back(filter.label);
    filterExtensions.push_back(filter.extensions);
    suggested = std::move(name);
    if (whileShown) whileShown();
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> next = answers.front();
    answers.pop_front();
    return next;
  }
};

// Records the links it is asked to open; `launches` says whether a browser took them.
class ScriptedLauncher final : public platform::UrlLauncher {
 public:
  bool launchExternal(const std::string& url) override {
    urls.push_back(url);
    if (whileLaunching) whileLaunching();
    return launches;
  }
  bool launches = true;
  std::function<void()> whileLaunching;
  std::vector<std::string> urls;
};

// The real file access, with every read held back until the test lets it go, as on a slow disk
// or a hung share: `reading` says a read has begun. A read held for longer than `patience` goes
// on by itself, so that a read on the event loop's thread fails a test instead of hanging it.
class HeldFiles final : public platform::FileAccess {
 public:
  void read(const std::string& path, std::uint64_t start, std::uint64_t end,
            const std::function<bool(ByteView)>& consume) override {
    reading = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait_for(lock, patience, [this] { return free_; });
    }
    real_->read(path, start, end, consume);
  }
  void write(const std::string& path, ByteView bytes) override { real_->write(path, bytes); }
  void writeOwnerOnly(const std::string& path, ByteView bytes) override {
    real_->writeOwnerOnly(path, bytes);
  }

  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }

  std::atomic<bool> reading = false;
  std::chrono::milliseconds patience{10000};

 private:
  std::shared_ptr<platform::FileAccess> real_ = platform::qtFactories().files();
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

}  // namespace kiv::fixture
