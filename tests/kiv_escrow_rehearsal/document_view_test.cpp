// The read-only document view: its wrap points, the exact text through copying, selection and
// assistive technology, and heights that depend only on the text and the width.

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "kiv_escrow_rehearsal/document_view.hpp"

namespace kiv::panel {
namespace {

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The texts of the lines, to compare with what a case expects.
QStringList shownLines(const QString& text, const std::vector<WrappedLine>& lines) {
  QStringList shown;
  for (const WrappedLine& line : lines) shown << text.mid(line.start, line.length);
  return shown;
}

class DocumentViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<DocumentView>(QStringLiteral("document"), 6);
    view_->setAccessibleName(QStringLiteral("Reviewed document"));
    view_->resize(300, view_->height());
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  // The advance of one character in the view's font.
  qreal advance(const char* cluster) const { return Advances(view_->font()).of(q(cluster)); }
  QPoint pointOf(int position) const { return view_->cursorRect(position).center(); }

  std::unique_ptr<DocumentView> view_;
};

TEST_F(DocumentViewTest, WrapsBetweenClustersAtTheLastOneThatFits) {
  const qreal a = advance("a");
  const qreal wide = advance("漢");
  const qreal smile = advance("😀");
  struct Case {
    const char* what;
    const char* text;
    qreal width;
    QStringList lines;
  } const cases[] = {
      {"nothing", "", 10 * a, {""}},
      {"exactly full", "abc", 3 * a, {"abc"}},
      {"anywhere", "abcdefgh", 3.5 * a, {"abc", "def", "gh"}},
      {"line feeds", "ab\ncd\n", 10 * a, {"ab", "cd", ""}},
      {"both separators", "ab\u2028cd\u2029e", 10 * a, {"ab", "cd", "e"}},
      {"a feed right after a wrap", "abc\nd", 3 * a, {"abc", "d"}},
      {"narrower than a character", "ab", 0.5 * a, {"a", "b"}},
      {"marks stay with their letter",
       "e\u0301e\u0301e\u0301",
       2.5 * a,
       {"e\u0301e\u0301", "e\u0301"}},
      {"wide characters", "漢字漢字漢", 2.5 * wide, {"漢字", "漢字", "漢"}},
      {"mixed widths", "ab漢cd", 2 * a + wide, {"ab漢", "cd"}},
      {"a surrogate pair is one cluster", "😀😀", 0.5 * smile, {"😀", "😀"}},
  };
  for (const Case& c : cases) {
    const QString text = q(c.text);
    QStringList expected;
    for (const QString& line : c.lines) expected << line;
    EXPECT_EQ(shownLines(text, wrapLines(text, c.width, Advances(view_->font()))), expected)
        << c.what;
  }
}

TEST(Clusters, EndAndStartMeetAtTheSameBoundaries) {
  struct Case {
    const char* text;
    std::vector<int> boundaries;  // every cluster boundary after 0
  } const cases[] = {
      {"abc", {1, 2, 3}},
      {"a\u0301b", {2, 3}},
      {"😀x", {2, 3}},
      {"👍🏽!", {4, 5}},
      {"👨\u200D👩\u200D👧a", {8, 9}},
      {"\u0915\u094D\u0937", {2, 3}},  // a virama joins visually, but the boundary is kept
  };
  for (const Case& c : cases) {
    const QString text = q(c.text);
    int at = 0;
    for (const int boundary : c.boundaries) {
      EXPECT_EQ(clusterEnd(text, at), boundary) << c.text << " from " << at;
      EXPECT_EQ(clusterStart(text, boundary), at) << c.text << " back from " << boundary;
      at = boundary;
    }
  }
}

// A character of a script without contextual forms is measured from its glyph, not by the
// shaper; it must come out as wide as the shaper makes it.
TEST_F(DocumentViewTest, ACharacterMeasuredFromItsGlyphIsAsWideAsShaped) {
  const QFontMetricsF shaped(Advances::shaped(view_->font()));
  for (const char* character : {"é", "ß", "–", "€", "…", "·", "“", "λ", "Ω", "ж", "Я", "№"}) {
    EXPECT_DOUBLE_EQ(advance(character), shaped.horizontalAdvance(q(character))) << character;
  }
}

// Whatever the script, each line on screen, shaped as it is painted, fits the view: nothing
// reaches past its right edge and no horizontal scroll bar shows.
TEST_F(DocumentViewTest, NoShownLineIsWiderThanTheView) {
  const QString text =
      q(R"({"title": "Vase ‹bleu› – 漢字かな交じり文 – مرحبا بالعالم – שלום – )"
        R"(ελληνικά – кириллица – e\u0301 👍🏽 👨‍👩‍👧", "hash": ")") +
      QString(300, u'f') + q("\"}");
  view_->setText(text);
  for (const int width : {120, 233, 300, 517}) {
    view_->resize(width, view_->height());
    QCoreApplication::processEvents();
    const int right = view_->viewport()->width();
    for (const WrappedLine& line : view_->lines()) {
      EXPECT_LE(view_->cursorRect(line.start + line.length).x(), right)
          << "at " << width << ": " << text.mid(line.start, line.length).toStdString();
    }
    EXPECT_FALSE(view_->horizontalScrollBar()->isVisible());
  }
}

// A line with more than ASCII is laid out shaped, as any text field shows it: a combining mark
// takes no room of its own.
TEST_F(DocumentViewTest, LinesBeyondAsciiAreShaped) {
  view_->setText(q("e\u0301x\nex"));
  EXPECT_EQ(view_->cursorRect(2).x(), view_->cursorRect(5).x());
  EXPECT_EQ(view_->cursorRect(2).y() + view_->cursorRect(2).height(), view_->cursorRect(5).y());
}

TEST_F(DocumentViewTest, HeightsDependOnlyOnTheTextAndTheWidth) {
  const QString text = q("{\n  \"terms\": \"") + QString(900, u'x') + q("漢字\"\n}");
  view_->setText(text);
  const int line = QFontMetrics(view_->font()).lineSpacing();
  std::vector<int> first;
  for (const int width : {90, 180, 400}) first.push_back(view_->documentHeight(width));
  EXPECT_GT(first[0], first[1]);
  EXPECT_GT(first[1], first[2]);
  for (const int height : first) EXPECT_EQ((height - 8) % line, 0) << height;
  DocumentView fresh(QStringLiteral("other"), 6);
  fresh.setText(text);
  std::size_t i = 0;
  for (const int width : {90, 180, 400}) {
    EXPECT_EQ(view_->documentHeight(width), first[i]) << width;
    EXPECT_EQ(fresh.documentHeight(width), first[i]) << width;
    ++i;
  }
  // The scroll range is the whole text past what the view shows.
  EXPECT_EQ(view_->verticalScrollBar()->maximum(),
            view_->documentHeight(view_->viewport()->width()) - view_->viewport()->height());
  // The widget's own height never follows the text.
  const int height = view_->height();
  view_->setText(QString());
  EXPECT_EQ(view_->height(), height);
}

// What the view shows after each change is what a view made afresh in that state shows: no line
// laid out for an earlier text, width or font is painted or hit again.
TEST_F(DocumentViewTest, ShowsWhatAFreshViewShowsAfterEachChange) {
  QFont larger = view_->font();
  larger.setPointSizeF(larger.pointSizeF() * 1.5);
  const QString first =
      q("{\n  \"amount\": 1000,\n  \"note\": \"") + QString(120, u'a') + q("\"\n}");
  const QString second =
      q("{\n  \"amount\": 2000,\n  \"note\": \"é") + QString(80, u'b') + q("\"\n}");
  struct Change {
    const char* name;
    std::function<void(DocumentView&)> apply;
  };
  const std::vector<Change> changes = {
      {"first text", [&](DocumentView& v) { v.setText(first); }},
      {"another text", [&](DocumentView& v) { v.setText(second); }},
      {"narrower", [&](DocumentView& v) { v.resize(180, v.height()); }},
      {"selection", [&](DocumentView& v) { v.select(3, 40); }},
      {"larger font", [&](DocumentView& v) { v.setFont(larger); }},
      {"wider", [&](DocumentView& v) { v.resize(340, v.height()); }},
      {"first text again", [&](DocumentView& v) { v.setText(first); }},
  };
  // Side by side in one window, so both are drawn with the same palette group.
  QWidget window;
  window.resize(700, 200);
  DocumentView shown(QStringLiteral("changed"), 6, &window);
  shown.setGeometry(0, 0, 300, shown.height());
  shown.setFocusPolicy(Qt::NoFocus);  // no caret in either
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (std::size_t done = 0; done < changes.size(); ++done) {
    SCOPED_TRACE(changes[done].name);
    changes[done].apply(shown);
    DocumentView fresh(QStringLiteral("fresh"), 6, &window);
    fresh.setGeometry(350, 0, 300, fresh.height());
    fresh.setFocusPolicy(Qt::NoFocus);
    fresh.show();
    for (std::size_t i = 0; i <= done; ++i) changes[i].apply(fresh);
    EXPECT_EQ(shown.grab().toImage(), fresh.grab().toImage());
    EXPECT_EQ(shown.positionAt(QPoint(60, 30)), fresh.positionAt(QPoint(60, 30)));
  }
}

// Copying gives the selected text exactly: tabs, no-break spaces, carriage returns and
// characters outside the basic plane included, whichever way the copy is asked for.
TEST_F(DocumentViewTest, CopyGivesTheExactSelectedText) {
  const QString text = q("a\tb\u00a0c\r\nd😀e\u0301\n") + QString(200, u'z');
  view_->setText(text);
  view_->selectAll();
  EXPECT_EQ(view_->selectedText(), text);
  view_->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

  view_->select(2, 9);
  QGuiApplication::clipboard()->clear();
  view_->setFocus();
  QTest::keySequence(view_.get(), QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(2, 7));

  view_->select(0, 0);
  QTest::keySequence(view_.get(), QKeySequence::SelectAll);
  std::unique_ptr<QMenu> menu(view_->createContextMenu(nullptr));
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isEnabled());
  QGuiApplication::clipboard()->clear();
  actions[0]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

  // Nothing selected: copying leaves the clipboard alone, and the menu says so.
  view_->select(3, 3);
  std::unique_ptr<QMenu> empty(view_->createContextMenu(nullptr));
  EXPECT_FALSE(empty->actions()[0]->isEnabled());
  empty->actions()[1]->trigger();
  EXPECT_EQ(view_->selectedText(), text);
}

TEST_F(DocumentViewTest, SelectsByKeyboardAndMouse) {
  const QString text = q("first line\nsecond 😀 line\nthird");
  view_->setText(text);
  view_->setFocus();
  QTest::keyClick(view_.get(), Qt::Key_Right);
  QTest::keyClick(view_.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(view_.get(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(view_->selectedText(), q("ir"));
  QTest::keyClick(view_.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(view_->selectedText(), q("irst line\nsec"));
  QTest::keyClick(view_.get(), Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(view_->selectedText(), q("irst line\nsecond 😀 line"));
  // Back over the line feed, and over the pair as one character.
  QTest::keyClick(view_.get(), Qt::Key_Home);
  QTest::keyClick(view_.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view_->selectedText(), q("\n"));
  const int smile = int(text.indexOf(q("😀")));
  view_->select(smile + 2, smile + 2);
  QTest::keyClick(view_.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view_->selectedText(), q("😀"));
  QTest::keyClick(view_.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view_->selectedText(), q(" line\nthird"));  // from where the selection began

  // A drag from the start of "second" to the end of "third"; shift and a click extends.
  const int second = text.indexOf(q("second"));
  QTest::mousePress(view_->viewport(), Qt::LeftButton, {}, pointOf(second) + QPoint(1, 0));
  QTest::mouseMove(view_->viewport(), pointOf(int(text.size())) + QPoint(1, 0));
  QTest::mouseRelease(view_->viewport(), Qt::LeftButton, {}, pointOf(int(text.size())));
  EXPECT_EQ(view_->selectedText(), q("second 😀 line\nthird"));
  QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(2));
  EXPECT_EQ(view_->selectedText(), q("rst line\n"));
  QTest::mouseDClick(view_->viewport(), Qt::LeftButton, {}, pointOf(second + 2));
  EXPECT_EQ(view_->selectedText(), q("second"));
}

// A long document scrolls to keep the cursor in view, and a new text starts at its top.
TEST_F(DocumentViewTest, TheCursorStaysInViewAndANewTextStartsAtTheTop) {
  QString text;
  for (int i = 0; i < 100; ++i) text += QString::number(i) + u'\n';
  view_->setText(text);
  view_->setFocus();
  QTest::keyClick(view_.get(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(view_->verticalScrollBar()->value(), view_->verticalScrollBar()->maximum());
  EXPECT_TRUE(view_->viewport()->rect().contains(view_->cursorRect(view_->cursorPosition())));
  view_->setText(text);  // the same text: nothing moves
  EXPECT_EQ(view_->cursorPosition(), int(text.size()));
  view_->setText(text + u'x');
  EXPECT_EQ(view_->verticalScrollBar()->value(), 0);
  EXPECT_EQ(view_->cursorPosition(), 0);
}

TEST_F(DocumentViewTest, AssistiveTechnologyReadsTheWholeTextAndTheSelection) {
  const QString text = q("{\n  \"title\": \"漢字 😀\"\n}") + QString(3000, u'y');
  view_->setText(text);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view_.get());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Reviewed document"));
  EXPECT_EQ(accessible->text(QAccessible::Value), text);
  EXPECT_TRUE(accessible->state().readOnly);
  EXPECT_TRUE(accessible->state().multiLine);
  QAccessibleTextInterface* reading = accessible->textInterface();
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->characterCount(), text.size());
  EXPECT_EQ(reading->text(0, -1), text);
  EXPECT_EQ(reading->text(4, 11), text.mid(4, 7));
  EXPECT_EQ(reading->selectionCount(), 0);
  reading->setSelection(0, 4, 11);
  EXPECT_EQ(view_->selectedText(), text.mid(4, 7));
  int start = -1, end = -1;
  reading->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(4, 11));
  // A character's place on the screen leads back to it.
  const QRect where = reading->characterRect(6);
  EXPECT_EQ(reading->offsetAtPoint(QPoint(where.left() + 1, where.center().y())), 6);
  reading->scrollToSubstring(int(text.size()) - 1, int(text.size()));
  EXPECT_GT(view_->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace kiv::panel
