// Helper process for the keychain tests.
//   churn <folder> <round>             writes 64 records of 8192 bytes straight to the store,
//                                      printing a line after each
//   channel <folder> <namespace> <record>
//                                      waits for a line on standard input, then writes the record
//                                      through the identity channel and prints the reply
#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"

namespace {

using namespace kiv;

std::shared_ptr<const ImmutableKeychain> store(const std::string& folder) {
  return std::make_shared<const ImmutableKeychain>(
      ImmutableKeychain::kService, std::make_shared<keychain::FileKeychainServices>(folder));
}

int churn(const std::string& folder, int round) {
  const auto keychain = store(folder);
  for (int i = 0; i < 64; ++i) {
    char name[5];
    // Two hex digits each for round and index complete the 64 digits a namespace needs: round 1
    // and record 10 give "010a".
    std::snprintf(name, sizeof name, "%02x%02x", round, i);
    keychain->write("kiv_production_identity_v1_" + std::string(60, 'c') + name,
                    std::string(8192, char('A' + i % 26)));
    // endl flushes, so the line reaches the parent at once. The parent takes each line as proof of
    // a finished write.
    std::cout << "written " << i << std::endl;
  }
  return 0;
}

// Host and app side live in this one process and meet through the shared messenger, so the write
// passes the channel handler before the store.
int viaChannel(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  channel::LocalMessenger messenger;
  channel::MethodChannel host(std::string(identity_channel::kName), messenger);
  channel::MethodChannel app(std::string(identity_channel::kName), messenger);
  host::installIdentityChannel(host, store(argv[2]));
  std::string go;
  // Holds the write back until the parent sends a line. Its content is ignored, and the end of the
  // input releases the write too.
  std::getline(std::cin, go);
  const channel::MethodReply reply = async::wait(
      app.call("write", channel::Value::textMap({{"namespace", argv[3]}, {"record", argv[4]}})));
  if (reply.kind() == channel::MethodReply::Kind::success) {
    // "unexpected" keeps a success with a value other than true from being counted as a win.
    std::cout << (reply.value() == channel::Value::boolean(true) ? "success" : "unexpected")
              << std::endl;
  } else {
    std::cout << "error " << reply.code() << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // argc includes the program name, so churn with its two arguments makes 4 and channel with its
  // three makes 5.
  if (mode == "churn" && argc == 4) return churn(argv[2], std::stoi(argv[3]));
  if (mode == "channel" && argc == 5) return viaChannel(argc, argv);
  std::cerr << "usage: kiv-keychain-writer churn <folder> <round> | channel <folder> <namespace> "
               "<record>\n";
  return 2;
}
