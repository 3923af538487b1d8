#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

#import <AppKit/AppKit.h>

#include <string>

namespace kiv {

void putConcealed(const QString& text) {
  @autoreleasepool {
    NSMutableArray<NSPasteboardType>* types =
        [NSMutableArray arrayWithObject:NSPasteboardTypeString];
    NSMutableArray<NSString*>* values = [NSMutableArray array];
    for (const ClipboardHint& hint : pasteboardHints()) {
      [types addObject:[NSString stringWithUTF8String:std::string(hint.format).c_str()]];
      [values addObject:[NSString stringWithUTF8String:std::string(hint.value).c_str()]];
    }
    NSPasteboard* board = [NSPasteboard generalPasteboard];
    [board clearContents];
    [board declareTypes:types owner:nil];
    [board setString:text.toNSString() forType:NSPasteboardTypeString];
    for (NSUInteger i = 0; i < values.count; ++i) {
      [board setString:values[i] forType:types[i + 1]];
    }
  }
}

}  // namespace kiv
