#include "kiv_escrow_desktop/macos_key_store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/macos/host_fixture.hpp"

namespace kiv {
namespace {

using channel::MethodReply;
using channel::Value;
using testing_support::identityNamespace;

// Passes everything on to the real messenger and counts what the application sends.
class CountingMessenger final : public channel::Messenger {
 public:
  explicit CountingMessenger(channel::Messenger& inner) : inner_(inner) {}
  void send(std::string channel, Bytes message, Reply reply) override {
    ++sent;
    inner_.send(std::move(channel), std::move(message), std::move(reply));
  }
  void setHandler(std::string channel, Handler handler) override {
    inner_.setHandler(std::move(channel), std::move(handler));
  }
  int sent = 0;

 private:
  channel::Messenger& inner_;
};

template <class E, class T>
std::string failureOf(async::Task<T> task) {
  try {
    async::wait(std::move(task));
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other failure: ") + e.what();
  }
  return "no failure";
}

class MacOSKeyStoreTest : public testing::Test {
 protected:
  testing_support::Host host_;
  CountingMessenger counting_{host_.messenger};
  MacOSKeyStore store_{counting_};
};

TEST_F(MacOSKeyStoreTest, ReadsAndWritesTheHostsRecords) {
  const std::string ns = identityNamespace('e');
  EXPECT_EQ(async::wait(store_.read(ns)), std::nullopt);
  const std::string largest = std::string(8190, 'x') + "\xc3\xa9";  // exactly 8192 bytes
  async::wait(store_.write(ns, largest));
  async::wait(store_.write(ns, largest));
  EXPECT_EQ(async::wait(store_.read(ns)), largest);
  EXPECT_EQ(testing_support::fileText(host_.recordPath(ns)), largest);

  // A refused write reaches the caller as the host's error reply, unchanged.
  try {
    async::wait(store_.write(ns, "another record"));
    ADD_FAILURE() << "write accepted";
  } catch (const channel::ChannelError& e) {
    EXPECT_EQ(e.code(), "storage");
    EXPECT_EQ(e.message(), host::kStorageMessage);
  }
  EXPECT_EQ(async::wait(store_.read(ns)), largest);
}

TEST_F(MacOSKeyStoreTest, MalformedRequestsAreRefusedBeforeAnyCall) {
  const std::string hex(64, 'a');
  for (const std::string& ns : {"kiv_production_identity_v1_" + std::string(64, 'A'),
                                "kiv_production_identity_v1_" + std::string(63, 'a'),
                                "kiv_production_identity_v1_" + hex + "_recovery_chek_v1"}) {
    EXPECT_EQ(failureOf<ArgumentError>(store_.read(ns)), MacOSKeyStore::kInvalidNamespace);
    EXPECT_EQ(failureOf<ArgumentError>(store_.write(ns, "record")),
              MacOSKeyStore::kInvalidNamespace);
  }
  std::string threeByteCharacters;
  for (int i = 0; i < 2731; ++i) threeByteCharacters += "\xe2\x82\xac";  // 8193 bytes
  for (const std::string& record : {std::string(), threeByteCharacters, std::string("\xff")}) {
    EXPECT_EQ(failureOf<ArgumentError>(store_.write(identityNamespace(), record)),
              MacOSKeyStore::kInvalidRecord);
  }
  EXPECT_EQ(counting_.sent, 0);
}

// A host that answers every call with one fixed reply: the only way to see how the client
// treats replies that the real host never gives.
class ScriptedHostTest : public testing::Test {
 protected:
  void answerWith(MethodReply reply) {
    host_.setMethodCallHandler([reply](const channel::MethodCall&) { return reply; },
                               MethodReply::notImplemented());
  }
  channel::LocalMessenger messenger_;
  channel::MethodChannel host_{std::string(identity_channel::kName), messenger_};
  MacOSKeyStore store_{messenger_};
};

TEST_F(ScriptedHostTest, RepliesThatAreNotRecordsOrConfirmationsFail) {
  const std::string ns = identityNamespace();
  answerWith(MethodReply::success(Value::text("")));
  EXPECT_EQ(failureOf<StateError>(store_.read(ns)), MacOSKeyStore::kInvalidStored);
  answerWith(MethodReply::success(Value::text(std::string(8193, 'x'))));
  EXPECT_EQ(failureOf<StateError>(store_.read(ns)), MacOSKeyStore::kInvalidStored);
  answerWith(MethodReply::success(Value::integer(1)));
  EXPECT_EQ(failureOf<TypeError>(store_.read(ns)), "The stored identity is not text");

  for (const Value& value :
       {Value::boolean(false), Value(), Value::text("true"), Value::integer(1)}) {
    answerWith(MethodReply::success(value));
    EXPECT_EQ(failureOf<StateError>(store_.write(ns, "record")), MacOSKeyStore::kNotConfirmed);
  }
  answerWith(MethodReply::notImplemented());
  EXPECT_THROW(async::wait(store_.read(ns)), channel::ChannelMissing);
  answerWith(MethodReply::error("keychain_-25308", "locked", Value::text("details")));
  try {
    async::wait(store_.write(ns, "record"));
    ADD_FAILURE() << "write accepted";
  } catch (const channel::ChannelError& e) {
    EXPECT_EQ(e.code(), "keychain_-25308");
    EXPECT_TRUE(e.details() == Value::text("details"));
  }
}

}  // namespace
}  // namespace kiv
