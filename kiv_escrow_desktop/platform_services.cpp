#include "kiv_escrow_desktop/platform_services.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QSaveFile>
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

class QtFileDialogs final : public FileDialogs {
 public:
  std::optional<std::string> chooseOpen(const FileFilter& filter) override {
    QFileDialog dialog(nullptr, QString(), QString(), nameFilter(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog);
  }

  std::optional<std::string> chooseSave(const FileFilter& filter,
                                        const std::string& suggestedName) override {
    QFileDialog dialog(nullptr, QString(), QString(), nameFilter(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(QString::fromStdString(suggestedName));
    return run(dialog);
  }

 private:
  static std::optional<std::string> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
  }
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

Factories qtFactories() {
  return Factories{
      [] { return std::make_shared<QtFileDialogs>(); },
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
