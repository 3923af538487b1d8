#pragma once

#include <QProgressBar>
#include <QTimer>

namespace kiv::panel {

// "Working": an indeterminate progress bar for assistive technology, drawn as a short block
// that steps along a plain track a few times a second. The style's own busy bar repaints its
// whole width at the display's rate and builds its stripes anew for each frame; this one paints
// the two small rectangles that changed and allocates nothing while a step runs.
class BusyIndicator final : public QProgressBar {
 public:
  explicit BusyIndicator(QWidget* parent = nullptr);

  static constexpr int kStepMs = 125;
  static constexpr int kSteps = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QRect block(int step) const;
  void advance();

  QTimer timer_;
  int step_ = 0;
};

}  // namespace kiv::panel
