#include "macos/process_guard.hpp"

#include <QtGlobal>

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__APPLE__)
#include <sys/ptrace.h>
#include <sys/types.h>
#endif

#include <cerrno>
#include <cstring>
#include <utility>

namespace kiv::host {
namespace {

std::string failure(const char* step) {
  return std::string("Could not protect the signer's memory (") + step +
         "): " + std::strerror(errno);
}

constexpr std::string_view kIgnored[] = {
    // Folders and names of plugins: code of someone else's choosing inside the signer.
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_QPA_PLATFORMTHEME",
    "QT_XCB_GL_INTEGRATION",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    "QT_OPENGL_BUGLIST",
    // Look: another style, or fonts from a chosen folder whose glyphs need not match the digits.
    "QT_STYLE_OVERRIDE",
    "QT_QPA_FONTDIR",
    "QT_QPA_SYSTEM_ICON_THEME",
    // Console output beyond the one line the program may print.
    "QT_DEBUG_PLUGINS",
    "QT_LOGGING_RULES",
    "QT_LOGGING_CONF",
    "QT_MESSAGE_PATTERN",
    "QT_FATAL_WARNINGS",
};

}  // namespace

std::optional<std::string> protectProcess() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return failure("core files");
#if defined(__linux__)
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failure("not dumpable");
#elif defined(__APPLE__)
  if (::ptrace(PT_DENY_ATTACH, 0, nullptr, 0) != 0) return failure("no debugger");
#endif
  return std::nullopt;
}

std::span<const std::string_view> ignoredEnvironment() noexcept {
  return kIgnored;
}

void dropIgnoredEnvironment() {
  for (const std::string_view name : kIgnored) qunsetenv(std::string(name).c_str());
}

ToolkitCommandLine::ToolkitCommandLine(std::string program)
    : program_(std::move(program)), values_{program_.data(), nullptr} {}

}  // namespace kiv::host
