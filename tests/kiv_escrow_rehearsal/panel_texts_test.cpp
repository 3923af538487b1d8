// The page's wrapped texts remember their measured heights and the read-only texts what they
// show; neither may ever answer from a stale memory. A field takes a paste as the user's edit.

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/panel_support.hpp"

namespace kiv::panel {
namespace {

// A QLabel set up as textLabel sets up its labels, measuring afresh every time.
int freshHeight(const QLabel& like, int width) {
  QLabel reference(like.text());
  reference.setWordWrap(true);
  reference.setTextFormat(Qt::PlainText);
  reference.setTextInteractionFlags(like.textInteractionFlags());
  reference.setFont(like.font());
  reference.setMargin(like.margin());
  reference.setIndent(like.indent());
  reference.setFrameShape(like.frameShape());
  return reference.heightForWidth(width);
}

TEST(TextLabel, EveryChangeThatMovesTheWrapGivesQLabelsOwnHeight) {
  const QString longer = QStringLiteral(
      "Save this encrypted backup and its passphrase separately. Paste your saved "
      "backup below to verify recovery.");
  struct Change {
    const char* what;
    std::function<void(QLabel&)> apply;
  };
  const std::vector<Change> changes = {
      {"a longer text", [&](QLabel& label) { label.setText(longer); }},
      {"a larger font",
       [](QLabel& label) {
         QFont font = label.font();
         font.setPointSizeF(font.pointSizeF() * 1.6);
         label.setFont(font);
       }},
      {"a margin", [](QLabel& label) { label.setMargin(9); }},
      {"a frame", [](QLabel& label) { label.setFrameShape(QFrame::StyledPanel); }},
      {"an indent", [](QLabel& label) { label.setIndent(40); }},
      {"a shorter text", [](QLabel& label) { label.setText(QStringLiteral("Locked.")); }},
  };
  QLabel* label = textLabel(QStringLiteral("Working"));
  for (const int width : {120, 260, 400}) label->heightForWidth(width);  // measured once
  for (const Change& change : changes) {
    change.apply(*label);
    for (const int width : {120, 260, 400, 120}) {
      EXPECT_EQ(label->heightForWidth(width), freshHeight(*label, width))
          << change.what << " at " << width;
    }
  }
  delete label;
}

TEST(ShownText, ShowsEachNewValueEvenAfterTheDocumentWasChangedElsewhere) {
  QPlainTextEdit* text = selectableText(QStringLiteral("reviewed"), 4);
  show(text, QStringLiteral("first"));
  EXPECT_EQ(text->toPlainText(), QStringLiteral("first"));
  show(text, QStringLiteral("first"));
  EXPECT_EQ(text->toPlainText(), QStringLiteral("first"));
  text->setPlainText(QStringLiteral("changed elsewhere"));
  show(text, QStringLiteral("first"));
  EXPECT_EQ(text->toPlainText(), QStringLiteral("first"));
  show(text, QString());
  EXPECT_TRUE(text->toPlainText().isEmpty());
  delete text;
}

// A paste goes in as the user's own edit: over the selection, cut to the field's limit from what
// was pasted, lines kept, and taken back by one undo.
TEST(TextField, APasteReplacesTheSelectionWithinTheLimitAndUndoesAtOnce) {
  QPlainTextEdit* field = textField(QStringLiteral("request"), 10, 3);
  field->setPlainText(QStringLiteral("abcdef"));
  QTextCursor selection = field->textCursor();
  selection.setPosition(1);
  selection.setPosition(3, QTextCursor::KeepAnchor);  // "bc"
  field->setTextCursor(selection);
  QGuiApplication::clipboard()->setText(QStringLiteral("12\n345678"));
  field->paste();
  EXPECT_EQ(plainText(field), QStringLiteral("a12\n345def"));
  EXPECT_EQ(field->textCursor().position(), 7);  // after what was kept of the paste
  EXPECT_FALSE(field->textCursor().hasSelection());
  field->undo();
  EXPECT_EQ(plainText(field), QStringLiteral("abcdef"));
  delete field;
}

}  // namespace
}  // namespace kiv::panel
