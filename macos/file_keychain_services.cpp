// The file-backed keychain services for platforms without the system keychain.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::keychain {

std::string KeychainServices::location(const ItemQuery&) const {
  return {};
}

std::string KeychainServices::explain(std::int32_t, const ItemQuery&) const {
  return {};
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomDigits = 16;
// The folder is flushed again this often before the write is taken as done unflushed.
constexpr int kFolderSyncAttempts = 3;

bool isPlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Names become single path components: no separators, no dot files (temporary files start with
// a dot, so they can never be taken for a record), nothing a shell or a path could reinterpret.
bool isPlainName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    if (!isPlainCharacter(c)) return false;
  }
  return true;
}

std::int32_t systemStatus(int error) {
  return FileKeychainServices::kSystemBase - error;
}

// ".<account>.<pid>.<16 hex digits>.tmp", the name add() writes first.
std::string temporaryName(const std::string& account) {
  return "." + account + "." + std::to_string(::getpid()) + "." +
         toHex(crypto::randomBytes(kTemporaryRandomDigits / 2)) + std::string(kTemporarySuffix);
}

// The writer's process id when the name is one that temporaryName() makes.
std::optional<pid_t> temporaryWriter(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t randomStart = name.rfind('.');
  if (randomStart == std::string_view::npos ||
      !isLowerHex(name.substr(randomStart + 1), kTemporaryRandomDigits)) {
    return std::nullopt;
  }
  name = name.substr(0, randomStart);
  const std::size_t pidStart = name.rfind('.');
  if (pidStart == std::string_view::npos || !isPlainName(name.substr(0, pidStart))) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(pidStart + 1);
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Whether someone other than the owner could read or change it, or it is not the user's own.
bool exposed(const struct stat& info) {
  return info.st_uid != ::geteuid() || (info.st_mode & 077) != 0;
}

std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class Descriptor {
 public:
  Descriptor(SystemCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) calls_.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether everything written reached the file.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return calls_.close(fd) == 0;
  }

 private:
  SystemCalls& calls_;
  int fd_;
};

// Opens a folder of the store itself, never through a link; kExposed for a link or a folder that
// fails the ownership check.
std::int32_t openOwnFolder(SystemCalls& calls, int parent, const char* name, int& fd) {
  fd = parent == AT_FDCWD ? calls.open(name, kFolderFlags, 0)
                          : calls.openAt(parent, name, kFolderFlags, 0);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return kItemNotFound;
    // A link is refused as a link (the system gives ELOOP or ENOTDIR for it).
    struct stat link {};
    if ((error == ELOOP || error == ENOTDIR) &&
        calls.statAt(parent, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      return FileKeychainServices::kExposed;
    }
    return systemStatus(error);
  }
  struct stat info {};
  std::int32_t status = kSuccess;
  if (calls.fstat(fd, &info) != 0) {
    status = systemStatus(errno);
  } else if (exposed(info)) {
    status = FileKeychainServices::kExposed;
  }
  if (status != kSuccess) {
    calls.close(fd);
    fd = -1;
  }
  return status;
}

// Creates every missing level of the path with mode 0700; the levels that exist are left as
// they are. 0 or a status.
std::int32_t ensureFolder(SystemCalls& calls, const std::string& path) {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string level = path.substr(0, end);
    if (calls.mkdir(level.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return systemStatus(errno);
    struct stat info {};
    if (calls.statAt(AT_FDCWD, level.c_str(), &info, 0) != 0) return systemStatus(errno);
    if (!S_ISDIR(info.st_mode)) return systemStatus(ENOTDIR);
  }
  return kSuccess;
}

std::int32_t writeAll(SystemCalls& calls, int fd, ByteView bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = calls.write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemStatus(errno);
    }
    written += std::size_t(n);
  }
  return kSuccess;
}

}  // namespace

FileKeychainServices::FileKeychainServices(std::string folder, std::shared_ptr<SystemCalls> calls)
    : folder_(std::move(folder)), calls_(std::move(calls)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::shared_ptr<FileKeychainServices> FileKeychainServices::withoutHome() {
  auto services = std::make_shared<FileKeychainServices>(std::string());
  services->homeless_ = true;
  return services;
}

std::optional<std::string> FileKeychainServices::defaultFolder(const char* dataHome,
                                                               const char* home) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  const auto trimmed = [](std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  };
  std::string base;
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = trimmed(dataHome);
  } else if (home != nullptr && home[0] == '/') {
    base = trimmed(home) + "/.local/share";
  } else {
    return std::nullopt;
  }
  return base + "/kivmarket-signer/keychain";
}

std::int32_t FileKeychainServices::openService(const std::string& service, bool create, int& fd) {
  fd = -1;
  if (create) {
    if (const std::int32_t status = ensureFolder(*calls_, folder_); status != kSuccess) {
      return status;
    }
  }
  int rootFd = -1;
  if (const std::int32_t status = openOwnFolder(*calls_, AT_FDCWD, folder_.c_str(), rootFd);
      status != kSuccess) {
    return status;
  }
  const Descriptor root(*calls_, rootFd);
  if (create && calls_->mkdirAt(root.get(), service.c_str(), 0700) != 0 && errno != EEXIST) {
    return systemStatus(errno);
  }
  if (const std::int32_t status = openOwnFolder(*calls_, root.get(), service.c_str(), fd);
      status != kSuccess) {
    return status;
  }
  removeStaleTemporaries(service, fd);
  return kSuccess;
}

// A writer killed between creating its temporary file and removing it leaves the file behind.
// Removing a temporary file never touches a record (records are separate names, made by link),
// so the only care needed is for writers still at work: a file is removed only when its writer
// process no longer exists and the file has not changed for a minute (a writer in another process
// namespace, whose id means nothing here, writes and flushes 8 KiB well within that), or when it
// has not changed for a day, whoever wrote it (process ids are reused). Even a writer stalled
// past that loses only its own attempt: its link fails and the write is reported as failed.
void FileKeychainServices::removeStaleTemporaries(const std::string& service, int folder) {
  {
    const std::lock_guard lock(tidiedMutex_);
    if (!tidied_.insert(service).second) return;
  }
  const std::optional<std::vector<std::string>> names = calls_->list(folder);
  if (!names) return;
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : *names) {
    const std::optional<pid_t> writer = temporaryWriter(name);
    if (!writer) continue;
    struct stat info {};
    if (calls_->statAt(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const std::time_t idle = now - info.st_mtime;
    const bool stale =
        (idle >= kIdleSeconds && *writer != ::getpid() && calls_->processGone(*writer)) ||
        idle >= kAbandonedSeconds;
    if (stale) calls_->unlinkAt(folder, name.c_str());
  }
}

CopyResult FileKeychainServices::readRecord(int folder, const std::string& account) const {
  // Non-blocking, so that something other than a file in the record's place cannot hang the
  // read; no following of links, so the record is the file itself.
  const Descriptor file(
      *calls_, calls_->openAt(folder, account.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (file.get() < 0) {
    if (errno == ENOENT) return {kItemNotFound, std::nullopt};
    if (errno == ELOOP) return {kSuccess, std::nullopt};  // a link in the record's place
    return {systemStatus(errno), std::nullopt};
  }
  struct stat info {};
  if (calls_->fstat(file.get(), &info) != 0) return {systemStatus(errno), std::nullopt};
  if (!S_ISREG(info.st_mode)) return {kSuccess, std::nullopt};
  if (exposed(info)) return {kExposed, std::nullopt};
  if (std::size_t(info.st_size) > kMaxValueBytes) return {kSuccess, std::nullopt};
  Bytes data(kMaxValueBytes + 1);
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = calls_->read(file.get(), data.data() + length, data.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {systemStatus(errno), std::nullopt};
    }
    if (n == 0) break;
    length += std::size_t(n);
    if (length > kMaxValueBytes) return {kSuccess, std::nullopt};
  }
  data.resize(length);
  return {kSuccess, std::move(data)};
}

CopyResult FileKeychainServices::copyMatching(const ItemQuery& query) {
  if (homeless_) return {kNoHome, std::nullopt};
  if (!folder_.starts_with('/') || !isPlainName(query.service) || !isPlainName(query.account)) {
    return {kRefusedName, std::nullopt};
  }
  int fd = -1;
  if (const std::int32_t status = openService(query.service, false, fd); status != kSuccess) {
    return {status, std::nullopt};
  }
  const Descriptor folder(*calls_, fd);
  return readRecord(folder.get(), query.account);
}

std::int32_t FileKeychainServices::add(const ItemQuery& query, ByteView value) {
  if (homeless_) return kNoHome;
  if (!folder_.starts_with('/') || !isPlainName(query.service) || !isPlainName(query.account)) {
    return kRefusedName;
  }
  int fd = -1;
  if (const std::int32_t status = openService(query.service, true, fd); status != kSuccess) {
    return status;
  }
  const Descriptor folder(*calls_, fd);
  const std::string temporary = temporaryName(query.account);

  Descriptor file(
      *calls_,
      calls_->openAt(folder.get(), temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (file.get() < 0) return systemStatus(errno);
  std::int32_t status = writeAll(*calls_, file.get(), value);
  if (status == kSuccess && calls_->fsync(file.get()) != 0) status = systemStatus(errno);
  if (!file.close() && status == kSuccess) status = systemStatus(errno);
  if (status != kSuccess) {
    calls_->unlinkAt(folder.get(), temporary.c_str());
    return status;
  }
  // The name appears with the complete, flushed content or not at all; an existing record is
  // never touched.
  const int linkError =
      calls_->linkAt(folder.get(), temporary.c_str(), query.account.c_str()) == 0 ? 0 : errno;
  calls_->unlinkAt(folder.get(), temporary.c_str());
  if (linkError == EEXIST) return kDuplicateItem;
  int syncError = 0;
  for (int attempt = 0; attempt < kFolderSyncAttempts; ++attempt) {
    syncError = calls_->fsync(folder.get()) == 0 ? 0 : errno;
    if (syncError == 0) break;
  }
  if (linkError == 0 && syncError == 0) return kSuccess;
  // A link or a flush that reports a failure may still have made the record: what the name holds
  // decides, so that a saved identity is never reported as lost.
  const CopyResult stored = readRecord(folder.get(), query.account);
  const bool exact =
      stored.status == kSuccess && stored.data &&
      std::equal(stored.data->begin(), stored.data->end(), value.begin(), value.end());
  if (!exact) return systemStatus(linkError != 0 ? linkError : syncError);
  if (syncError != 0) {
    calls_->report("Keychain folder " + quoted(folder_ + "/" + query.service) +
                   " could not be flushed to disk (" + std::strerror(syncError) +
                   "); the record was written and read back.");
  }
  return kSuccess;
}

std::string FileKeychainServices::location(const ItemQuery& query) const {
  if (homeless_ || !folder_.starts_with('/') || !isPlainName(query.service) ||
      !isPlainName(query.account)) {
    return {};
  }
  return folder_ + "/" + query.service + "/" + query.account;
}

std::string FileKeychainServices::explain(std::int32_t status, const ItemQuery& query) const {
  if (status == kNoHome) {
    return "HOME is not set to an absolute folder, so the signer cannot find its identity "
           "folder. Start the signer from your desktop session, or set HOME to your home folder.";
  }
  if (status != kExposed || !folder_.starts_with('/') || !isPlainName(query.service) ||
      !isPlainName(query.account)) {
    return {};
  }
  // The same checks again, level by level, to name the first path that fails them.
  const std::string service = folder_ + "/" + query.service;
  for (const std::string& path : {folder_, service, service + "/" + query.account}) {
    struct stat info {};
    if (calls_->statAt(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
    const bool record = path != folder_ && path != service;
    if (S_ISLNK(info.st_mode)) {
      return quoted(path) +
             " is a symbolic link; the signer uses only a folder of its own there. " +
             "Move the link away and reopen the app.";
    }
    if (info.st_uid != ::geteuid()) {
      return quoted(path) + " belongs to another user. If it is yours, run: sudo chown " +
             std::to_string(::geteuid()) + " " + quoted(path) + "; otherwise move it away.";
    }
    if ((info.st_mode & 077) != 0) {
      return quoted(path) + " is readable or writable by other users. Run: chmod " +
             (record ? "600 " : "700 ") + quoted(path);
    }
  }
  return {};
}

}  // namespace kiv::keychain
