#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "kiv_escrow_rehearsal/async_task.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/keychain_services.hpp"
#include "tests/macos/host_fixture.hpp"

namespace kiv {
namespace {

// A path as the store quotes it in its lines. Written out because GCC 12 reports a false
// -Wrestrict at -O3 on a literal plus a temporary string.
std::string quoted(const std::string& path) {
  std::string text(1, '\'');
  text += path;
  text += '\'';
  return text;
}

using keychain::FileKeychainServices;
using testing_support::fileText;
using testing_support::identityNamespace;

// The real calls, with the folder flush and the link made to fail on request.
class FailingCalls final : public keychain::SystemCalls {
 public:
  int fsync(int fd) override {
    struct stat info {};
    if (failFolderSync && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ++folderSyncs;
      errno = EIO;
      return -1;
    }
    return SystemCalls::fsync(fd);
  }
  int linkAt(int folder, const char* from, const char* to) override {
    if (link == Link::refused) {
      errno = EIO;
      return -1;
    }
    const int result = SystemCalls::linkAt(folder, from, to);
    if (link == Link::madeButReportedFailed && result == 0) {
      errno = EIO;
      return -1;
    }
    return result;
  }
  void report(std::string_view line) override { reports.emplace_back(line); }

  enum class Link { real, madeButReportedFailed, refused };
  bool failFolderSync = false;
  Link link = Link::real;
  int folderSyncs = 0;
  std::vector<std::string> reports;
};

std::optional<std::int32_t> statusOf(const std::function<void()>& action,
                                     std::string* detail = nullptr) {
  try {
    action();
  } catch (const KeychainStatusError& error) {
    if (detail != nullptr) *detail = error.detail();
    return error.status();
  }
  return std::nullopt;
}

class FileStoreTest : public testing::Test {
 public:
  std::string root() const { return directory_.path().toStdString() + "/keychain"; }
  std::string serviceFolder() const { return root() + "/" + ImmutableKeychain::kService; }
  std::string path(const std::string& ns) const { return serviceFolder() + "/" + ns; }
  ImmutableKeychain store(std::shared_ptr<keychain::SystemCalls> calls = keychain::systemCalls()) {
    return ImmutableKeychain(ImmutableKeychain::kService,
                             std::make_shared<FileKeychainServices>(root(), std::move(calls)));
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(serviceFolder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 protected:
  QTemporaryDir directory_;
};

// A record that reached its name is saved, whatever the link or the folder flush reported; only
// a record that is really missing fails the write.
TEST_F(FileStoreTest, AWriteIsJudgedByWhatTheNameHolds) {
  struct Case {
    const char* label;
    bool failFolderSync;
    FailingCalls::Link link;
    std::optional<std::int32_t> status;
    std::size_t reports;
  };
  const std::vector<Case> cases = {
      {"the folder cannot be flushed", true, FailingCalls::Link::real, std::nullopt, 1},
      {"the link reports a failure but was made", false, FailingCalls::Link::madeButReportedFailed,
       std::nullopt, 0},
      {"the link fails", false, FailingCalls::Link::refused,
       FileKeychainServices::kSystemBase - EIO, 0},
      {"the link fails and so does the flush", true, FailingCalls::Link::refused,
       FileKeychainServices::kSystemBase - EIO, 0},
  };
  char digit = '1';
  for (const Case& c : cases) {
    const std::string ns = identityNamespace(digit++);
    const std::string record = "encrypted record " + ns;
    auto calls = std::make_shared<FailingCalls>();
    calls->failFolderSync = c.failFolderSync;
    calls->link = c.link;
    const ImmutableKeychain keychain = store(calls);
    EXPECT_EQ(statusOf([&] { keychain.write(ns, record); }), c.status) << c.label;
    if (c.status) {
      EXPECT_EQ(keychain.read(ns), std::nullopt) << c.label;
    } else {
      EXPECT_EQ(keychain.read(ns), record) << c.label;
      EXPECT_EQ(fileText(path(ns)), record) << c.label;
    }
    if (c.failFolderSync && !c.status) {
      EXPECT_EQ(calls->folderSyncs, 3) << c.label;
    }
    ASSERT_EQ(calls->reports.size(), c.reports) << c.label;
    for (const std::string& line : calls->reports) {
      EXPECT_NE(line.find(quoted(serviceFolder())), std::string::npos) << line;
      EXPECT_EQ(line.find(record), std::string::npos) << line;
    }
  }
  for (const std::string& name : entries()) EXPECT_FALSE(name.starts_with(".")) << name;
}

// Folders and records that others may read or change, or that are not the user's own, are
// refused with a line that names them and the fix; nothing about them is changed.
TEST_F(FileStoreTest, FoldersAndRecordsOpenToOthersAreRefused) {
  const std::string ns = identityNamespace('a');
  const std::string other = directory_.path().toStdString() + "/elsewhere";
  struct Case {
    const char* label;
    std::function<std::string(const FileStoreTest&)> expose;  // gives the refused path
    const char* fix;
  };
  const std::vector<Case> cases = {
      {"the store's folder 0777",
       [](const FileStoreTest& t) {
         ::chmod(t.root().c_str(), 0777);
         return t.root();
       },
       "is readable or writable by other users. Run: chmod 700 "},
      {"the service folder 0750",
       [](const FileStoreTest& t) {
         ::chmod(t.serviceFolder().c_str(), 0750);
         return t.serviceFolder();
       },
       "is readable or writable by other users. Run: chmod 700 "},
      {"the record 0666",
       [&](const FileStoreTest& t) {
         ::chmod(t.path(ns).c_str(), 0666);
         return t.path(ns);
       },
       "is readable or writable by other users. Run: chmod 600 "},
      {"the record 0644",
       [&](const FileStoreTest& t) {
         ::chmod(t.path(ns).c_str(), 0644);
         return t.path(ns);
       },
       "is readable or writable by other users. Run: chmod 600 "},
      {"the service folder of another owner",
       [](const FileStoreTest& t) {
         EXPECT_EQ(::chown(t.serviceFolder().c_str(), 4321, 4321), 0);
         return t.serviceFolder();
       },
       "belongs to another user."},
      {"the record of another owner",
       [&](const FileStoreTest& t) {
         EXPECT_EQ(::chown(t.path(ns).c_str(), 4321, 4321), 0);
         return t.path(ns);
       },
       "belongs to another user."},
      {"a link in the store folder's place",
       [&](const FileStoreTest& t) {
         std::filesystem::rename(t.root(), other);
         std::filesystem::create_directory_symlink(other, t.root());
         return t.root();
       },
       "is a symbolic link"},
  };
  for (const Case& c : cases) {
    if (std::string(c.label).find("another owner") != std::string::npos && ::geteuid() != 0) {
      continue;  // only the superuser can give a file away
    }
    std::filesystem::remove_all(root());
    std::filesystem::remove_all(other);
    const ImmutableKeychain keychain = store();
    keychain.write(ns, "record");
    const std::string refused = c.expose(*this);
    const auto before = std::filesystem::symlink_status(refused).permissions();

    std::string detail;
    EXPECT_EQ(statusOf([&] { keychain.read(ns); }, &detail), FileKeychainServices::kExposed)
        << c.label;
    EXPECT_NE(detail.find("'" + refused + "' " + c.fix), std::string::npos) << detail;
    const bool folder = refused != path(ns);
    if (folder) {
      EXPECT_EQ(statusOf([&] { keychain.write(identityNamespace('b'), "another"); }),
                FileKeychainServices::kExposed)
          << c.label;
      EXPECT_FALSE(std::filesystem::exists(path(identityNamespace('b')))) << c.label;
    }
    EXPECT_EQ(std::filesystem::symlink_status(refused).permissions(), before) << c.label;
  }
}

TEST_F(FileStoreTest, TheChannelCarriesTheRefusalsLineForTheUser) {
  testing_support::Host host;
  const std::string ns = identityNamespace('c');
  host.keychain->write(ns, "record");
  ::chmod(host.serviceFolder().c_str(), 0777);
  const channel::MethodReply reply =
      async::wait(host.appChannel.call("read", channel::Value::textMap({{"namespace", ns}})));
  EXPECT_EQ(reply.code(), "keychain_" + std::to_string(FileKeychainServices::kExposed));
  EXPECT_EQ(reply.message(), host::kStorageMessage);
  ASSERT_TRUE(reply.value().isText());
  EXPECT_EQ(reply.value().asText(), quoted(host.serviceFolder()) +
                                        " is readable or writable by other users. Run: chmod 700 " +
                                        quoted(host.serviceFolder()));

  ::chmod(host.serviceFolder().c_str(), 0700);
  ::chmod(host.recordPath(ns).c_str(), 0600);
  testing_support::writeFile(host.recordPath(identityNamespace('d')), "\xff damaged");
  ::chmod(host.recordPath(identityNamespace('d')).c_str(), 0600);
  const channel::MethodReply damaged = async::wait(host.appChannel.call(
      "read", channel::Value::textMap({{"namespace", identityNamespace('d')}})));
  EXPECT_EQ(damaged.code(), "storage");
  ASSERT_TRUE(damaged.value().isText());
  EXPECT_EQ(damaged.value().asText(),
            identity_channel::damagedRecordDetail(host.recordPath(identityNamespace('d'))));
  const channel::MethodReply located =
      async::wait(host.appChannel.call("locate", channel::Value::textMap({{"namespace", ns}})));
  EXPECT_TRUE(located.value() == channel::Value::text(host.recordPath(ns)));
}

// What killed writers left behind goes when the store is next opened; a file whose writer may
// still be at work stays, and so does everything that is not the store's own temporary file.
TEST_F(FileStoreTest, StaleTemporaryFilesAreRemovedWhenTheStoreIsOpened) {
  const std::string ns = identityNamespace('e');
  store().write(ns, "record");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child);
  const std::string alive = "1";  // init outlives every test
  const std::string random = "0123456789abcdef";
  const auto temporary = [&](const std::string& pid, const std::string& account = "") {
    return "." + (account.empty() ? ns : account) + "." + pid + "." + random + ".tmp";
  };
  enum class Kind { file, folder, link };
  struct Planted {
    std::string name;
    Kind kind;
    long ageSeconds;
    bool removed;
    bool foreign = false;
  };
  const std::vector<Planted> planted = {
      {temporary(gone), Kind::file, 120, true},
      {temporary(gone, identityNamespace('f', "_recovery_check_v1")), Kind::file, 120, true},
      {temporary(gone) + "x", Kind::file, 120, false},
      {"." + ns + "." + gone + ".0123.tmp", Kind::file, 120, false},
      {temporary(gone).substr(1), Kind::file, 120, false},
      {temporary(gone, "x"), Kind::file, 5, false},  // its writer may be elsewhere, still busy
      {temporary(alive), Kind::file, 120, false},
      {temporary(alive, "y"), Kind::file, 2 * 24 * 60 * 60, true},
      {temporary(gone, "z"), Kind::folder, 120, false},
      {temporary(gone, "w"), Kind::link, 120, false},
      {temporary(gone, "v"), Kind::file, 120, false, true},
  };
  // Only root can plant a file of another owner; without root that row is left out.
  const auto planting = [](const Planted& p) { return !p.foreign || ::geteuid() == 0; };
  for (const Planted& p : planted) {
    if (!planting(p)) continue;
    const std::string at = serviceFolder() + "/" + p.name;
    switch (p.kind) {
      case Kind::file:
        testing_support::writeFile(at, "copy of an encrypted record");
        break;
      case Kind::folder:
        std::filesystem::create_directory(at);
        break;
      case Kind::link:
        std::filesystem::create_symlink(path(ns), at);
        break;
    }
    if (p.foreign) {
      EXPECT_EQ(::lchown(at.c_str(), 4321, 4321), 0);
    }
    const timespec times[2] = {{std::time(nullptr) - p.ageSeconds, 0},
                               {std::time(nullptr) - p.ageSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p.name;
  }

  EXPECT_EQ(store().read(ns), "record");
  const std::vector<std::string> left = entries();
  for (const Planted& p : planted) {
    if (!planting(p)) continue;
    const bool present = std::find(left.begin(), left.end(), p.name) != left.end();
    EXPECT_EQ(present, !p.removed) << p.name;
  }
  EXPECT_EQ(fileText(path(ns)), "record");
}

TEST(FileStoreFolder, TheDataHomeFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* dataHome;
    const char* home;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {"/data", "/home/u", "/data/kivmarket-signer/keychain"},
      {"/data/", nullptr, "/data/kivmarket-signer/keychain"},
      {"relative/data", "/home/u", "/home/u/.local/share/kivmarket-signer/keychain"},
      {"", "/home/u/", "/home/u/.local/share/kivmarket-signer/keychain"},
      {nullptr, "/", "/.local/share/kivmarket-signer/keychain"},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"relative", "relative/home", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileKeychainServices::defaultFolder(c.dataHome, c.home), c.folder)
        << (c.dataHome ? c.dataHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }

  const ImmutableKeychain homeless(ImmutableKeychain::kService,
                                   FileKeychainServices::withoutHome());
  for (const auto& action :
       std::vector<std::function<void()>>{[&] { homeless.read(identityNamespace()); },
                                          [&] { homeless.write(identityNamespace(), "record"); }}) {
    std::string detail;
    EXPECT_EQ(statusOf(action, &detail), FileKeychainServices::kNoHome);
    EXPECT_NE(detail.find("HOME is not set to an absolute folder"), std::string::npos) << detail;
  }
}

}  // namespace
}  // namespace kiv
