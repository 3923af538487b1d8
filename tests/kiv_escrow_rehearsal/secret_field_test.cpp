// The secret entry field on its own, as a user and assistive technology meet it: editing keys,
// input-method commits, the clipboard, the limit, Return and focus, and what it reports.

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/panel_support.hpp"

namespace kiv::panel {
namespace {

// Copies the field's text into a plain std::string so that a failed comparison can print it; that
// is acceptable here because the texts are literals of this test.
std::string secret(const SecretField& field) {
  return std::string(field.secret().view());
}

// Delivers text the way an input method does, with no key event. sendEvent returns only after the
// field has handled the event, so the event can live on the stack and the caller can check the
// result at once.
void commit(SecretField& field, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(&field, &event);
}

void key(SecretField& field, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(&field, code, modifiers);
}

// Two fields with a limit of 8 in one shown window. The window is the parent of the widgets and
// deletes them, so the pointers are not owned.
class SecretFieldTest : public ::testing::Test {
 protected:
  SecretFieldTest() {
    auto* layout = new QVBoxLayout(&window_);
    field_ = new SecretField(8, &window_);
    // The label needs no pointer here: the window owns it, and the accessibility test expects its
    // text as the field's accessible name.
    new FieldLabel(QStringLiteral("Recovery passphrase"), field_, &window_);
    // Created after field_, so it comes later in Qt's default tab order; the Tab test relies on
    // that.
    next_ = new SecretField(8, &window_);
    layout->addWidget(field_);
    layout->addWidget(next_);
    window_.show();
    // EXPECT because a fatal ASSERT returns from its function, which a constructor does not allow.
    // The wait comes before setFocus so that the window is on screen when it is focused.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    field_->setFocus();
  }

  QWidget window_;
  SecretField* field_;
  SecretField* next_;
};

// Each case edits an emptied field, then text, cursor and selection are compared. The cursor is no
// byte offset: "ab東" is five bytes of UTF-8, yet its cursor is 3.
TEST_F(SecretFieldTest, EditingKeysWorkOnCharactersNotBytes) {
  struct Case {
    const char* name;
    std::function<void(SecretField&)> edit;
    std::string text;
    int cursor;
  };
  const std::vector<Case> cases = {
      {"typing", [](SecretField& f) { QTest::keyClicks(&f, QStringLiteral("abc")); }, "abc", 3},
      {"backspace removes one character",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("a"));
         // Two bytes and four bytes in UTF-8, the second also a surrogate pair in UTF-16. Two
         // backspaces must remove both whole; removing single bytes or units would leave fragments
         // after the "a".
         commit(f, QStringLiteral("é\U0001D11E"));
         key(f, Qt::Key_Backspace);
         key(f, Qt::Key_Backspace);
       },
       "a", 1},
      {"delete after moving left",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("abcd"));
         key(f, Qt::Key_Left);
         key(f, Qt::Key_Left);
         // The cursor went from 4 to 2, so Delete takes the "c" to its right and the cursor stays
         // at 2.
         key(f, Qt::Key_Delete);
       },
       "abd", 2},
      {"home then typing inserts in front",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("cd"));
         key(f, Qt::Key_Home);
         QTest::keyClicks(&f, QStringLiteral("ab"));
       },
       "abcd", 2},
      {"select-all then typing replaces",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("old"));
         QTest::keySequence(&f, QKeySequence::SelectAll);
         QTest::keyClicks(&f, QStringLiteral("n"));
       },
       "n", 1},
      {"select-all then backspace empties",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("old"));
         QTest::keySequence(&f, QKeySequence::SelectAll);
         key(f, Qt::Key_Backspace);
       },
       "", 0},
      {"shift-selection replaced by an input method's commit",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("abcd"));
         key(f, Qt::Key_Left, Qt::ShiftModifier);
         key(f, Qt::Key_Left, Qt::ShiftModifier);
         // Cursor 4 moved to 2 with "cd" selected; the commit replaces both with one character and
         // leaves the cursor behind it, at 3.
         commit(f, QStringLiteral("東"));
       },
       "ab東", 3},
      {"control characters and shortcuts are not text",
       [](SecretField& f) {
         // Escape and Return key events can carry control characters as their text, so a field
         // that inserted any event text would not stay empty.
         QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
         QTest::keyClick(&f, Qt::Key_Escape);
         QTest::keyClick(&f, Qt::Key_Return);
       },
       "", 0},
      {"the limit counts UTF-16 units and never splits a pair",
       [](SecretField& f) {
         QTest::keyClicks(&f, QStringLiteral("abcdefg"));
         // Seven of eight units are taken and this character needs two, so it is refused whole.
         // The "h" then still fits, and "i" and "j" are dropped.
         commit(f, QStringLiteral("\U0001D11E"));
         QTest::keyClicks(&f, QStringLiteral("hij"));
       },
       "abcdefgh", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one field; without this, text left by one case would use up the next one's
    // limit.
    field_->clear();
    c.edit(*field_);
    EXPECT_EQ(secret(*field_), c.text);
    EXPECT_EQ(field_->cursorPosition(), c.cursor);
    // Holds for the cases that select as well: the edit that replaces or deletes a selection must
    // also end it.
    EXPECT_FALSE(field_->hasSelection());
  }
}

TEST_F(SecretFieldTest, PasteTakesOneLineWithinTheLimitAndClearWipes) {
  QGuiApplication::clipboard()->setText(QStringLiteral("pass\nword"));
  QTest::keyClicks(field_, QStringLiteral("my"));
  QTest::keySequence(field_, QKeySequence::Paste);
  // The paste stops at the line break. "my" and "pass" make six characters, so the limit of 8
  // plays no part in this result.
  EXPECT_EQ(secret(*field_), "mypass");

  // With everything selected, the paste replaces the six characters and has the full limit, so
  // eight of the ten digits arrive. Were the selected text still counted, only two would fit.
  QTest::keySequence(field_, QKeySequence::SelectAll);
  QGuiApplication::clipboard()->setText(QStringLiteral("0123456789"));
  QTest::keySequence(field_, QKeySequence::Paste);
  EXPECT_EQ(secret(*field_), "01234567");
  // The clipboard belongs to the whole application, so its text would otherwise remain for later
  // tests.
  QGuiApplication::clipboard()->clear();

  empty(field_);
  EXPECT_TRUE(field_->isEmpty());
  EXPECT_EQ(field_->characterCount(), 0);
  EXPECT_EQ(secretText(field_).size(), 0U);
}

TEST_F(SecretFieldTest, ReturnCallsBackAndFocusMovesByTabAndClick) {
  int returns = 0;
  int edits = 0;
  // Both callbacks refer to locals of this body, so they must not run after it returns.
  field_->onReturn([&returns] { ++returns; });
  field_->onEdited([&edits] { ++edits; });
  QTest::keyClicks(field_, QStringLiteral("ab"));
  QTest::keyClick(field_, Qt::Key_Return);
  QTest::keyClick(field_, Qt::Key_Enter);
  EXPECT_EQ(returns, 2);
  // One edit for each of the two letters; Return and Enter report no edit.
  EXPECT_EQ(edits, 2);

  QTest::keyClick(field_, Qt::Key_Tab);
  EXPECT_TRUE(next_->hasFocus());
  QTest::mouseClick(field_, Qt::LeftButton, {}, field_->rect().center());
  EXPECT_TRUE(field_->hasFocus());
  EXPECT_EQ(field_->focusPolicy(), Qt::StrongFocus);
}

// Qt's own password line edit hands the typed characters to accessibility clients; this field
// is a password field whose text is its bullets. (Its change events carry bullets too; the
// offscreen platform offers no public way to switch accessibility on and receive them.)
TEST_F(SecretFieldTest, AssistiveTechnologyMeetsAPasswordFieldOfBullets) {
  // The edits go through "seç" plus a surrogate pair, a backspace and a full replacement, ending
  // at "xyz"; the three bullets expected below thus show that the reported text follows every kind
  // of edit.
  QTest::keyClicks(field_, QStringLiteral("se"));
  commit(*field_, QStringLiteral("ç\U0001D11E"));
  key(*field_, Qt::Key_Backspace);
  QTest::keySequence(field_, QKeySequence::SelectAll);
  QTest::keyClicks(field_, QStringLiteral("xyz"));
  // Qt keeps and deletes this interface, so the test must not.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field_);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().passwordEdit);
  EXPECT_TRUE(accessible->state().editable);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Recovery passphrase"));
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("•••"));
  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 3);
  EXPECT_EQ(text->text(0, 3), QStringLiteral("•••"));
  EXPECT_EQ(text->cursorPosition(), 3);
  int start = -1;
  int end = -1;
  // Asking for the word at offset 1 gives the whole row of bullets, so word boundaries inside the
  // secret are not revealed.
  EXPECT_EQ(text->textAtOffset(1, QAccessible::WordBoundary, &start, &end), QStringLiteral("•••"));
  key(*field_, Qt::Key_Left, Qt::ShiftModifier);
  ASSERT_EQ(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  // Shift+Left moved the cursor from 3 to 2, and the range is still reported with its lower end
  // first.
  EXPECT_EQ(std::pair(start, end), std::pair(2, 3));
  // Input methods may ask for the text around the cursor; the answer must be empty even though the
  // field holds three characters.
  EXPECT_TRUE(field_->inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());
}

}  // namespace
}  // namespace kiv::panel
