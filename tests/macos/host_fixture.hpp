#pragma once

#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::testing_support {

// The real file-backed services, with a count of the calls that reach them.
class CountingServices final : public keychain::KeychainServices {
 public:
  explicit CountingServices(std::string folder) : files_(std::move(folder)) {}
  keychain::CopyResult copyMatching(const keychain::ItemQuery& query) override {
    ++calls;
    return files_.copyMatching(query);
  }
  std::int32_t add(const keychain::ItemQuery& query, ByteView value) override {
    ++calls;
    return files_.add(query, value);
  }
  std::string location(const keychain::ItemQuery& query) const override {
    return files_.location(query);
  }
  std::string explain(std::int32_t status, const keychain::ItemQuery& query) const override {
    return files_.explain(status, query);
  }
  std::atomic<int> calls = 0;  // the host thread counts, the test reads

 private:
  keychain::FileKeychainServices files_;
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
// the application's end of the same channel.
class Host {
 public:
  Host()
      : services(std::make_shared<CountingServices>(folder())),
        keychain(std::make_shared<const ImmutableKeychain>(ImmutableKeychain::kService, services)),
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
  std::shared_ptr<const ImmutableKeychain> keychain;
  channel::LocalMessenger messenger;
  channel::MethodChannel hostChannel;
  channel::MethodChannel appChannel;
};

}  // namespace kiv::testing_support
