// The lock sources on real components: input sent to a real widget on the offscreen platform, and
// screensaver signals on a private bus daemon of the test's own.
#include "kiv_escrow_desktop/lock_triggers.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace ids = widget_id;

constexpr char kLocked[] =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
    "again before approving.";

constexpr std::chrono::milliseconds kLimit = 150ms;
// Deadlines for what must happen: generous, so that a slow machine never fails a test.
constexpr int kDeadline = 10000;
// The watch and the test read their clocks in whole milliseconds at slightly different moments.
constexpr qint64 kSlack = 5;

// Counts the events that reach the widget, after the application's filters.
class Received final : public QObject {
 public:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    ++counts[event->type()];
    return false;
  }
  std::map<QEvent::Type, int> counts;
};

class IdleWatch : public testing::Test {
 protected:
  void SetUp() override {
    field.setMouseTracking(true);
    field.resize(240, 40);
    field.installEventFilter(&received);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.activateWindow();
    field.setFocus();
  }

  void start() {
    watch = std::make_unique<InputIdleWatch>(kLimit, [this] { ++idle; });
    started.start();
  }

  QLineEdit field;
  Received received;
  std::unique_ptr<InputIdleWatch> watch;
  QElapsedTimer started;
  int idle = 0;
};

TEST_F(IdleWatch, RunsOncePerStretchWithoutInput) {
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle > 0; }, kDeadline));
  EXPECT_GE(started.elapsed(), kLimit.count() - kSlack);
  // An idle signer is locked once; a later lock would drop what arrived without the user.
  QTest::qWait(static_cast<int>(4 * kLimit.count()));
  EXPECT_EQ(idle, 1);

  QElapsedTimer sinceInput;
  QTest::keyClick(&field, Qt::Key_A);
  sinceInput.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle > 1; }, kDeadline));
  EXPECT_GE(sinceInput.elapsed(), kLimit.count() - kSlack);
  EXPECT_EQ(idle, 2);
}

TEST_F(IdleWatch, EventsOtherThanInputDoNotPostponeIt) {
  start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        field.repaint();
        QEvent custom(QEvent::User);
        QCoreApplication::sendEvent(&field, &custom);
        return idle > 0;
      },
      kDeadline));
}

TEST_F(IdleWatch, NeedsAPositiveLimit) {
  EXPECT_THROW(InputIdleWatch(0ms, [] {}), StateError);
  EXPECT_THROW(InputIdleWatch(-1ms, [] {}), StateError);
  EXPECT_EQ(InputIdleWatch(kLimit, [] {}).limit(), kLimit);
}

// One kind of user input; `step` varies positions so that consecutive moves differ.
struct InputKind {
  std::string name;
  std::function<void(QLineEdit&, int step)> send;
  QEvent::Type delivered;  // what the widget must still receive
};

void PrintTo(const InputKind& kind, std::ostream* out) {
  *out << kind.name;
}

std::vector<InputKind> inputKinds() {
  return {
      {"KeyClick", [](QLineEdit& field, int) { QTest::keyClick(&field, Qt::Key_A); },
       QEvent::KeyPress},
      {"SentKeyEvent",
       [](QLineEdit& field, int) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
         QKeyEvent release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
         QCoreApplication::sendEvent(&field, &press);
         QCoreApplication::sendEvent(&field, &release);
       },
       QEvent::KeyRelease},
      {"MouseMove",
       [](QLineEdit& field, int step) {
         QTest::mouseMove(&field, QPoint(10 + 5 * (step % 20), 20));
       },
       QEvent::MouseMove},
      {"MouseClick", [](QLineEdit& field, int) { QTest::mouseClick(&field, Qt::LeftButton); },
       QEvent::MouseButtonRelease},
      {"Wheel",
       [](QLineEdit& field, int) {
         const QPointF at(10, 10);
         QWheelEvent wheel(at, field.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(&field, &wheel);
       },
       QEvent::Wheel},
  };
}

class IdleInput : public IdleWatch, public testing::WithParamInterface<InputKind> {};

TEST_P(IdleInput, PostponesTheCallbackAndStillReachesTheWidget) {
  start();
  int step = 0;
  QElapsedTimer sinceInput;
  while (started.elapsed() < 3 * kLimit.count()) {
    GetParam().send(field, step++);
    sinceInput.start();
    QTest::qWait(15);
  }
  EXPECT_EQ(idle, 0);
  EXPECT_GT(received.counts[GetParam().delivered], 0);
  if (GetParam().delivered == QEvent::KeyPress || GetParam().delivered == QEvent::KeyRelease) {
    EXPECT_EQ(field.text().size(), step);
  }

  ASSERT_TRUE(QTest::qWaitFor([&] { return idle > 0; }, kDeadline));
  EXPECT_GE(sinceInput.elapsed(), kLimit.count() - kSlack);
  EXPECT_EQ(idle, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IdleInput, testing::ValuesIn(inputKinds()),
                         [](const testing::TestParamInfo<InputKind>& info) {
                           return info.param.name;
                         });

// A bus daemon of the test's own, with the session bus's configuration. Its socket lives in a
// folder of the test's own: a killed daemon leaves the socket behind, and the folder goes with it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--address=unix:dir=") + folder_.path(),
                          QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(kDeadline)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kDeadline)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Its complaints (a lower file limit than it asks for) matter only when it did not start.
    if (address_.isEmpty()) errors_ = daemon_.readAllStandardError().toStdString();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(kDeadline);
  }

  const QString& address() const { return address_; }
  const std::string& errors() const { return errors_; }

 private:
  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  std::string errors_;
};

struct Emitted {
  std::string name;
  QString path;
  QString interface;
  QString member;
  QVariant argument;
};

void PrintTo(const Emitted& emitted, std::ostream* out) {
  *out << emitted.name;
}

const QString kFreedesktopPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kFreedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kGnomePath = QStringLiteral("/org/gnome/ScreenSaver");
const QString kGnome = QStringLiteral("org.gnome.ScreenSaver");
const QString kActiveChanged = QStringLiteral("ActiveChanged");

class ScreenLock : public testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new PrivateBus(); }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(bus_->address().isEmpty()) << "dbus-daemon did not start: " << bus_->errors();
    static int serial = 0;
    ++serial;
    watchName_ = QStringLiteral("kiv-watch-%1").arg(serial);
    senderName_ = QStringLiteral("kiv-sender-%1").arg(serial);
    watchBus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus_->address(), watchName_));
    sender = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus_->address(), senderName_));
    ASSERT_TRUE(watchBus->isConnected());
    ASSERT_TRUE(sender->isConnected());
  }

  void TearDown() override {
    watch.reset();
    watchBus.reset();
    sender.reset();
    QDBusConnection::disconnectFromBus(watchName_);
    QDBusConnection::disconnectFromBus(senderName_);
  }

  std::unique_ptr<ScreenLockWatch> startWatch(int& locks) {
    auto made = std::make_unique<ScreenLockWatch>(*watchBus, [&locks] { ++locks; });
    // A round trip on the watch's connection: the daemon has its match rules before any test
    // signal is sent.
    const QDBusMessage reply = watchBus->call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    return made;
  }

  void emitSignal(const Emitted& emitted) {
    QDBusMessage message =
        QDBusMessage::createSignal(emitted.path, emitted.interface, emitted.member);
    message << emitted.argument;
    ASSERT_TRUE(sender->send(message));
  }

  static PrivateBus* bus_;
  QString watchName_;
  QString senderName_;
  std::unique_ptr<QDBusConnection> watchBus;
  std::unique_ptr<QDBusConnection> sender;
  std::unique_ptr<ScreenLockWatch> watch;
  int locks = 0;
};

PrivateBus* ScreenLock::bus_ = nullptr;

class ScreenLockSignal : public ScreenLock, public testing::WithParamInterface<Emitted> {};

TEST_P(ScreenLockSignal, ActiveTrueRunsTheCallback) {
  watch = startWatch(locks);
  EXPECT_TRUE(watch->active());
  emitSignal(GetParam());
  ASSERT_TRUE(QTest::qWaitFor([&] { return locks > 0; }, kDeadline));
  EXPECT_EQ(locks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ScreenLockSignal,
    testing::Values(Emitted{"Freedesktop", kFreedesktopPath, kFreedesktop, kActiveChanged, true},
                    Emitted{"FreedesktopShortPath", QStringLiteral("/ScreenSaver"), kFreedesktop,
                            kActiveChanged, true},
                    Emitted{"Gnome", kGnomePath, kGnome, kActiveChanged, true}),
    [](const testing::TestParamInfo<Emitted>& info) { return info.param.name; });

TEST_F(ScreenLock, OtherSignalsRunNothing) {
  const std::vector<Emitted> others = {
      {"Inactive", kFreedesktopPath, kFreedesktop, kActiveChanged, false},
      {"GnomeInactive", kGnomePath, kGnome, kActiveChanged, false},
      {"OtherInterface", kFreedesktopPath, QStringLiteral("org.example.ScreenSaver"),
       kActiveChanged, true},
      {"OtherMember", kFreedesktopPath, kFreedesktop, QStringLiteral("WakeUpScreen"), true},
      {"OtherPath", QStringLiteral("/org/freedesktop/ScreenSaver/Other"), kFreedesktop,
       kActiveChanged, true},
      {"InterfaceOnTheOtherPath", kGnomePath, kFreedesktop, kActiveChanged, true},
      {"TextArgument", kFreedesktopPath, kFreedesktop, kActiveChanged, QStringLiteral("true")},
  };
  watch = startWatch(locks);
  for (const Emitted& other : others) emitSignal(other);
  // The bus keeps one sender's order: once this lock has run, every signal above was seen.
  emitSignal({"Active", kFreedesktopPath, kFreedesktop, kActiveChanged, true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return locks > 0; }, kDeadline));
  QTest::qWait(100);
  EXPECT_EQ(locks, 1);
}

TEST_F(ScreenLock, AWatchThatIsGoneRunsNothing) {
  int goneLocks = 0;
  startWatch(goneLocks).reset();
  watch = startWatch(locks);
  emitSignal({"Active", kGnomePath, kGnome, kActiveChanged, true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return locks > 0; }, kDeadline));
  QTest::qWait(100);
  EXPECT_EQ(goneLocks, 0);
}

TEST(ScreenLockWithoutBus, IsInactiveAndHarmless) {
  const QString name = QStringLiteral("kiv-no-bus");
  {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/kiv-lock-trigger-bus"), name);
    ASSERT_FALSE(none.isConnected());
    int locks = 0;
    ScreenLockWatch watch(none, [&locks] { ++locks; });
    EXPECT_FALSE(watch.active());
    QTest::qWait(50);
    EXPECT_EQ(locks, 0);
  }
  QDBusConnection::disconnectFromBus(name);
}

// The notifications the Apple watch subscribes to and locks on, decided here for every platform:
// locking, sleeping and leaving the session lock; their opposites, the same names from the other
// center and near misses do not.
TEST(AppleLockNotifications, LockOnTheScreenSleepAndSessionSwitchOnly) {
  using C = NotificationCenter;
  struct Case {
    C center;
    const char* name;
    bool locks;
  };
  const Case cases[] = {
      {C::distributed, "com.apple.screenIsLocked", true},
      {C::distributed, "com.apple.screensaver.didstart", true},
      {C::workspace, "NSWorkspaceScreensDidSleepNotification", true},
      {C::workspace, "NSWorkspaceWillSleepNotification", true},
      {C::workspace, "NSWorkspaceSessionDidResignActiveNotification", true},
      {C::distributed, "com.apple.screenIsUnlocked", false},
      {C::distributed, "com.apple.screensaver.didstop", false},
      {C::workspace, "NSWorkspaceScreensDidWakeNotification", false},
      {C::workspace, "NSWorkspaceDidWakeNotification", false},
      {C::workspace, "NSWorkspaceSessionDidBecomeActiveNotification", false},
      {C::workspace, "com.apple.screenIsLocked", false},
      {C::distributed, "NSWorkspaceWillSleepNotification", false},
      {C::distributed, "com.apple.screenislocked", false},
      {C::distributed, "com.apple.screenIsLocked ", false},
      {C::distributed, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locksOn(c.center, c.name), c.locks) << c.name;
  }
}

// The whole application on a session bus of the test's own: the desktop locking its screen runs
// the Lock button's lock.
class HomeOnScreenLock : public testing_support::AppTest {
 protected:
  static void SetUpTestSuite() {
    bus_ = new PrivateBus();
    // Read when the application first reaches for its session bus, which is in the first start.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  static PrivateBus* bus_;
};

PrivateBus* HomeOnScreenLock::bus_ = nullptr;

TEST_F(HomeOnScreenLock, LocksTheIdentityAndEmptiesTheSecretFields) {
  ASSERT_FALSE(bus_->address().isEmpty()) << "dbus-daemon did not start: " << bus_->errors();
  start();
  createIdentity();
  recover(QString::fromStdString(storedIdentity().value()));
  ASSERT_TRUE(session().unlocked());
  expandBackup();
  paste(ids::kBackup, testing_support::qs("pasted backup"));
  type(ids::kPassword, testing_support::qs("backup passphrase"));

  const QString sender = QStringLiteral("kiv-desktop");
  {
    QDBusConnection desktop = QDBusConnection::connectToBus(bus_->address(), sender);
    ASSERT_TRUE(desktop.isConnected());
    QDBusMessage locked =
        QDBusMessage::createSignal(kFreedesktopPath, kFreedesktop, kActiveChanged);
    locked << true;
    ASSERT_TRUE(desktop.send(locked));
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return status() == testing_support::qs(kLocked); }, kDeadline));
  }
  QDBusConnection::disconnectFromBus(sender);
  EXPECT_FALSE(session().unlocked());
  EXPECT_EQ(text(ids::kPassword), QString());
  EXPECT_EQ(text(ids::kBackup), QString());
}

}  // namespace
}  // namespace kiv
