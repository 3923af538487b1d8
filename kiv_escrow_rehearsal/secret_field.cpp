#include "kiv_escrow_rehearsal/secret_field.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>
#include <cstring>

namespace kiv::panel {
namespace {

constexpr char16_t kBullet = u'\u2022';
// Qt's own line edit keeps these margins inside its frame.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

bool continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// A key's text that goes into the field: no control characters (Tab, Return, Escape...).
bool printable(QStringView text) {
  return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
  });
}

// Encodes one code point into out, which has room for four bytes; returns the bytes written.
std::size_t utf8(char32_t c, std::uint8_t* out) {
  if (c < 0x80) {
    out[0] = std::uint8_t(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = std::uint8_t(0xC0 | (c >> 6));
    out[1] = std::uint8_t(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = std::uint8_t(0xE0 | (c >> 12));
    out[1] = std::uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[2] = std::uint8_t(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = std::uint8_t(0xF0 | (c >> 18));
  out[1] = std::uint8_t(0x80 | ((c >> 12) & 0x3F));
  out[2] = std::uint8_t(0x80 | ((c >> 6) & 0x3F));
  out[3] = std::uint8_t(0x80 | (c & 0x3F));
  return 4;
}

QString bullets(int count) {
  return QString(qsizetype(std::max(count, 0)), QChar(kBullet));
}

// What assistive technology learns about the field: a password field whose text is its
// bullets. Screen readers announce "bullet" per keystroke, as for any password field.
class SecretFieldAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit SecretFieldAccessible(SecretField* field)
      : QAccessibleWidget(field, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.focusable = true;
    s.passwordEdit = true;
    s.selectableText = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return bullets(field()->characterCount());
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text, const QString&) override {}

  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !field()->hasSelection()) return;
    const int cursor = field()->cursorPosition();
    const int anchor = field()->anchorPosition();
    *start = std::min(cursor, anchor);
    *end = std::max(cursor, anchor);
  }
  int selectionCount() const override { return field()->hasSelection() ? 1 : 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return field()->cursorPosition(); }
  void setCursorPosition(int position) override { field()->setCursorPosition(position); }
  QString text(int start, int end) const override {
    const int count = field()->characterCount();
    start = std::clamp(start, 0, count);
    end = std::clamp(end, start, count);
    return bullets(end - start);
  }
  int characterCount() const override { return field()->characterCount(); }
  QRect characterRect(int offset) const override {
    const QRect local = field()->characterRect(offset);
    return QRect(field()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return field()->positionAt(field()->mapFromGlobal(point));
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return QString();
  }

 private:
  SecretField* field() const { return static_cast<SecretField*>(widget()); }
};

QAccessibleInterface* accessibleSecretField(const QString&, QObject* object) {
  if (auto* field = dynamic_cast<SecretField*>(object)) return new SecretFieldAccessible(field);
  return nullptr;
}

}  // namespace

void wipe(QString& text) {
  if (text.isDetached() && !text.isEmpty()) {
    std::fill(text.data(), text.data() + text.size(), QChar(u'\0'));
  }
  text = QString();
}

SecretField::SecretField(int maxLength, QWidget* parent)
    : QWidget(parent), buffer_(std::size_t(std::max(maxLength, 1)) * 3), maxLength_(maxLength) {
  static const bool installed = (QAccessible::installFactory(accessibleSecretField), true);
  (void)installed;
  // An interface made while the base part was being built would not be a password field.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
      made != nullptr && dynamic_cast<SecretFieldAccessible*>(made) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_KeyCompression, false);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
  setContextMenuPolicy(Qt::NoContextMenu);
}

SecretField::~SecretField() = default;

SecretBytes SecretField::secret() const {
  return SecretBytes(std::span<const std::uint8_t>(buffer_.data(), length_));
}

void SecretField::setSecret(const SecretBytes& text) {
  clear();
  // Through the same path as a paste, one code point at a time, so the limit applies alike.
  const std::string_view bytes = text.view();
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t next = i + 1;
    while (next < bytes.size() && continuation(std::uint8_t(bytes[next]))) ++next;
    const std::size_t size = next - i;
    const int units = size == 4 ? 2 : 1;
    if (utf16Length() + units > maxLength_) break;
    std::memcpy(buffer_.data() + length_, bytes.data() + i, size);
    length_ += size;
    ++characters_;
    i = next;
  }
  cursor_ = anchor_ = characters_;
  changed(0, 0, characters_);
}

void SecretField::clear() {
  const int removed = characters_;
  cleanse(buffer_.data(), buffer_.size());
  length_ = 0;
  characters_ = 0;
  cursor_ = anchor_ = 0;
  scroll_ = 0;
  if (removed > 0) changed(0, removed, 0);
}

void SecretField::selectAll() {
  anchor_ = 0;
  moveCursor(characters_, true);
}

void SecretField::setCursorPosition(int position) {
  moveCursor(position, false);
}

std::size_t SecretField::byteOffset(int position) const noexcept {
  std::size_t offset = 0;
  for (int seen = 0; offset < length_; ++offset) {
    if (!continuation(buffer_.data()[offset])) {
      if (seen == position) return offset;
      ++seen;
    }
  }
  return length_;
}

int SecretField::utf16Length() const noexcept {
  int units = 0;
  for (std::size_t i = 0; i < length_; ++i) {
    const std::uint8_t byte = buffer_.data()[i];
    if (!continuation(byte)) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

void SecretField::insert(QStringView text) {
  int replacedUnits = 0;
  const int from = std::min(cursor_, anchor_);
  const int to = std::max(cursor_, anchor_);
  for (std::size_t i = byteOffset(from), end = byteOffset(to); i < end; ++i) {
    if (!continuation(buffer_.data()[i])) replacedUnits += buffer_.data()[i] >= 0xF0 ? 2 : 1;
  }
  int room = maxLength_ - (utf16Length() - replacedUnits);
  if (room <= 0 && from == to) return;  // full: what is typed beyond the limit is dropped
  removeSelection();

  // Encode straight into the gap opened at the caret; the input is never copied elsewhere.
  std::size_t at = byteOffset(cursor_);
  int inserted = 0;
  for (qsizetype i = 0; i < text.size() && room > 0; ++i) {
    char32_t c = text[i].unicode();
    int units = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      if (room < 2) break;  // never half of a pair
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
      units = 2;
    } else if (QChar::isSurrogate(c)) {
      c = 0xFFFD;
    }
    std::uint8_t encoded[4];
    const std::size_t size = utf8(c, encoded);
    std::memmove(buffer_.data() + at + size, buffer_.data() + at, length_ - at);
    std::memcpy(buffer_.data() + at, encoded, size);
    cleanse(encoded, sizeof encoded);
    at += size;
    length_ += size;
    room -= units;
    ++inserted;
  }
  if (inserted == 0) return;
  characters_ += inserted;
  const int position = cursor_;
  cursor_ = anchor_ = cursor_ + inserted;
  changed(position, 0, inserted);
}

void SecretField::remove(int from, int to) {
  from = std::clamp(from, 0, characters_);
  to = std::clamp(to, from, characters_);
  if (from == to) return;
  const std::size_t start = byteOffset(from);
  const std::size_t end = byteOffset(to);
  std::memmove(buffer_.data() + start, buffer_.data() + end, length_ - end);
  length_ -= end - start;
  cleanse(buffer_.data() + length_, end - start);  // the bytes that moved down
  characters_ -= to - from;
  cursor_ = anchor_ = from;
  changed(from, to - from, 0);
}

void SecretField::removeSelection() {
  if (hasSelection()) remove(std::min(cursor_, anchor_), std::max(cursor_, anchor_));
}

void SecretField::moveCursor(int position, bool select) {
  position = std::clamp(position, 0, characters_);
  const bool hadSelection = hasSelection();
  cursor_ = position;
  if (!select) anchor_ = position;
  restartBlink();
  update();
  if (QAccessible::isActive()) {
    QAccessibleTextCursorEvent moved(this, cursor_);
    QAccessible::updateAccessibility(&moved);
    if (hadSelection || hasSelection()) {
      QAccessibleTextSelectionEvent selected(this, std::min(cursor_, anchor_),
                                             std::max(cursor_, anchor_));
      QAccessible::updateAccessibility(&selected);
    }
  }
}

void SecretField::changed(int position, int removed, int inserted) {
  restartBlink();
  update();
  if (QAccessible::isActive()) {
    // Only bullets ever reach assistive technology.
    if (removed > 0) {
      QAccessibleTextRemoveEvent gone(this, position, bullets(removed));
      QAccessible::updateAccessibility(&gone);
    }
    if (inserted > 0) {
      QAccessibleTextInsertEvent added(this, position, bullets(inserted));
      QAccessible::updateAccessibility(&added);
    }
    QAccessibleTextCursorEvent moved(this, cursor_);
    QAccessible::updateAccessibility(&moved);
  }
  if (edited_) edited_();
}

bool SecretField::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Keys that edit the field are the field's, not a window shortcut's.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool command = (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    if (key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Paste) ||
        key->matches(QKeySequence::DeleteStartOfWord) ||
        key->matches(QKeySequence::DeleteEndOfWord) || key->key() == Qt::Key_Backspace ||
        key->key() == Qt::Key_Delete || key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
        key->key() == Qt::Key_Left || key->key() == Qt::Key_Right ||
        (!command && printable(key->text()))) {
      key->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void SecretField::keyPressEvent(QKeyEvent* event) {
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  const bool command = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (returnPressed_) returnPressed_();
    event->ignore();  // a dialog's default button may act on it too, as with Qt's fields
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::Paste)) {
    QString pasted = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // A single line: whatever follows a line break (a copied trailing newline) is not taken.
    qsizetype end = 0;
    while (end < pasted.size() && pasted[end] != u'\n' && pasted[end] != u'\r') ++end;
    insert(QStringView(pasted).left(end));
    wipe(pasted);
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    if (hasSelection()) {
      removeSelection();
    } else {
      remove(0, cursor_);  // no words in a secret: the whole part before the caret
    }
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    if (hasSelection()) {
      removeSelection();
    } else {
      remove(cursor_, characters_);
    }
  } else if (event->key() == Qt::Key_Backspace) {
    if (hasSelection()) {
      removeSelection();
    } else {
      remove(cursor_ - 1, cursor_);
    }
  } else if (event->key() == Qt::Key_Delete) {
    if (hasSelection()) {
      removeSelection();
    } else {
      remove(cursor_, cursor_ + 1);
    }
  } else if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    const bool left = (event->key() == Qt::Key_Left) != (layoutDirection() == Qt::RightToLeft);
    if (command) {
      moveCursor(left ? 0 : characters_, shift);  // no words to jump over: to the end
    } else if (hasSelection() && !shift) {
      moveCursor(left ? std::min(cursor_, anchor_) : std::max(cursor_, anchor_), false);
    } else {
      moveCursor(cursor_ + (left ? -1 : 1), shift);
    }
  } else if (event->key() == Qt::Key_Home || event->key() == Qt::Key_Up) {
    moveCursor(0, shift);
  } else if (event->key() == Qt::Key_End || event->key() == Qt::Key_Down) {
    moveCursor(characters_, shift);
  } else if (!command && printable(event->text())) {
    insert(event->text());
  } else {
    event->ignore();
    return;
  }
  event->accept();
}

void SecretField::inputMethodEvent(QInputMethodEvent* event) {
  // The preedit text stays the input method's to show; only committed text enters the field.
  if (event->replacementLength() > 0 && !hasSelection()) {
    const int from = cursor_ + event->replacementStart();
    remove(from, from + event->replacementLength());
  }
  if (!event->commitString().isEmpty()) insert(event->commitString());
  event->accept();
}

QVariant SecretField::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled();
    case Qt::ImHints:
      return int(inputMethodHints());
    case Qt::ImCursorRectangle:
      return characterRect(cursor_);
    case Qt::ImFont:
      return font();
    case Qt::ImMaximumTextLength:
      return maxLength_;
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
      return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
      return QString();  // the secret is nobody's context
    default:
      return QWidget::inputMethodQuery(query);
  }
}

void SecretField::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  moveCursor(positionAt(event->position().toPoint()),
             (event->modifiers() & Qt::ShiftModifier) != 0);
}

void SecretField::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) != 0) {
    moveCursor(positionAt(event->position().toPoint()), true);
  }
}

void SecretField::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) selectAll();
}

void SecretField::focusInEvent(QFocusEvent* event) {
  restartBlink();
  update();
  QWidget::focusInEvent(event);
}

void SecretField::focusOutEvent(QFocusEvent* event) {
  blink_.stop();
  caretShown_ = false;
  update();
  QWidget::focusOutEvent(event);
}

void SecretField::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blink_.timerId()) return QWidget::timerEvent(event);
  caretShown_ = !caretShown_;
  update();
}

void SecretField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    blink_.stop();
    caretShown_ = false;
  }
  QWidget::changeEvent(event);
}

void SecretField::restartBlink() {
  caretShown_ = hasFocus();
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void SecretField::initStyleOption(QStyleOptionFrame* option) const {
  option->initFrom(this);
  option->rect = contentsRect();
  option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
  option->midLineWidth = 0;
  option->state |= QStyle::State_Sunken;
  option->features = QStyleOptionFrame::None;
}

QRect SecretField::textArea() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  return style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, this)
      .adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
}

int SecretField::bulletWidth() const {
  return std::max(1, fontMetrics().horizontalAdvance(QChar(kBullet)));
}

QRect SecretField::characterRect(int position) const {
  const QRect area = textArea();
  const int x = area.left() - scroll_ + std::clamp(position, 0, characters_) * bulletWidth();
  return QRect(x, area.top(), bulletWidth(), area.height());
}

int SecretField::positionAt(const QPoint& point) const {
  const int x = point.x() - textArea().left() + scroll_;
  return std::clamp((x + bulletWidth() / 2) / bulletWidth(), 0, characters_);
}

QSize SecretField::sizeHint() const {
  ensurePolished();
  const QFontMetrics metrics(font());
  const int height = std::max(metrics.height(), 14) + 2 * kVerticalMargin;
  const int width = metrics.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin;
  QStyleOptionFrame option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize SecretField::minimumSizeHint() const {
  ensurePolished();
  const QFontMetrics metrics(font());
  const int height = metrics.height() + 2 * kVerticalMargin;
  const int width = metrics.maxWidth() + 2 * kHorizontalMargin;
  QStyleOptionFrame option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

void SecretField::drawBullets(QPainter& painter, const QRect& box, int count) {
  if (count <= 0) return;
  if (glyph_.font != font() || glyph_.dpi != logicalDpiY()) {
    // Laid out as drawText lays out a line: the same font engine, advance and baseline.
    QTextLayout layout(QString(QChar(kBullet)), font(), this);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    glyph_ = BulletGlyph{};
    glyph_.font = font();
    glyph_.dpi = logicalDpiY();
    if (runs.size() == 1 && runs.front().glyphIndexes().size() == 1) {
      glyph_.raw = runs.front().rawFont();
      glyph_.index = runs.front().glyphIndexes().front();
      glyph_.origin = runs.front().positions().front();
      glyph_.advance = line.horizontalAdvance();
      glyph_.height = line.ascent() + line.descent();
    }
  }
  // A right-to-left line is placed by rules of its own: drawText places it.
  if (!glyph_.raw.isValid() || painter.layoutDirection() == Qt::RightToLeft) {
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, bullets(count));
    return;
  }
  const qreal width = count * glyph_.advance;
  const qreal x = box.x();
  const qreal y = box.y() + (box.height() - glyph_.height) / 2;
  QList<QPointF> positions(count);
  for (int i = 0; i < count; ++i) {
    positions[i] = QPointF(x + glyph_.origin.x() + i * glyph_.advance, y + glyph_.origin.y());
  }
  QGlyphRun run;
  run.setRawFont(glyph_.raw);
  run.setGlyphIndexes(QList<quint32>(count, glyph_.index));
  run.setPositions(positions);
  const bool clip = !QRectF(box).contains(QRectF(x, y, width, glyph_.height));
  if (clip) {
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
  }
  painter.drawGlyphRun(QPointF(), run);
  if (clip) painter.restore();
}

void SecretField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);

  const QRect area = textArea();
  const int width = bulletWidth();
  // Keep the caret in view, and the bullets flush left while they fit.
  const int caret = cursor_ * width;
  if (characters_ * width <= area.width()) {
    scroll_ = 0;
  } else if (caret - scroll_ >= area.width()) {
    scroll_ = caret - area.width() + 1;
  } else if (caret < scroll_) {
    scroll_ = caret;
  }
  painter.setClipRect(area);
  const int left = area.left() - scroll_;
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
  painter.setPen(palette().color(group, QPalette::Text));
  drawBullets(painter, QRect(left, area.top(), characters_ * width, area.height()), characters_);
  if (hasSelection()) {
    const int from = std::min(cursor_, anchor_);
    const int to = std::max(cursor_, anchor_);
    const QRect selected(left + from * width, area.top(), (to - from) * width, area.height());
    painter.fillRect(selected, palette().color(group, QPalette::Highlight));
    painter.setPen(palette().color(group, QPalette::HighlightedText));
    drawBullets(painter, selected, to - from);
  }
  if (caretShown_ && hasFocus()) {
    painter.fillRect(QRect(left + caret, area.top() + 1, 1, area.height() - 2),
                     palette().color(group, QPalette::Text));
  }
}

}  // namespace kiv::panel
