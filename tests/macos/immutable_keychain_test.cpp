/*
 * Checks the keychain store directly, without the channel, against real files in temporary
 * folders. The fixture puts an ImmutableKeychain on call-counting file services, so a test can
 * look at the record, the error case, the files and the number of service calls. Refused input and
 * bad stored data show up as an IdentityStorageError with a case, failing services as a
 * KeychainStatusError with a number. The last test kills a helper process and reads what it left.
 */
#include "macos/immutable_keychain.hpp"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/macos/host_fixture.hpp"

namespace kiv {
namespace {

using testing_support::fileText;
using testing_support::identityNamespace;
using testing_support::writeFile;
using Case = IdentityStorageError::Case;

// Gives the case of the IdentityStorageError the action threw, or nullopt if it threw nothing.
// Another type of exception passes through and fails the test.
std::optional<Case> storageCase(const std::function<void()>& action) {
  try {
    action();
  } catch (const IdentityStorageError& error) {
    return error.which();
  }
  return std::nullopt;
}

class ImmutableKeychainTest : public testing::Test {
 protected:
  // root() reads directory_ while the members are being initialised, so directory_ must stay
  // declared before services_, and services_ before keychain_.
  ImmutableKeychainTest()
      : services_(std::make_shared<testing_support::CountingServices>(root())),
        keychain_(ImmutableKeychain::kService, services_) {}

  std::string root() const { return directory_.path().toStdString() + "/data/keychain"; }
  std::string folder() const { return root() + "/" + ImmutableKeychain::kService; }
  std::string path(const std::string& ns) const { return folder() + "/" + ns; }
  // directory_iterator gives names in no fixed order, hence the sort. It lists names beginning
  // with a dot as well, so leftover temporary files show up.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  QTemporaryDir directory_;
  std::shared_ptr<testing_support::CountingServices> services_;
  ImmutableKeychain keychain_;
};

TEST_F(ImmutableKeychainTest, WritesOnceAndKeepsTheFirstRecord) {
  const std::string ns = identityNamespace('a');
  // No folder exists yet, and that counts as no record, not as a failure.
  EXPECT_EQ(keychain_.read(ns), std::nullopt);
  keychain_.write(ns, "first record");
  keychain_.write(ns, "first record");  // identical text: accepted again
  EXPECT_EQ(storageCase([&] { keychain_.write(ns, "second record"); }), Case::replacement);
  EXPECT_EQ(keychain_.read(ns), "first record");
  EXPECT_EQ(fileText(path(ns)), "first record");
  EXPECT_EQ(entries(), std::vector<std::string>{ns});  // no temporary file left behind

  // The recovery-check namespace is a record of its own.
  keychain_.write(identityNamespace('a', "_recovery_check_v1"), "check");
  EXPECT_EQ(keychain_.read(identityNamespace('a', "_recovery_check_v1")), "check");

  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask leaves only the permission bits: a regular file with st_mode 0100600 gives 0600.
  // Other users get no access to the folders or the record.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path(ns).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ImmutableKeychainTest, RecordsOfOneTo8192BytesOfUtf8Only) {
  const std::string largest(8192, 'r');
  keychain_.write(identityNamespace('1'), largest);
  EXPECT_EQ(keychain_.read(identityNamespace('1')), largest);
  const int before = services_->calls;
  // Lengths just outside the limits, then bad UTF-8: 0xc3 opens a two-byte sequence, but 0x28 is
  // no continuation byte, which must lie in 0x80 to 0xbf.
  for (const std::string& record :
       {std::string(), std::string(8193, 'r'), std::string("\xc3\x28")}) {
    EXPECT_EQ(storageCase([&] { keychain_.write(identityNamespace('2'), record); }), Case::invalid);
  }
  EXPECT_EQ(services_->calls, before);
}

TEST_F(ImmutableKeychainTest, MalformedNamespacesNeverReachTheKeychain) {
  const std::string hex(64, 'a');
  // Apart from the empty name, each is a near miss of a valid one: the prefix, 64 lowercase hex
  // digits and optionally "_recovery_check_v1". The name becomes a file name, so "../" would lead
  // out of the service folder.
  const std::vector<std::string> names = {
      "kiv_production_identity_v1_" + std::string(64, 'A'),
      "kiv_production_identity_v1_" + std::string(63, 'a'),
      "kiv_production_identity_v1_" + std::string(65, 'a'),
      "kiv_production_identity_v1_" + hex + "_recovery_check_v2",
      "kiv_production_identity_v1_" + hex + "x",
      "kiv_production_identity_v1_" + hex + "\n",
      "kiv_production_identity_v1_" + hex + "_recovery_check_v1\n",
      " kiv_production_identity_v1_" + hex,
      "../kiv_production_identity_v1_" + hex,
      "",
  };
  for (const std::string& name : names) {
    EXPECT_EQ(storageCase([&] { keychain_.read(name); }), Case::invalid) << name;
    EXPECT_EQ(storageCase([&] { keychain_.write(name, "record"); }), Case::invalid) << name;
  }
  EXPECT_EQ(services_->calls, 0);
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(ImmutableKeychainTest, DamagedStoredRecordsAreReportedAndLeftUntouched) {
  keychain_.write(identityNamespace('0'), "creates the folder");
  struct Damage {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  // Owner-only files, as the store writes them: others' access is a refusal of its own.
  const auto writeRecord = [](const std::string& p, const std::string& bytes) {
    writeFile(p, bytes);
    ::chmod(p.c_str(), 0600);
  };
  // Lengths outside 1 to 8192, bytes that are not UTF-8, and entries that are no regular file. The
  // pipe also tests how the store opens a path: a plain blocking open for reading would wait for a
  // writer and hang the test.
  const std::vector<Damage> damages = {
      {"empty", [&](const std::string& p) { writeRecord(p, ""); }},
      {"8193 bytes", [&](const std::string& p) { writeRecord(p, std::string(8193, 'x')); }},
      {"one mebibyte", [&](const std::string& p) { writeRecord(p, std::string(1 << 20, 'x')); }},
      {"not UTF-8", [&](const std::string& p) { writeRecord(p, "{\"a\":\"\xff\xfe\"}"); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a link", [](const std::string& p) { std::filesystem::create_symlink("/etc/hostname", p); }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  // The seven damages take the digits 1 to 7; 0 belongs to the record written above.
  char digit = '1';
  for (const Damage& damage : damages) {
    const std::string ns = identityNamespace(digit++);
    damage.make(path(ns));
    const auto before = std::filesystem::symlink_status(path(ns)).type();
    const bool regular = before == std::filesystem::file_type::regular;
    const std::optional<std::string> content = regular ? fileText(path(ns)) : std::nullopt;
    // A write must fail like a read: treating a damaged record as absent would let it be
    // overwritten, and its content cannot be compared as a replacement.
    EXPECT_EQ(storageCase([&] { keychain_.read(ns); }), Case::unavailable) << damage.name;
    EXPECT_EQ(storageCase([&] { keychain_.write(ns, "replacement"); }), Case::unavailable)
        << damage.name;
    EXPECT_EQ(std::filesystem::symlink_status(path(ns)).type(), before) << damage.name;
    if (regular) {
      EXPECT_EQ(fileText(path(ns)), content) << damage.name;
    }
  }
  // Only the records themselves: every temporary file was removed again.
  for (const std::string& name : entries()) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(ImmutableKeychainStatus, AFailingKeychainGivesItsStatus) {
  QTemporaryDir directory;
  const std::string blocker = directory.path().toStdString() + "/file";
  writeFile(blocker, "not a folder");
  const ImmutableKeychain keychain(ImmutableKeychain::kService,
                                   std::make_shared<keychain::FileKeychainServices>(blocker));
  const auto statusOf = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const KeychainStatusError& error) {
      return error.status();
    }
    return 0;
  };
  const std::int32_t notFolder = keychain::FileKeychainServices::kSystemBase - ENOTDIR;
  EXPECT_EQ(statusOf([&] { keychain.read(identityNamespace()); }), notFolder);
  EXPECT_EQ(statusOf([&] { keychain.write(identityNamespace(), "record"); }), notFolder);

  // A relative root is refused with a status of its own instead of being resolved against the
  // current folder.
  const ImmutableKeychain relative(ImmutableKeychain::kService,
                                   std::make_shared<keychain::FileKeychainServices>("relative"));
  EXPECT_EQ(statusOf([&] { relative.read(identityNamespace()); }),
            keychain::FileKeychainServices::kRefusedName);
}

// A writer killed at any moment leaves each record either absent or complete: the kill lands
// a random moment after a random number of finished writes, so mostly inside the next one.
TEST(ImmutableKeychainCrash, AKilledWriterLeavesNoPartialRecord) {
  QTemporaryDir directory;
  const QString folder = directory.path();
  const ImmutableKeychain keychain(
      ImmutableKeychain::kService,
      std::make_shared<keychain::FileKeychainServices>(folder.toStdString()));
  QRandomGenerator random(42);
  for (int round = 0; round < 12; ++round) {
    QProcess writer;
    writer.start(QStringLiteral(KIV_KEYCHAIN_WRITER),
                 {QStringLiteral("churn"), folder, QString::number(round)});
    ASSERT_TRUE(writer.waitForStarted());
    // The upper bound is exclusive, so 1 to 47 of the helper's 64 records are waited for, leaving
    // at least 17 beyond them.
    const int finished = int(random.bounded(1, 48));
    int seen = 0;
    // The helper prints a line only after a write has returned, so this many lines prove that
    // records 0 to finished - 1 are stored.
    while (seen < finished) {
      if (!writer.canReadLine()) {
        ASSERT_TRUE(writer.waitForReadyRead(30000));
        continue;
      }
      writer.readLine();
      ++seen;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(3000)));
    ::kill(pid_t(writer.processId()), SIGKILL);
    writer.waitForFinished();
    for (int i = 0; i < 64; ++i) {
      char name[5];
      // Must match the helper's naming: round 11 and record 63 give "0b3f", which with 60 times
      // 'c' makes 64 hex digits. The fifth byte holds the closing zero.
      std::snprintf(name, sizeof name, "%02x%02x", round, i);
      const std::string ns = "kiv_production_identity_v1_" + std::string(60, 'c') + name;
      const std::optional<std::string> record = keychain.read(ns);
      if (i < finished) {
        EXPECT_TRUE(record.has_value()) << ns;
      }
      if (record) {
        // The content depends on the index: record 27 is 8192 times 'B', as 27 % 26 is 1. A
        // truncated or mixed record cannot match.
        EXPECT_EQ(*record, std::string(8192, char('A' + i % 26))) << ns;
      }
    }
  }
}

}  // namespace
}  // namespace kiv
