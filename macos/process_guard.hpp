#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the program does to itself before the toolkit starts. The window shows the amounts,
// addresses and hashes the user signs; nothing outside the program may rewrite them or read the
// key from its memory: not its command line, not a variable in its environment, not another
// process of the same user.
namespace kiv::host {

// Keeps other processes out of this one's memory: no core file on a crash and, on Linux, not
// dumpable (so neither a debugger nor /proc/<pid>/mem of the same user gets in); macOS refuses
// debuggers instead. Gives the failure, or nothing.
std::optional<std::string> protectProcess();

// The toolkit's variables that load code from a chosen folder, restyle or rearrange the window,
// or print its internals. The display, scaling, input-method and accessibility variables are
// not among them: users and screen readers need those.
std::span<const std::string_view> ignoredEnvironment() noexcept;

// Removes every ignored variable from this process's environment.
void dropIgnoredEnvironment();

// The command line the toolkit sees: the program's name and nothing else. Its own options
// (-stylesheet, -style, -reverse, -platform, -plugin...) would let whoever starts the program
// restyle what it shows before signing. The application object keeps both for its whole life,
// so this outlives it.
class ToolkitCommandLine {
 public:
  explicit ToolkitCommandLine(std::string program);
  ToolkitCommandLine(const ToolkitCommandLine&) = delete;
  ToolkitCommandLine& operator=(const ToolkitCommandLine&) = delete;

  int& count() noexcept { return count_; }
  char** values() noexcept { return values_; }

 private:
  std::string program_;
  int count_ = 1;
  char* values_[2];
};

}  // namespace kiv::host
