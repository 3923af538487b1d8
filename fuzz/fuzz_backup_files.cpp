// The checks of a backup file's text: refused exactly when empty, over the byte or character
// ceiling, or not UTF-8, with the first of those that applies.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kiv_escrow_desktop/recovery_backup_files.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<BackupFileProblem> expected;
  if (text.empty()) {
    expected = BackupFileProblem::empty;
  } else if (text.size() > RecoveryBackupFiles::kLargestFile) {
    expected = BackupFileProblem::tooLarge;
  } else if (!isUtf8(text)) {
    expected = BackupFileProblem::notUtf8;
  } else if (utf16Length(text) > RecoveryBackupFiles::kLargestBackup) {
    expected = BackupFileProblem::tooLarge;
  }
  try {
    RecoveryBackupFiles::check(text);
    if (expected) std::abort();
  } catch (const BackupFileError& error) {
    if (!expected || error.problem() != *expected) std::abort();
  }
  return 0;
}
