#include "kiv_escrow_rehearsal/glyph_warm_up.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace kiv::panel {

namespace {

const QString& warmText() {
  static const QString text = [] {
    QString ascii;
    for (char16_t c = 0x20; c < 0x7f; ++c) ascii.append(QChar(c));
    // The punctuation of the program's own texts.
    ascii.append(QStringView(u"\u00B7\u2014\u2026"));
    return ascii;
  }();
  return text;
}

// The glyph cache is kept per font, per pixel format and per scale: the window's backing store
// gives the format.
QImage::Format windowFormat(const QWidget& window) {
  if (QBackingStore* store = window.backingStore()) {
    if (QPaintDevice* device = store->paintDevice();
        device != nullptr && device->devType() == QInternal::Image) {
      const QImage::Format format = static_cast<QImage*>(device)->format();
      if (format != QImage::Format_Invalid) return format;
    }
  }
  return QImage::Format_ARGB32_Premultiplied;
}

// Draws the text at one sub-pixel position: each position is cached apart.
void draw(const QFont& font, int position, const QWidget& window) {
  const qreal ratio = window.devicePixelRatioF();
  const QFontMetricsF metrics(font);
  const QSizeF size(metrics.horizontalAdvance(warmText()) + 2, metrics.height() + 2);
  QImage image((size * ratio).toSize().expandedTo(QSize(1, 1)), windowFormat(window));
  image.setDevicePixelRatio(ratio);
  image.fill(window.palette().color(QPalette::Window));
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(window.palette().color(QPalette::WindowText));
  const qreal x = qreal(position) / (GlyphWarmUp::kSubPixelPositions * ratio);
  painter.drawText(QPointF(x, 1 + metrics.ascent()), warmText());
}

}  // namespace

GlyphWarmUp::GlyphWarmUp(QWidget& window) : QObject(&window), window_(window) {
  window.installEventFilter(this);
}

bool GlyphWarmUp::eventFilter(QObject* watched, QEvent* event) {
  // A window's first frame is painted on its first update request.
  if (watched == &window_ && event->type() == QEvent::UpdateRequest) {
    window_.removeEventFilter(this);
    QTimer::singleShot(kStartMs, this, &GlyphWarmUp::warmNext);
  }
  return false;
}

void GlyphWarmUp::warmNext() {
  if (position_ == 0) {
    // The widgets are read afresh for each font: a step may have added some since.
    std::optional<QFont> next;
    const auto consider = [&](const QWidget* widget) {
      if (!next && !warmed_.contains(widget->font())) next = widget->font();
    };
    consider(&window_);
    for (const QWidget* widget : window_.findChildren<QWidget*>()) consider(widget);
    if (!next) {
      finished_ = true;
      return;
    }
    warmed_.append(*next);
  }
  draw(warmed_.back(), position_, window_);
  position_ = (position_ + 1) % kSubPixelPositions;
  QTimer::singleShot(kEveryMs, this, &GlyphWarmUp::warmNext);
}

}  // namespace kiv::panel
