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
// pixels depend only on the option and on what lies under them. Where that is one colour (a
// window's or a page's), each is drawn once over that colour into an image and copied after:
// exactly Fusion's pixels, which a transparent pixmap blended over the window is not (two
// antialiased layers round differently composed apart). Whatever depends on the widget beyond the
// option, or moves (a busy bar), goes to Fusion.
class PaintCacheStyle final : public QProxyStyle {
 public:
  PaintCacheStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

  // Draws served from kept images, and draws that Fusion drew and that were then kept.
  std::size_t hits() const noexcept { return hits_; }
  std::size_t misses() const noexcept { return misses_; }

  // What the kept images may occupy at most, and at most one of them.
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
