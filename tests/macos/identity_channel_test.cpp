/*
 * Drives the identity channel from the caller's side and checks both the replies and what ends up
 * on disk. In the fixture tests a call goes out on the app channel, passes the host, and comes
 * back as a MethodReply that is compared with an Expected value. The other tests set up their own
 * parts to try a store that cannot work, a channel nobody answers, and eight helper processes
 * writing to one namespace.
 */
#include "macos/identity_channel_handler.hpp"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

#include "kiv_escrow_rehearsal/async_task.hpp"
#include "tests/macos/host_fixture.hpp"

namespace kiv {
namespace {

using channel::MethodReply;
using channel::Value;
using testing_support::fileText;
using testing_support::identityNamespace;

const std::string kStorage = host::kStorageMessage;

// What a reply must be. The code matters only for an error and the value only for a success; for
// notImplemented the kind alone is compared.
struct Expected {
  MethodReply::Kind kind;
  std::string code;  // error code, or empty
  Value value;       // success value
};

Expected success(Value value) {
  return {MethodReply::Kind::success, "", std::move(value)};
}
Expected error(std::string code) {
  return {MethodReply::Kind::error, std::move(code), Value()};
}

class IdentityChannelTest : public testing::Test {
 protected:
  MethodReply call(const std::string& method, Value argument) {
    return async::wait(host_.appChannel.call(method, std::move(argument)));
  }
  // A wrong kind ends only this helper, since ASSERT returns from the function it stands in; the
  // calling test goes on. The label then tells which request failed.
  void expectReply(const std::string& method, Value argument, const Expected& expected,
                   const std::string& label) {
    const MethodReply reply = call(method, std::move(argument));
    ASSERT_EQ(reply.kind(), expected.kind) << label;
    if (expected.kind == MethodReply::Kind::error) {
      EXPECT_EQ(reply.code(), expected.code) << label;
      EXPECT_EQ(reply.message(),
                expected.code == "invalid" ? std::string(host::kInvalidMessage) : kStorage)
          << label;
      EXPECT_TRUE(reply.value().isNull()) << label;
    } else if (expected.kind == MethodReply::Kind::success) {
      EXPECT_TRUE(reply.value() == expected.value) << label;
    }
  }

  testing_support::Host host_;
};

TEST_F(IdentityChannelTest, ReadsAndWritesOnceThroughTheChannel) {
  const std::string ns = identityNamespace('b');
  const Value read = Value::textMap({{"namespace", ns}});
  // A missing record is a success with a null value, not an error, so a caller can tell "nothing
  // stored yet" from a failure.
  expectReply("read", read, success(Value()), "read before any write");
  expectReply("write", Value::textMap({{"namespace", ns}, {"record", "first"}}),
              success(Value::boolean(true)), "first write");
  // The order of a map's entries must not matter, and repeating the text already stored counts as
  // success.
  expectReply("write", Value::textMap({{"record", "first"}, {"namespace", ns}}),
              success(Value::boolean(true)), "identical write, entries in another order");
  expectReply("write", Value::textMap({{"namespace", ns}, {"record", "second"}}), error("storage"),
              "different record");
  expectReply("read", read, success(Value::text("first")), "read after the refused write");
  EXPECT_EQ(fileText(host_.recordPath(ns)), "first");

  const std::string largest(8192, 'z');
  expectReply("write", Value::textMap({{"namespace", identityNamespace('c')}, {"record", largest}}),
              success(Value::boolean(true)), "8192 bytes");
  EXPECT_EQ(fileText(host_.recordPath(identityNamespace('c'))), largest);
}

TEST_F(IdentityChannelTest, MalformedRequestsNeverReachTheStore) {
  const std::string ns = identityNamespace('d');
  const Value good = Value::textMap({{"namespace", ns}});
  struct Case {
    const char* label;
    std::string method;
    Value argument;
    Expected expected;
  };
  // The expected replies show the order of the checks. An argument that is no map, has a key that
  // is not text or lacks a text namespace gives "invalid", even for the unknown method "delete".
  // With a well-formed argument an unknown method gives notImplemented, while read and write
  // answer "storage" for a bad namespace, a wrong set of entries, or a record that is not text of
  // 1 to 8192 bytes.
  const std::vector<Case> cases = {
      {"no argument", "read", Value(), error("invalid")},
      {"a list", "read", Value::list({Value::text(ns)}), error("invalid")},
      {"a text", "write", Value::text(ns), error("invalid")},
      {"an empty map", "read", Value::map({}), error("invalid")},
      {"no namespace", "write", Value::textMap({{"record", "r"}}), error("invalid")},
      {"namespace as a number", "read", Value::map({{Value::text("namespace"), Value::integer(5)}}),
       error("invalid")},
      {"a key that is not text", "read",
       Value::map({{Value::text("namespace"), Value::text(ns)}, {Value::integer(1), Value()}}),
       error("invalid")},
      {"bad argument on another method", "delete", Value::textMap({{"record", "r"}}),
       error("invalid")},
      {"uppercase digits", "read", Value::textMap({{"namespace", identityNamespace('A')}}),
       error("storage")},
      {"63 digits", "read",
       Value::textMap({{"namespace", "kiv_production_identity_v1_" + std::string(63, 'a')}}),
       error("storage")},
      {"65 digits", "write",
       Value::textMap(
           {{"namespace", "kiv_production_identity_v1_" + std::string(65, 'a')}, {"record", "r"}}),
       error("storage")},
      {"another suffix", "read",
       Value::textMap({{"namespace", identityNamespace('a', "_recovery_check_v2")}}),
       error("storage")},
      {"a trailing letter", "write",
       Value::textMap({{"namespace", identityNamespace('a', "f")}, {"record", "r"}}),
       error("storage")},
      {"read with an extra entry", "read", Value::textMap({{"namespace", ns}, {"record", "r"}}),
       error("storage")},
      {"write without a record", "write", good, error("storage")},
      {"write with a third entry", "write",
       Value::textMap({{"namespace", ns}, {"record", "r"}, {"extra", "x"}}), error("storage")},
      {"record as a number", "write",
       Value::map({{Value::text("namespace"), Value::text(ns)},
                   {Value::text("record"), Value::integer(1)}}),
       error("storage")},
      {"empty record", "write", Value::textMap({{"namespace", ns}, {"record", ""}}),
       error("storage")},
      {"8193-byte record", "write",
       Value::textMap({{"namespace", ns}, {"record", std::string(8193, 'r')}}), error("storage")},
      {"another method", "delete", good, {MethodReply::Kind::notImplemented, "", Value()}},
      {"a method name differing in case",
       "Read",
       good,
       {MethodReply::Kind::notImplemented, "", Value()}},
  };
  for (const Case& c : cases) expectReply(c.method, c.argument, c.expected, c.label);
  // Neither a refusal nor an unknown method may reach the keychain services, not even for a lookup
  // that changes nothing.
  EXPECT_EQ(host_.services->calls, 0);
  EXPECT_FALSE(std::filesystem::exists(host_.serviceFolder()));

  // Bytes that are not a method call at all get the invalid reply too.
  const auto raw = [&](Bytes bytes) {
    // The outer optional tells whether the callback has run, the inner one is what it delivered.
    // With a single optional, an empty reply would look like "still waiting" and the loop below
    // would not end.
    std::optional<std::optional<Bytes>> answer;
    host_.messenger.send(std::string(identity_channel::kName), std::move(bytes),
                         [&](std::optional<Bytes> reply) { answer = std::move(reply); });
    while (!answer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return channel::decodeReply(**answer);
  };
  for (const Bytes& bytes : {Bytes{}, Bytes{5, 4, 'r', 'e', 'a', 'd'}, Bytes{0xff, 0x00}}) {
    const std::optional<MethodReply> reply = raw(bytes);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code(), "invalid");
  }
  EXPECT_EQ(host_.services->calls, 0);
}

TEST(IdentityChannelKeychain, AKeychainFailureRepliesWithItsStatus) {
  QTemporaryDir directory;
  // A regular file stands where the store expects its root folder, so paths below it fail with
  // ENOTDIR. Unlike missing permissions, this also stops a test run by the superuser.
  const std::string blocker = directory.path().toStdString() + "/file";
  testing_support::writeFile(blocker, "not a folder");
  channel::LocalMessenger messenger;
  channel::MethodChannel hostChannel(std::string(identity_channel::kName), messenger);
  channel::MethodChannel appChannel(std::string(identity_channel::kName), messenger);
  host::installIdentityChannel(
      hostChannel,
      std::make_shared<const ImmutableKeychain>(
          ImmutableKeychain::kService, std::make_shared<keychain::FileKeychainServices>(blocker)));
  for (const auto& [method, argument] :
       {std::pair{"read", Value::textMap({{"namespace", identityNamespace()}})},
        std::pair{"write",
                  Value::textMap({{"namespace", identityNamespace()}, {"record", "r"}})}}) {
    const MethodReply reply = async::wait(appChannel.call(method, argument));
    // The status is the errno subtracted from kSystemBase. On Linux ENOTDIR is 20, so the code is
    // "keychain_" followed by the number 20 below that base.
    EXPECT_EQ(reply.code(),
              "keychain_" + std::to_string(keychain::FileKeychainServices::kSystemBase - ENOTDIR));
    EXPECT_EQ(reply.message(), kStorage);
  }
}

// No handler is installed here, so nothing looks at the malformed namespace "x", and the caller
// gets ChannelMissing instead of an error reply.
TEST(IdentityChannelMissing, ACallWithoutAHostHandlerFails) {
  channel::LocalMessenger messenger;
  channel::MethodChannel appChannel(std::string(identity_channel::kName), messenger);
  EXPECT_THROW(async::wait(appChannel.invoke("read", Value::textMap({{"namespace", "x"}}))),
               channel::ChannelMissing);
}

// Several processes race to write different records to one namespace: exactly one wins, every
// other one is refused, and the winner's text is what stays.
TEST(IdentityChannelContention, ConcurrentWritersLeaveExactlyOneRecord) {
  QTemporaryDir directory;
  const QString folder = directory.path();
  const ImmutableKeychain keychain(
      ImmutableKeychain::kService,
      std::make_shared<keychain::FileKeychainServices>(folder.toStdString()));
  constexpr int kWriters = 8;
  // Records cannot be replaced, so each round needs a fresh namespace to begin with nothing
  // stored.
  for (char digit : {'1', '2', '3'}) {
    const std::string ns = identityNamespace(digit);
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
      auto writer = std::make_unique<QProcess>();
      // The writer's number in the record is essential: a write of identical text is accepted, so
      // equal records would let all eight helpers report success.
      writer->start(QStringLiteral(KIV_KEYCHAIN_WRITER),
                    {QStringLiteral("channel"), folder, QString::fromStdString(ns),
                     QStringLiteral("record of writer %1").arg(i)});
      ASSERT_TRUE(writer->waitForStarted());
      writers.push_back(std::move(writer));
    }
    for (auto& writer : writers) writer->write("go\n");  // all start writing at once
    int winners = 0;
    std::string winner;
    for (int i = 0; i < kWriters; ++i) {
      ASSERT_TRUE(writers[i]->waitForFinished(30000));
      const QString output = QString::fromUtf8(writers[i]->readAllStandardOutput()).trimmed();
      if (output == QStringLiteral("success")) {
        ++winners;
        winner = "record of writer " + std::to_string(i);
      } else {
        // A loser must be refused because a different record is stored, which the channel reports
        // as "storage"; a keychain_ code here would mean that it failed some other way.
        EXPECT_EQ(output, QStringLiteral("error storage"));
      }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(keychain.read(ns), winner);
  }
}

}  // namespace
}  // namespace kiv
