#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QProxyStyle>
#include <QSet>

#include <cstddef>

namespace kiv::panel {

// Fusion, with the panels it draws the same way every time kept as drawn. A line edit's panel, a
// button's bevel and a progress bar's groove and contents are rounded rectangles stroked through
// the antialiasing rasteriser, repainted on every keystroke, caret blink and focus change; their
// pixels depend only on the option, so each is drawn once into a transparent pixmap and blitted
// after, where it lies on one colour (a window's or a page's), composed over that colour so that
// the pixels are exactly Fusion's. Whatever depends on the widget beyond the option, or moves (a
// busy bar), goes to Fusion.
class PaintCacheStyle final : public QProxyStyle {
 public:
  PaintCacheStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

  // Draws served from kept pixmaps, and draws that were drawn by Fusion and then kept.
  std::size_t hits() const noexcept { return hits_; }
  std::size_t misses() const noexcept { return misses_; }

  // What the kept pixmaps may occupy at most, and at most one of them.
  static constexpr int kCacheBytes = 4 * 1024 * 1024;
  static constexpr int kLargestBytes = kCacheBytes / 16;

 private:
  enum class Kind { Primitive, Control };

  bool drawKept(Kind kind, int element, const QStyleOption* option, QPainter* painter,
                const QWidget* widget) const;
  void drawBase(Kind kind, int element, const QStyleOption* option, QPainter* painter,
                const QWidget* widget) const;

  mutable QCache<QByteArray, QImage> kept_{kCacheBytes};
  // Progress bars last drawn busy: Fusion stops their animation only when it draws them again.
  mutable QSet<const QObject*> busy_;
  mutable std::size_t hits_ = 0;
  mutable std::size_t misses_ = 0;
};

}  // namespace kiv::panel
