// Qt's file dialogs as the signer shows them, answered through their own widgets, with the home
// and configuration folders in a temporary folder.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kiv_escrow_desktop/platform_services.hpp"

// Paths in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}

namespace kiv {
namespace {

using platform::DialogStyle;
using platform::FileDialogs;

const platform::FileFilter kFilter{"KIV public JSON", {"json"}};
const std::string kSuggested = "kiv-seller-public-approval.json";

QString canonical(const QString& path) {
  return QFileInfo(path).canonicalFilePath();
}

// What a dialog showed when it came up.
struct Shown {
  bool seen = false;
  QString folder;
  bool inProcess = false;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QStringList filters;
  QString name;  // the file name field
  QStringList history;
  QList<QUrl> sidebar;
};

// Answers the next file dialog as its user would: once it is up, notes what it shows, then types
// `typed` into its file name field and presses Return, or cancels when `typed` is empty.
class DialogUser {
 public:
  std::optional<std::string> open(FileDialogs& dialogs, const QString& typed) {
    return answer([&] { return dialogs.chooseOpen(kFilter); }, typed);
  }
  std::optional<std::string> save(FileDialogs& dialogs, const QString& typed) {
    return answer([&] { return dialogs.chooseSave(kFilter, kSuggested); }, typed);
  }

  Shown shown;

 private:
  std::optional<std::string> answer(const std::function<std::optional<std::string>()>& show,
                                    const QString& typed) {
    shown = Shown{};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        poll.stop();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        shown = {true,
                 canonical(dialog->directory().absolutePath()),
                 dialog->testOption(QFileDialog::DontUseNativeDialog),
                 dialog->acceptMode(),
                 dialog->nameFilters(),
                 name != nullptr ? name->text() : QString(),
                 dialog->history(),
                 dialog->sidebarUrls()};
        if (typed.isEmpty() || name == nullptr) {
          dialog->reject();
          return;
        }
        // Set whole: typing letter by letter would bring up the completer, which takes Return.
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
        // A path the dialog refused leaves it up; the test then sees nothing chosen.
        if (dialog->isVisible()) dialog->reject();
        return;
      }
    });
    poll.start(10);
    std::optional<std::string> chosen = show();
    EXPECT_TRUE(shown.seen);
    return chosen;
  }
};

class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // Everything Qt could write per user lands under the temporary folder.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    }
    qputenv("HOME", QFile::encodeName(path("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      qunsetenv(name);
    }
    downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(downloads.startsWith(path("home") + '/')) << downloads.toStdString();
    ASSERT_TRUE(documents.startsWith(path("home") + '/')) << documents.toStdString();
    for (const QString& folder :
         {path("config"), downloads, documents, path("orders"), path("backups"), path("foreign")}) {
      ASSERT_TRUE(QDir().mkpath(folder));
    }
    downloads = canonical(downloads);
    documents = canonical(documents);
    writeFile("orders/request.json", "{}");
  }

  void TearDown() override {
    for (const auto& [name, value, set] : saved) {
      if (set) {
        qputenv(name, value);
      } else {
        qunsetenv(name);
      }
    }
  }

  QString path(const QString& relative) const { return root.filePath(relative); }
  void writeFile(const QString& relative, const QByteArray& bytes) {
    QFile file(path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray fileBytes(const QString& relative) const {
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Every file and folder under the temporary folder, hidden ones included.
  QStringList everything() const {
    QStringList found;
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root.path()).relativeFilePath(it.next());
    found.sort();
    return found;
  }

  struct Variable {
    const char* name;
    QByteArray value;
    bool set;
  };
  QTemporaryDir root;
  std::vector<Variable> saved;
  QString downloads;
  QString documents;
  DialogUser user;
};

TEST_F(FileDialogsTest, TheStyleFollowsTheSystemAndThisOneDrawsItsOwn) {
  EXPECT_EQ(platform::dialogStyleFor(platform::OperatingSystem::macOS), DialogStyle::systemPanels);
  EXPECT_EQ(platform::dialogStyleFor(platform::OperatingSystem::other), DialogStyle::inProcess);

  // What the start sequence registers on this system.
  const std::shared_ptr<FileDialogs> registered = platform::qtFactories().dialogs();
  EXPECT_FALSE(user.open(*registered, QString()).has_value());
  EXPECT_EQ(user.shown.inProcess, platform::kThisSystem != platform::OperatingSystem::macOS);
  EXPECT_EQ(user.shown.filters, QStringList{"KIV public JSON (*.json)"});
}

// Open: downloads, then the folder of the last file opened; save: documents, then the folder last
// saved to. A cancelled dialog changes neither.
TEST_F(FileDialogsTest, EachKindStartsInItsFolderThenWhereItWasLastUsed) {
  const std::shared_ptr<FileDialogs> dialogs = platform::qtFileDialogs(DialogStyle::inProcess);
  const struct {
    const char* step;
    bool save;
    QString typed;  // empty: cancel
    QString expectedFolder;
  } steps[] = {
      {"first open", false, path("orders/request.json"), downloads},
      {"open again", false, QString(), canonical(path("orders"))},
      {"open after a cancel", false, QString(), canonical(path("orders"))},
      {"first save", true, path("backups/approval.json"), documents},
      {"save again", true, QString(), canonical(path("backups"))},
      {"open after a save", false, QString(), canonical(path("orders"))},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    const std::optional<std::string> chosen =
        step.save ? user.save(*dialogs, step.typed) : user.open(*dialogs, step.typed);
    EXPECT_EQ(user.shown.folder, step.expectedFolder);
    EXPECT_TRUE(user.shown.inProcess);
    EXPECT_EQ(user.shown.filters, QStringList{"KIV public JSON (*.json)"});
    EXPECT_EQ(user.shown.mode, step.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (step.save) {
      EXPECT_EQ(user.shown.name.toStdString(), kSuggested);
    }
    if (step.typed.isEmpty()) {
      EXPECT_FALSE(chosen.has_value());
    } else {
      EXPECT_EQ(chosen, step.typed.toStdString());
    }
  }
}

// The signer's dialogs leave no file behind, and another program's dialog history in the shared
// settings file is neither shown nor changed.
TEST_F(FileDialogsTest, NoSettingsAreReadOrWritten) {
  const QStringList before = everything();
  const std::shared_ptr<FileDialogs> dialogs = platform::qtFileDialogs(DialogStyle::inProcess);
  const std::optional<std::string> saved = user.save(*dialogs, path("backups/approval.json"));
  ASSERT_TRUE(saved.has_value());
  writeFile("backups/approval.json", "{}");  // as the caller writes it
  EXPECT_EQ(user.open(*dialogs, path("backups/approval.json")), *saved);
  QStringList expected = before;
  expected << "backups/approval.json";
  expected.sort();
  EXPECT_EQ(everything(), expected);

  // What Qt's dialog keeps after a visit to the folder "foreign".
  const QByteArray foreign = QUrl::fromLocalFile(path("foreign")).toString().toUtf8();
  writeFile("config/QtProject.conf", "[FileDialog]\nhistory=" + foreign +
                                         "\nlastVisited=" + foreign + "\nshortcuts=" + foreign +
                                         "\nsidebarWidth=90\nviewMode=Detail\n");
  const QByteArray seeded = fileBytes("config/QtProject.conf");
  expected << "config/QtProject.conf";
  expected.sort();
  const std::shared_ptr<FileDialogs> later = platform::qtFileDialogs(DialogStyle::inProcess);
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save);
    if (save) {
      user.save(*later, QString());
    } else {
      user.open(*later, QString());
    }
    EXPECT_NE(user.shown.folder, canonical(path("foreign")));
    for (const QString& folder : user.shown.history) {
      EXPECT_NE(canonical(folder), canonical(path("foreign")));
    }
    EXPECT_FALSE(user.shown.sidebar.contains(QUrl(QString::fromUtf8(foreign))));
  }
  EXPECT_EQ(everything(), expected);
  EXPECT_EQ(QString::fromUtf8(fileBytes("config/QtProject.conf")), QString::fromUtf8(seeded));
}

// Without its folders, or once the last used folder is gone, a dialog starts in the home folder.
TEST_F(FileDialogsTest, MissingFoldersFallBackToTheStandardOneOrHome) {
  const std::shared_ptr<FileDialogs> dialogs = platform::qtFileDialogs(DialogStyle::inProcess);
  ASSERT_TRUE(QDir().mkpath(path("gone")));
  writeFile("gone/request.json", "{}");
  ASSERT_TRUE(user.open(*dialogs, path("gone/request.json")).has_value());
  ASSERT_TRUE(QDir(path("gone")).removeRecursively());
  user.open(*dialogs, QString());
  EXPECT_EQ(user.shown.folder, downloads);

  ASSERT_TRUE(QDir(downloads).removeRecursively());
  ASSERT_TRUE(QDir(documents).removeRecursively());
  user.open(*dialogs, QString());
  EXPECT_EQ(user.shown.folder, canonical(path("home")));
  user.save(*dialogs, QString());
  EXPECT_EQ(user.shown.folder, canonical(path("home")));
}

// The system's panels get the same filter, suggested name and folders. This platform has no
// panels of its own, so Qt shows its widgets in their place, which lets the test read them.
TEST_F(FileDialogsTest, TheSystemPanelsGetTheSameFilterNameAndFolders) {
  const std::shared_ptr<FileDialogs> dialogs = platform::qtFileDialogs(DialogStyle::systemPanels);
  EXPECT_EQ(user.save(*dialogs, path("backups/approval.json")),
            path("backups/approval.json").toStdString());
  EXPECT_FALSE(user.shown.inProcess);
  EXPECT_EQ(user.shown.folder, documents);
  EXPECT_EQ(user.shown.name.toStdString(), kSuggested);
  EXPECT_EQ(user.shown.filters, QStringList{"KIV public JSON (*.json)"});

  EXPECT_EQ(user.open(*dialogs, path("orders/request.json")),
            path("orders/request.json").toStdString());
  EXPECT_FALSE(user.shown.inProcess);
  EXPECT_EQ(user.shown.folder, downloads);
  EXPECT_EQ(user.shown.filters, QStringList{"KIV public JSON (*.json)"});
  user.save(*dialogs, QString());
  EXPECT_EQ(user.shown.folder, canonical(path("backups")));
}

}  // namespace
}  // namespace kiv
