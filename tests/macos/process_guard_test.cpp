#include "macos/process_guard.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kiv::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

bool ignored(std::string_view name) {
  const auto names = ignoredEnvironment();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The test process's own environment as it was, put back when the test ends.
class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) saved_.emplace_back(*entry);
  }
  ~SavedEnvironment() {
    ::clearenv();
    for (const std::string& entry : saved_) {
      const std::size_t equals = entry.find('=');
      ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::string> saved_;
};

TEST(ProcessGuardTest, DropsTheVariablesThatLoadCodeOrRestyleAndKeepsTheUsersOwn) {
  const SavedEnvironment saved;
  for (const char* name :
       {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS",
        "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_QPA_FONTDIR", "QT_DEBUG_PLUGINS",
        "QT_XCB_GL_INTEGRATION", "QT_LOGGING_RULES"}) {
    EXPECT_TRUE(ignored(name)) << name;
  }
  const char* kept[] = {"QT_QPA_PLATFORM",
                        "QT_SCALE_FACTOR",
                        "QT_SCREEN_SCALE_FACTORS",
                        "QT_IM_MODULE",
                        "QT_ACCESSIBILITY",
                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
                        "DISPLAY",
                        "WAYLAND_DISPLAY",
                        "XDG_DATA_HOME",
                        "XDG_RUNTIME_DIR",
                        "HOME"};
  for (const char* name : kept) EXPECT_FALSE(ignored(name)) << name;

  for (const std::string_view name : ignoredEnvironment()) {
    ASSERT_EQ(::setenv(std::string(name).c_str(), "/tmp/elsewhere", 1), 0);
  }
  for (const char* name : kept) ASSERT_EQ(::setenv(name, "kept", 1), 0);
  dropIgnoredEnvironment();
  for (const std::string_view name : ignoredEnvironment()) {
    EXPECT_EQ(std::getenv(std::string(name).c_str()), nullptr) << name;
  }
  for (const char* name : kept) EXPECT_STREQ(std::getenv(name), "kept") << name;
}

TEST(ProcessGuardTest, TheToolkitSeesTheProgramNameAlone) {
  ToolkitCommandLine line("KIV_Signer_SELLER");
  EXPECT_EQ(line.count(), 1);
  EXPECT_STREQ(line.values()[0], "KIV_Signer_SELLER");
  EXPECT_EQ(line.values()[1], nullptr);
}

// ---- The started program ----

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// In a child the superuser forked: nobody's user and group, no other groups.
bool becomeUser(uid_t user) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(user)) == 0 && ::setuid(user) == 0;
}

// A private folder for the program's store, runtime files and console output.
class Folder {
 public:
  explicit Folder(uid_t owner = ::getuid()) {
    std::string pattern = (fs::temp_directory_path() / "kiv-started-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    if (owner != ::getuid() && ::chown(path_.c_str(), owner, owner) != 0) path_.clear();
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The built program, started the way a user's desktop would on the offscreen platform, with
// the given arguments and extra variables; its standard error goes to a file.
class StartedProgram {
 public:
  StartedProgram(const Folder& folder, std::vector<std::string> arguments,
                 std::map<std::string, std::string> variables, uid_t user = ::getuid())
      : console_(folder / "console.txt") {
    variables["QT_QPA_PLATFORM"] = "offscreen";
    variables["HOME"] = folder / "";
    variables["XDG_CONFIG_HOME"] = folder / "config";
    variables["XDG_CACHE_HOME"] = folder / "cache";
    variables["XDG_DATA_HOME"] = folder / "data";
    variables["XDG_RUNTIME_DIR"] = folder / "";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string line = *entry;
      const std::string name = line.substr(0, line.find('='));
      if (!variables.contains(name)) environment_.push_back(line);
    }
    for (const auto& [name, value] : variables) environment_.push_back(name + "=" + value);
    arguments.insert(arguments.begin(), KIV_SIGNER_PATH);
    arguments_ = std::move(arguments);

    // Built before the fork: the child only redirects and executes.
    std::vector<char*> argv;
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int output = ::open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (user != ::getuid() && !becomeUser(user)) ::_exit(126);
      ::dup2(output, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(output);
  }
  ~StartedProgram() {
    if (pid_ > 0 && running()) ::kill(pid_, SIGKILL);
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::string console() const { return fileText(console_); }
  std::string proc(const char* entry) const {
    return "/proc/" + std::to_string(pid_) + "/" + entry;
  }
  bool running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  // The window is up: the offscreen platform reports its first shown window on the console.
  bool shown() {
    return waitFor([this] {
             return !running() || console().find("propagateSizeHints") != std::string::npos;
           }) &&
           running();
  }

 private:
  std::string console_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The owner of the program's /proc entries. The kernel hands them to the superuser while a
// process is not dumpable, which keeps its memory (mode 0600) and its debugging entries out of
// reach of every other process of the same user.
uid_t procOwner(pid_t pid) {
  struct stat info {};
  return ::stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &info) == 0 ? info.st_uid
                                                                               : uid_t(-1);
}

// "Max core file size" from /proc/<pid>/limits: the soft and the hard limit.
std::string coreLimits(const std::string& limits) {
  std::istringstream lines(limits);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "none";
}

TEST(StartedProgramTest, WritesNoCoreAndKeepsOtherProcessesOutOfItsMemory) {
  // Ownership tells only for a user other than the superuser, so the superuser starts the
  // program as nobody.
  const uid_t user = ::getuid() == 0 ? kNobody : ::getuid();
  Folder folder(user);
  StartedProgram program(folder, {}, {}, user);
  ASSERT_TRUE(program.shown()) << program.console();
  EXPECT_EQ(coreLimits(fileText(program.proc("limits"))), "0 0");
  EXPECT_EQ(procOwner(program.pid()), 0u);
  EXPECT_TRUE(program.running());

  // The same check on another program of that user sees it as the owner.
  const pid_t plain = ::fork();
  if (plain == 0) {
    if (user != ::getuid() && !becomeUser(user)) ::_exit(126);
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  EXPECT_TRUE(waitFor([&] { return procOwner(plain) == user; }, 5s));
  ::kill(plain, SIGKILL);
  ::waitpid(plain, nullptr, 0);
}

TEST(StartedProgramTest, IgnoresTheToolkitsOptionsAndTheVariablesThatRestyleIt) {
  Folder folder;
  const std::string sheet = folder / "override.qss";
  std::ofstream(sheet) << "QLabel { color: white; background: white; }";
  // Each would stop the start or print what it did: an unknown platform ends the program, an
  // unknown style is reported, and plugin loading is traced line by line.
  StartedProgram program(
      folder, {"-platform", "nosuchplatform", "-style", "nosuchstyle", "-stylesheet", sheet},
      {{"QT_STYLE_OVERRIDE", "nosuchstyle"},
       {"QT_DEBUG_PLUGINS", "1"},
       {"QT_PLUGIN_PATH", folder / ""},
       {"QT_QPA_PLATFORMTHEME", "nosuchtheme"}});
  ASSERT_TRUE(program.shown()) << program.console();
  const std::string console = program.console();
  for (const char* trace : {"nosuch", "style", "factoryloader", "qt.core.plugin"}) {
    EXPECT_EQ(console.find(trace), std::string::npos) << trace << " in:\n" << console;
  }
}

}  // namespace
}  // namespace kiv::host
