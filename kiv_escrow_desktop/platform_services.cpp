#include "kiv_escrow_desktop/platform_services.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <ostream>
#include <system_error>
#include <utility>

namespace kiv::platform {
namespace {

QString nameFilter(const FileFilter& filter) {
  QStringList patterns;
  for (const std::string& extension : filter.extensions) {
    patterns << QStringLiteral("*.") + QString::fromStdString(extension);
  }
  return QString::fromStdString(filter.label) + QStringLiteral(" (") + patterns.join(' ') +
         QStringLiteral(")");
}

// Qt's file dialog keeps its history and last folder in the shared "QtProject" settings: it
// reads them when made and writes them when it closes. The signer keeps no settings and reads no
// other program's history, so settings files go below /dev/null, where no folder can exist
// whoever runs the program: nothing is found to read, and a write fails with an access error
// before any file is made. On macOS the native format is the system's preferences store, which
// this does not move.
void keepSettingsOffDisk() {
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
      QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
  }
}

// The first existing folder of: the one last chosen with this dialog, the system's folder for
// its files, the home folder. Otherwise Qt's own choice.
QString startFolder(const QString& lastChosen, QStandardPaths::StandardLocation standard) {
  for (const QString& folder :
       {lastChosen, QStandardPaths::writableLocation(standard), QDir::homePath()}) {
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  }
  return QString();
}

class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(DialogStyle style) : style_(style) { keepSettingsOffDisk(); }

  std::optional<std::string> chooseOpen(const FileFilter& filter) override {
    QFileDialog dialog;
    prepare(dialog, filter, startFolder(lastOpened_, QStandardPaths::DownloadLocation));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog, lastOpened_);
  }

  std::optional<std::string> chooseSave(const FileFilter& filter,
                                        const std::string& suggestedName) override {
    QFileDialog dialog;
    prepare(dialog, filter, startFolder(lastSaved_, QStandardPaths::DocumentsLocation));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(QString::fromStdString(suggestedName));
    return run(dialog, lastSaved_);
  }

 private:
  void prepare(QFileDialog& dialog, const FileFilter& filter, const QString& folder) const {
    // The style first: it decides whether Qt's own widgets are made at all.
    dialog.setOption(QFileDialog::DontUseNativeDialog, style_ == DialogStyle::inProcess);
    dialog.setNameFilter(nameFilter(filter));
    // Set after construction, so that nothing Qt remembered in this process overrides it.
    if (!folder.isEmpty()) dialog.setDirectory(folder);
  }

  static std::optional<std::string> run(QFileDialog& dialog, QString& lastChosen) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    const QString chosen = dialog.selectedFiles().front();
    lastChosen = QFileInfo(chosen).absolutePath();
    return chosen.toStdString();
  }

  const DialogStyle style_;
  // Kept for this run only.
  QString lastOpened_;
  QString lastSaved_;
};

// A file the user chose, opened without waiting on it: a FIFO answers open() only once a writer
// comes, a device or a share may never answer read(). Only regular files are read.
class ChosenFile {
 public:
  explicit ChosenFile(const std::string& path) {
    struct stat info {};
    // Refused before opening too: opening a device can act on it.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw NotRegularFile();
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) fail();
    // What was opened counts, not what the name pointed to a moment before.
    if (::fstat(fd_, &info) != 0) fail();
    if (!S_ISREG(info.st_mode)) {
      ::close(std::exchange(fd_, -1));
      throw NotRegularFile();
    }
  }
  ~ChosenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChosenFile(const ChosenFile&) = delete;
  ChosenFile& operator=(const ChosenFile&) = delete;

  // Up to `size` bytes at `offset`; 0 at the end of the file.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer, size, off_t(offset));
      if (got >= 0) return std::size_t(got);
      if (errno != EINTR) fail();
    }
  }

 private:
  [[noreturn]] void fail() {
    const int error = errno;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    throw PlatformError(std::generic_category().message(error));
  }

  int fd_ = -1;
};

class QtFileAccess final : public FileAccess {
 public:
  void read(const std::string& path, std::uint64_t start, std::uint64_t end,
            const std::function<bool(ByteView)>& consume) override {
    ChosenFile file(path);
    constexpr std::size_t kChunk = 16384;
    char buffer[kChunk];
    std::uint64_t position = start;
    while (position < end) {
      const std::size_t got = file.readAt(
          position, buffer, std::size_t(std::min<std::uint64_t>(kChunk, end - position)));
      if (got == 0) return;
      position += got;
      if (!consume(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), got))) return;
    }
  }

  void write(const std::string& path, ByteView bytes) override { save(path, bytes, false); }

  void writeOwnerOnly(const std::string& path, ByteView bytes) override { save(path, bytes, true); }

 private:
  // Written beside the target and renamed over it: a failed write leaves no partial file.
  static void save(const std::string& path, ByteView bytes, bool ownerOnly) {
    QSaveFile file(QString::fromStdString(path));
    const bool opened = file.open(QIODevice::WriteOnly);
    // The temporary file is narrowed before any byte reaches it.
    if (!opened ||
        (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size()) ||
        !file.commit()) {
      throw PlatformError(file.errorString().toStdString());
    }
  }
};

class QtUrlLauncher final : public UrlLauncher {
 public:
  bool launchExternal(const std::string& url) override {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  }
};

template <typename Service>
std::shared_ptr<Service> guarded(const char* component,
                                 const std::function<std::shared_ptr<Service>()>& make,
                                 std::ostream& console) {
  try {
    if (!make) throw std::runtime_error("no implementation");
    std::shared_ptr<Service> service = make();
    if (!service) throw std::runtime_error("no implementation");
    return service;
  } catch (const std::exception& e) {
    console << "Could not register " << component << ": " << e.what() << '\n';
  } catch (...) {
    console << "Could not register " << component << ": unknown error\n";
  }
  return nullptr;
}

}  // namespace

DialogStyle dialogStyleFor(OperatingSystem system) {
  return system == OperatingSystem::macOS ? DialogStyle::systemPanels : DialogStyle::inProcess;
}

std::shared_ptr<FileDialogs> qtFileDialogs(DialogStyle style) {
  return std::make_shared<QtFileDialogs>(style);
}

Factories qtFactories() {
  return Factories{
      [] { return qtFileDialogs(dialogStyleFor(kThisSystem)); },
      [] { return std::make_shared<QtFileAccess>(); },
      [] { return std::make_shared<QtUrlLauncher>(); },
  };
}

Services registerServices(const Factories& factories, std::ostream& console) {
  Services services;
  services.dialogs = guarded<FileDialogs>("file dialogs", factories.dialogs, console);
  services.files = guarded<FileAccess>("file access", factories.files, console);
  services.launcher = guarded<UrlLauncher>("URL launcher", factories.launcher, console);
  return services;
}

}  // namespace kiv::platform
