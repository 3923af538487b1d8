// A stored record of any bytes, read back through the whole path the application uses: the
// file-backed keychain services, the write-once store, the host's channel handler, the channel
// and the key-store client. A valid record comes back exactly; anything else is refused with a
// state error or an error reply, never handed out and never a crash.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/event_loop.hpp"
#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/keychain_services.hpp"

using namespace kiv;

namespace {

const std::string& root() {
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "kiv-fuzz-store-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool removedAtExit = [] {
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ensureApplication();
  static channel::LocalMessenger* messenger = new channel::LocalMessenger();
  static channel::MethodChannel* host =
      new channel::MethodChannel(std::string(identity_channel::kName), *messenger);
  static const std::string ns = "kiv_production_identity_v1_" + std::string(64, 'd');

  // A fresh store for each input, the record planted below the store's own checks.
  const std::string folder = root() + "/store";
  std::filesystem::remove_all(folder);
  auto services = std::make_shared<keychain::FileKeychainServices>(folder);
  const ByteView bytes(data, size);
  if (services->add({.service = ImmutableKeychain::kService, .account = ns}, bytes) !=
      keychain::kSuccess) {
    std::abort();
  }
  host::installIdentityChannel(
      *host, std::make_shared<const ImmutableKeychain>(ImmutableKeychain::kService, services));

  const std::string planted(reinterpret_cast<const char*>(data), size);
  const MacOSKeyStore store(*messenger);
  std::optional<std::string> record;
  bool refused = false;
  try {
    record = async::wait(store.read(ns));
  } catch (const StateError&) {
    refused = true;
  } catch (const channel::ChannelError&) {
    refused = true;
  }
  if (refused || !record) {
    // Only what is not a record may be refused; an absent answer is never right here.
    if (!refused || identity_channel::isRecord(planted)) std::abort();
  } else if (*record != planted || !identity_channel::isRecord(*record)) {
    std::abort();
  }
  return 0;
}
