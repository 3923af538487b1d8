// The file-backed keychain services for platforms without the system keychain.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "macos/keychain_services.hpp"

namespace kiv::keychain {
namespace {

// Names become single path components: no separators, no dot files (temporary files start with
// a dot, so they can never be taken for a record), nothing a shell or a path could reinterpret.
bool isPlainName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::int32_t systemStatus(int error) {
  return FileKeychainServices::kSystemBase - error;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether everything written reached the file.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Creates every missing level of the folder with mode 0700; 0 or a status.
std::int32_t ensureFolder(const std::string& path) {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string level = path.substr(0, end);
    if (::mkdir(level.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return systemStatus(errno);
    struct stat info {};
    if (::stat(level.c_str(), &info) != 0) return systemStatus(errno);
    if (!S_ISDIR(info.st_mode)) return systemStatus(ENOTDIR);
  }
  return kSuccess;
}

std::int32_t syncFolder(const std::string& path) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return systemStatus(errno);
  if (::fsync(folder.get()) != 0) return systemStatus(errno);
  return kSuccess;
}

std::int32_t writeAll(int fd, ByteView bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemStatus(errno);
    }
    written += std::size_t(n);
  }
  return kSuccess;
}

}  // namespace

FileKeychainServices::FileKeychainServices(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

CopyResult FileKeychainServices::copyMatching(const ItemQuery& query) {
  if (!folder_.starts_with('/') || !isPlainName(query.service) || !isPlainName(query.account)) {
    return {kRefusedName, std::nullopt};
  }
  const std::string path = folder_ + "/" + query.service + "/" + query.account;
  // Non-blocking, so that something other than a file in the record's place cannot hang the
  // read; no following of links, so the record is the file itself.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return {kItemNotFound, std::nullopt};
    if (errno == ELOOP) return {kSuccess, std::nullopt};  // a link in the record's place
    return {systemStatus(errno), std::nullopt};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return {systemStatus(errno), std::nullopt};
  if (!S_ISREG(info.st_mode) || std::size_t(info.st_size) > kMaxValueBytes) {
    return {kSuccess, std::nullopt};
  }
  Bytes data(kMaxValueBytes + 1);
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = ::read(file.get(), data.data() + length, data.size() - length);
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

std::int32_t FileKeychainServices::add(const ItemQuery& query, ByteView value) {
  if (!folder_.starts_with('/') || !isPlainName(query.service) || !isPlainName(query.account)) {
    return kRefusedName;
  }
  const std::string folder = folder_ + "/" + query.service;
  if (const std::int32_t status = ensureFolder(folder); status != kSuccess) return status;
  const std::string path = folder + "/" + query.account;
  const std::string temporary = folder + "/." + query.account + "." + std::to_string(::getpid()) +
                                "." + toHex(crypto::randomBytes(8)) + ".tmp";

  Descriptor file(::open(temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (file.get() < 0) return systemStatus(errno);
  std::int32_t status = writeAll(file.get(), value);
  if (status == kSuccess && ::fsync(file.get()) != 0) status = systemStatus(errno);
  if (!file.close() && status == kSuccess) status = systemStatus(errno);
  if (status == kSuccess) {
    // The name appears with the complete, flushed content or not at all; an existing record is
    // never touched.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
      status = errno == EEXIST ? kDuplicateItem : systemStatus(errno);
    }
  }
  ::unlink(temporary.c_str());
  if (status != kSuccess) return status;
  return syncFolder(folder);
}

}  // namespace kiv::keychain
