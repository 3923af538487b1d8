#include "kiv_escrow_rehearsal/busy_indicator.hpp"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace kiv::panel {

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 0);  // indeterminate, as assistive technology reads it
  setTextVisible(false);
  timer_.setTimerType(Qt::CoarseTimer);
  timer_.setInterval(kStepMs);
  connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
}

QRect BusyIndicator::block(int step) const {
  const QRect track = rect().adjusted(1, 1, -1, -1);
  const int width = std::max(1, track.width() / kSteps);
  return QRect(track.left() + step * width, track.top(), width, track.height());
}

void BusyIndicator::advance() {
  const QRect before = block(step_);
  step_ = (step_ + 1) % kSteps;
  update(before);
  update(block(step_));
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  // The painter is clipped to what changed: a step fills two blocks.
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.fillRect(block(step_), palette().color(QPalette::Highlight));
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  step_ = 0;
  timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_.stop();
  QProgressBar::hideEvent(event);
}

}  // namespace kiv::panel
