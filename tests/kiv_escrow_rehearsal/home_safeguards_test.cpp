#include <QClipboard>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/recovery_backup_files.hpp"
#include "kiv_escrow_rehearsal/passphrase_strength.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"
#include "tests/support/non_regular_files.hpp"
#include "tests/support/scripted_platform.hpp"

namespace kiv {
namespace {

using testing_support::qs;
using namespace std::chrono_literals;
namespace ids = widget_id;

// The wording of the backup file, the strength line and the identity states, as the user must
// read it; kept apart from the screen's constants so that a changed word there fails here.
namespace shown {
constexpr char kSaveBackupFile[] = "Save encrypted backup to file…";
constexpr char kLoadBackupFile[] = "Load backup from file…";
constexpr char kBackupFileHint[] =
    "Keep a copy on a drive you trust: choose Save encrypted backup to file… under Advanced: "
    "backup and recovery, then load that file there with Load backup from file… and verify "
    "recovery. That proves the saved copy works.";
constexpr char kBackupFileSaved[] =
    "Encrypted backup saved, readable only by you. Load the file with Load backup from file… "
    "and verify recovery to prove the saved copy works.";
constexpr char kBackupFileNotSaved[] = "Backup not saved.";
constexpr char kBackupFileInterrupted[] =
    "Backup not saved: the signer locked while the save dialog was open. Save it again after "
    "unlocking.";
constexpr char kBackupFileLoaded[] =
    "Backup loaded from the file. Enter its original passphrase to continue.";
constexpr char kNoBackupFile[] = "No backup file selected.";
constexpr char kBackupFileTooLarge[] =
    "Backup file not loaded: it has more than 4096 characters. The backup field is unchanged.";
constexpr char kBackupFileNotUtf8[] =
    "Backup file not loaded: it is not UTF-8 text. The backup field is unchanged.";
constexpr char kBackupFileEmpty[] =
    "Backup file not loaded: it is empty. The backup field is unchanged.";
constexpr char kBackupFileNotRegular[] =
    "Backup file not loaded: it is not a regular file. The backup field is unchanged.";
constexpr char kBackupFileUnreadable[] =
    "Backup file could not be read. The backup field is unchanged.";
constexpr char kStrengthPrefix[] = "Passphrase strength: ";
constexpr char kStrengthName[] = "Passphrase strength";

constexpr char kRecoveryVerified[] = "Recovery verified";
constexpr char kIdentitySaved[] = "Production identity saved";
constexpr char kNoIdentitySaved[] = "No production identity saved";
constexpr char kRecovered[] =
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.";
constexpr char kLocked[] =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
    "again before approving.";
}  // namespace shown

unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 0777) : 0;
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// The home screen with real file access in a temporary folder; only the dialogs' answers are
// scripted.
class Safeguards : public testing_support::AppTest {
 protected:
  void SetUp() override {
    services_.dialogs = dialogs_;
    services_.files = platform::qtFactories().files();
    start();
  }

  std::string path(const char* name) const { return folder_.path().toStdString() + "/" + name; }

  // Presses a backup file button with the dialog answering `answer`, and waits for the outcome.
  void withFile(const char* button, std::optional<std::string> answer) {
    dialogs_->answers.push_back(std::move(answer));
    expandBackup();
    press(button);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().fileDialog; }, 10000));
  }

  QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
  // After a lock: unlocks, shows the backup again and copies it.
  void unlockAndCopyBackup(const QString& backup) {
    type(ids::kPassword, qs(kPassphrase));
    press(ids::kUnlock);
    ASSERT_TRUE(settled());
    press(ids::kExport);
    ASSERT_TRUE(settled());
    press(ids::kCopyBackup);
    ASSERT_EQ(clipboardText(), backup);
  }
  bool clipboardHinted() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr &&
           data->data(QString::fromUtf8(SensitiveClipboard::kPasswordManagerHint)) == "secret";
  }

  std::shared_ptr<fixture::ScriptedDialogs> dialogs_ = std::make_shared<fixture::ScriptedDialogs>();
  QTemporaryDir folder_;
};

TEST_F(Safeguards, TheSavedBackupFileIsTheOwnersAloneAndRestoresOnAnotherComputer) {
  createIdentity();
  const std::string backup = storedIdentity().value();
  // Right after create, the screen points to saving and checking a file copy.
  EXPECT_TRUE(shown(ids::kBackupFileHint));
  EXPECT_EQ(text(ids::kBackupFileHint), qs(shown::kBackupFileHint));
  EXPECT_EQ(text(ids::kSaveBackupFile), qs(shown::kSaveBackupFile));
  EXPECT_EQ(text(ids::kLoadBackupFile), qs(shown::kLoadBackupFile));

  // An older file that others could read is replaced by one only its owner can.
  const std::string target = path("kiv-seller-recovery-backup.json");
  testing_support::writeFile(target, "an older copy");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  withFile(ids::kSaveBackupFile, target);
  EXPECT_EQ(status(), qs(shown::kBackupFileSaved));
  EXPECT_EQ(dialogs_->suggested, "kiv-seller-recovery-backup.json");
  EXPECT_EQ(dialogs_->filterLabels.back(), RecoveryBackupFiles::kFilterLabel);
  EXPECT_EQ(testing_support::fileText(target), backup);
  EXPECT_EQ(modeOf(target), 0600u);

  // Loading the file and verifying recovery proves the copy.
  withFile(ids::kLoadBackupFile, target);
  EXPECT_EQ(status(), qs(shown::kBackupFileLoaded));
  EXPECT_EQ(text(ids::kBackup).toStdString(), backup);
  type(ids::kPassword, qs(kPassphrase));
  press(ids::kRecover);
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(shown::kRecovered));
  const std::optional<std::string> key = session().publicKey();

  // On a computer without the identity, the same file restores it.
  useFreshStore();
  start();
  ASSERT_EQ(identityStatus(), qs(shown::kNoIdentitySaved));
  withFile(ids::kLoadBackupFile, target);
  type(ids::kPassword, qs(kPassphrase));
  press(ids::kRecover);
  ASSERT_TRUE(settled());
  EXPECT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
  EXPECT_EQ(session().publicKey(), key);
}

TEST_F(Safeguards, ABackupFileThatIsNoBackupTextChangesNothing) {
  struct Case {
    const char* name;
    std::string content;  // nothing: no such file
    const char* status;
  };
  const std::vector<Case> cases = {
      {"4097 characters", std::string(4097, 'x'), shown::kBackupFileTooLarge},
      {"4098 units of four-byte characters", repeated("\xF0\x9F\x98\x80", 2049),
       shown::kBackupFileTooLarge},
      {"more bytes than 4096 characters can take", repeated("\xE2\x82\xAC", 4097),
       shown::kBackupFileTooLarge},
      {"a stray continuation byte", "{\"v\":\x80}", shown::kBackupFileNotUtf8},
      {"an encoded surrogate", "\xED\xA0\x80", shown::kBackupFileNotUtf8},
      {"an overlong slash", "\xC0\xAF", shown::kBackupFileNotUtf8},
      {"an empty file", "", shown::kBackupFileEmpty},
  };
  expandBackup();
  paste(ids::kBackup, qs("kept text"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("candidate.json");
    testing_support::writeFile(file, c.content);
    withFile(ids::kLoadBackupFile, file);
    EXPECT_EQ(status(), qs(c.status));
    EXPECT_EQ(text(ids::kBackup), qs("kept text"));
  }
  withFile(ids::kLoadBackupFile, path("missing.json"));
  EXPECT_EQ(status(), qs(shown::kBackupFileUnreadable));
  withFile(ids::kLoadBackupFile, std::nullopt);
  EXPECT_EQ(status(), qs(shown::kNoBackupFile));
  EXPECT_EQ(text(ids::kBackup), qs("kept text"));
  EXPECT_EQ(storedRecords(), 0);

  // The limit itself is accepted: 4096 characters, two units each for these.
  const std::string largest = repeated("\xF0\x9F\x98\x80", 2048);
  testing_support::writeFile(path("largest.json"), largest);
  withFile(ids::kLoadBackupFile, path("largest.json"));
  EXPECT_EQ(status(), qs(shown::kBackupFileLoaded));
  EXPECT_EQ(text(ids::kBackup).toStdString(), largest);
}

TEST_F(Safeguards, ABackupFileThatIsNoRegularFileIsRefusedAtOnce) {
  const fixture::SpecialFiles special(folder_.path().toStdString());
  expandBackup();
  paste(ids::kBackup, qs("kept text"));
  for (const auto& [kind, chosen] : special.all()) {
    SCOPED_TRACE(kind);
    const auto began = std::chrono::steady_clock::now();
    withFile(ids::kLoadBackupFile, chosen);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(status(), qs(shown::kBackupFileNotRegular));
    EXPECT_EQ(text(ids::kBackup), qs("kept text"));
  }
}

// While a chosen file is still being read (a slow disk), the screen goes on: the Lock button
// locks at once, and what the read brings afterwards is dropped.
TEST_F(Safeguards, ALockRunsWhileABackupFileIsStillBeingRead) {
  auto held = std::make_shared<fixture::HeldFiles>();
  services_.files = held;
  start();
  createIdentity();
  const std::string backupFile = path("backup.json");
  testing_support::writeFile(backupFile, storedIdentity().value());

  dialogs_->answers.push_back(backupFile);
  expandBackup();
  press(ids::kLoadBackupFile);
  ASSERT_TRUE(QTest::qWaitFor([&] { return held->reading.load(); }, 5000));
  ASSERT_TRUE(state().fileDialog);
  press(ids::kLock);
  EXPECT_FALSE(session().unlocked());
  EXPECT_EQ(status(), qs(shown::kLocked));

  held->release();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !state().fileDialog; }, 10000));
  EXPECT_EQ(status(), qs(shown::kLocked));
  EXPECT_TRUE(text(ids::kBackup).isEmpty());
}

TEST_F(Safeguards, ACancelledOrInterruptedSaveWritesNothing) {
  createIdentity();
  withFile(ids::kSaveBackupFile, std::nullopt);
  EXPECT_EQ(status(), qs(shown::kBackupFileNotSaved));

  // A lock while the dialog is open: the chosen file is not written, and the lock text says so.
  const std::string target = path("late.json");
  dialogs_->whileShown = [this] { home().lock(); };
  dialogs_->answers.push_back(target);
  expandBackup();
  expectNothingCutOff();  // the encrypted backup shown
  press(ids::kSaveBackupFile);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !state().fileDialog; }, 10000));
  EXPECT_EQ(status(),
            qs(shown::kLocked) + QStringLiteral("\n") + qs(shown::kBackupFileInterrupted));
  EXPECT_FALSE(testing_support::fileText(target).has_value());
  EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(Safeguards, StrengthIsShownForANewPassphraseAndNeverBlocksIt) {
  EXPECT_FALSE(shown(ids::kStrength));
  type(ids::kPassword, qs("password"));
  EXPECT_TRUE(shown(ids::kStrength));
  EXPECT_EQ(text(ids::kStrength), qs(shown::kStrengthPrefix) + qs("Very weak (about 0 bits)"));
  EXPECT_EQ(find<QProgressBar>(ids::kStrengthBar)->accessibleName(), qs(shown::kStrengthName));

  find<panel::SecretField>(ids::kPassword)->clear();
  EXPECT_FALSE(shown(ids::kStrength));
  type(ids::kPassword, qs(kPassphrase));
  const PassphraseStrength expected = PassphraseStrength::estimate(kPassphrase);
  EXPECT_TRUE(text(ids::kStrength).contains(qs(expected.label())));
  EXPECT_EQ(find<QProgressBar>(ids::kStrengthBar)->value(), int(expected.bits));

  // A weak passphrase of 16 bytes still creates the identity.
  find<panel::SecretField>(ids::kPassword)->clear();
  createIdentity(qs("aaaaaaaaaaaaaaaa"));
  EXPECT_EQ(identityStatus(), qs(shown::kIdentitySaved));
  // Unlocking is no place for advice about a passphrase that already exists.
  type(ids::kPassword, qs("aaaa"));
  EXPECT_FALSE(shown(ids::kStrength));
}

TEST_F(Safeguards, TheCopiedBackupIsHintedAndLeavesTheClipboardOnlyWhileUnchanged) {
  home().clipboard().setHold(150ms);
  createIdentity();
  const QString backup = QString::fromStdString(storedIdentity().value());

  press(ids::kCopyBackup);
  EXPECT_EQ(clipboardText(), backup);
  EXPECT_TRUE(clipboardHinted());
  EXPECT_TRUE(QTest::qWaitFor([this] { return clipboardText().isEmpty(); }, 10000));

  // Something the user copied since stays.
  press(ids::kCopyBackup);
  QGuiApplication::clipboard()->setText(qs("my own note"));
  QTest::qWait(600);
  EXPECT_EQ(clipboardText(), qs("my own note"));

  // Lock and quit take it at once.
  press(ids::kCopyBackup);
  home().clipboard().setHold(1h);
  press(ids::kLock);
  EXPECT_TRUE(clipboardText().isEmpty());
  ASSERT_NO_FATAL_FAILURE(unlockAndCopyBackup(backup));
  stop();
  EXPECT_TRUE(clipboardText().isEmpty());
}

// Switching to another application to paste the backup locks, but the copy stays there, hinted,
// until its hold ends or the user locks.
TEST_F(Safeguards, LeavingTheForegroundLocksButKeepsTheCopiedBackup) {
  home().clipboard().setHold(1h);
  createIdentity();
  const QString backup = QString::fromStdString(storedIdentity().value());
  press(ids::kCopyBackup);
  ASSERT_EQ(clipboardText(), backup);
  for (const Qt::ApplicationState state :
       {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
    SCOPED_TRACE(int(state));
    leaveForeground(state);
    EXPECT_EQ(status(), qs(shown::kLocked));
    EXPECT_FALSE(session().unlocked());
    EXPECT_EQ(clipboardText(), backup);
    EXPECT_TRUE(clipboardHinted());
  }
  // The Lock button still takes it.
  press(ids::kLock);
  EXPECT_TRUE(clipboardText().isEmpty());

  // And the hold still ends after a foreground lock.
  ASSERT_NO_FATAL_FAILURE(unlockAndCopyBackup(backup));
  leaveForeground();
  home().clipboard().setHold(150ms);
  EXPECT_TRUE(QTest::qWaitFor([this] { return clipboardText().isEmpty(); }, 10000));
}

TEST_F(Safeguards, PublicResultsAreCopiedPlainlyAndStay) {
  createIdentity();
  recover(QString::fromStdString(storedIdentity().value()));
  home().clipboard().setHold(100ms);
  press(ids::kEnrollment);
  press(ids::kCopyPublic);
  EXPECT_FALSE(clipboardHinted());
  QTest::qWait(400);
  EXPECT_EQ(clipboardText(), text(ids::kPublicResult));
  press(ids::kLock);
  EXPECT_FALSE(clipboardText().isEmpty());
}

TEST_F(Safeguards, AStretchWithoutInputLocksOnlyAnUnlockedIdentity) {
  Configuration configuration = fixture::testConfiguration();
  configuration.idleLock = 250ms;
  start(configuration);
  // Nothing to lock yet: what the user typed stays, however long they pause.
  type(ids::kPassword, qs("half typed"));
  QTest::qWait(1000);
  EXPECT_EQ(text(ids::kPassword), qs("half typed"));
  EXPECT_NE(status(), qs(shown::kLocked));
  find<panel::SecretField>(ids::kPassword)->clear();

  createIdentity();
  recover(QString::fromStdString(storedIdentity().value()));
  ASSERT_TRUE(session().unlocked());
  expandBackup();
  paste(ids::kBackup, qs("pasted backup"));
  type(ids::kPassword, qs("backup passphrase"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return status() == qs(shown::kLocked); }, 10000))
      << status().toStdString() << session().unlocked();
  EXPECT_FALSE(session().unlocked());
  EXPECT_EQ(text(ids::kPassword), QString());
  EXPECT_EQ(text(ids::kBackup), QString());
}

TEST_F(Safeguards, KeysOpenARequestAndLock) {
  type(ids::kPassword, qs(kPassphrase));
  QTest::keySequence(window_.get(), QKeySequence::Open);
  ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs_->shown == 1; }, 10000));
  EXPECT_EQ(dialogs_->filterLabels.back(), DesktopPublicFiles::kFilterLabel);

  QTest::keySequence(find(ids::kPassword), QKeySequence(Qt::CTRL | Qt::Key_L));
  EXPECT_EQ(status(), qs(shown::kLocked));
  EXPECT_EQ(text(ids::kPassword), QString());
}

// Tab visits every control on screen once, from the Lock button down the page.
TEST_F(Safeguards, TabFollowsThePageFromTopToBottom) {
  createIdentity();
  expandBackup();
  expand(qs(ids::kAdvanced));
  expand(qs(ids::kWithdrawalSection));
  std::vector<QWidget*> expected;
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
        widget->focusProxy() == nullptr) {
      expected.push_back(widget);
    }
  }
  QWidget* lockButton = find(ids::kLock);
  lockButton->setFocus();
  std::vector<QWidget*> visited{lockButton};
  for (std::size_t i = 0; i < expected.size() + 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == lockButton) break;
    visited.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(QApplication::focusWidget(), lockButton) << "Tab does not come back round";
  EXPECT_EQ(visited.size(), expected.size());
  // Down the page after the title bar: each control starts no higher than the one before, in
  // the page's own coordinates (the scroll position moves with the focus).
  QWidget* page = window_->findChild<QScrollArea*>()->widget();
  int previous = -1;
  for (std::size_t i = 1; i < visited.size(); ++i) {
    ASSERT_TRUE(page->isAncestorOf(visited[i])) << visited[i]->objectName().toStdString();
    const int top = visited[i]->mapTo(page, QPoint(0, 0)).y();
    EXPECT_GE(top, previous) << visited[i]->objectName().toStdString();
    previous = top;
  }
}

}  // namespace
}  // namespace kiv
