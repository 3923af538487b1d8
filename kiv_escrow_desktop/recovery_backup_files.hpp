#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kiv_escrow_desktop/platform_services.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {

// Why a backup text was refused, so that a screen can say which without reading the message.
enum class BackupFileProblem { empty, tooLarge, notUtf8, notRegularFile };

// A refused backup text: a format failure with the problem's fixed message and the problem.
class BackupFileError final : public FormatError {
 public:
  explicit BackupFileError(BackupFileProblem problem);
  BackupFileProblem problem() const noexcept { return problem_; }

 private:
  BackupFileProblem problem_;
};

// Keeps the encrypted recovery backup in a file the user chooses, and reads it back. The file
// holds the backup text exactly as shown and nothing else; only its owner may read it. The same
// limits hold both ways, so a saved backup always loads again.
//
// One dialog at a time: a call made while another is in progress fails at once. Everything runs
// on the application's event loop but the reading of the chosen file, which a worker does while
// the loop goes on; a call returns before its dialog appears.
class RecoveryBackupFiles {
 public:
  static constexpr const char* kFilterLabel = "KIV encrypted recovery backup";
  // At most this many characters (UTF-16 units) ...
  static constexpr std::size_t kLargestBackup = 4096;
  // ... which takes at most three bytes each; the file is read one byte further and no more.
  static constexpr std::size_t kLargestFile = 3 * kLargestBackup;

  static constexpr const char* kBusy = "Finish the file dialog first";
  static constexpr const char* kEmpty = "Backup file empty";
  static constexpr const char* kTooLarge = "Backup file too large";
  static constexpr const char* kNotUtf8 = "Invalid UTF-8 text.";
  static constexpr const char* kNotRegularFile = "Backup file not a regular file";

  RecoveryBackupFiles(std::string role, platform::Services services);
  RecoveryBackupFiles(const RecoveryBackupFiles&) = delete;
  RecoveryBackupFiles& operator=(const RecoveryBackupFiles&) = delete;

  bool busy() const noexcept { return busy_; }
  // "KIV encrypted recovery backup" with the single extension "json".
  static platform::FileFilter filter();
  // "kiv-" + role + "-recovery-backup.json".
  std::string suggestedName() const;

  // The backup text checked against the limits; a BackupFileError with one of the messages above.
  static void check(const std::string& backup);

  // Asks where to save and writes the backup there with owner-only permissions: true when
  // written, false when the user cancelled or `stillWanted` says no once the dialog has closed
  // (a lock came between). The backup is checked before any dialog.
  async::Task<bool> save(std::string backup, std::function<bool()> stillWanted);
  // Asks for a backup file and returns its checked text, or nothing when the user cancelled. A
  // folder, FIFO, device or socket is refused (notRegularFile) without waiting on it.
  async::Task<std::optional<std::string>> load();

 private:
  std::string role_;
  platform::Services services_;
  bool busy_ = false;
};

}  // namespace kiv
