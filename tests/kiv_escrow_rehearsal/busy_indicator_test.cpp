/*
 * Checks that the busy indicator presents itself as a progress bar without a known end, and that
 * its animation stays cheap. An event filter logs paint areas while real time passes, so the
 * second test depends on a running event loop.
 */
#include "kiv_escrow_rehearsal/busy_indicator.hpp"

#include <QAccessible>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace kiv::panel {
namespace {

// Records the rectangles the indicator repaints.
class PaintLog final : public QObject {
 public:
  std::vector<QRect> painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
    }
    // Returning false passes the event on, so the indicator still paints as usual while it is
    // watched.
    return false;
  }
};

TEST(BusyIndicator, IsAnIndeterminateProgressBarForAssistiveTechnology) {
  BusyIndicator indicator;
  indicator.setAccessibleName(QStringLiteral("Working"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&indicator);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Working"));
  EXPECT_EQ(indicator.minimum(), 0);
  EXPECT_EQ(indicator.maximum(), 0);
  EXPECT_FALSE(indicator.isTextVisible());
}

// Each step repaints the block it leaves and the one it enters, a small part of the bar; hidden,
// it paints nothing at all.
TEST(BusyIndicator, StepsRepaintTwoSmallBlocksAndStopWhenHidden) {
  BusyIndicator indicator;
  indicator.resize(528, 22);
  PaintLog log;
  indicator.installEventFilter(&log);
  indicator.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&indicator));
  QTest::qWait(4 * BusyIndicator::kStepMs);
  // The first paints after showing may cover the whole bar, so they are discarded before the steps
  // are measured.
  log.painted.clear();
  QTest::qWait(3 * BusyIndicator::kStepMs);
  ASSERT_FALSE(log.painted.empty());
  for (const QRect& rect : log.painted) {
    // The bounding rectangle spans both blocks, hence twice the step width; the extra 2 pixels
    // allow for rounding.
    EXPECT_LE(rect.width(), 2 * (indicator.width() / BusyIndicator::kSteps) + 2);
  }

  indicator.hide();
  log.painted.clear();
  QTest::qWait(3 * BusyIndicator::kStepMs);
  EXPECT_TRUE(log.painted.empty());
}

}  // namespace
}  // namespace kiv::panel
