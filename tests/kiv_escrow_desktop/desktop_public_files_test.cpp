#include "kiv_escrow_desktop/desktop_public_files.hpp"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_desktop/recovery_backup_files.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/support/non_regular_files.hpp"
#include "tests/support/scripted_platform.hpp"

namespace kiv {
namespace {

using channel::Value;
std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const Configuration kConfiguration{
    "seller",
    "https://market.kiv.example",
    "03957aa2bb900fc6e501eb63a8c458763b9f1e1eef2b78018557eaf690f3248816",
    true,
    true,
    false};

const std::string kApproval =
    R"({"schema":"kiv-signer-selection-v1","orderId":"3f2b8c1e-9a4d-4e6f-8b2a-1c5d7e9f0a3b"})";
const std::string kReturn =
    R"({"schema":"kiv-signer-return-v1","result":)" + kApproval + R"(,"sellerId":null})";

using fixture::ScriptedDialogs;
using fixture::ScriptedLauncher;

// The real file access, counting what it hands over.
class CountingFiles final : public platform::FileAccess {
 public:
  void read(const std::string& path, std::uint64_t start, std::uint64_t end,
            const std::function<bool(ByteView)>& consume) override {
    lastEnd = end;
    real->read(path, start, end, [&](ByteView chunk) {
      delivered += chunk.size();
      return consume(chunk);
    });
  }
  void write(const std::string& path, ByteView bytes) override {
    ++writes;
    real->write(path, bytes);
  }
  void writeOwnerOnly(const std::string& path, ByteView bytes) override {
    ++writes;
    real->writeOwnerOnly(path, bytes);
  }
  std::shared_ptr<platform::FileAccess> real = platform::qtFactories().files();
  std::size_t delivered = 0;
  std::uint64_t lastEnd = 0;
  int writes = 0;
};

// A request envelope grown with a text member to exactly `bytes` bytes.
std::string requestOfSize(std::size_t bytes) {
  const std::string head =
      R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"seller","request":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

// The failure of a finished call as "<kind>: <message>", or "value".
std::string outcome(async::Task<Value> task, Value* value = nullptr) {
  try {
    Value result = async::wait(std::move(task));
    if (value != nullptr) *value = std::move(result);
    return "value";
  } catch (const StateError& e) {
    return std::string("state: ") + e.what();
  } catch (const FormatError& e) {
    return std::string("format: ") + e.what();
  } catch (const TypeError& e) {
    return std::string("type: ") + e.what();
  } catch (const channel::ChannelMissing& e) {
    return std::string("missing: ") + e.what();
  } catch (const platform::NotRegularFile& e) {
    return std::string("not regular: ") + e.what();
  } catch (const platform::PlatformError&) {
    return "platform";
  }
}

class PublicFilesTest : public ::testing::Test {
 protected:
  PublicFilesTest()
      : dialogs(std::make_shared<ScriptedDialogs>()),
        files(std::make_shared<CountingFiles>()),
        launcher(std::make_shared<ScriptedLauncher>()),
        bridge(kConfiguration, {dialogs, files, launcher}) {}

  std::string path(const char* name) const { return folder.filePath(name).toStdString(); }
  // Puts the bytes in a file and has the user pick it.
  void pick(const char* name, const std::string& bytes) {
    writeFile(path(name), bytes);
    dialogs->answers.push_back(path(name));
  }
  static Value content(const std::string& text) {
    return Value::map({{Value::text("content"), Value::text(text)}});
  }

  QTemporaryDir folder;
  std::shared_ptr<ScriptedDialogs> dialogs;
  std::shared_ptr<CountingFiles> files;
  std::shared_ptr<ScriptedLauncher> launcher;
  DesktopPublicFiles bridge;
};

TEST_F(PublicFilesTest, NamedForItsChannelAndIdleAtFirst) {
  EXPECT_EQ(bridge.name(), "kivmarket/desktop-public-files");
  EXPECT_FALSE(bridge.busy());
  EXPECT_EQ(bridge.suggestedName(), "kiv-seller-public-approval.json");
  Configuration buyer = kConfiguration;
  buyer.role = "buyer";
  EXPECT_EQ(DesktopPublicFiles(buyer, {}).suggestedName(), "kiv-buyer-public-approval.json");
}

TEST_F(PublicFilesTest, OpensTheLargestRequestWholeAndUnchanged) {
  const std::string request = requestOfSize(100000);
  pick("request.json", request);
  Value value;
  ASSERT_EQ(outcome(bridge.invokeMethod("open"), &value), "value");
  EXPECT_EQ(value, Value::text(request));
  EXPECT_EQ(dialogs->filterLabels, std::vector<std::string>{"KIV public JSON"});
  EXPECT_EQ(dialogs->filterExtensions.front(), std::vector<std::string>{"json"});
  EXPECT_EQ(files->lastEnd, 100001u);
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, ALargerFileFailsAfterReadingAtMostOneBytePastTheLimit) {
  for (const std::size_t size : {std::size_t(100001), std::size_t(100002), std::size_t(5000000)}) {
    SCOPED_TRACE(size);
    files->delivered = 0;
    pick("large.json", requestOfSize(size));
    EXPECT_EQ(outcome(bridge.invokeMethod("open")), "format: Request too large");
    EXPECT_LE(files->delivered, 100001u);
    EXPECT_FALSE(bridge.busy());
  }
}

TEST_F(PublicFilesTest, OpenedFilesPassStrictUtf8AndTheEnvelopeCheck) {
  const std::string good = requestOfSize(200);
  std::string overlong = good;
  overlong.replace(overlong.find("aaaa"), 2, "\xc0\xaf");  // an overlong "/"
  std::string surrogate = good;
  surrogate.replace(surrogate.find("aaaa"), 3, "\xed\xa0\x80");
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"overlong", overlong, "format: Invalid UTF-8 text."},
      {"surrogate", surrogate, "format: Invalid UTF-8 text."},
      {"truncated sequence", good.substr(0, 150) + "\xe2\x82", "format: Invalid UTF-8 text."},
      {"not JSON", "{\"schema\":", "format: Invalid JSON text."},
      {"empty file", "", "format: Invalid JSON text."},
      {"array", "[1]", "type: Expected a JSON object"},
      {"other market",
       R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example/","role":"seller","request":{}})",
       "format: Wrong public request"},
      {"buyer request",
       R"({"schema":"kiv-signer-transfer-v1","origin":"https://market.kiv.example","role":"buyer","request":{}})",
       "format: Wrong public request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pick("request.json", c.bytes);
    EXPECT_EQ(outcome(bridge.invokeMethod("open")), c.expected);
    EXPECT_FALSE(bridge.busy());
  }
  dialogs->answers.push_back(path("missing.json"));
  EXPECT_EQ(outcome(bridge.invokeMethod("open")), "platform");
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, CancellingGivesNullOrFalseAndWritesNothing) {
  Value value = Value::text("unchanged");
  ASSERT_EQ(outcome(bridge.invokeMethod("open"), &value), "value");
  EXPECT_TRUE(value.isNull());
  EXPECT_FALSE(bridge.busy());

  ASSERT_EQ(outcome(bridge.invokeMethod("save", content(kApproval)), &value), "value");
  EXPECT_EQ(value, Value::boolean(false));
  EXPECT_EQ(dialogs->suggested, "kiv-seller-public-approval.json");
  EXPECT_EQ(dialogs->filterLabels.back(), "KIV public JSON");
  EXPECT_EQ(files->writes, 0);
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, SavesTheApprovalByteForByteReplacingAnOldFile) {
  const std::string approval =
      "{ \"extra\": [1, 2],\n  \"schema\": \"kiv-order-withdrawal-signed-v1\" }";
  writeFile(path("approval.json"), std::string(50000, 'x'));
  dialogs->answers.push_back(path("approval.json"));
  Value value;
  ASSERT_EQ(outcome(bridge.invokeMethod("save", content(approval)), &value), "value");
  EXPECT_EQ(value, Value::boolean(true));
  EXPECT_EQ(fileText(path("approval.json")), approval);
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, SavingSomethingElseFailsBeforeAnyDialog) {
  const struct {
    const char* name;
    Value arguments;
    std::string expected;
  } cases[] = {
      {"inner withdrawal signature", content(R"({"schema":"kiv-production-withdrawal-signed-v1"})"),
       "format: Not a public approval"},
      {"request envelope", content(requestOfSize(300)), "format: Not a public approval"},
      {"too large",
       content(R"({"schema":"kiv-signer-selection-v1","pad":")" + std::string(24000, 'a') + "\"}"),
       "format: Public file too large"},
      {"not JSON", content("approval"), "format: Invalid JSON text."},
      {"no content", Value(), "type: Expected text content"},
      {"content not text", Value::map({{Value::text("content"), Value::integer(1)}}),
       "type: Expected text content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs->answers.push_back(path("approval.json"));
    EXPECT_EQ(outcome(bridge.invokeMethod("save", c.arguments)), c.expected);
    dialogs->answers.clear();
  }
  EXPECT_EQ(dialogs->shown, 0);
  EXPECT_FALSE(fileText(path("approval.json")).has_value());
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, OneOperationAtATime) {
  // A call made while the save dialog is up fails at once; the save goes on.
  std::optional<async::Task<Value>> second;
  dialogs->whileShown = [&] {
    EXPECT_TRUE(bridge.busy());
    second.emplace(bridge.invokeMethod("open"));
  };
  dialogs->answers.push_back(path("approval.json"));
  Value value;
  ASSERT_EQ(outcome(bridge.invokeMethod("save", content(kApproval)), &value), "value");
  EXPECT_EQ(value, Value::boolean(true));
  EXPECT_EQ(fileText(path("approval.json")), kApproval);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(outcome(*second), "state: Finish the file dialog first");
  EXPECT_EQ(dialogs->shown, 1);
  EXPECT_FALSE(bridge.busy());

  // The flag is up from the call itself, before its first step runs.
  dialogs->whileShown = nullptr;
  async::Task<Value> first = bridge.invokeMethod("open");
  EXPECT_TRUE(bridge.busy());
  EXPECT_EQ(outcome(bridge.invokeMethod("returnApproval", content(kReturn))),
            "state: Finish the file dialog first");
  EXPECT_EQ(outcome(bridge.openPath(path("approval.json"))), "state: Finish the file dialog first");
  EXPECT_EQ(outcome(bridge.invokeMethod("unknown")), "state: Finish the file dialog first");
  EXPECT_EQ(outcome(first), "value");
  EXPECT_TRUE(launcher->urls.empty());
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, ReturnsTheApprovalThroughTheDefaultBrowser) {
  Value value;
  ASSERT_EQ(outcome(bridge.invokeMethod("returnApproval", content(kReturn)), &value), "value");
  EXPECT_EQ(value, Value::boolean(true));
  ASSERT_EQ(launcher->urls.size(), 1u);
  EXPECT_EQ(launcher->urls[0],
            "https://market.kiv.example/market/signer-return#" + percentEncode(kReturn));

  launcher->launches = false;
  EXPECT_EQ(outcome(bridge.invokeMethod("returnApproval", content(kReturn))),
            "state: Browser unavailable");
  EXPECT_FALSE(bridge.busy());

  DesktopPublicFiles withoutBrowser(kConfiguration, {dialogs, files, nullptr});
  EXPECT_EQ(outcome(withoutBrowser.invokeMethod("returnApproval", content(kReturn))),
            "state: Browser unavailable");
  EXPECT_FALSE(withoutBrowser.busy());
}

TEST_F(PublicFilesTest, AReturnThatFailsItsChecksLaunchesNothing) {
  const struct {
    const char* name;
    Value arguments;
    std::string expected;
  } cases[] = {
      {"seller id a number",
       content(R"({"schema":"kiv-signer-return-v1","result":)" + kApproval + R"(,"sellerId":1})"),
       "format: Wrong return envelope"},
      {"inner approval not public",
       content(R"({"schema":"kiv-signer-return-v1","result":{"schema":"x"},"sellerId":null})"),
       "format: Not a public approval"},
      {"an approval alone", content(kApproval), "format: Wrong return envelope"},
      {"no content", Value(), "type: Expected text content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(bridge.invokeMethod("returnApproval", c.arguments)), c.expected);
  }
  EXPECT_TRUE(launcher->urls.empty());
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, OtherMethodsAreNotImplemented) {
  for (const char* method : {"read", "write", "", "Open"}) {
    EXPECT_EQ(outcome(bridge.invokeMethod(method, content(kApproval))),
              "missing: Unsupported public file operation");
    EXPECT_FALSE(bridge.busy());
  }
  EXPECT_EQ(dialogs->shown, 0);
}

TEST_F(PublicFilesTest, ADroppedFileGoesThroughTheSameChecks) {
  const std::string request = requestOfSize(100000);
  writeFile(path("dropped.json"), request);
  writeFile(path("large.json"), requestOfSize(100001));
  writeFile(path("other.json"), R"({"schema":"kiv-signer-transfer-v1"})");
  Value value;
  ASSERT_EQ(outcome(bridge.openPath(path("dropped.json")), &value), "value");
  EXPECT_EQ(value, Value::text(request));
  EXPECT_EQ(outcome(bridge.openPath(path("large.json"))), "format: Request too large");
  EXPECT_EQ(outcome(bridge.openPath(path("other.json"))), "format: Wrong public request");
  EXPECT_EQ(dialogs->shown, 0);
  EXPECT_FALSE(bridge.busy());
}

TEST_F(PublicFilesTest, ServicesThatFailedToRegisterFailTheirOperations) {
  DesktopPublicFiles bare(kConfiguration, {});
  EXPECT_EQ(outcome(bare.invokeMethod("open")), "missing: No implementation of file dialogs");
  EXPECT_EQ(outcome(bare.invokeMethod("save", content(kApproval))),
            "missing: No implementation of file dialogs");
  EXPECT_FALSE(bare.busy());
}

// The recovery backup file, over the same real file access.
TEST_F(PublicFilesTest, BackupFilesKeepTheirLimitsBothWaysAndOneDialogAtATime) {
  RecoveryBackupFiles backups("seller", {dialogs, files, launcher});
  EXPECT_EQ(backups.suggestedName(), "kiv-seller-recovery-backup.json");

  // A large file is read one byte past what 4096 characters can take, and no further.
  pick("large.json", std::string(100000, 'a'));
  try {
    async::wait(backups.load());
    ADD_FAILURE() << "a large file loaded";
  } catch (const BackupFileError& e) {
    EXPECT_STREQ(e.what(), RecoveryBackupFiles::kTooLarge);
    EXPECT_EQ(e.problem(), BackupFileProblem::tooLarge);
  }
  EXPECT_EQ(files->lastEnd, RecoveryBackupFiles::kLargestFile + 1);
  EXPECT_LE(files->delivered, RecoveryBackupFiles::kLargestFile + 1);

  // Text that could not be loaded again is refused before any dialog.
  const int shown = dialogs->shown;
  const struct {
    std::string text;
    BackupFileProblem problem;
  } refused[] = {{std::string(), BackupFileProblem::empty},
                 {std::string(4097, 'b'), BackupFileProblem::tooLarge},
                 {std::string("\xff"), BackupFileProblem::notUtf8}};
  for (const auto& bad : refused) {
    try {
      async::wait(backups.save(bad.text, nullptr));
      ADD_FAILURE() << "saved " << bad.text.size() << " bytes";
    } catch (const BackupFileError& e) {
      EXPECT_EQ(e.problem(), bad.problem);
    }
  }
  EXPECT_EQ(dialogs->shown, shown);
  EXPECT_EQ(files->writes, 0);

  // A second call while a dialog is up fails at once; the first goes on.
  std::optional<async::Task<std::optional<std::string>>> second;
  dialogs->whileShown = [&] {
    EXPECT_TRUE(backups.busy());
    second.emplace(backups.load());
  };
  dialogs->answers.push_back(path("backup.json"));
  EXPECT_TRUE(async::wait(backups.save("{}", [] { return true; })));
  EXPECT_EQ(fileText(path("backup.json")), "{}");
  ASSERT_TRUE(second.has_value());
  EXPECT_THROW(async::wait(std::move(*second)), StateError);
  EXPECT_FALSE(backups.busy());
}

// A FIFO nobody writes to, a folder, a link to /dev/zero and a socket: each refused at once, by
// the open dialog, as a dropped file and as a backup file, and not one byte is read from any.
TEST_F(PublicFilesTest, WhatIsNoRegularFileIsRefusedAtOnceWhereverItComesFrom) {
  const fixture::SpecialFiles special(folder.path().toStdString());
  RecoveryBackupFiles backups("seller", {dialogs, files, launcher});
  for (const auto& [kind, chosen] : special.all()) {
    SCOPED_TRACE(kind);
    const auto began = std::chrono::steady_clock::now();
    dialogs->answers.push_back(chosen);
    EXPECT_EQ(outcome(bridge.invokeMethod("open")), "not regular: Not a regular file");
    EXPECT_EQ(outcome(bridge.openPath(chosen)), "not regular: Not a regular file");
    dialogs->answers.push_back(chosen);
    try {
      async::wait(backups.load());
      ADD_FAILURE() << "loaded";
    } catch (const BackupFileError& e) {
      EXPECT_EQ(e.problem(), BackupFileProblem::notRegularFile);
      EXPECT_STREQ(e.what(), RecoveryBackupFiles::kNotRegularFile);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(files->delivered, 0u);
    EXPECT_FALSE(bridge.busy());
    EXPECT_FALSE(backups.busy());
  }
}

// A read that takes its time holds a worker, not the event loop: timers fire meanwhile, the
// bridge stays busy, and the request arrives once the read ends.
TEST_F(PublicFilesTest, TheEventLoopGoesOnWhileAFileIsRead) {
  auto held = std::make_shared<fixture::HeldFiles>();
  DesktopPublicFiles slow(kConfiguration, {dialogs, held, launcher});
  const std::string request = requestOfSize(300);
  pick("request.json", request);
  async::Task<Value> task = slow.invokeMethod("open");

  int ticksWhileReading = 0;
  QEventLoop loop;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    if (held->reading && !task.done() && ++ticksWhileReading == 3) loop.quit();
  });
  ticks.start(10);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(ticksWhileReading, 3);
  EXPECT_TRUE(slow.busy());
  EXPECT_EQ(outcome(slow.openPath(path("request.json"))), "state: Finish the file dialog first");

  held->release();
  Value value;
  ASSERT_EQ(outcome(task, &value), "value");
  EXPECT_EQ(value, Value::text(request));
  EXPECT_FALSE(slow.busy());
}

}  // namespace
}  // namespace kiv
