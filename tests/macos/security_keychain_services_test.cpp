// The system keychain's services over the Security framework's answers, scripted status by
// status, through the real write-once store and the channel's handler: what each answer becomes
// on the identity channel.
#include "macos/security_keychain_services.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "macos/gated_keychain_services.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "tests/macos/host_fixture.hpp"

namespace kiv {
namespace {

namespace security = keychain::security;
using channel::MethodCall;
using channel::MethodReply;
using channel::Value;
using keychain::CopyResult;
using testing_support::identityNamespace;

const std::string kRecord = R"({"schema":"a stored record"})";

// A scripted answer of SecItemCopyMatching: its status and the bytes of a byte buffer, or no
// data when `data` is null (the result was no byte buffer).
struct Answer {
  std::int32_t status;
  const char* data = nullptr;
};

CopyResult copied(const Answer& answer) {
  if (answer.data == nullptr) return {answer.status, std::nullopt};
  const std::string text = answer.data;
  return {answer.status, Bytes(text.begin(), text.end())};
}

// Each call takes the next scripted answer and notes its name.
class ScriptedSecurity final : public keychain::SecurityCalls {
 public:
  CopyResult copyMatching(const keychain::ItemQuery& /*query*/) override {
    calls.emplace_back("copy");
    if (during) during();
    CopyResult answer = copies.front();
    copies.pop_front();
    return answer;
  }
  std::int32_t add(const keychain::ItemQuery& /*query*/, ByteView /*value*/) override {
    calls.emplace_back("add");
    if (during) during();
    const std::int32_t answer = adds.front();
    adds.pop_front();
    return answer;
  }

  std::deque<CopyResult> copies;
  std::deque<std::int32_t> adds;
  std::vector<std::string> calls;
  std::function<void()> during;  // runs inside each call
};

struct Reply {
  std::string code;   // empty for success
  Value value;        // the success value
  bool line = false;  // an error reply carries a line for the user
};

Reply ok(Value value) {
  return {"", std::move(value)};
}
Reply failed(std::string code, bool line = false) {
  return {std::move(code), Value(), line};
}
Reply status(std::int32_t value, bool line) {
  return failed(host::kKeychainCodePrefix + std::to_string(value), line);
}

void expectReply(const MethodReply& reply, const Reply& expected) {
  if (expected.code.empty()) {
    ASSERT_EQ(reply.kind(), MethodReply::Kind::success);
    EXPECT_TRUE(reply.value() == expected.value);
    return;
  }
  ASSERT_EQ(reply.kind(), MethodReply::Kind::error);
  EXPECT_EQ(reply.code(), expected.code);
  EXPECT_EQ(reply.message(), host::kStorageMessage);
  if (expected.line) {
    // A line the application would drop is no line at all.
    ASSERT_TRUE(reply.value().isText());
    EXPECT_TRUE(MacOSKeyStore::isShownLine(reply.value().asText())) << reply.value().asText();
  } else {
    EXPECT_TRUE(reply.value().isNull());
  }
}

class SecurityKeychain : public testing::Test {
 protected:
  MethodReply read() {
    return host::answerIdentityCall(keychain_,
                                    {"read", Value::textMap({{"namespace", identityNamespace()}})});
  }
  MethodReply write(const std::string& record) {
    return host::answerIdentityCall(
        keychain_,
        {"write", Value::textMap({{"namespace", identityNamespace()}, {"record", record}})});
  }

  std::shared_ptr<ScriptedSecurity> calls_ = std::make_shared<ScriptedSecurity>();
  ImmutableKeychain keychain_{ImmutableKeychain::kService,
                              std::make_shared<keychain::SecurityKeychainServices>(calls_)};
};

struct ReadCase {
  const char* name;
  Answer answer;
  Reply reply;
};

TEST_F(SecurityKeychain, EachAnswerToARead) {
  const std::vector<ReadCase> cases = {
      {"stored", {security::kSuccess, kRecord.c_str()}, ok(Value::text(kRecord))},
      {"not found", {security::kItemNotFound}, ok(Value())},
      // A damaged item: the user is told it is kept as it is.
      {"not a byte buffer", {security::kSuccess}, failed(host::kStorageCode, true)},
      {"no bytes", {security::kSuccess, ""}, failed(host::kStorageCode, true)},
      {"not UTF-8", {security::kSuccess, "\xff\xfe"}, failed(host::kStorageCode, true)},
      // A failing call's bytes are never taken for the item.
      {"refused with bytes",
       {security::kAuthFailed, kRecord.c_str()},
       status(security::kAuthFailed, true)},
      {"prompt denied", {security::kUserCanceled}, status(security::kUserCanceled, true)},
      {"locked, no prompt possible",
       {security::kInteractionNotAllowed},
       status(security::kInteractionNotAllowed, true)},
      {"no keychain", {security::kNotAvailable}, status(security::kNotAvailable, true)},
      {"no such keychain", {security::kNoSuchKeychain}, status(security::kNoSuchKeychain, true)},
      {"no default keychain",
       {security::kNoDefaultKeychain},
       status(security::kNoDefaultKeychain, true)},
      {"unsigned build",
       {security::kMissingEntitlement},
       status(security::kMissingEntitlement, true)},
      {"duplicate is no answer to a read",
       {security::kDuplicateItem},
       status(security::kDuplicateItem, false)},
      {"bad parameter", {security::kParam}, status(security::kParam, false)},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    calls_->calls.clear();
    calls_->copies = {copied(c.answer)};
    expectReply(read(), c.reply);
    EXPECT_EQ(calls_->calls, std::vector<std::string>{"copy"});
  }
}

struct WriteCase {
  const char* name;
  std::int32_t add;
  std::vector<Answer> readBack;
  Reply reply;
  std::vector<std::string> calls;
};

TEST_F(SecurityKeychain, EachAnswerToAWrite) {
  const std::vector<std::string> addThenRead = {"add", "copy"};
  const std::vector<std::string> addOnly = {"add"};
  const std::vector<WriteCase> cases = {
      {"added",
       security::kSuccess,
       {{security::kSuccess, kRecord.c_str()}},
       ok(Value::boolean(true)),
       addThenRead},
      {"the same record already there",
       security::kDuplicateItem,
       {{security::kSuccess, kRecord.c_str()}},
       ok(Value::boolean(true)),
       addThenRead},
      {"another record already there",
       security::kDuplicateItem,
       {{security::kSuccess, "{\"schema\":\"another\"}"}},
       failed(host::kStorageCode),
       addThenRead},
      {"added but not found again",
       security::kSuccess,
       {{security::kItemNotFound}},
       failed(host::kStorageCode),
       addThenRead},
      {"read back refused",
       security::kSuccess,
       {{security::kAuthFailed}},
       status(security::kAuthFailed, true),
       addThenRead},
      {"prompt denied",
       security::kUserCanceled,
       {},
       status(security::kUserCanceled, true),
       addOnly},
      {"locked, no prompt possible",
       security::kInteractionNotAllowed,
       {},
       status(security::kInteractionNotAllowed, true),
       addOnly},
      {"not found is no answer to an add",
       security::kItemNotFound,
       {},
       status(security::kItemNotFound, false),
       addOnly},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    calls_->calls.clear();
    calls_->adds = {c.add};
    calls_->copies.clear();
    for (const Answer& answer : c.readBack) calls_->copies.push_back(copied(answer));
    expectReply(write(kRecord), c.reply);
    EXPECT_EQ(calls_->calls, c.calls);
  }
}

// Every call of the store holds the gate open while the Security framework runs: leaving the
// foreground inside it is held back, and its end settles the held-back lock.
TEST_F(SecurityKeychain, TheGatedStoreHoldsTheForegroundLockDuringEachCall) {
  auto gate = std::make_shared<ForegroundLockGate>();
  int notified = 0;
  gate->setListener([&notified] { ++notified; });
  std::vector<bool> lockedAtOnce;
  calls_->during = [&] { lockedAtOnce.push_back(gate->stateChanged(false)); };
  const ImmutableKeychain gated(
      ImmutableKeychain::kService,
      std::make_shared<keychain::GatedKeychainServices>(
          std::make_shared<keychain::SecurityKeychainServices>(calls_), gate));

  calls_->adds = {security::kSuccess};
  calls_->copies = {copied({security::kSuccess, kRecord.c_str()})};
  expectReply(
      host::answerIdentityCall(gated, {"write", Value::textMap({{"namespace", identityNamespace()},
                                                                {"record", kRecord}})}),
      ok(Value::boolean(true)));
  EXPECT_EQ(lockedAtOnce, (std::vector<bool>{false, false}));
  EXPECT_EQ(notified, 2);  // at the end of each call
  EXPECT_TRUE(gate->settle());
}

}  // namespace
}  // namespace kiv
