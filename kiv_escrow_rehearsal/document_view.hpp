#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QMenu;
class QTextLayout;

// A read-only view of a long document (reviewed texts, requests as received, results) that
// lays out only what is in view. Its lines are wrapped anywhere by adding up character advances
// in one pass over the text, so setting a text or asking for a height never lays out a
// paragraph; only the lines on screen are shaped and painted, each by itself, so scripts that
// need shaping still render as they should.
namespace kiv::panel {

// The advance of each character cluster in a font: printable ASCII from a table (it needs no
// shaping), anything else measured shaped, as it is painted, once and remembered.
class Advances {
 public:
  explicit Advances(const QFont& font);
  // The font without PreferNoShaping, for lines with more than ASCII.
  static QFont shaped(const QFont& font);
  qreal of(QStringView cluster) const;
  qreal ascii(char16_t c) const { return ascii_[c]; }

 private:
  QFontMetricsF metrics_;
  std::array<qreal, 128> ascii_{};
  mutable std::unordered_map<char32_t, qreal> single_;
};

// Where the clusters end: a character with the marks that combine with it, a surrogate pair,
// characters joined by a zero-width joiner.
int clusterEnd(QStringView text, int position);
// The position of the cluster before `position`.
int clusterStart(QStringView text, int position);

// One line on screen: where it starts in the text and how many UTF-16 units it shows (a line
// break ending it is not counted).
struct WrappedLine {
  int start = 0;
  int length = 0;
  bool operator==(const WrappedLine&) const = default;
};

// Breaks the text at each line feed (and Unicode line or paragraph separator) and wraps it
// anywhere between clusters so that no line is wider than `width`; a cluster wider than the
// whole width gets a line of its own. There is always at least one line.
std::vector<WrappedLine> wrapLines(QStringView text, qreal width, const Advances& advances);

class DocumentView final : public QAbstractScrollArea {
 public:
  // Shows about `lines` lines; the identifier is the object name.
  DocumentView(const QString& identifier, int lines, QWidget* parent = nullptr);
  ~DocumentView() override;

  const QString& text() const noexcept { return text_; }
  // Shows the text; the same text again keeps the selection and the scroll position.
  void setText(const QString& text);

  // The selection, as the anchor where it began and the cursor where it ends.
  int anchor() const noexcept { return anchor_; }
  int cursorPosition() const noexcept { return cursor_; }
  int selectionStart() const noexcept { return std::min(anchor_, cursor_); }
  int selectionEnd() const noexcept { return std::max(anchor_, cursor_); }
  QString selectedText() const;
  void select(int anchor, int cursor);
  void selectAll();
  // Puts the selected text, exactly, on the clipboard.
  void copy() const;
  // The menu the context menu shows: Copy and Select All.
  QMenu* createContextMenu(QWidget* parent);

  // The lines at the viewport's width, and the height the whole text needs at a viewport width.
  const std::vector<WrappedLine>& lines() const;
  int documentHeight(int viewportWidth) const;
  // The place of the position on the viewport, and the position at a viewport point.
  QRect cursorRect(int position) const;
  int positionAt(const QPoint& point) const;
  // Scrolls so that the line holding the position is in view.
  void ensureVisible(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  static constexpr int kMargin = 4;

  qreal wrapWidth(int viewportWidth) const;
  const std::vector<WrappedLine>& linesFor(int viewportWidth) const;
  int lineOf(int position) const;
  int lineHeight() const;
  // The line laid out by itself, as shown: control characters as spaces. Kept until the lines
  // change, so a repaint or a cursor move does not shape the same line again.
  const QTextLayout& laidOut(int line) const;
  void updateScrollBar();
  void moveCursor(int position, bool extend);
  void notifySelection(int anchorBefore, int cursorBefore, bool byUser);
  int verticalMove(int lines) const;

  QString text_;
  int anchor_ = 0;
  int cursor_ = 0;
  bool selecting_ = false;
  std::unique_ptr<Advances> advances_;
  QFont shapedFont_;
  mutable std::vector<WrappedLine> lines_;
  mutable int linesWidth_ = -1;
  mutable bool linesValid_ = false;
  mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> laidOut_;
};

// Sets the shown text only when it differs, so a selection survives an unrelated refresh.
void show(DocumentView* view, const QString& value);

}  // namespace kiv::panel
