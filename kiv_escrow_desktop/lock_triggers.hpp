#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

class QDBusConnection;

// Sources that lock the signer's identity without the user pressing Lock: a stretch without user
// input, and the desktop locking its screen. Each runs a callback; what locking means is the home
// screen's business. The callbacks run on the main thread; one that ends its watch must use
// deleteLater, not delete.
namespace kiv {

// Runs the callback once the application has seen no user input (keys, mouse, wheel, touch,
// tablet) for the limit, and again only after the next input and another full limit: an idle
// signer locks once, and whatever it shows afterwards is not wiped again by further locks.
class InputIdleWatch final : public QObject {
 public:
  // The limit must be positive. Needs a QCoreApplication.
  InputIdleWatch(std::chrono::milliseconds limit, std::function<void()> onIdle,
                 QObject* parent = nullptr);
  ~InputIdleWatch() override;

  std::chrono::milliseconds limit() const noexcept { return limit_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void expire();

  std::chrono::milliseconds limit_;
  std::function<void()> onIdle_;
  QTimer timer_;
  // Every event of the application passes the filter, so input only stores the time; the timer
  // is re-armed when it expires, not per event.
  QElapsedTimer clock_;
  std::int64_t lastInput_ = 0;  // milliseconds on clock_
  std::int64_t idleFrom_ = -1;  // lastInput_ of the stretch that already ran the callback
};

// Where an Apple platform posts a notification: the workspace's own center, or the distributed
// center that other processes post to.
enum class NotificationCenter : std::uint8_t { workspace, distributed };

struct SystemNotification {
  NotificationCenter center;
  std::string_view name;
};

// The notifications that lock on Apple platforms: the screen locking, the screensaver starting,
// the displays or the computer going to sleep, and the session giving way to another user's.
std::span<const SystemNotification> appleLockNotifications();
// Whether a notification is one of those, by its exact name from its own center.
bool locksOn(NotificationCenter center, std::string_view name);

// Runs the callback when the desktop reports that its screen locked or its screensaver started.
// On Apple platforms it observes the notifications above; elsewhere the screensaver's
// ActiveChanged signal on the session bus. Without a reachable bus the watch is simply inactive.
class ScreenLockWatch final : public QObject {
 public:
  explicit ScreenLockWatch(std::function<void()> onLock, QObject* parent = nullptr);
#ifndef __APPLE__
  // Listens on the given bus in place of the session bus.
  ScreenLockWatch(const QDBusConnection& bus, std::function<void()> onLock,
                  QObject* parent = nullptr);
#endif
  ~ScreenLockWatch() override;

  // Whether any subscription to the desktop's notifications succeeded.
  bool active() const noexcept {
    return active_;
  }

 private:
  struct Platform;

  std::function<void()> onLock_;
  std::unique_ptr<Platform> platform_;
  bool active_ = false;
};

}  // namespace kiv
