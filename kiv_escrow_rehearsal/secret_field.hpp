#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QRawFont>
#include <QWidget>

#include <cstddef>
#include <functional>

#include "kiv_market_escrow_lab/secret.hpp"

class QPainter;
class QStyleOptionFrame;

namespace kiv::panel {

// Overwrites the characters of a string that this copy alone holds (its owner let go of it)
// and empties it; a string still shared with another owner is only released.
void wipe(QString& text);

// A single-line secret entry. What is typed, pasted or committed by an input method goes into
// guarded memory at once as UTF-8 and never into a Qt string, an undo history or any other
// buffer that is released without being overwritten. The field draws one "•" per character
// and tells assistive technology only about the bullets: it is a password field, whose text
// and change events carry bullets, never characters.
//
// Editing: typing, Backspace, Delete, Left, Right, Home and End (with Shift to select),
// select-all, paste and input-method commits. No copy, cut, undo or context menu.
class SecretField final : public QWidget {
 public:
  // maxLength: the limit in UTF-16 units, as for Qt's own fields.
  SecretField(int maxLength, QWidget* parent = nullptr);
  ~SecretField() override;

  // The text as UTF-8, in memory of its own.
  SecretBytes secret() const;
  // Replaces the text (for tools that fill the field), cut to the limit like a paste.
  void setSecret(const SecretBytes& text);
  // Overwrites and empties the text.
  void clear();
  bool isEmpty() const noexcept { return length_ == 0; }
  // The number of characters shown (one bullet each).
  int characterCount() const noexcept { return characters_; }
  int maxLength() const noexcept { return maxLength_; }

  // The caret and selection, in characters; the selection is [anchor, cursor) in either order.
  int cursorPosition() const noexcept { return cursor_; }
  int anchorPosition() const noexcept { return anchor_; }
  bool hasSelection() const noexcept { return anchor_ != cursor_; }
  void selectAll();
  void setCursorPosition(int position);

  // Called after every change of the text, and when Return or Enter is pressed.
  void onEdited(std::function<void()> edited) { edited_ = std::move(edited); }
  void onReturn(std::function<void()> pressed) { returnPressed_ = std::move(pressed); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // Where character `position` starts on screen, for the caret and assistive technology.
  QRect characterRect(int position) const;
  int positionAt(const QPoint& point) const;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Inserts UTF-16 text at the caret in place of the selection, within the limit.
  void insert(QStringView text);
  // Removes the characters [from, to).
  void remove(int from, int to);
  void removeSelection();
  void moveCursor(int position, bool select);
  void changed(int position, int removed, int inserted);
  std::size_t byteOffset(int position) const noexcept;
  int utf16Length() const noexcept;
  void initStyleOption(QStyleOptionFrame* option) const;
  QRect textArea() const;
  int bulletWidth() const;
  void restartBlink();
  // Draws `count` bullets in `box` as a left-aligned, vertically centred line of text, from one
  // bullet laid out once for the font instead of shaping the string on every paint (left to
  // right; a right-to-left field still draws the string).
  void drawBullets(QPainter& painter, const QRect& box, int count);

  // The bullet's glyph as the text layout places it, for the font it was laid out with.
  struct BulletGlyph {
    QFont font;
    int dpi = 0;
    QRawFont raw;
    quint32 index = 0;
    qreal advance = 0;
    QPointF origin;    // of the glyph on its line
    qreal height = 0;  // of the line
  };
  BulletGlyph glyph_;

  SecretBytes buffer_;  // capacity for maxLength UTF-16 units as UTF-8
  std::size_t length_ = 0;
  int characters_ = 0;
  int maxLength_;
  int cursor_ = 0;
  int anchor_ = 0;
  int scroll_ = 0;  // pixels of the bullets scrolled out on the left
  bool caretShown_ = false;
  QBasicTimer blink_;
  std::function<void()> edited_;
  std::function<void()> returnPressed_;
};

}  // namespace kiv::panel
