// Signer request text through the whole transfer parse, against one session restored once
// from the conformance backup (the key derivation runs once, at start-up): it is reviewed or
// fails with a format or type error (or the cryptographic facility's
// error, for a well-formed key off the curve).
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/production_transfer.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"

using namespace kiv;

namespace {

constexpr std::string_view kBackup =
    R"({"schema":"kiv-production-recovery-v1","purpose":"production-escrow-identity",)"
    R"("chainProfile":{"network":"main","genesis":)"
    R"("000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f",)"
    R"("checkpointHeight":961640,"checkpointHash":)"
    R"("0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"},)"
    R"("role":"seller","origin":"https://market.kiv.example","publicKey":)"
    R"("0393d2b0964ad3d78b0cea563f2f1403a5f372391c7a2ca291666e41e3dc3ff9d2",)"
    R"("kdf":{"name":"scrypt","n":32768,"r":8,"p":1,"salt":"Y5ftstHPf/rdnTqVDN89EA=="},)"
    R"("cipher":"aes-256-gcm","nonce":"zCWIMI7vAppP3Tge",)"
    R"("sealed":"AcPw1c80BrYYLi2cKRRKd9pFG2gg+joDDWKZUZqCYfcS0XsPa+sxH7E03GY/nc92"})";

struct Restored {
  Restored()
      : folder(QDir::tempPath() + QStringLiteral("/kiv-fuzz-transfer-XXXXXX")),
        host(std::string(identity_channel::kName), messenger),
        app(std::string(identity_channel::kName), messenger),
        store(messenger),
        session(configuration, store) {
    if (!folder.isValid()) std::abort();
    // The session is never destroyed (as the application's is not), so its folder goes at exit.
    static std::string path = folder.path().toStdString();
    std::atexit([] { std::filesystem::remove_all(path); });
    host::installIdentityChannel(
        host, std::make_shared<const ImmutableKeychain>(
                  ImmutableKeychain::kService,
                  std::make_shared<keychain::FileKeychainServices>(folder.path().toStdString())));
    async::wait(session.open());
    async::wait(
        session.restoreEmpty(kBackup, SecretBytes::fromText("transfer conformance passphrase")));
  }
  const Configuration configuration{
      "seller",
      "https://market.kiv.example",
      "03652fda32ed713a96ae738ac7035323d2f40b8dfa12acdfb9ef033ffced741cc8",
      true,
      true,
      false};
  QTemporaryDir folder;
  channel::LocalMessenger messenger;
  channel::MethodChannel host;
  channel::MethodChannel app;
  MacOSKeyStore store;
  ProductionIdentitySession session;
};

const ProductionIdentitySession& session() {
  static int argc = 1;
  static char name[] = "fuzz-transfer";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
  static Restored* restored = new Restored();  // kept to the end, as the application's is
  return restored->session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ProductionIdentitySession& open = session();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)ProductionTransfer::parse(text, open, 1767225600000);
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  } catch (const CryptoError&) {  // key texts of the right shape off the curve
  }
  return 0;
}
