#include "kiv_escrow_rehearsal/document_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include "kiv_escrow_rehearsal/page_scroll_bar.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"

namespace kiv::panel {
namespace {

bool isLineBreak(char16_t c) {
  return c == u'\n' || c == 0x2028 || c == 0x2029;
}

// The code point that starts at `position`, and how many units it takes.
char32_t codePointAt(QStringView text, int position, int* units) {
  const QChar c = text[position];
  if (c.isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate()) {
    *units = 2;
    return QChar::surrogateToUcs4(c, text[position + 1]);
  }
  *units = 1;
  return c.unicode();
}

// Where the code point that ends at `position` starts.
int codePointBefore(QStringView text, int position) {
  if (position >= 2 && text[position - 1].isLowSurrogate() &&
      text[position - 2].isHighSurrogate()) {
    return position - 2;
  }
  return position - 1;
}

// Whether the code point belongs to the cluster before it.
bool extendsCluster(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return true;
    default:
      return c >= 0x1F3FB && c <= 0x1F3FF;  // skin tone modifiers
  }
}

constexpr char32_t kJoiner = 0x200D;

}  // namespace

Advances::Advances(const QFont& font) : metrics_(shaped(font)) {
  const QFontMetricsF plain(font);
  const qreal space = plain.horizontalAdvance(QChar(u' '));
  for (char16_t c = 0; c < ascii_.size(); ++c) {
    ascii_[c] = c >= 0x20 && c < 0x7f ? plain.horizontalAdvance(QChar(c)) : space;
  }
}

QFont Advances::shaped(const QFont& font) {
  QFont result = font;
  result.setStyleStrategy(
      QFont::StyleStrategy(font.styleStrategy() & ~QFont::StyleStrategy(QFont::PreferNoShaping)));
  return result;
}

qreal Advances::of(QStringView cluster) const {
  if (cluster.size() == 1 && cluster[0].unicode() < ascii_.size()) {
    return ascii_[cluster[0].unicode()];
  }
  int units = 0;
  const char32_t first = codePointAt(cluster, 0, &units);
  if (units != cluster.size()) return metrics_.horizontalAdvance(cluster.toString());
  const auto known = single_.find(first);
  if (known != single_.end()) return known->second;
  // A letter of a script without contextual forms is as wide alone as its glyph: asking the
  // shaper for each new one was most of wrapping a document with many of them.
  const QChar::Script script = units == 1 ? QChar::script(first) : QChar::Script_Unknown;
  const bool plain = script == QChar::Script_Common || script == QChar::Script_Latin ||
                     script == QChar::Script_Greek || script == QChar::Script_Cyrillic;
  const qreal advance = plain ? metrics_.horizontalAdvance(QChar(char16_t(first)))
                              : metrics_.horizontalAdvance(cluster.toString());
  single_.emplace(first, advance);
  return advance;
}

int clusterEnd(QStringView text, int position) {
  const int n = int(text.size());
  int units = 0;
  codePointAt(text, position, &units);
  int end = position + units;
  while (end < n) {
    const char32_t next = codePointAt(text, end, &units);
    if (next == kJoiner) {
      end += units;
      if (end < n && !isLineBreak(text[end].unicode())) {
        codePointAt(text, end, &units);
        end += units;
      }
    } else if (extendsCluster(next)) {
      end += units;
    } else {
      break;
    }
  }
  return end;
}

int clusterStart(QStringView text, int position) {
  if (position <= 0) return 0;
  int start = codePointBefore(text, position);
  while (start > 0) {
    int units = 0;
    const char32_t here = codePointAt(text, start, &units);
    const int before = codePointBefore(text, start);
    const char32_t previous = codePointAt(text, before, &units);
    if (previous == kJoiner && before > 0) {
      start = codePointBefore(text, before);
    } else if (extendsCluster(here) || here == kJoiner) {
      start = before;
    } else {
      break;
    }
  }
  return start;
}

std::vector<WrappedLine> wrapLines(QStringView text, qreal width, const Advances& advances) {
  std::vector<WrappedLine> lines;
  const int n = int(text.size());
  int start = 0;
  qreal x = 0;
  for (int i = 0; i < n;) {
    const char16_t c = text[i].unicode();
    if (isLineBreak(c)) {
      lines.push_back({start, i - start});
      start = ++i;
      x = 0;
      continue;
    }
    int end = i + 1;
    qreal advance = 0;
    if (c < 0x80) {
      advance = advances.ascii(c);
    } else {
      end = clusterEnd(text, i);
      advance = advances.of(text.mid(i, end - i));
    }
    if (x + advance > width && i > start) {
      lines.push_back({start, i - start});
      start = i;
      x = 0;
    }
    x += advance;
    i = end;
  }
  lines.push_back({start, n - start});
  return lines;
}

namespace {

// For assistive technology a read-only multi-line text: its value and its text interface give
// the whole document, and its selection is the view's.
class DocumentViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit DocumentViewAccessible(DocumentView* view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = true;
    return s;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return view()->text();
    return QAccessibleWidget::text(t);
  }

  void selection(int index, int* start, int* end) const override {
    const bool has = index == 0 && selectionCount() == 1;
    *start = has ? view()->selectionStart() : 0;
    *end = has ? view()->selectionEnd() : 0;
  }
  int selectionCount() const override {
    return view()->selectionStart() != view()->selectionEnd() ? 1 : 0;
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) view()->select(view()->cursorPosition(), view()->cursorPosition());
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) view()->select(start, end);
  }
  int cursorPosition() const override { return view()->cursorPosition(); }
  void setCursorPosition(int position) override { view()->select(position, position); }

  QString text(int start, int end) const override {
    const QString& all = view()->text();
    if (end < 0 || end > all.size()) end = int(all.size());
    start = std::clamp(start, 0, end);
    return all.mid(start, end - start);
  }
  int characterCount() const override { return int(view()->text().size()); }

  QRect characterRect(int offset) const override {
    QRect where = view()->cursorRect(offset);
    const int next = offset < characterCount() ? clusterEnd(view()->text(), offset) : offset;
    where.setRight(view()->cursorRect(next).left());
    where.moveTopLeft(view()->viewport()->mapToGlobal(where.topLeft()));
    return where;
  }
  int offsetAtPoint(const QPoint& point) const override {
    return view()->positionAt(view()->viewport()->mapFromGlobal(point));
  }
  void scrollToSubstring(int start, int) override { view()->ensureVisible(start); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = 0;
    *end = std::max(offset, characterCount());
    return QString();
  }

 private:
  DocumentView* view() const { return static_cast<DocumentView*>(widget()); }
};

QAccessibleInterface* accessibleView(const QString&, QObject* object) {
  if (auto* view = dynamic_cast<DocumentView*>(object)) return new DocumentViewAccessible(view);
  return nullptr;
}

QFont documentFont(const QFont& like) {
  QFont font = unshapedFont(fixedPitchFont(like));
  font.setKerning(false);
  return font;
}

}  // namespace

DocumentView::DocumentView(const QString& identifier, int lines, QWidget* parent)
    : QAbstractScrollArea(parent) {
  static const bool installed = (QAccessible::installFactory(accessibleView), true);
  (void)installed;
  // One made while the base part was being built would not know the text.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
      made != nullptr && dynamic_cast<DocumentViewAccessible*>(made) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  setObjectName(identifier);
  setFont(documentFont(font()));
  advances_ = std::make_unique<Advances>(font());
  shapedFont_ = Advances::shaped(font());
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Its width never changes with the text, so a new text is wrapped once.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBar(new PageScrollBar(Qt::Vertical, this));
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  const QMargins margins = contentsMargins();
  setFixedHeight(lineHeight() * lines + 2 * kMargin + margins.top() + margins.bottom() + 2);
  verticalScrollBar()->setSingleStep(lineHeight());
}

DocumentView::~DocumentView() = default;

void DocumentView::setText(const QString& text) {
  if (text == text_) return;
  const bool told = QAccessible::isActive();
  const QString before = told ? text_ : QString();
  text_ = text;
  anchor_ = cursor_ = 0;
  linesValid_ = false;
  verticalScrollBar()->setValue(0);
  if (isVisible()) updateScrollBar();
  viewport()->update();
  if (told) {
    QAccessibleTextUpdateEvent event(this, 0, before, text_);
    QAccessible::updateAccessibility(&event);
  }
}

QString DocumentView::selectedText() const {
  return text_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void DocumentView::select(int anchor, int cursor) {
  const int size = int(text_.size());
  const int anchorBefore = anchor_, cursorBefore = cursor_;
  anchor_ = std::clamp(anchor, 0, size);
  cursor_ = std::clamp(cursor, 0, size);
  viewport()->update();
  notifySelection(anchorBefore, cursorBefore, false);
}

void DocumentView::selectAll() {
  select(0, int(text_.size()));
}

void DocumentView::copy() const {
  if (selectionStart() != selectionEnd()) QGuiApplication::clipboard()->setText(selectedText());
}

QMenu* DocumentView::createContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const auto withKey = [](const char* label, QKeySequence::StandardKey key) {
    return QCoreApplication::translate("QWidgetTextControl", label) + u'\t' +
           QKeySequence(key).toString(QKeySequence::NativeText);
  };
  QAction* copying =
      menu->addAction(withKey("&Copy", QKeySequence::Copy), this, [this] { copy(); });
  copying->setEnabled(selectionStart() != selectionEnd());
  QAction* all = menu->addAction(withKey("Select All", QKeySequence::SelectAll), this,
                                 [this] { selectAll(); });
  all->setEnabled(!text_.isEmpty());
  return menu;
}

const std::vector<WrappedLine>& DocumentView::lines() const {
  return linesFor(viewport()->width());
}

int DocumentView::documentHeight(int viewportWidth) const {
  return int(linesFor(viewportWidth).size()) * lineHeight() + 2 * kMargin;
}

qreal DocumentView::wrapWidth(int viewportWidth) const {
  return std::max(1, viewportWidth - 2 * kMargin);
}

const std::vector<WrappedLine>& DocumentView::linesFor(int viewportWidth) const {
  if (!linesValid_ || linesWidth_ != viewportWidth) {
    lines_ = wrapLines(text_, wrapWidth(viewportWidth), *advances_);
    linesWidth_ = viewportWidth;
    linesValid_ = true;
    laidOut_.clear();
  }
  return lines_;
}

int DocumentView::lineOf(int position) const {
  const std::vector<WrappedLine>& all = lines();
  const auto after =
      std::upper_bound(all.begin(), all.end(), position,
                       [](int value, const WrappedLine& line) { return value < line.start; });
  return std::max(0, int(after - all.begin()) - 1);
}

int DocumentView::lineHeight() const {
  return QFontMetrics(font()).lineSpacing();
}

const QTextLayout& DocumentView::laidOut(int line) const {
  const WrappedLine& shown = lines()[std::size_t(line)];
  if (const auto kept = laidOut_.find(line); kept != laidOut_.end()) return *kept->second;
  // A few screens' worth: a long scroll through the document keeps no more than that.
  if (laidOut_.size() >= 512) laidOut_.clear();
  auto made = std::make_unique<QTextLayout>();
  QTextLayout& layout = *made;
  QString part = text_.mid(shown.start, shown.length);
  bool ascii = true;
  for (QChar& c : part) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
    ascii = ascii && c.unicode() < 0x80;
  }
  layout.setText(part);
  // Marks, joined letters and right-to-left runs render only shaped.
  layout.setFont(ascii ? font() : shapedFont_);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine row = layout.createLine();
  row.setLineWidth(wrapWidth(viewport()->width()));
  row.setPosition(QPointF(0, 0));
  layout.endLayout();
  return *laidOut_.emplace(line, std::move(made)).first->second;
}

QRect DocumentView::cursorRect(int position) const {
  position = std::clamp(position, 0, int(text_.size()));
  const int line = lineOf(position);
  const QTextLayout& layout = laidOut(line);
  const int column = position - lines()[std::size_t(line)].start;
  const qreal x = layout.lineAt(0).cursorToX(column);
  const int top = kMargin + line * lineHeight() - verticalScrollBar()->value();
  return QRect(kMargin + int(x), top, 1, lineHeight());
}

int DocumentView::positionAt(const QPoint& point) const {
  const std::vector<WrappedLine>& all = lines();
  const int y = point.y() + verticalScrollBar()->value() - kMargin;
  const int line = y < 0 ? 0 : std::min(int(all.size()) - 1, y / lineHeight());
  const QTextLayout& layout = laidOut(line);
  const WrappedLine& shown = all[std::size_t(line)];
  const int column = layout.lineAt(0).xToCursor(point.x() - kMargin);
  return shown.start + std::clamp(column, 0, shown.length);
}

void DocumentView::ensureVisible(int position) {
  const int line = lineOf(std::clamp(position, 0, int(text_.size())));
  const int top = kMargin + line * lineHeight();
  QScrollBar* bar = verticalScrollBar();
  if (top < bar->value()) {
    bar->setValue(top - kMargin);
  } else if (top + lineHeight() > bar->value() + viewport()->height()) {
    bar->setValue(top + lineHeight() + kMargin - viewport()->height());
  }
}

void DocumentView::updateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const int shown = viewport()->height();
  bar->setPageStep(shown);
  bar->setSingleStep(lineHeight());
  bar->setRange(0, std::max(0, documentHeight(viewport()->width()) - shown));
}

void DocumentView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const std::vector<WrappedLine>& all = lines();
  const int height = lineHeight();
  const int scrolled = verticalScrollBar()->value();
  const QRect area = event->rect();
  const int first = std::max(0, (area.top() + scrolled - kMargin) / height);
  const int last = std::min(int(all.size()) - 1, (area.bottom() + scrolled - kMargin) / height);
  const int ascent = QFontMetrics(font()).ascent();
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  const int from = selectionStart(), to = selectionEnd();
  const int caretLine = hasFocus() ? lineOf(cursor_) : -1;
  painter.setPen(palette().color(QPalette::Text));
  for (int line = first; line <= last; ++line) {
    const WrappedLine& shown = all[std::size_t(line)];
    const QTextLayout& layout = laidOut(line);
    QList<QTextLayout::FormatRange> ranges;
    const int start = std::max(from, shown.start), end = std::min(to, shown.start + shown.length);
    if (start < end) ranges.append({start - shown.start, end - start, selected});
    // Lines share a baseline distance; a fallback font with a taller ascent keeps the baseline.
    const qreal top = kMargin + line * height - scrolled + ascent - layout.lineAt(0).ascent();
    layout.draw(&painter, QPointF(kMargin, top), ranges);
    if (line == caretLine)
      layout.drawCursor(&painter, QPointF(kMargin, top), cursor_ - shown.start);
  }
}

void DocumentView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBar();
}

void DocumentView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  updateScrollBar();
}

void DocumentView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    advances_ = std::make_unique<Advances>(font());
    shapedFont_ = Advances::shaped(font());
    linesValid_ = false;
    updateScrollBar();
  }
  QAbstractScrollArea::changeEvent(event);
}

int DocumentView::verticalMove(int count) const {
  const std::vector<WrappedLine>& all = lines();
  const int line = lineOf(cursor_);
  const int target = std::clamp(line + count, 0, int(all.size()) - 1);
  if (target == line)
    return count < 0 ? all[std::size_t(line)].start
                     : all[std::size_t(line)].start + all[std::size_t(line)].length;
  // One line at a time: taking the next may drop what the cache kept.
  const qreal x = laidOut(line).lineAt(0).cursorToX(cursor_ - all[std::size_t(line)].start);
  const QTextLayout& there = laidOut(target);
  const WrappedLine& to = all[std::size_t(target)];
  return to.start + std::clamp(there.lineAt(0).xToCursor(x), 0, to.length);
}

void DocumentView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    copy();
    return;
  }
  if (event == QKeySequence::SelectAll) {
    const int anchorBefore = anchor_, cursorBefore = cursor_;
    anchor_ = 0;
    cursor_ = int(text_.size());
    viewport()->update();
    notifySelection(anchorBefore, cursorBefore, true);
    return;
  }
  const int size = int(text_.size());
  const int page = std::max(1, viewport()->height() / lineHeight());
  const auto lineStart = [this] { return lines()[std::size_t(lineOf(cursor_))].start; };
  const auto lineEnd = [this] {
    const WrappedLine& line = lines()[std::size_t(lineOf(cursor_))];
    return line.start + line.length;
  };
  struct Move {
    QKeySequence::StandardKey move, extend;
    std::function<int()> target;
  };
  const Move moves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
       [&] { return cursor_ < size ? clusterEnd(text_, cursor_) : size; }},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
       [&] { return clusterStart(text_, cursor_); }},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return verticalMove(1); }},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
       [&] { return verticalMove(-1); }},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
       [&] { return verticalMove(page); }},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
       [&] { return verticalMove(-page); }},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, lineStart},
      {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, lineStart},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, lineEnd},
      {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, lineEnd},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return 0; }},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return size; }},
  };
  for (const Move& move : moves) {
    if (event->matches(move.move) || event->matches(move.extend)) {
      moveCursor(move.target(), event->matches(move.extend));
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void DocumentView::moveCursor(int position, bool extend) {
  const int anchorBefore = anchor_, cursorBefore = cursor_;
  cursor_ = std::clamp(position, 0, int(text_.size()));
  if (!extend) anchor_ = cursor_;
  ensureVisible(cursor_);
  viewport()->update();
  notifySelection(anchorBefore, cursorBefore, true);
}

void DocumentView::notifySelection(int anchorBefore, int cursorBefore, bool byUser) {
  const bool selectionChanged = std::min(anchorBefore, cursorBefore) != selectionStart() ||
                                std::max(anchorBefore, cursorBefore) != selectionEnd();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // As in every text field of the platform, what the user selects is the primary selection.
  if (byUser && selectionChanged && selectionStart() != selectionEnd() &&
      clipboard->supportsSelection()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
  if (!QAccessible::isActive()) return;
  if (selectionChanged) {
    QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
    event.setCursorPosition(cursor_);
    QAccessible::updateAccessibility(&event);
  } else if (cursorBefore != cursor_) {
    QAccessibleTextCursorEvent event(this, cursor_);
    QAccessible::updateAccessibility(&event);
  }
}

void DocumentView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const int anchorBefore = anchor_, cursorBefore = cursor_;
  cursor_ = positionAt(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
  selecting_ = true;
  viewport()->update();
  notifySelection(anchorBefore, cursorBefore, false);
}

void DocumentView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  const int anchorBefore = anchor_, cursorBefore = cursor_;
  cursor_ = positionAt(event->position().toPoint());
  ensureVisible(cursor_);
  viewport()->update();
  notifySelection(anchorBefore, cursorBefore, false);
}

void DocumentView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  notifySelection(cursor_, cursor_, true);  // the primary selection, once the drag has ended
}

void DocumentView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || text_.isEmpty()) return;
  const int at = std::min(positionAt(event->position().toPoint()), int(text_.size()) - 1);
  int start = at, end = at;
  const auto inWord = [this](int i) { return text_[i].isLetterOrNumber() || text_[i] == u'_'; };
  if (at >= 0 && inWord(at)) {
    while (start > 0 && inWord(start - 1)) --start;
    while (end < text_.size() && inWord(end)) ++end;
  } else {
    end = clusterEnd(text_, at);
  }
  select(start, end);
  notifySelection(-1, -1, true);
}

void DocumentView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu(this);
  menu->exec(event->globalPos());
  delete menu;
}

void DocumentView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void DocumentView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void DocumentView::scrollContentsBy(int, int) {
  viewport()->update();
}

void show(DocumentView* view, const QString& value) {
  view->setText(value);
}

}  // namespace kiv::panel
