/*
 * Drives the escrow signer's home screen through its widgets and checks what the user sees, what a
 * screen reader is told and what ends up in the keychain. Tests on the shared fixture type, paste
 * and press, wait for the step to settle, then compare the status line, the identity line, the
 * visible controls and the stored records with wording kept here. A step starts on the press and
 * finishes later, so checks made before settling see the busy state and later ones the outcome.
 * The last two groups build their own window, messenger and identity channel, because their
 * storage must fail from the first open.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyleOption>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"

namespace kiv {
namespace {

using testing_support::qs;
namespace ids = widget_id;

// The home screen's wording, as the user must read it. Kept apart from the screen's own
// constants so that a changed word there fails here.
namespace shown {
constexpr char kIntro[] =
    "Desktop escrow signer. Private keys stay on this computer. Public approvals and signatures "
    "are not proof of payment.";
// These four are values of the one identity line. It reports the session as it is now, so after a
// lock or a restart it goes back to the saved text even when a recovery check is remembered.
constexpr char kRecoveryVerified[] = "Recovery verified";
constexpr char kIdentitySaved[] = "Production identity saved";
constexpr char kNoIdentitySaved[] = "No production identity saved";
constexpr char kUnlockedUnverified[] = "Identity unlocked — recovery verification required";
constexpr char kStoredHint[] =
    "Unlock with your original backup passphrase. Switching apps locks the signer.";
constexpr char kNewHint[] =
    "Choose a private passphrase of at least 16 characters for a new identity, or restore your "
    "saved backup with its original passphrase.";
constexpr char kUnlockHint[] =
    "Use your backup passphrase to unlock. After a successful backup check on this device, you do "
    "not need to paste the backup each time.";
constexpr char kBackupHeading[] = "Advanced: backup and recovery";
constexpr char kRecoveryInstructions[] =
    "Next: enter the original recovery passphrase above and paste your saved encrypted backup "
    "below, then tap Verify recovery. This checks your existing identity; it does not create a new "
    "one.";
constexpr char kBackupShownTitle[] = "Encrypted recovery backup — keep private.";
constexpr char kManualHeading[] = "Advanced: manual requests";
constexpr char kManualSubtitle[] = "Only use these forms if guided transfer is unavailable.";
constexpr char kPublicIdentityHeading[] = "My public identity";
constexpr char kWithdrawalHeading[] = "Withdraw to my wallet";

constexpr char kCreated[] =
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to "
    "verify recovery.";
constexpr char kUnlockedRemembered[] =
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.";
constexpr char kUnlockedVerifyOnce[] =
    "Identity unlocked. Verify your separate backup once on this device before approving.";
constexpr char kRecovered[] =
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.";
// The general failure text. It is expected for differing and for empty passphrases, and as the
// first line of the status when the stored identity record is damaged.
constexpr char kFailed[] =
    "Could not complete this step. Keep your backup and reopen the app before retrying. No payment "
    "was sent.";
constexpr char kLocked[] =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
    "again before approving.";

// This label and the next belong to the same passphrase field. The second takes over once the
// identity is unlocked and verified, when the field serves backup operations only.
constexpr char kPassphraseLabel[] = "Recovery passphrase";
constexpr char kBackupPassphraseLabel[] = "Backup passphrase (only for backup operations)";
constexpr char kRepeatLabel[] = "Repeat recovery passphrase";
constexpr char kBackupFieldLabel[] = "Paste your saved encrypted recovery backup";

constexpr char kLock[] = "Lock";
constexpr char kOpen[] = "Open secure storage";
constexpr char kCreate[] = "Create a separate production identity";
constexpr char kUnlock[] = "Unlock existing identity";
constexpr char kExport[] = "Show encrypted backup";
constexpr char kCopyBackup[] = "Copy encrypted backup";
// This text and the next belong to the same button. It offers restoring while no identity is
// stored and verifying once one is.
constexpr char kVerifyRecovery[] = "Verify recovery";
constexpr char kRestoreIdentity[] = "Restore existing production identity";
constexpr char kEnrollment[] = "Show public enrollment";
constexpr char kCopyPublic[] = "Copy public result";
}  // namespace shown

// The backup section's identifier for the given flags ("<verified>-<unlocked>").
QString optionsId(const char* flags) {
  // The verified flag comes first, so "false-true" means unlocked but not yet verified. The
  // identifier changes with the session's state, and a test that looks the section up by a fixed
  // one would miss it after a step.
  return qs(ids::kRecoveryOptionsPrefix) + qs(flags);
}

// The fixture for tests that work on a normal, readable store. Its helpers look only at widgets
// that are visible at the moment of the call, so a collapsed section has to be expanded before its
// contents count.
class HomeScreen : public testing_support::AppTest {
 protected:
  // Each test begins with a running program. A test that calls start() again gets a second run on
  // the same keychain, which is how a restart is played.
  void SetUp() override { start(); }

  // Every control listed here is on screen, or not, exactly as expected.
  void expectShown(std::initializer_list<const char*> on, std::initializer_list<const char*> off) {
    // Here shown(...) is the fixture's method, while shown::kCreate elsewhere names the namespace
    // above. C++ ignores functions when it looks up a name before "::", so the two can live side
    // by side.
    for (const char* identifier : on) EXPECT_TRUE(shown(identifier)) << identifier;
    for (const char* identifier : off) EXPECT_FALSE(shown(identifier)) << identifier;
  }
  QString accessibleName(const char* identifier) const {
    // This is the property set on the widget itself. It is empty when nothing was set, even where
    // Qt's accessibility interface would still derive a name from the widget's text.
    return find(identifier)->accessibleName();
  }

  // Every label, button and section heading on screen now.
  QStringList shownTexts() const {
    QStringList texts;
    // findChildren goes through the whole tree and returns hidden widgets as well, hence the
    // visibility check on each one.
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
    }
    return texts;
  }
  // Compares whole texts, not parts of them: a label must equal the expected string exactly.
  // "Recovery passphrase" is therefore not found in "Repeat recovery passphrase", and the two can
  // be expected present and absent independently.
  void expectTexts(std::initializer_list<const char*> on, std::initializer_list<const char*> off) {
    const QStringList texts = shownTexts();
    for (const char* text : on) EXPECT_TRUE(texts.contains(qs(text))) << text;
    for (const char* text : off) EXPECT_FALSE(texts.contains(qs(text))) << text;
  }

  // What assistive technology announces for every control on screen is its visible label,
  // never its identifier.
  void expectControlsNamedByTheirLabels() {
    int controls = 0;
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      auto* plain = qobject_cast<QPlainTextEdit*>(widget);
      // A field is something the user can type in. Read-only text boxes are left out here and have
      // their names checked in the screen reader test.
      const bool field = qobject_cast<QLineEdit*>(widget) != nullptr ||
                         dynamic_cast<panel::SecretField*>(widget) != nullptr ||
                         (plain != nullptr && !plain->isReadOnly());
      if (!widget->isVisible() || (button == nullptr && !field)) continue;
      ++controls;
      const QString name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
      const std::string identifier = widget->objectName().toStdString();
      EXPECT_FALSE(name.isEmpty()) << identifier;
      EXPECT_NE(name, widget->objectName()) << identifier;
      // A button's announced name must equal its text. A field has no text of its own to compare
      // with, so for it the name only has to exist and differ from the identifier.
      if (button != nullptr) {
        EXPECT_EQ(name, button->text()) << identifier;
      }
    }
    // Without a minimum count the loop would also pass on a screen where it found no controls at
    // all.
    EXPECT_GT(controls, 3);
  }
};

// Follows one user from an empty keychain through creating an identity, copying the backup,
// pasting it back and showing the enrollment. The steps build on each other: verifying needs the
// stored backup, and the enrollment button appears only after verification.
TEST_F(HomeScreen, FirstRunCreatesVerifiesRecoveryAndShowsTheEnrollment) {
  // Opened at once with one read and nothing written.
  EXPECT_TRUE(state().storageOpen);
  EXPECT_EQ(host_.services->calls, 1);
  EXPECT_EQ(storedRecords(), 0);
  EXPECT_EQ(window_->windowTitle(), qs("KIV Escrow · seller"));
  EXPECT_EQ(text(ids::kTitle), qs("KIV Escrow · seller"));
  EXPECT_EQ(identityStatus(), qs(shown::kNoIdentitySaved));
  EXPECT_EQ(status(), QString());
  expectShown({ids::kPassword, ids::kRepeat, ids::kCreate, ids::kLock, ids::kAdvanced,
               ids::kWithdrawalSection},
              {ids::kOpen, ids::kUnlock, ids::kEnrollment, ids::kPublicIdentity, ids::kProgress,
               ids::kOperationStatus, ids::kEncryptedBackup});
  EXPECT_EQ(backupSection()->objectName(), optionsId("false-false"));
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_EQ(text(ids::kRecover), qs(shown::kRestoreIdentity));

  // A screen reader says the visible label, not the identifier.
  EXPECT_EQ(accessibleName(ids::kPassword), qs(shown::kPassphraseLabel));
  EXPECT_EQ(accessibleName(ids::kRepeat), qs(shown::kRepeatLabel));
  EXPECT_EQ(accessibleName(ids::kCreate), qs(shown::kCreate));
  EXPECT_EQ(accessibleName(ids::kLock), qs(shown::kLock));
  EXPECT_EQ(accessibleName(ids::kBackup), qs(shown::kBackupFieldLabel));
  EXPECT_EQ(accessibleName(ids::kAdvanced), qs(shown::kManualHeading));
  EXPECT_EQ(backupSection()->accessibleName(), qs(shown::kBackupHeading));
  // The two status lines carry no name of their own, because a fixed name would be read in place
  // of the message they show.
  EXPECT_TRUE(accessibleName(ids::kIdentityStatus).isEmpty());
  EXPECT_TRUE(accessibleName(ids::kOperationStatus).isEmpty());
  // Both sections are opened first so that the fields and buttons inside them are visible and take
  // part in the check.
  expandBackup();
  expand(qs(ids::kAdvanced));
  expectControlsNamedByTheirLabels();

  type(ids::kPassword, qs(kPassphrase));
  type(ids::kRepeat, qs(kPassphrase));
  press(ids::kCreate);
  // While it runs: progress shown, every control but Lock disabled.
  EXPECT_TRUE(state().busy);
  // These checks come before settled(), which lets the step finish. Moved below it, they would see
  // the idle screen and fail.
  EXPECT_TRUE(shown(ids::kProgress));
  for (const char* identifier : {ids::kCreate, ids::kPassword, ids::kRepeat, ids::kBackup,
                                 ids::kRecover, ids::kHash, ids::kRequest, ids::kReview}) {
    EXPECT_FALSE(enabled(identifier)) << identifier;
  }
  EXPECT_TRUE(enabled(ids::kLock));
  ASSERT_TRUE(settled());

  EXPECT_EQ(status(), qs(shown::kCreated));
  EXPECT_FALSE(shown(ids::kProgress));
  EXPECT_EQ(identityStatus(), qs(shown::kIdentitySaved));
  const std::optional<std::string> stored = storedIdentity();
  ASSERT_TRUE(stored.has_value());
  // The backup on screen is the stored record character for character, so what the user copies is
  // exactly what the keychain holds.
  EXPECT_EQ(text(ids::kEncryptedBackup).toStdString(), *stored);
  // Both passphrase fields are emptied once the step is over, so every later step in these tests
  // types the passphrase again.
  EXPECT_EQ(text(ids::kPassword), QString());
  EXPECT_EQ(text(ids::kRepeat), QString());
  expectShown({ids::kUnlock, ids::kCopyBackup}, {ids::kCreate, ids::kRepeat});
  press(ids::kCopyBackup);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *stored);

  // The user pastes the saved backup back with the passphrase.
  recover(QString::fromStdString(*stored));
  EXPECT_EQ(status(), qs(shown::kRecovered));
  EXPECT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
  EXPECT_EQ(text(ids::kBackup), QString());
  EXPECT_FALSE(shown(ids::kEncryptedBackup));
  EXPECT_EQ(backupSection()->objectName(), optionsId("true-true"));
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_EQ(storedRecords(), 2);  // the identity and the remembered recovery check

  // The passphrase field now lives in the backup section, for backup operations only.
  expandBackup();
  EXPECT_TRUE(backupSection()->isAncestorOf(find(ids::kPassword)));
  EXPECT_EQ(accessibleName(ids::kPassword), qs(shown::kBackupPassphraseLabel));
  expectShown({ids::kExport, ids::kEnrollment, ids::kPublicIdentity}, {ids::kUnlock, ids::kCreate});

  press(ids::kEnrollment);
  // The result on screen must be the compact JSON of the session's own enrollment. The prefix
  // check after it fixes the schema name and the order of the first two keys as well.
  EXPECT_EQ(text(ids::kPublicResult).toStdString(), json::compact(session().enrollment()));
  EXPECT_TRUE(
      text(ids::kPublicResult)
          .startsWith(qs("{\"schema\":\"kiv-production-enrollment-v1\",\"chainProfile\":")));
  press(ids::kCopyPublic);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text(ids::kPublicResult));

  expand(qs(ids::kPublicIdentity));
  EXPECT_EQ(text(ids::kPublicKey).toStdString(), session().publicKey().value());
  expectControlsNamedByTheirLabels();
}

// Creates and verifies an identity, then starts over on the same keychain. Unlocking with the
// passphrase alone must bring back the verified state, with no backup pasted a second time.
TEST_F(HomeScreen, SecondRunUnlocksWithTheRememberedRecoveryCheck) {
  createIdentity();
  recover(QString::fromStdString(*storedIdentity()));
  ASSERT_EQ(identityStatus(), qs(shown::kRecoveryVerified));

  start();  // the program starts again on the same keychain
  // The remembered check is not reported before the unlock: the line says only that an identity is
  // saved, and the public identity stays hidden.
  EXPECT_EQ(identityStatus(), qs(shown::kIdentitySaved));
  EXPECT_EQ(text(ids::kRecover), qs(shown::kVerifyRecovery));
  expectShown({ids::kPassword, ids::kUnlock}, {ids::kRepeat, ids::kCreate, ids::kPublicIdentity});
  EXPECT_EQ(accessibleName(ids::kPassword), qs(shown::kPassphraseLabel));

  type(ids::kPassword, qs(kPassphrase));
  press(ids::kUnlock);
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(shown::kUnlockedRemembered));
  EXPECT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
  EXPECT_EQ(text(ids::kPassword), QString());

  // Disposal locks the session.
  delete app_->home();
  // The session is still read after the home widget has been deleted, so it must not belong to
  // that widget.
  EXPECT_FALSE(session().unlocked());
}

// After each identity step the keyboard focus is on the control the user needs next, and typed
// keys reach it: Return in a field starts the step, whose controls are disabled while it runs.
TEST_F(HomeScreen, EachIdentityStepLeavesTheFocusOnTheNextControl) {
  // Qt gives keyboard focus only to a widget in the active window, so the window is activated
  // before any focus is compared.
  activate();
  type(ids::kPassword, qs(kPassphrase));
  type(ids::kRepeat, qs(kPassphrase));
  // Return in the repeat field has to do the same as pressing the create button. Starting the step
  // disables the field that had the focus, so the screen must place the focus itself afterwards.
  QTest::keyClick(find(ids::kRepeat), Qt::Key_Return);
  ASSERT_TRUE(settled());
  EXPECT_EQ(focused(), find(ids::kCopyBackup));

  recover(QString::fromStdString(*storedIdentity()));
  ASSERT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
  EXPECT_EQ(focused(), find(ids::kTransferOpen));

  press(ids::kLock);
  // The wrong passphrase goes first, to show that after a refused unlock the field takes text and
  // Return again. Only the outcome of the second, correct attempt is compared below.
  for (const char* passphrase : {"not the passphrase at all", kPassphrase}) {
    type(ids::kPassword, qs(passphrase));
    QTest::keyClick(find(ids::kPassword), Qt::Key_Return);
    ASSERT_TRUE(settled());
  }
  ASSERT_EQ(status(), qs(shown::kUnlockedRemembered));
  EXPECT_EQ(focused(), find(ids::kTransferOpen));
}

// What a screen reader meets: each read-only text named for what it holds, with the text as its
// value; section headings as buttons that expand and collapse; each confirmation box read once;
// the status line as a status bar; and everything in the order of the screen, top to bottom.
TEST_F(HomeScreen, ScreenReadersGetNamesExpandableSectionsAndTheScreensOrder) {
  createIdentity();
  const QString backup = text(ids::kEncryptedBackup);
  QAccessibleInterface* shownBackup =
      QAccessible::queryAccessibleInterface(find(ids::kEncryptedBackup));
  EXPECT_EQ(shownBackup->text(QAccessible::Name), qs("Encrypted recovery backup"));
  // Name and value are separate: the name says what the text is, and the value is the full text.
  // Using the backup as the name would leave the reader with no idea what is being read.
  EXPECT_EQ(shownBackup->text(QAccessible::Value), backup);
  QAccessibleInterface* line = QAccessible::queryAccessibleInterface(find(ids::kOperationStatus));
  EXPECT_EQ(line->role(), QAccessible::StatusBar);
  // For the status line the message itself is the name, which is what a reader speaks for a status
  // bar.
  EXPECT_EQ(line->text(QAccessible::Name), qs(shown::kCreated));

  // Verified, then locked and unlocked: the passphrase row has moved out of the backup section
  // and back, and the section was made anew each time.
  recover(backup);
  press(ids::kLock);
  type(ids::kPassword, qs(kPassphrase));
  press(ids::kUnlock);
  ASSERT_TRUE(settled());
  expand(qs(ids::kAdvanced));
  expand(qs(ids::kPublicIdentity));
  press(ids::kEnrollment);
  press(ids::kFunding.review);  // empty fields: the panel's message shows under its button
  ASSERT_TRUE(shown(ids::kFunding.status));
  for (const auto& [identifier, name] :
       {std::pair{ids::kPublicKey, "Public key"}, std::pair{ids::kPublicResult, "Public result"},
        std::pair{ids::kReviewedContract, "Reviewed contract"},
        std::pair{ids::kTransferRequestJson, "Request as received (JSON)"}}) {
    QWidget* field = find(identifier);
    // These four boxes are looked at through the accessibility interface, since that is where a
    // reader takes the name, the value and the read-only state from.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    EXPECT_EQ(accessible->text(QAccessible::Name), qs(name)) << identifier;
    EXPECT_EQ(accessible->text(QAccessible::Value), text(identifier)) << identifier;
    EXPECT_TRUE(accessible->state().readOnly) << identifier;
  }
  // A wider pass over every read-only text in the window, hidden ones included, as there is no
  // visibility check here. A new read-only box without a name fails even if no step of this test
  // shows it.
  for (QWidget* field : window_->findChildren<QWidget*>()) {
    auto* plain = qobject_cast<QPlainTextEdit*>(field);
    if ((plain == nullptr || !plain->isReadOnly()) &&
        dynamic_cast<panel::DocumentView*>(field) == nullptr) {
      continue;
    }
    EXPECT_FALSE(field->accessibleName().isEmpty()) << field->objectName().toStdString();
  }

  int sections = 0;
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    // No meta-object of its own: findChildren would take any widget for a section.
    auto* section = dynamic_cast<panel::CollapsibleSection*>(widget);
    if (section == nullptr) continue;
    ++sections;
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(section->toggle());
    const std::string heading = section->accessibleName().toStdString();
    // The role is that of a button whose state says expanded or collapsed. Being checkable is
    // ruled out as well, so that a heading is not announced as something to tick.
    EXPECT_EQ(toggle->role(), QAccessible::Button) << heading;
    EXPECT_EQ(toggle->text(QAccessible::Name), section->accessibleName());
    EXPECT_TRUE(toggle->state().expandable) << heading;
    EXPECT_EQ(toggle->state().expanded, section->expanded()) << heading;
    EXPECT_EQ(toggle->state().collapsed, !section->expanded()) << heading;
    EXPECT_FALSE(toggle->state().checkable) << heading;
  }
  // The exact number proves that the cast above really found the sections. Adding a section to
  // this window or removing one means changing it.
  EXPECT_EQ(sections, 5);
  // A section's toggle is found under the section's identifier plus a fixed suffix. It is pressed
  // through its accessibility action, as assistive technology would do it, and since the section
  // was expanded above, this press must collapse it.
  QAccessibleInterface* identity = QAccessible::queryAccessibleInterface(
      find(ids::kPublicIdentity + QString(ids::kToggleSuffix)));
  identity->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(dynamic_cast<panel::CollapsibleSection*>(find(ids::kPublicIdentity))->expanded());
  EXPECT_TRUE(identity->state().collapsed);

  for (auto* box : window_->findChildren<QCheckBox*>()) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), box->text());
    // A child element holding the label would make a reader speak the same text twice, so the box
    // must be a single element.
    EXPECT_EQ(accessible->childCount(), 0) << box->objectName().toStdString();
  }

  // Siblings in the tree follow each other down the screen (or side by side, left to right),
  // once the layouts have placed what the last steps showed.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  int checked = 0;
  // Compares each visible child with the visible sibling before it, then goes down into the child,
  // where the comparison starts afresh. If the previous one has its top at 100 and its right edge
  // at 300, the next passes at top 100 or lower down the screen, or with its left edge at 300 or
  // beyond. It is a std::function held by name because the lambda has to call itself.
  const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    const QAccessibleInterface* previous = nullptr;
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (child == nullptr || child->state().invisible) continue;
      if (previous != nullptr) {
        const QRect a = previous->rect();
        const QRect b = child->rect();
        EXPECT_TRUE(b.top() >= a.top() || b.left() >= a.right())
            << child->text(QAccessible::Name).toStdString() << " comes after "
            << previous->text(QAccessible::Name).toStdString();
        ++checked;
      }
      previous = child;
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(window_.get()));
  // Guards against a tree that is empty or cut short, in which the walk would find nothing to
  // object to.
  EXPECT_GT(checked, 40);
}

// Each state of the session shows its own fixed texts, and none of another state's.
TEST_F(HomeScreen, EachStateShowsItsOwnFixedTexts) {
  // The introduction and the market's address stand in one label, separated by a line break. Since
  // texts are compared whole, the expected string has to join them in the same way.
  const std::string intro =
      std::string(shown::kIntro) + "\n" + fixture::testConfiguration().marketOrigin;
  expandBackup();
  expectTexts({intro.c_str(), shown::kNoIdentitySaved, shown::kNewHint, shown::kPassphraseLabel,
               shown::kRepeatLabel, shown::kCreate, shown::kLock, shown::kBackupHeading,
               shown::kRecoveryInstructions, shown::kBackupFieldLabel, shown::kRestoreIdentity,
               shown::kManualHeading, shown::kManualSubtitle, shown::kWithdrawalHeading},
              {shown::kOpen, shown::kStoredHint, shown::kUnlockHint, shown::kUnlock,
               shown::kVerifyRecovery, shown::kExport, shown::kEnrollment,
               shown::kPublicIdentityHeading, shown::kBackupShownTitle});

  createIdentity();
  EXPECT_EQ(status(), qs(shown::kCreated));
  expandBackup();
  expectTexts({shown::kIdentitySaved, shown::kStoredHint, shown::kPassphraseLabel,
               shown::kUnlockHint, shown::kUnlock, shown::kBackupShownTitle, shown::kCopyBackup,
               shown::kRecoveryInstructions, shown::kVerifyRecovery},
              {shown::kNewHint, shown::kRepeatLabel, shown::kCreate, shown::kRestoreIdentity,
               shown::kExport, shown::kPublicIdentityHeading});

  // Unlocked before the backup was checked on this device.
  type(ids::kPassword, qs(kPassphrase));
  press(ids::kUnlock);
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(shown::kUnlockedVerifyOnce));
  // Unlocking alone does not open up the enrollment. Until the backup is verified the unlock
  // button and the recovery instructions stay, and the passphrase field keeps its ordinary label.
  expectTexts({shown::kUnlockedUnverified, shown::kStoredHint, shown::kUnlockHint, shown::kUnlock,
               shown::kRecoveryInstructions, shown::kExport, shown::kVerifyRecovery,
               shown::kPublicIdentityHeading},
              {shown::kIdentitySaved, shown::kEnrollment, shown::kBackupPassphraseLabel});

  recover(QString::fromStdString(*storedIdentity()));
  EXPECT_EQ(status(), qs(shown::kRecovered));
  // Verification replaced the backup section with a new, collapsed one, so it has to be opened
  // again before its texts count as shown.
  expandBackup();
  press(ids::kEnrollment);
  expectTexts({shown::kRecoveryVerified, shown::kBackupPassphraseLabel, shown::kExport,
               shown::kBackupFieldLabel, shown::kVerifyRecovery, shown::kEnrollment,
               shown::kCopyPublic, shown::kPublicIdentityHeading},
              {shown::kStoredHint, shown::kNewHint, shown::kUnlockHint, shown::kUnlock,
               shown::kRecoveryInstructions, shown::kPassphraseLabel});

  press(ids::kLock);
  EXPECT_EQ(status(), qs(shown::kLocked));
  EXPECT_EQ(identityStatus(), qs(shown::kIdentitySaved));
}

// One refused attempt: what is typed into the two fields and the exact status line expected
// afterwards.
struct CreateRefusal {
  const char* name;
  QString passphrase;
  QString repeated;
  QString status;
};

TEST_F(HomeScreen, CreateRefusesDifferingShortOrEmptyPassphrases) {
  // One character short of the 16 that the hint for a new identity asks for, so it tests the limit
  // from just below.
  const QString fifteen = qs("fifteen chars!!");
  ASSERT_EQ(fifteen.size(), 15);
  // The message is a string_view, which need not end in a null character, so it is converted with
  // its explicit length.
  const std::string_view shortMessage = message(IdentityProblem::passphrase);
  // Only the short passphrase, typed the same way twice, gets the specific message with its code
  // in brackets. Differing entries and two empty ones both end in the general failure text.
  const CreateRefusal cases[] = {
      {"differing", qs(kPassphrase), qs(kPassphrase) + u'!', qs(shown::kFailed)},
      {"fifteen characters twice", fifteen, fifteen,
       QString::fromUtf8(shortMessage.data(), qsizetype(shortMessage.size())) +
           qs(" [passphrase]")},
      {"empty", QString(), QString(), qs(shown::kFailed)},
  };
  for (const CreateRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    type(ids::kPassword, c.passphrase);
    type(ids::kRepeat, c.repeated);
    press(ids::kCreate);
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), c.status);
    // A refusal empties both fields too, and the store must stay without records. Each case
    // therefore starts from the same state as the first, and their order does not matter.
    EXPECT_EQ(text(ids::kPassword), QString());
    EXPECT_EQ(text(ids::kRepeat), QString());
    EXPECT_EQ(identityStatus(), qs(shown::kNoIdentitySaved));
    EXPECT_EQ(storedRecords(), 0);
  }
}

// A status of up to two lines, the progress bar and their going away repaint those lines alone:
// the page below them stays where it was.
TEST_F(HomeScreen, StatusAndProgressMoveNothingBelowThem) {
  const QWidget* below = find(ids::kIdentityPanel);
  // Measured within the page's own content widget, so where that content sits in the window does
  // not enter into the comparison.
  const auto top = [&] { return below->mapTo(page()->widget(), QPoint()).y(); };
  const int before = top();
  type(ids::kPassword, qs(kPassphrase));
  type(ids::kRepeat, qs(kPassphrase));
  press(ids::kCreate);
  ASSERT_TRUE(shown(ids::kProgress));
  // Qt posts a layout request and acts on it later. Without delivering it here the panel would
  // still be at its old place, and the comparison would pass even if the progress bar pushed it
  // down.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(top(), before);
  ASSERT_TRUE(settled());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ASSERT_EQ(status(), qs(shown::kCreated));
  EXPECT_EQ(top(), before);
  press(ids::kLock);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ASSERT_EQ(status(), qs(shown::kLocked));
  EXPECT_EQ(top(), before);
}

// A click that opens or closes a section lays the page out before it returns: the window paints
// the page's final geometry at once, not a squeezed one that a later turn corrects.
TEST_F(HomeScreen, OpeningOrClosingASectionLaysThePageOutAtOnce) {
  // Takes the name and rectangle of every visible widget, in the content's coordinates. The name
  // goes with the rectangle so that a widget appearing or disappearing also counts as a
  // difference.
  const auto geometry = [this] {
    std::vector<std::pair<std::string, QRect>> all;
    const QWidget* content = page()->widget();
    for (const QWidget* widget : content->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      all.emplace_back(widget->objectName().toStdString(),
                       QRect(widget->mapTo(content, QPoint()), widget->size()));
    }
    return all;
  };
  // Laying out one level can post a request for the level around it, so a single pass may not
  // reach the final geometry. Several rounds are run to let the nested layouts come to rest.
  const auto settle = [] {
    for (int i = 0; i < 6; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  };
  // The name is copied once and used for both clicks on the backup section. That works because
  // opening and closing changes neither of the flags the name is made of. In the order below, the
  // manual section is opened and closed while the backup section stands open.
  const QString backup = backupSection()->objectName();
  // The backup section sits in an inner layout of its panel; the manual one in the page's own.
  for (const QString& section : {backup, qs(ids::kAdvanced), qs(ids::kAdvanced), backup}) {
    SCOPED_TRACE(section.toStdString());
    settle();
    const auto before = geometry();
    QTest::mouseClick(find<QAbstractButton>(section + ids::kToggleSuffix), Qt::LeftButton);
    // Taken straight after the click, with no event processing in between. A layout left for a
    // later turn would show up as a difference from the settled geometry below.
    const auto atOnce = geometry();
    // Proves that the click changed something. Otherwise a toggle that did nothing would pass the
    // final comparison.
    EXPECT_NE(atOnce, before);
    settle();
    EXPECT_EQ(atOnce, geometry());
  }
}

// Interrupts the user halfway through typing, once for each kind of background state. The
// passphrases and the pasted backup must be gone, while the hash and the request, which are
// public, stay as they were typed.
TEST_F(HomeScreen, LeavingTheForegroundWhileTypingLocksAndKeepsThePublicFields) {
  expand(qs(ids::kAdvanced));
  type(ids::kHash, qs("ab12"));
  type(ids::kRequest, qs("{\"schema\":"));
  for (const Qt::ApplicationState state :
       {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
    SCOPED_TRACE(int(state));
    type(ids::kPassword, qs("half a passph"));
    type(ids::kRepeat, qs("half"));
    expandBackup();
    paste(ids::kBackup, qs("{\"schema\":\"kiv-production-recovery-v1\""));
    leaveForeground(state);
    EXPECT_EQ(status(), qs(shown::kLocked));
    EXPECT_EQ(text(ids::kPassword), QString());
    EXPECT_EQ(text(ids::kRepeat), QString());
    EXPECT_EQ(text(ids::kBackup), QString());
    EXPECT_EQ(text(ids::kHash), qs("ab12"));
    EXPECT_EQ(text(ids::kRequest), qs("{\"schema\":"));
  }
  // Coming back does not lock again.
  const std::uint64_t epoch = state().epoch;
  leaveForeground(Qt::ApplicationActive);
  // The session's epoch is compared instead of the status, because the status already shows the
  // lock text and would look the same after a second lock.
  EXPECT_EQ(state().epoch, epoch);
}

// Pressing Lock (allowed while busy) and leaving the foreground both end a running unlock at
// once; its late outcome is never shown.
class LockDuringUnlock : public HomeScreen, public testing::WithParamInterface<bool> {};

// The parameter picks the trigger: true presses Lock, false leaves the foreground. Everything
// after that is the same for both.
TEST_P(LockDuringUnlock, ShowsTheLockTextAndNoLaterUnlockStatus) {
  createIdentity();
  type(ids::kPassword, qs(kPassphrase));
  press(ids::kUnlock);
  // The unlock must still be running at this point. If it had already finished, the test would
  // lock an idle session and say nothing about a late outcome.
  ASSERT_TRUE(state().busy);
  ASSERT_TRUE(shown(ids::kProgress));
  if (GetParam()) {
    press(ids::kLock);
  } else {
    leaveForeground();
  }
  // Checked without waiting: the lock itself ends the busy state and does not depend on the unlock
  // coming back.
  EXPECT_FALSE(state().busy);
  EXPECT_FALSE(shown(ids::kProgress));
  EXPECT_EQ(status(), qs(shown::kLocked));

  drain(session());  // the unlock has run to its end behind the lock
  // The work being finished is not enough, as its result may still be queued for the window. A
  // short run of the event loop gives it the chance to arrive before the status is compared again.
  QTest::qWait(20);
  EXPECT_EQ(status(), qs(shown::kLocked));
  EXPECT_FALSE(session().unlocked());
  EXPECT_EQ(identityStatus(), qs(shown::kIdentitySaved));
  EXPECT_FALSE(shown(ids::kProgress));
  EXPECT_TRUE(enabled(ids::kUnlock));
}

INSTANTIATE_TEST_SUITE_P(Triggers, LockDuringUnlock, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           // GoogleTest puts this into the test's name, where only letters, digits
                           // and underscores may appear.
                           return info.param ? "LockButton" : "LeavingTheForeground";
                         });

TEST_F(HomeScreen, BackupSectionIsRecreatedForEachUnlockedState) {
  // Another copy of the signer stored an identity without a recovery check.
  const std::string backup = ProductionIdentity::generate(fixture::testConfiguration())
                                 .backup(SecretBytes::fromText(kPassphrase));
  // Written straight to the keychain, with only the identity record and no recovery check beside
  // it. The restart that follows makes the program read the store as it now stands.
  host_.keychain->write(session().identityNamespace(), backup);
  start();
  EXPECT_EQ(backupSection()->objectName(), optionsId("false-false"));
  EXPECT_FALSE(backupSection()->expanded());

  type(ids::kPassword, qs(kPassphrase));
  press(ids::kUnlock);
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(shown::kUnlockedVerifyOnce));
  EXPECT_EQ(identityStatus(), qs(shown::kUnlockedUnverified));
  // Unlocked but unverified: the section opens by itself and offers the backup.
  EXPECT_EQ(backupSection()->objectName(), optionsId("false-true"));
  EXPECT_TRUE(backupSection()->expanded());
  // The unlock button is still there although the session is unlocked, because the passphrase row
  // leaves its place only after verification.
  expectShown({ids::kExport, ids::kRecover, ids::kUnlock, ids::kPublicIdentity},
              {ids::kEnrollment});
  // While verification is outstanding, verifying is the step put forward and showing the backup is
  // the lesser one. Once verified, the button loses that emphasis, as checked below.
  EXPECT_TRUE(panel::isPrimary(find<QPushButton>(ids::kRecover)));
  EXPECT_FALSE(panel::isPrimary(find<QPushButton>(ids::kExport)));
  press(ids::kExport);
  ASSERT_TRUE(settled());
  EXPECT_EQ(text(ids::kEncryptedBackup).toStdString(), backup);

  // Collapsing keeps the field's text.
  paste(ids::kBackup, QString::fromStdString(backup));
  expand(backupSection()->objectName());
  // The section is open when this click comes, so the click closes it. The text has to survive
  // because the field is only hidden, not made anew as it is when the session's state changes.
  QTest::mouseClick(backupSection()->toggle(), Qt::LeftButton);
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_EQ(text(ids::kBackup).toStdString(), backup);
  expandBackup();

  type(ids::kPassword, qs(kPassphrase));
  press(ids::kRecover);
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), qs(shown::kRecovered));
  EXPECT_EQ(backupSection()->objectName(), optionsId("true-true"));
  EXPECT_FALSE(backupSection()->expanded());
  EXPECT_FALSE(panel::isPrimary(find<QPushButton>(ids::kRecover)));

  // A lock takes both flags back to false although the check remains remembered. Verified here
  // describes an unlocked session, not what the keychain holds.
  press(ids::kLock);
  EXPECT_EQ(backupSection()->objectName(), optionsId("false-false"));
  EXPECT_EQ(identityStatus(), qs(shown::kIdentitySaved));
}

TEST_F(HomeScreen, SecretFieldsHideTheirTextAndEveryFieldKeepsItsLimit) {
  for (const char* identifier : {ids::kPassword, ids::kRepeat}) {
    SCOPED_TRACE(identifier);
    auto* field = find<panel::SecretField>(identifier);
    ASSERT_NE(field, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    EXPECT_TRUE(accessible->state().passwordEdit);
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoPredictiveText);
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhSensitiveData);
    type(identifier, QString(1030, u'x'));
    EXPECT_EQ(text(identifier).size(), 1024);
    // The reader gets one bullet for each character, so it can tell the length of the entry but
    // not its text. Of the 1030 characters typed, 1024 were kept.
    EXPECT_EQ(accessible->text(QAccessible::Value), QString(1024, u'\u2022'));
  }
  press(ids::kLock);

  expandBackup();
  auto* backup = find<QPlainTextEdit>(ids::kBackup);
  paste(ids::kBackup, QString(3000, u'a'));
  paste(ids::kBackup, QString(3000, u'b'));  // cut to what still fits
  EXPECT_EQ(text(ids::kBackup).size(), 4096);
  // The first paste fills 3000 of 4096 characters and leaves room for 1096 of the second. Text
  // already in the field is kept, and the excess is dropped from the end of the new text, not from
  // the start of the old.
  EXPECT_TRUE(text(ids::kBackup).startsWith(QString(3000, u'a') + u'b'));
  // Typing is held to the same limit as pasting, so on a full field these two keys change nothing.
  QTest::keyClicks(backup, qs("zz"));
  EXPECT_EQ(text(ids::kBackup).size(), 4096);

  expand(qs(ids::kAdvanced));
  type(ids::kHash, QString(70, u'f'));
  EXPECT_EQ(text(ids::kHash).size(), 64);
  // One character more than allowed, so exactly the last one has to be dropped.
  paste(ids::kRequest, QString(40001, u'r'));
  EXPECT_EQ(text(ids::kRequest).size(), 40000);
}

// A store that cannot be read: the open fails and is offered again.
class UnreadableStore : public testing::Test {
 protected:
  // Declared before the channel that is built on it. Members are destroyed in reverse order, so
  // the messenger outlasts the channel.
  channel::LocalMessenger messenger_;
  channel::MethodChannel hostChannel_{"kivmarket/macos-identity", messenger_};
};

TEST_F(UnreadableStore, AFailedOpenOffersTheOpenButtonAgain) {
  host::installIdentityChannel(
      hostChannel_, std::make_shared<const ImmutableKeychain>(
                        ImmutableKeychain::kService,
                        std::make_shared<keychain::FileKeychainServices>(std::string())));
  // The window is declared before the program that is started in it, so on leaving the test the
  // program is destroyed first.
  QMainWindow window;
  std::unique_ptr<ProductionReviewApp> app =
      desktop::start(fixture::testConfiguration(), {messenger_, {}, window});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->home()->state().busy; }, 10000));

  const std::string_view read = message(IdentityProblem::read);
  // The status is the problem's own message followed by its code in brackets, the same form as for
  // a short passphrase.
  EXPECT_EQ(app->home()->state().status,
            QString::fromUtf8(read.data(), qsizetype(read.size())) + qs(" [read]"));
  EXPECT_FALSE(app->home()->state().storageOpen);
  auto* open = window.findChild<QPushButton*>(ids::kOpen);
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isVisible());
  EXPECT_TRUE(open->isEnabled());
  // The passphrase field exists in the window but stays hidden while the storage is not open.
  EXPECT_FALSE(window.findChild<QWidget*>(ids::kPassword)->isVisible());
  QTest::mouseClick(open, Qt::LeftButton);
  // Shows that the button really starts another attempt. The store has not changed in the
  // meantime, so that attempt ends as the first one did.
  EXPECT_TRUE(app->home()->state().busy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->home()->state().busy; }, 10000));
  EXPECT_FALSE(app->home()->state().storageOpen);
}

// Storage the user has to mend by hand: the fixed text stays, the store's line for the user
// follows on a line of its own.
std::string identityNamespace(const std::string& record) {
  // Takes the last part of the record's path: "/tmp/store/abc" gives "abc". The test below builds
  // that path as the service folder plus the namespace, and this gets the namespace back as the
  // key for the keychain.
  return std::filesystem::path(record).filename().string();
}

// Spoils the store in a different way for each case, starts the program on it and compares the
// whole status, including the line that tells the user what is wrong and where.
TEST(StorageToMend, TheStatusNamesThePlaceAndTheFix) {
  QTemporaryDir directory;
  const std::string root = directory.path().toStdString();
  const std::string service = root + "/" + ImmutableKeychain::kService;
  const auto keychain = std::make_shared<const ImmutableKeychain>(
      ImmutableKeychain::kService, std::make_shared<keychain::FileKeychainServices>(root));
  // Both members are functions of the record's path, because that path is worked out only inside
  // the loop, after the cases have been listed.
  struct Case {
    const char* label;
    std::function<void(const std::string& record)> spoil;
    std::function<QString(const std::string& record)> status;
  };
  // The lambdas hold references to the keychain and the service path, so both have to be declared
  // above this list and stay in place until the loop is done.
  const std::vector<Case> cases = {
      {"a damaged identity record",
       [&](const std::string& record) {
         keychain->write(identityNamespace(record), "{\"schema\":\"kiv-production-recovery-v1\"}");
       },
       [](const std::string& record) {
         return qs(shown::kFailed) + u'\n' +
                QString::fromStdString(identity_channel::damagedRecordDetail(record));
       }},
      {"a store folder open to everyone",
       [&](const std::string&) { ::chmod(service.c_str(), 0777); },
       [&](const std::string&) {
         // The expected status names the folder twice, once in the complaint and once in the
         // command to run, each time in single quotes. For a folder /tmp/a it ends with: Run:
         // chmod 700 '/tmp/a'.
         const std::string_view read = message(IdentityProblem::read);
         return QString::fromUtf8(read.data(), qsizetype(read.size())) + qs(" [read]\n'") +
                QString::fromStdString(service) +
                qs("' is readable or writable by other users. Run: chmod 700 '") +
                QString::fromStdString(service) + u'\'';
       }},
  };
  for (const Case& c : cases) {
    // Clears away what the case before left behind, both its records and the folder's open
    // permissions, so that each case shows only its own damage.
    std::filesystem::remove_all(service);
    channel::LocalMessenger messenger;
    channel::MethodChannel hostChannel("kivmarket/macos-identity", messenger);
    host::installIdentityChannel(hostChannel, keychain);
    // This session is made only to ask for the namespace. It has the same configuration as the
    // program started below, so both arrive at the same record.
    MacOSKeyStore probeStore(messenger);
    const std::string record =
        service + "/" +
        ProductionIdentitySession(buildConfiguration(), probeStore).identityNamespace();
    // This is the key of the recovery check, not of the identity, so no identity record exists
    // until a case writes one. The folder has to be there before spoiling, since chmod needs
    // something to act on.
    keychain->write(identityNamespace(record) + "_recovery_check_v1",
                    "check");  // makes the folders
    c.spoil(record);
    QMainWindow window;
    std::unique_ptr<ProductionReviewApp> app =
        desktop::start(buildConfiguration(), {messenger, {}, window});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->home()->state().busy; }, 10000));
    EXPECT_EQ(app->home()->state().status, c.status(record)) << c.label;
    EXPECT_FALSE(app->home()->state().storageOpen) << c.label;
    // Ends the program while its window, messenger and channel still exist, and before the next
    // pass removes the folder it was reading from.
    app.reset();
  }
}

}  // namespace
}  // namespace kiv
