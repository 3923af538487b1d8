#pragma once

#include <QFont>
#include <QList>
#include <QObject>

class QEvent;
class QWidget;

namespace kiv::panel {

// The toolkit loads a font the first time it measures with it and draws each glyph into its
// cache the first time the glyph is shown. A review lays out and paints hundreds of new labels
// in one step, and the first one of a session paid for all of that within the click. Once the
// window has been painted, this draws printable ASCII and the program's own punctuation in each
// font that the window's widgets use, at each horizontal sub-pixel position, into an image of
// the window's own format and pixel ratio: one position of one font per turn of the event loop.
// Later steps find their glyphs cached. It belongs to the window and ends by itself.
class GlyphWarmUp final : public QObject {
 public:
  explicit GlyphWarmUp(QWidget& window);

  // The fonts drawn so far (the last one perhaps in part), each once, in the order the window's
  // widgets first use them.
  const QList<QFont>& warmed() const noexcept { return warmed_; }
  bool finished() const noexcept { return finished_; }

  // Each glyph is cached at this many positions between two pixels.
  static constexpr int kSubPixelPositions = 4;
  // The first draw waits this long after the first frame, so that the work the window starts
  // with goes first; the next ones follow this far apart.
  static constexpr int kStartMs = 250;
  static constexpr int kEveryMs = 10;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void warmNext();

  QWidget& window_;
  QList<QFont> warmed_;
  int position_ = 0;  // of the last font, the sub-pixel position drawn next
  bool finished_ = false;
};

}  // namespace kiv::panel
