#include "macos/system_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace kiv::keychain {

int SystemCalls::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int SystemCalls::openAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}

ssize_t SystemCalls::read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}

ssize_t SystemCalls::write(int fd, const void* buffer, std::size_t size) {
  return ::write(fd, buffer, size);
}

int SystemCalls::fsync(int fd) {
  return ::fsync(fd);
}

int SystemCalls::close(int fd) {
  return ::close(fd);
}

int SystemCalls::fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}

int SystemCalls::statAt(int folder, const char* name, struct stat* info, int flags) {
  return ::fstatat(folder, name, info, flags);
}

int SystemCalls::mkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}

int SystemCalls::mkdirAt(int folder, const char* name, mode_t mode) {
  return ::mkdirat(folder, name, mode);
}

int SystemCalls::linkAt(int folder, const char* from, const char* to) {
  return ::linkat(folder, from, folder, to, 0);
}

int SystemCalls::unlinkAt(int folder, const char* name) {
  return ::unlinkat(folder, name, 0);
}

std::optional<std::vector<std::string>> SystemCalls::list(int folder) {
  // The stream gets a descriptor of its own, so closing it leaves the caller's open.
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return std::nullopt;
  DIR* stream = ::fdopendir(own);
  if (stream == nullptr) {
    ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool complete = errno == 0;
  ::closedir(stream);
  if (!complete) return std::nullopt;
  return names;
}

bool SystemCalls::processGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void SystemCalls::report(std::string_view line) {
  std::cerr << line << std::endl;
}

std::shared_ptr<SystemCalls> systemCalls() {
  static const auto calls = std::make_shared<SystemCalls>();
  return calls;
}

}  // namespace kiv::keychain
