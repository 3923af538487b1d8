#include "kiv_escrow_desktop/lock_triggers.hpp"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <QPointer>

#include <string>
#include <utility>
#include <vector>

namespace kiv {

struct ScreenLockWatch::Platform {
  // The observer tokens are kept as retained Core Foundation references, which means the same
  // with and without automatic reference counting.
  struct Observer {
    CFTypeRef token;
    bool distributed;
  };

  ~Platform() {
    @autoreleasepool {
      NSNotificationCenter* workspace = [[NSWorkspace sharedWorkspace] notificationCenter];
      NSDistributedNotificationCenter* distributed =
          [NSDistributedNotificationCenter defaultCenter];
      for (const Observer& observer : observers) {
        id token = (__bridge id)observer.token;
        if (observer.distributed) {
          [distributed removeObserver:token];
        } else {
          [workspace removeObserver:token];
        }
        CFRelease(observer.token);
      }
    }
  }

  std::vector<Observer> observers;
};

ScreenLockWatch::ScreenLockWatch(std::function<void()> onLock, QObject* parent)
    : QObject(parent), onLock_(std::move(onLock)), platform_(std::make_unique<Platform>()) {
  @autoreleasepool {
    // A notification already queued when the watch goes away finds the pointer empty.
    QPointer<ScreenLockWatch> watch(this);
    NSOperationQueue* mainQueue = [NSOperationQueue mainQueue];
    NSNotificationCenter* workspace = [[NSWorkspace sharedWorkspace] notificationCenter];
    NSNotificationCenter* distributed = [NSDistributedNotificationCenter defaultCenter];
    for (const SystemNotification& notification : appleLockNotifications()) {
      const NotificationCenter center = notification.center;
      NSString* name = [NSString stringWithUTF8String:std::string(notification.name).c_str()];
      void (^run)(NSNotification*) = ^(NSNotification* posted) {
        const char* postedName = [[posted name] UTF8String];
        if (watch && postedName != nullptr && locksOn(center, postedName)) watch->onLock_();
      };
      const bool fromDistributed = center == NotificationCenter::distributed;
      NSNotificationCenter* observed = fromDistributed ? distributed : workspace;
      id token = [observed addObserverForName:name object:nil queue:mainQueue usingBlock:run];
      if (token != nil) platform_->observers.push_back({CFBridgingRetain(token), fromDistributed});
    }
  }
  active_ = !platform_->observers.empty();
}

ScreenLockWatch::~ScreenLockWatch() = default;

}  // namespace kiv
