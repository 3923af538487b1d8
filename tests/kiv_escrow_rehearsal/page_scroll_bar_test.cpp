#include "kiv_escrow_rehearsal/page_scroll_bar.hpp"

#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace kiv::panel {
namespace {

// The page's bar keeps parts as drawn: every frame must still show what the style draws, as the
// page grows, scrolls and is disabled, and again from the kept parts.
TEST(PageScrollBar, ShowsWhatTheStyleDrawsAsThePageChanges) {
  QWidget window;
  window.resize(40, 700);
  QScrollBar plain(Qt::Vertical, &window);
  PageScrollBar page(Qt::Vertical, &window);
  for (QScrollBar* bar : {&plain, static_cast<QScrollBar*>(&page)}) {
    bar->setGeometry(bar == &plain ? 0 : 20, 0, 14, 680);
    bar->setPageStep(680);
  }
  window.show();
  struct Frame {
    int maximum, value;
    bool enabled;
  };
  for (const Frame frame : {Frame{2000, 0, true}, Frame{2000, 0, true}, Frame{2600, 0, true},
                            Frame{2600, 900, true}, Frame{2600, 2600, true}, Frame{100, 50, true},
                            Frame{2600, 900, false}, Frame{2600, 900, true}}) {
    SCOPED_TRACE(testing::Message() << frame.maximum << " " << frame.value << " " << frame.enabled);
    for (QScrollBar* bar : {&plain, static_cast<QScrollBar*>(&page)}) {
      bar->setRange(0, frame.maximum);
      bar->setValue(frame.value);
      bar->setEnabled(frame.enabled);
    }
    const QImage expected = plain.grab().toImage();
    EXPECT_EQ(page.grab().toImage(), expected);
  }
}

}  // namespace
}  // namespace kiv::panel
