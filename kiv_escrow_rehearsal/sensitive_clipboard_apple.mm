#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

#import <AppKit/AppKit.h>

namespace kiv {

// The pasteboard types that clipboard managers on this platform read: concealed content is
// neither shown nor kept in their history, transient content is not recorded at all.
void putConcealed(const QString& text) {
  @autoreleasepool {
    NSPasteboard* board = [NSPasteboard generalPasteboard];
    NSString* value = text.toNSString();
    [board clearContents];
    [board declareTypes:@[
      NSPasteboardTypeString, @"org.nspasteboard.ConcealedType", @"org.nspasteboard.TransientType"
    ]
                  owner:nil];
    [board setString:value forType:NSPasteboardTypeString];
    [board setString:@"" forType:@"org.nspasteboard.ConcealedType"];
    [board setString:@"" forType:@"org.nspasteboard.TransientType"];
  }
}

}  // namespace kiv
