#pragma once

#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <tuple>

namespace kiv::panel {

// The scroll bar of the page and of long documents, drawn by the style as any other, but while the
// pointer leaves it alone its groove and slider are kept as drawn until their size or state
// changes. The style draws a full-height groove and slider through gradients, about a millisecond
// here, and the page's bar is drawn again on every frame in which the page changes height; most
// such frames change neither part. A click elsewhere leaves it alone too: the bar draws itself
// only while it is hovered or pressed.
class PageScrollBar final : public QScrollBar {
 public:
  explicit PageScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // What a part's pixels depend on besides the style.
  struct Key {
    QSize area;  // the whole bar's size
    QSize part;  // the slider looks the same wherever it is
    QStyle::State state;
    qint64 palette = 0;
    qreal ratio = 0;
    friend bool operator==(const Key& a, const Key& b) {
      return std::tie(a.area, a.part, a.state, a.palette, a.ratio) ==
             std::tie(b.area, b.part, b.state, b.palette, b.ratio);
    }
  };
  struct Cached {
    Key key;
    QPixmap pixmap;
  };

  const QPixmap& part(Cached& cached, const QStyleOptionSlider& option, QStyle::SubControl control,
                      const QRect& where);

  Cached groove_;
  Cached slider_;
  bool pressed_ = false;  // a button went down on the bar and is not yet released
};

}  // namespace kiv::panel
