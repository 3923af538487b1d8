// The system's keychain prompt takes the focus in the middle of a keychain call: the started
// application over a store whose calls hold the foreground lock gate, with one call held in
// flight on the host's thread as the open prompt holds it.
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kiv_escrow_desktop/foreground_lock_gate.hpp"
#include "kiv_market_escrow_lab/secret.hpp"
#include "macos/main_window.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"

namespace kiv {
namespace {

namespace ids = widget_id;
using testing_support::qs;

constexpr char kLocked[] =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
    "again before approving.";

class KeychainPrompt : public testing_support::AppTest {
 protected:
  void SetUp() override {
    useFreshStore(std::make_shared<ForegroundLockGate>());
    start();
    createIdentity();
  }
  testing_support::CountingServices& store() { return *fresh_->services; }

  // Presses unlock and waits until its keychain read is held on the host's thread.
  void unlockIntoAPrompt() {
    type(ids::kPassword, qs(kPassphrase));
    store().hold();
    press(ids::kUnlock);
    ASSERT_TRUE(QTest::qWaitFor([this] { return store().waiting == 1; }, 10000));
  }
  // Waits for the unlock that a lock abandoned: with an identity stored, a restore joins the
  // session's queue behind it and then fails at once.
  void finishAbandonedUnlock() {
    try {
      async::wait(session().restoreEmpty(std::string(), SecretBytes::fromText("")));
    } catch (...) {
    }
    QCoreApplication::processEvents();
  }
};

// The parameter: whether the user answers the prompt and is back before the call ends.
class LeavingDuringAPrompt : public KeychainPrompt, public testing::WithParamInterface<bool> {};

TEST_P(LeavingDuringAPrompt, LeavingDuringTheCallLocksOnlyWhenStillAwayAtItsEnd) {
  const bool back = GetParam();
  expand(qs(ids::kAdvanced));
  type(ids::kHash, qs("ab12"));
  unlockIntoAPrompt();
  const std::uint64_t epoch = state().epoch;

  leaveForeground();  // the prompt takes the focus
  QTest::qWait(20);
  EXPECT_EQ(state().epoch, epoch);
  EXPECT_TRUE(state().busy);
  EXPECT_NE(status(), qs(kLocked));
  if (back) leaveForeground(Qt::ApplicationActive);

  store().release();
  ASSERT_TRUE(settled());
  if (back) {
    EXPECT_EQ(state().epoch, epoch);
    EXPECT_TRUE(session().unlocked());
    EXPECT_NE(status(), qs(kLocked));
  } else {
    // The user really left: the lock ran once the call ended, and the unlock came to nothing.
    EXPECT_EQ(state().epoch, epoch + 1);
    EXPECT_EQ(status(), qs(kLocked));
    finishAbandonedUnlock();
    EXPECT_FALSE(session().unlocked());
    EXPECT_EQ(status(), qs(kLocked));
    EXPECT_EQ(text(ids::kPassword), QString());
  }
  EXPECT_EQ(text(ids::kHash), qs("ab12"));
}

INSTANTIATE_TEST_SUITE_P(User, LeavingDuringAPrompt, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "BackBeforeTheEnd" : "StillAway";
                         });

// Nothing else waits for the call: the Lock button, and leaving once no call is in flight, lock at
// once.
TEST_F(KeychainPrompt, OtherLocksDoNotWaitForTheCall) {
  unlockIntoAPrompt();
  const std::uint64_t epoch = state().epoch;
  press(ids::kLock);
  EXPECT_EQ(state().epoch, epoch + 1);
  EXPECT_EQ(status(), qs(kLocked));
  store().release();
  finishAbandonedUnlock();
  EXPECT_FALSE(session().unlocked());

  leaveForeground();
  EXPECT_EQ(state().epoch, epoch + 2);
  leaveForeground(Qt::ApplicationActive);
}

// The program's own window wires its store to the home screen's gate: leaving while the first
// read of the storage is held does not lock, and the storage opens once the user is back.
TEST(HostWindowPrompt, TheWindowsStoreHoldsTheHomeScreensLock) {
  const QTemporaryDir folder;
  auto store = std::make_shared<testing_support::CountingServices>(folder.path().toStdString());
  store->hold();
  host::MainWindow window(store);
  window.awake();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->waiting == 1; }, 10000));
  const ProductionReviewHome& home = *window.application()->home();

  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  QTest::qWait(20);
  EXPECT_EQ(home.state().epoch, 0U);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  store->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return home.state().storageOpen; }, 10000));
  EXPECT_EQ(home.state().epoch, 0U);
}

}  // namespace
}  // namespace kiv
