// The key-store client against a host that answers every call with the fuzzer's bytes: a read
// gives a record that passes the record check or nothing, or fails with a state error, a type
// error (a value that is not text) or a channel failure; a write fails the same ways.
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/event_loop.hpp"
#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

namespace {

// Replies with the given bytes, later on the event loop as the real messenger does.
class ReplyingMessenger final : public channel::Messenger {
 public:
  void send(std::string, Bytes, Reply reply) override {
    QTimer::singleShot(0, [reply = std::move(reply), bytes = answer] { reply(bytes); });
  }
  void setHandler(std::string, Handler) override {}
  Bytes answer;
};

template <typename Action>
void expectOnlyStoreFailures(Action&& action) {
  try {
    action();
  } catch (const StateError&) {
  } catch (const TypeError&) {
  } catch (const channel::ChannelFailure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ensureApplication();
  static ReplyingMessenger* messenger = new ReplyingMessenger();
  static const std::string ns = "kiv_production_identity_v1_" + std::string(64, 'c');
  messenger->answer.assign(data, data + size);
  const MacOSKeyStore store(*messenger);
  expectOnlyStoreFailures([&] {
    const std::optional<std::string> record = async::wait(store.read(ns));
    if (record && !identity_channel::isRecord(*record)) std::abort();
  });
  expectOnlyStoreFailures([&] { async::wait(store.write(ns, "record")); });
  return 0;
}
