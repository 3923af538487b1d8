#pragma once

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "macos/gated_keychain_services.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::testing_support {

// The real file-backed services, with a count of the calls that reach them. While held, each
// call waits on the host's thread until released, as one does while the system's keychain
// prompt is open.
class CountingServices final : public keychain::KeychainServices {
 public:
  explicit CountingServices(std::string folder) : files_(std::move(folder)) {}
  keychain::CopyResult copyMatching(const keychain::ItemQuery& query) override {
    ++calls;
    pause();
    return files_.copyMatching(query);
  }
  std::int32_t add(const keychain::ItemQuery& query, ByteView value) override {
    ++calls;
    pause();
    return files_.add(query, value);
  }
  std::string location(const keychain::ItemQuery& query) const override {
    return files_.location(query);
  }
  std::string explain(std::int32_t status, const keychain::ItemQuery& query) const override {
    return files_.explain(status, query);
  }
  std::atomic<int> calls = 0;  // the host thread counts, the test reads

  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    resume_.notify_all();
  }
  std::atomic<int> waiting = 0;  // calls held right now

 private:
  void pause() {
    std::unique_lock lock(mutex_);
    ++waiting;
    resume_.wait(lock, [this] { return !held_; });
    --waiting;
  }

  keychain::FileKeychainServices files_;
  std::mutex mutex_;
  std::condition_variable resume_;
  bool held_ = false;
};

inline std::string identityNamespace(char digit = 'a', std::string_view suffix = "") {
  return "kiv_production_identity_v1_" + std::string(64, digit) + std::string(suffix);
}

inline std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A host serving the identity channel from a write-once store in a fresh temporary folder, and
// the application's end of the same channel. With a gate, the store's calls hold it open as the
// program's window has them do.
class Host {
 public:
  explicit Host(std::shared_ptr<ForegroundLockGate> foregroundGate = nullptr)
      : services(std::make_shared<CountingServices>(folder())),
        gate(std::move(foregroundGate)),
        keychain(std::make_shared<const ImmutableKeychain>(
            ImmutableKeychain::kService,
            gate ? std::shared_ptr<keychain::KeychainServices>(
                       std::make_shared<keychain::GatedKeychainServices>(services, gate))
                 : services)),
        hostChannel(std::string(identity_channel::kName), messenger),
        appChannel(std::string(identity_channel::kName), messenger) {
    host::installIdentityChannel(hostChannel, keychain);
  }

  std::string folder() const { return directory_.path().toStdString(); }
  std::string serviceFolder() const { return folder() + "/" + ImmutableKeychain::kService; }
  std::string recordPath(const std::string& ns) const { return serviceFolder() + "/" + ns; }

 private:
  QTemporaryDir directory_;

 public:
  std::shared_ptr<CountingServices> services;
  std::shared_ptr<ForegroundLockGate> gate;
  std::shared_ptr<const ImmutableKeychain> keychain;
  channel::LocalMessenger messenger;
  channel::MethodChannel hostChannel;
  channel::MethodChannel appChannel;
};

}  // namespace kiv::testing_support
