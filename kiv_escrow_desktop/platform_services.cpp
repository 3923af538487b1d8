#include "kiv_escrow_desktop/platform_services.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <ostream>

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

class QtFileAccess final : public FileAccess {
 public:
  void read(const std::string& path, std::uint64_t start, std::uint64_t end,
            const std::function<bool(ByteView)>& consume) override {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) throw PlatformError(file.errorString().toStdString());
    if (start > 0 && !file.seek(qint64(start))) {
      throw PlatformError(file.errorString().toStdString());
    }
    constexpr qint64 kChunk = 16384;
    char buffer[kChunk];
    std::uint64_t position = start;
    while (position < end) {
      const qint64 wanted = qint64(std::min<std::uint64_t>(kChunk, end - position));
      const qint64 got = file.read(buffer, wanted);
      if (got < 0) throw PlatformError(file.errorString().toStdString());
      if (got == 0) return;
      position += std::uint64_t(got);
      if (!consume(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(got)))) {
        return;
      }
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
