#include "kiv_escrow_desktop/lock_triggers.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "kiv_market_escrow_lab/errors.hpp"

#ifndef __APPLE__
#include <QDBusConnection>
#include <QString>
#endif

namespace kiv {
namespace {

// The workspace names are the values of the AppKit constants of the same names.
constexpr std::array<SystemNotification, 5> kAppleLockNotifications{{
    {NotificationCenter::workspace, "NSWorkspaceScreensDidSleepNotification"},
    {NotificationCenter::workspace, "NSWorkspaceWillSleepNotification"},
    {NotificationCenter::workspace, "NSWorkspaceSessionDidResignActiveNotification"},
    {NotificationCenter::distributed, "com.apple.screenIsLocked"},
    {NotificationCenter::distributed, "com.apple.screensaver.didstart"},
}};

}  // namespace

std::span<const SystemNotification> appleLockNotifications() {
  return kAppleLockNotifications;
}

bool locksOn(NotificationCenter center, std::string_view name) {
  return std::any_of(
      kAppleLockNotifications.begin(), kAppleLockNotifications.end(),
      [&](const SystemNotification& n) { return n.center == center && n.name == name; });
}

InputIdleWatch::InputIdleWatch(std::chrono::milliseconds limit, std::function<void()> onIdle,
                               QObject* parent)
    : QObject(parent), limit_(limit), onIdle_(std::move(onIdle)) {
  // QTimer counts in int milliseconds.
  if (limit_.count() <= 0 || limit_.count() > std::numeric_limits<int>::max()) {
    throw StateError("The idle limit is out of range");
  }
  if (QCoreApplication::instance() == nullptr) {
    throw StateError("The idle watch needs an application object");
  }
  clock_.start();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { expire(); });
  QCoreApplication::instance()->installEventFilter(this);
  timer_.start(limit_);
}

InputIdleWatch::~InputIdleWatch() {
  if (QCoreApplication* application = QCoreApplication::instance()) {
    application->removeEventFilter(this);
  }
}

// Input is only noted, never taken: the event goes on to its receiver.
bool InputIdleWatch::eventFilter(QObject* /*watched*/, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
      lastInput_ = clock_.elapsed();
      break;
    default:
      break;
  }
  return false;
}

void InputIdleWatch::expire() {
  const std::chrono::milliseconds idle(clock_.elapsed() - lastInput_);
  if (idle < limit_) {
    timer_.start(limit_ - idle);
    return;
  }
  timer_.start(limit_);
  if (idleFrom_ == lastInput_) return;
  idleFrom_ = lastInput_;
  onIdle_();
}

#ifndef __APPLE__

namespace {

// Qt D-Bus delivers bus signals to slots only, hence this small object of its own.
class ScreenSaverRelay final : public QObject {
  Q_OBJECT

 public:
  explicit ScreenSaverRelay(std::function<void()> onLock) : onLock_(std::move(onLock)) {}

 public Q_SLOTS:
  void activeChanged(bool active) {
    if (active) onLock_();
  }

 private:
  std::function<void()> onLock_;
};

struct Subscription {
  const char* path;
  const char* interface;
};

// The freedesktop interface (under both paths that desktops use) and GNOME's own.
constexpr std::array<Subscription, 3> kSubscriptions{{
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
}};

constexpr const char* kMember = "ActiveChanged";

}  // namespace

struct ScreenLockWatch::Platform {
  Platform(const QDBusConnection& connection, std::function<void()> onLock)
      : bus(connection), relay(std::move(onLock)) {}

  ~Platform() {
    for (std::size_t i = 0; i < kSubscriptions.size(); ++i) {
      if (!subscribed[i]) continue;
      bus.disconnect(QString(), QString::fromLatin1(kSubscriptions[i].path),
                     QString::fromLatin1(kSubscriptions[i].interface), QString::fromLatin1(kMember),
                     &relay, SLOT(activeChanged(bool)));
    }
  }

  QDBusConnection bus;
  ScreenSaverRelay relay;
  std::array<bool, kSubscriptions.size()> subscribed{};
};

ScreenLockWatch::ScreenLockWatch(std::function<void()> onLock, QObject* parent)
    : ScreenLockWatch(QDBusConnection::sessionBus(), std::move(onLock), parent) {}

ScreenLockWatch::ScreenLockWatch(const QDBusConnection& bus, std::function<void()> onLock,
                                 QObject* parent)
    : QObject(parent), onLock_(std::move(onLock)) {
  platform_ = std::make_unique<Platform>(bus, [this] { onLock_(); });
  if (!bus.isConnected()) return;
  // No sender is checked: any program on the user's session bus may send this signal, and all
  // that it can cause is a lock.
  for (std::size_t i = 0; i < kSubscriptions.size(); ++i) {
    platform_->subscribed[i] = platform_->bus.connect(
        QString(), QString::fromLatin1(kSubscriptions[i].path),
        QString::fromLatin1(kSubscriptions[i].interface), QString::fromLatin1(kMember),
        &platform_->relay, SLOT(activeChanged(bool)));
    active_ = active_ || platform_->subscribed[i];
  }
}

ScreenLockWatch::~ScreenLockWatch() = default;

#endif

}  // namespace kiv

#ifndef __APPLE__
#include "lock_triggers.moc"
#endif
