#include "kiv_escrow_desktop/lock_triggers.hpp"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <QPointer>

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
    void (^run)(NSNotification*) = ^(NSNotification* notification) {
      (void)notification;
      if (watch) watch->onLock_();
    };
    NSOperationQueue* mainQueue = [NSOperationQueue mainQueue];

    NSNotificationCenter* workspace = [[NSWorkspace sharedWorkspace] notificationCenter];
    for (NSNotificationName name in @[
           NSWorkspaceScreensDidSleepNotification, NSWorkspaceSessionDidResignActiveNotification,
           NSWorkspaceWillSleepNotification
         ]) {
      id token = [workspace addObserverForName:name object:nil queue:mainQueue usingBlock:run];
      if (token != nil) platform_->observers.push_back({CFBridgingRetain(token), false});
    }

    // Posted by the system when the session's screen locks and when the screensaver starts.
    NSDistributedNotificationCenter* distributed = [NSDistributedNotificationCenter defaultCenter];
    for (NSString* name in @[ @"com.apple.screenIsLocked", @"com.apple.screensaver.didstart" ]) {
      id token = [distributed addObserverForName:name object:nil queue:mainQueue usingBlock:run];
      if (token != nil) platform_->observers.push_back({CFBridgingRetain(token), true});
    }
  }
  active_ = !platform_->observers.empty();
}

ScreenLockWatch::~ScreenLockWatch() = default;

}  // namespace kiv
