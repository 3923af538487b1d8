#include "kiv_escrow_desktop/recovery_backup_files.hpp"

#include <utility>

#include "kiv_escrow_desktop/dialog_call.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv {
namespace {

template <class Service>
Service& service(const std::shared_ptr<Service>& registered, const char* what) {
  if (registered == nullptr) throw StateError(std::string(what) + " unavailable");
  return *registered;
}

const char* messageOf(BackupFileProblem problem) {
  switch (problem) {
    case BackupFileProblem::empty:
      return RecoveryBackupFiles::kEmpty;
    case BackupFileProblem::tooLarge:
      return RecoveryBackupFiles::kTooLarge;
    case BackupFileProblem::notUtf8:
      return RecoveryBackupFiles::kNotUtf8;
    case BackupFileProblem::notRegularFile:
      return RecoveryBackupFiles::kNotRegularFile;
  }
  return RecoveryBackupFiles::kNotUtf8;
}

}  // namespace

BackupFileError::BackupFileError(BackupFileProblem problem)
    : FormatError(messageOf(problem)), problem_(problem) {}

RecoveryBackupFiles::RecoveryBackupFiles(std::string role, platform::Services services)
    : role_(std::move(role)), services_(std::move(services)) {}

platform::FileFilter RecoveryBackupFiles::filter() {
  return platform::FileFilter{kFilterLabel, {"json"}};
}

std::string RecoveryBackupFiles::suggestedName() const {
  return "kiv-" + role_ + "-recovery-backup.json";
}

void RecoveryBackupFiles::check(const std::string& backup) {
  if (backup.empty()) throw BackupFileError(BackupFileProblem::empty);
  if (backup.size() > kLargestFile) throw BackupFileError(BackupFileProblem::tooLarge);
  if (!isUtf8(backup)) throw BackupFileError(BackupFileProblem::notUtf8);
  if (utf16Length(backup) > kLargestBackup) throw BackupFileError(BackupFileProblem::tooLarge);
}

async::Task<bool> RecoveryBackupFiles::save(std::string backup, std::function<bool()> stillWanted) {
  if (busy_) throw StateError(kBusy);
  check(backup);
  busy_ = true;
  const dialog_call::Release release(busy_);
  co_await dialog_call::NextTurn{};
  const std::optional<std::string> path =
      service(services_.dialogs, "File dialogs").chooseSave(filter(), suggestedName());
  if (!path || (stillWanted && !stillWanted())) co_return false;
  service(services_.files, "File access").writeOwnerOnly(*path, view(backup));
  co_return true;
}

async::Task<std::optional<std::string>> RecoveryBackupFiles::load() {
  if (busy_) throw StateError(kBusy);
  busy_ = true;
  const dialog_call::Release release(busy_);
  co_await dialog_call::NextTurn{};
  std::optional<std::string> path = service(services_.dialogs, "File dialogs").chooseOpen(filter());
  if (!path) co_return std::nullopt;
  service(services_.files, "File access");
  std::string bytes;
  try {
    bytes =
        co_await dialog_call::readHeadOnWorker(services_.files, std::move(*path), kLargestFile + 1);
  } catch (const platform::NotRegularFile&) {
    throw BackupFileError(BackupFileProblem::notRegularFile);
  }
  check(bytes);
  co_return bytes;
}

}  // namespace kiv
