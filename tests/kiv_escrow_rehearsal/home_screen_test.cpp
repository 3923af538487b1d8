#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyleOption>

#include <gtest/gtest.h>

#include "kiv_escrow_rehearsal/production_contract_section.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"

namespace kiv {
namespace {

using Home = ProductionReviewHome;
using testing_support::qs;

class HomeScreen : public testing_support::AppTest {
 protected:
  void SetUp() override { start(); }

  // Every control listed here is on screen, or not, exactly as expected.
  void expectShown(std::initializer_list<const char*> on, std::initializer_list<const char*> off) {
    for (const char* identifier : on) EXPECT_TRUE(shown(identifier)) << identifier;
    for (const char* identifier : off) EXPECT_FALSE(shown(identifier)) << identifier;
  }
  QString accessibleName(const char* identifier) const {
    return find(identifier)->accessibleName();
  }

  // What assistive technology announces for every control on screen is its visible label,
  // never its identifier.
  void expectControlsNamedByTheirLabels() {
    int controls = 0;
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      auto* plain = qobject_cast<QPlainTextEdit*>(widget);
      const bool field =
          qobject_cast<QLineEdit*>(widget) != nullptr || (plain != nullptr && !plain->isReadOnly());
      if (!widget->isVisible() || (button == nullptr && !field)) continue;
      ++controls;
      const QString name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
      const std::string identifier = widget->objectName().toStdString();
      EXPECT_FALSE(name.isEmpty()) << identifier;
      EXPECT_NE(name, widget->objectName()) << identifier;
      if (button != nullptr) {
        EXPECT_EQ(name, button->text()) << identifier;
      }
    }
    EXPECT_GT(controls, 3);
  }
};

TEST_F(HomeScreen, FirstRunCreatesVerifiesRecoveryAndShowsTheEnrollment) {
  // Opened at once with one read and nothing written.
  EXPECT_TRUE(state().storageOpen);
  EXPECT_EQ(host_.services->calls, 1);
  EXPECT_EQ(storedRecords(), 0);
  EXPECT_EQ(window_->windowTitle(), qs("KIV Escrow · seller"));
  EXPECT_EQ(text("production-title"), qs("KIV Escrow · seller"));
  EXPECT_EQ(identityStatus(), qs(Home::kNoIdentitySaved));
  EXPECT_EQ(status(), QString());
  expectShown({"production-password", "production-repeat", "production-create", "production-lock",
               "production-advanced", "production-withdrawal-section"},
              {"production-open", "production-unlock", "production-enrollment",
               "production-public-identity", "production-progress", "production-operation-status",
               "production-encrypted-backup"});
  EXPECT_EQ(backupSection()->objectName(), qs("production-recovery-options-false-false"));
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_EQ(text("production-recover"), qs(Home::kRestoreIdentity));

  // A screen reader says the visible label, not the identifier.
  EXPECT_EQ(accessibleName("production-password"), qs(Home::kPassphraseLabel));
  EXPECT_EQ(accessibleName("production-repeat"), qs(Home::kRepeatLabel));
  EXPECT_EQ(accessibleName("production-create"), qs("Create a separate production identity"));
  EXPECT_EQ(accessibleName("production-lock"), qs("Lock"));
  EXPECT_EQ(accessibleName("production-backup"), qs(Home::kBackupFieldLabel));
  EXPECT_EQ(accessibleName("production-advanced"), qs(Home::kManualHeading));
  EXPECT_EQ(backupSection()->accessibleName(), qs(Home::kBackupHeading));
  EXPECT_TRUE(accessibleName("production-status").isEmpty());
  EXPECT_TRUE(accessibleName("production-operation-status").isEmpty());
  expandBackup();
  expand(qs("production-advanced"));
  expectControlsNamedByTheirLabels();

  type("production-password", qs(kPassphrase));
  type("production-repeat", qs(kPassphrase));
  press("production-create");
  // While it runs: progress shown, every control but Lock disabled.
  EXPECT_TRUE(state().busy);
  EXPECT_TRUE(shown("production-progress"));
  for (const char* identifier :
       {"production-create", "production-password", "production-repeat", "production-backup",
        "production-recover", "production-hash", "production-request", "production-review"}) {
    EXPECT_FALSE(enabled(identifier)) << identifier;
  }
  EXPECT_TRUE(enabled("production-lock"));
  ASSERT_TRUE(settled());

  EXPECT_EQ(status(), qs(Home::kCreated));
  EXPECT_FALSE(shown("production-progress"));
  EXPECT_EQ(identityStatus(), qs(Home::kIdentitySaved));
  const std::optional<std::string> stored = storedIdentity();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(text("production-encrypted-backup").toStdString(), *stored);
  EXPECT_EQ(text("production-password"), QString());
  EXPECT_EQ(text("production-repeat"), QString());
  expectShown({"production-unlock", "production-copy-backup"},
              {"production-create", "production-repeat"});
  press("production-copy-backup");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *stored);

  // The user pastes the saved backup back with the passphrase.
  recover(QString::fromStdString(*stored));
  EXPECT_EQ(status(), qs(Home::kRecovered));
  EXPECT_EQ(identityStatus(), qs(Home::kRecoveryVerified));
  EXPECT_EQ(text("production-backup"), QString());
  EXPECT_FALSE(shown("production-encrypted-backup"));
  EXPECT_EQ(backupSection()->objectName(), qs("production-recovery-options-true-true"));
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_EQ(storedRecords(), 2);  // the identity and the remembered recovery check

  // The passphrase field now lives in the backup section, for backup operations only.
  expandBackup();
  EXPECT_TRUE(backupSection()->isAncestorOf(find("production-password")));
  EXPECT_EQ(accessibleName("production-password"), qs(Home::kBackupPassphraseLabel));
  expectShown({"production-export", "production-enrollment", "production-public-identity"},
              {"production-unlock", "production-create"});

  press("production-enrollment");
  EXPECT_EQ(text("production-public-result").toStdString(), json::compact(session().enrollment()));
  EXPECT_TRUE(
      text("production-public-result")
          .startsWith(qs("{\"schema\":\"kiv-production-enrollment-v1\",\"chainProfile\":")));
  press("production-copy-public");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text("production-public-result"));

  expand(qs("production-public-identity"));
  EXPECT_EQ(text("production-public-key").toStdString(), session().publicKey().value());
  expectControlsNamedByTheirLabels();
}

TEST_F(HomeScreen, SecondRunUnlocksWithTheRememberedRecoveryCheck) {
  createIdentity();
  recover(QString::fromStdString(*storedIdentity()));
  ASSERT_EQ(identityStatus(), qs(Home::kRecoveryVerified));

  start();  // the program starts again on the same keychain
  EXPECT_EQ(identityStatus(), qs(Home::kIdentitySaved));
  EXPECT_EQ(text("production-recover"), qs(Home::kVerifyRecovery));
  expectShown({"production-password", "production-unlock"},
              {"production-repeat", "production-create", "production-public-identity"});
  EXPECT_EQ(accessibleName("production-password"), qs(Home::kPassphraseLabel));

  type("production-password", qs(kPassphrase));
  press("production-unlock");
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(Home::kUnlockedRemembered));
  EXPECT_EQ(identityStatus(), qs(Home::kRecoveryVerified));
  EXPECT_EQ(text("production-password"), QString());

  // Disposal locks the session.
  delete app_->home();
  EXPECT_FALSE(session().unlocked());
}

struct CreateRefusal {
  const char* name;
  QString passphrase;
  QString repeated;
  QString status;
};

TEST_F(HomeScreen, CreateRefusesDifferingShortOrEmptyPassphrases) {
  const QString fifteen = qs("fifteen chars!!");
  ASSERT_EQ(fifteen.size(), 15);
  const std::string_view shortMessage = message(IdentityProblem::passphrase);
  const CreateRefusal cases[] = {
      {"differing", qs(kPassphrase), qs(kPassphrase) + u'!', qs(Home::kFailed)},
      {"fifteen characters twice", fifteen, fifteen,
       QString::fromUtf8(shortMessage.data(), qsizetype(shortMessage.size())) +
           qs(" [passphrase]")},
      {"empty", QString(), QString(), qs(Home::kFailed)},
  };
  for (const CreateRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    type("production-password", c.passphrase);
    type("production-repeat", c.repeated);
    press("production-create");
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(text("production-password"), QString());
    EXPECT_EQ(text("production-repeat"), QString());
    EXPECT_EQ(identityStatus(), qs(Home::kNoIdentitySaved));
    EXPECT_EQ(storedRecords(), 0);
  }
}

TEST_F(HomeScreen, LeavingTheForegroundWhileTypingLocksAndKeepsThePublicFields) {
  expand(qs("production-advanced"));
  type("production-hash", qs("ab12"));
  type("production-request", qs("{\"schema\":"));
  for (const Qt::ApplicationState state :
       {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
    SCOPED_TRACE(int(state));
    type("production-password", qs("half a passph"));
    type("production-repeat", qs("half"));
    expandBackup();
    paste("production-backup", qs("{\"schema\":\"kiv-production-recovery-v1\""));
    leaveForeground(state);
    EXPECT_EQ(status(), qs(Home::kLocked));
    EXPECT_EQ(text("production-password"), QString());
    EXPECT_EQ(text("production-repeat"), QString());
    EXPECT_EQ(text("production-backup"), QString());
    EXPECT_EQ(text("production-hash"), qs("ab12"));
    EXPECT_EQ(text("production-request"), qs("{\"schema\":"));
  }
  // Coming back does not lock again.
  const std::uint64_t epoch = state().epoch;
  leaveForeground(Qt::ApplicationActive);
  EXPECT_EQ(state().epoch, epoch);
}

// Pressing Lock (allowed while busy) and leaving the foreground both end a running unlock at
// once; its late outcome is never shown.
class LockDuringUnlock : public HomeScreen, public testing::WithParamInterface<bool> {};

TEST_P(LockDuringUnlock, ShowsTheLockTextAndNoLaterUnlockStatus) {
  createIdentity();
  type("production-password", qs(kPassphrase));
  press("production-unlock");
  ASSERT_TRUE(state().busy);
  ASSERT_TRUE(shown("production-progress"));
  if (GetParam()) {
    press("production-lock");
  } else {
    leaveForeground();
  }
  EXPECT_FALSE(state().busy);
  EXPECT_FALSE(shown("production-progress"));
  EXPECT_EQ(status(), qs(Home::kLocked));

  drain(session());  // the unlock has run to its end behind the lock
  QTest::qWait(20);
  EXPECT_EQ(status(), qs(Home::kLocked));
  EXPECT_FALSE(session().unlocked());
  EXPECT_EQ(identityStatus(), qs(Home::kIdentitySaved));
  EXPECT_FALSE(shown("production-progress"));
  EXPECT_TRUE(enabled("production-unlock"));
}

INSTANTIATE_TEST_SUITE_P(Triggers, LockDuringUnlock, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "LockButton" : "LeavingTheForeground";
                         });

TEST_F(HomeScreen, BackupSectionIsRecreatedForEachUnlockedState) {
  // Another copy of the signer stored an identity without a recovery check.
  const std::string backup =
      ProductionIdentity::generate(fixture::testConfiguration()).backup(kPassphrase);
  host_.keychain->write(session().identityNamespace(), backup);
  start();
  EXPECT_EQ(backupSection()->objectName(), qs("production-recovery-options-false-false"));
  EXPECT_FALSE(backupSection()->expanded());

  type("production-password", qs(kPassphrase));
  press("production-unlock");
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(Home::kUnlockedVerifyOnce));
  EXPECT_EQ(identityStatus(), qs(Home::kUnlockedUnverified));
  // Unlocked but unverified: the section opens by itself and offers the backup.
  EXPECT_EQ(backupSection()->objectName(), qs("production-recovery-options-false-true"));
  EXPECT_TRUE(backupSection()->expanded());
  expectShown({"production-export", "production-recover", "production-unlock",
               "production-public-identity"},
              {"production-enrollment"});
  EXPECT_TRUE(panel::isPrimary(find<QPushButton>("production-recover")));
  EXPECT_FALSE(panel::isPrimary(find<QPushButton>("production-export")));
  press("production-export");
  ASSERT_TRUE(settled());
  EXPECT_EQ(text("production-encrypted-backup").toStdString(), backup);

  // Collapsing keeps the field's text.
  paste("production-backup", QString::fromStdString(backup));
  expand(backupSection()->objectName());
  QTest::mouseClick(backupSection()->toggle(), Qt::LeftButton);
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_EQ(text("production-backup").toStdString(), backup);
  expandBackup();

  type("production-password", qs(kPassphrase));
  press("production-recover");
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(Home::kRecovered));
  EXPECT_EQ(backupSection()->objectName(), qs("production-recovery-options-true-true"));
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_FALSE(panel::isPrimary(find<QPushButton>("production-recover")));

  press("production-lock");
  EXPECT_EQ(backupSection()->objectName(), qs("production-recovery-options-false-false"));
  EXPECT_EQ(identityStatus(), qs(Home::kIdentitySaved));
}

TEST_F(HomeScreen, SecretFieldsHideTheirTextAndEveryFieldKeepsItsLimit) {
  for (const char* identifier : {"production-password", "production-repeat"}) {
    SCOPED_TRACE(identifier);
    auto* field = find<QLineEdit>(identifier);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QStyleOptionFrame option;
    option.initFrom(field);
    EXPECT_EQ(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, field),
              0x2022);
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoPredictiveText);
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhSensitiveData);
    type(identifier, QString(1030, u'x'));
    EXPECT_EQ(field->text().size(), Home::kPassphraseLimit);
  }
  press("production-lock");

  expandBackup();
  auto* backup = find<QPlainTextEdit>("production-backup");
  paste("production-backup", QString(3000, u'a'));
  paste("production-backup", QString(3000, u'b'));  // cut to what still fits
  EXPECT_EQ(text("production-backup").size(), Home::kBackupLimit);
  EXPECT_TRUE(text("production-backup").startsWith(QString(3000, u'a') + u'b'));
  QTest::keyClicks(backup, qs("zz"));
  EXPECT_EQ(text("production-backup").size(), Home::kBackupLimit);

  expand(qs("production-advanced"));
  type("production-hash", QString(70, u'f'));
  EXPECT_EQ(text("production-hash").size(), ProductionContractSection::kHashLimit);
  paste("production-request", QString(40001, u'r'));
  EXPECT_EQ(text("production-request").size(), ProductionContractSection::kRequestLimit);
}

// A store that cannot be read: the open fails and is offered again.
class UnreadableStore : public testing::Test {
 protected:
  channel::LocalMessenger messenger_;
  channel::MethodChannel hostChannel_{"kivmarket/macos-identity", messenger_};
};

TEST_F(UnreadableStore, AFailedOpenOffersTheOpenButtonAgain) {
  host::installIdentityChannel(
      hostChannel_, std::make_shared<const ImmutableKeychain>(
                        ImmutableKeychain::kService,
                        std::make_shared<keychain::FileKeychainServices>(std::string())));
  QMainWindow window;
  std::unique_ptr<ProductionReviewApp> app =
      desktop::start(fixture::testConfiguration(), {messenger_, {}, window});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->home()->state().busy; }, 10000));

  const std::string_view read = message(IdentityProblem::read);
  EXPECT_EQ(app->home()->state().status,
            QString::fromUtf8(read.data(), qsizetype(read.size())) + qs(" [read]"));
  EXPECT_FALSE(app->home()->state().storageOpen);
  auto* open = window.findChild<QPushButton*>(QStringLiteral("production-open"));
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isVisible());
  EXPECT_TRUE(open->isEnabled());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("production-password"))->isVisible());
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_TRUE(app->home()->state().busy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->home()->state().busy; }, 10000));
  EXPECT_FALSE(app->home()->state().storageOpen);
}

}  // namespace
}  // namespace kiv
