#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/app_export.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

// The platform facilities the application uses: file dialogs, file reading and writing, and
// opening a link in the default browser. Registered once at start behind these interfaces so
// that tests can put fakes in their place.
namespace kiv::platform {

// A failure of the platform itself (a file that cannot be read or written).
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};

// A chosen path that names no regular file: a folder, a FIFO, a device or a socket. Refused
// before any byte is read, since reading one can wait until some other process acts.
class NotRegularFile final : public PlatformError {
 public:
  static constexpr const char* kMessage = "Not a regular file";
  NotRegularFile() : PlatformError(kMessage) {}
};

struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, or nothing when the user cancels.
  virtual std::optional<std::string> chooseOpen(const FileFilter& filter) = 0;
  virtual std::optional<std::string> chooseSave(const FileFilter& filter,
                                                const std::string& suggestedName) = 0;
};

enum class OperatingSystem { macOS, other };

#ifdef __APPLE__
inline constexpr OperatingSystem kThisSystem = OperatingSystem::macOS;
#else
inline constexpr OperatingSystem kThisSystem = OperatingSystem::other;
#endif

enum class DialogStyle {
  // Qt's own dialog, drawn by the signer itself.
  inProcess,
  // The system's open and save panels.
  systemPanels,
};

// On macOS the system's panels: under the sandbox a process may only reach a file that the user
// picked in them. Elsewhere the in-process dialog: the desktop portal's dialog is another
// application's window, and leaving the foreground locks the signer.
DialogStyle dialogStyleFor(OperatingSystem system);

// Qt's dialogs of the given style. The open dialog starts in the download folder, the save dialog
// in the documents folder, and each then in the folder last chosen with it during this run;
// nothing of that is kept on disk, and no settings are read or written.
std::shared_ptr<FileDialogs> qtFileDialogs(DialogStyle style);

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // Reads [start, end) of a regular file chunk by chunk; the consumer returns false to stop the
  // stream early. Anything else fails with NotRegularFile. Called on a worker thread, so that a
  // slow disk holds the worker and not the event loop.
  virtual void read(const std::string& path, std::uint64_t start, std::uint64_t end,
                    const std::function<bool(ByteView)>& consume) = 0;
  // Writes the bytes to the path, replacing any existing file.
  virtual void write(const std::string& path, ByteView bytes) = 0;
  // The same for a file that only its owner may read and write, whatever the file it replaces
  // allowed.
  virtual void writeOwnerOnly(const std::string& path, ByteView bytes) = 0;
};

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Opens the link in the system's default browser; false when nothing was launched.
  virtual bool launchExternal(const std::string& url) = 0;
};

// What the start sequence registered; a service whose registration failed stays empty and the
// features that need it fail later with their own messages.
struct Services {
  std::shared_ptr<FileDialogs> dialogs;
  std::shared_ptr<FileAccess> files;
  std::shared_ptr<UrlLauncher> launcher;
};

struct Factories {
  std::function<std::shared_ptr<FileDialogs>()> dialogs;
  std::function<std::shared_ptr<FileAccess>()> files;
  std::function<std::shared_ptr<UrlLauncher>()> launcher;
};

// The Qt implementations: the dialogs of this system's style, non-blocking reads of regular
// files, QSaveFile, and QDesktopServices.
KIV_APP_EXPORT Factories qtFactories();

// Registers each service in its own guard: a failure writes one console line naming the
// component and the error, and the next registration goes on.
KIV_APP_EXPORT Services registerServices(const Factories& factories, std::ostream& console);

}  // namespace kiv::platform
