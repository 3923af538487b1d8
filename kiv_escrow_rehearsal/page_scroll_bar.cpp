#include "kiv_escrow_rehearsal/page_scroll_bar.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kiv::panel {

PageScrollBar::PageScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

const QPixmap& PageScrollBar::part(Cached& cached, const QStyleOptionSlider& option,
                                   QStyle::SubControl control, const QRect& where) {
  const qreal ratio = devicePixelRatioF();
  const Key key{option.rect.size(), where.size(), option.state, option.palette.cacheKey(), ratio};
  if (cached.key == key && !cached.pixmap.isNull()) return cached.pixmap;
  QStyleOptionSlider only = option;
  only.subControls = control;
  // Drawn in strips of at most 64 device rows: the raster engine hands a fill of more than about
  // a hundred rows to its thread pool, and waking those threads takes longer than filling the
  // whole bar on this thread. Each strip is a device of its own, so nothing the style does can
  // reach past it. At a fractional ratio strips would not meet on whole rows: one strip then.
  const int band =
      ratio == std::floor(ratio) ? std::max(1, int(64 / ratio)) : std::max(1, where.height());
  QPixmap kept(where.size() * ratio);
  kept.setDevicePixelRatio(ratio);
  kept.fill(Qt::transparent);  // gives the pixmap its alpha channel; the strips cover it all
  for (int top = 0; top < where.height(); top += band) {
    const int rows = std::min(band, where.height() - top);
    QPixmap strip(QSize(where.width(), rows) * ratio);
    strip.setDevicePixelRatio(ratio);
    strip.fill(Qt::transparent);
    {
      QPainter painter(&strip);
      painter.translate(-where.left(), -(where.top() + top));
      style()->drawComplexControl(QStyle::CC_ScrollBar, &only, &painter, this);
    }
    QPainter into(&kept);
    into.setCompositionMode(QPainter::CompositionMode_Source);
    into.drawPixmap(0, top, strip);
  }
  cached.pixmap = kept;
  cached.key = key;
  return cached.pixmap;
}

void PageScrollBar::paintEvent(QPaintEvent* event) {
  // Hovered or pressed, a part is drawn by the bar's own pointer state: the bar draws itself.
  if (underMouse() || pressed_) {
    QScrollBar::paintEvent(event);
    return;
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  option.activeSubControls = QStyle::SC_None;
  QPainter painter(this);
  // In the style's own order: the groove, the slider, then the page areas and the arrows. The
  // slider's outline reaches a pixel beyond its rectangle.
  const QStyle::SubControls cachedParts = QStyle::SC_ScrollBarGroove | QStyle::SC_ScrollBarSlider;
  painter.drawPixmap(0, 0, part(groove_, option, QStyle::SC_ScrollBarGroove, rect()));
  const QRect slider =
      style()
          ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
          .adjusted(-1, -1, 1, 1) &
      rect();
  if (slider.isValid()) {
    painter.drawPixmap(slider.topLeft(), part(slider_, option, QStyle::SC_ScrollBarSlider, slider));
  }
  QStyleOptionSlider rest = option;
  rest.subControls = option.subControls & ~cachedParts;
  style()->drawComplexControl(QStyle::CC_ScrollBar, &rest, &painter, this);
}

void PageScrollBar::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  QScrollBar::mousePressEvent(event);
}

void PageScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  QScrollBar::mouseReleaseEvent(event);
  pressed_ = event->buttons() != Qt::NoButton;
  update();
}

void PageScrollBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange) {
    groove_ = Cached{};
    slider_ = Cached{};
  }
  QScrollBar::changeEvent(event);
}

}  // namespace kiv::panel
