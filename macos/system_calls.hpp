#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system calls of the file-backed keychain services, behind one seam so that tests can make
// a single call fail (a folder that cannot be flushed, say) while everything else stays real.
// Each answers as the system call does: -1 with errno set on failure.
namespace kiv::keychain {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int openAt(int folder, const char* name, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int fstat(int fd, struct stat* info);
  // With AT_SYMLINK_NOFOLLOW in flags, a link is described, not followed.
  virtual int statAt(int folder, const char* name, struct stat* info, int flags);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int mkdirAt(int folder, const char* name, mode_t mode);
  virtual int linkAt(int folder, const char* from, const char* to);
  virtual int unlinkAt(int folder, const char* name);
  // The names in an open folder (readdir), without "." and ".."; nothing when it fails.
  virtual std::optional<std::vector<std::string>> list(int folder);
  // Whether no process with this id exists any more (kill with signal 0 gives ESRCH).
  virtual bool processGone(pid_t pid);
  // One line on the console (standard error).
  virtual void report(std::string_view line);
};

// The calls themselves.
std::shared_ptr<SystemCalls> systemCalls();

}  // namespace kiv::keychain
