#pragma once

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kiv_escrow_rehearsal/document_view.hpp"
#include "kiv_escrow_rehearsal/readable_amount.hpp"
#include "kiv_escrow_rehearsal/secret_field.hpp"
#include "kiv_market_escrow_lab/secret.hpp"

// The pieces that the home screen and the request panels share: fields with their limits and
// labels, primary and secondary buttons, selectable results, the confirmation box, copying,
// forgetting a review when its inputs change, and collapsible sections.
//
// Identifiers go into objectName (tests and tools find widgets by them); the accessible name of
// a control is its visible label, so a screen reader says what the user sees. Texts that change
// (status lines, results) get no accessible name, so assistive technology reads the text itself.
namespace kiv::panel {

// A QLabel that measures its text at a fraction of QLabel's cost and gives exactly QLabel's
// sizes. A wrapped selectable QLabel measures through the text document it paints from: the
// preferred size lays it out up to four times, the minimum twice more (one of them with every
// word on its own line), and each measure lays it out once more to restore the width it paints
// at; every relayout of the page asks every label again. This label lays its text out in a
// document of its own, the same way, at each width once, and remembers the results until
// anything they depend on changes. A label it does not measure that way (rich text, not
// selectable, mnemonics, no text) gets QLabel's own measures, its heights remembered per width.
// It paints such a label too, from a document set up the same way and laid out at the width it
// paints at, as QLabel paints it: QLabel fills its own document at the first paint and lays it
// out there four times over. A selection, focus or a style sheet is painted by QLabel.
class TextLabel : public QLabel {
 public:
  explicit TextLabel(const QString& text = QString(), QWidget* parent = nullptr);
  ~TextLabel() override;
  TextLabel(const TextLabel&) = delete;
  TextLabel& operator=(const TextLabel&) = delete;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Whatever the measures depend on besides the style.
  struct Inputs {
    QString text;
    QFont font;
    int alignment = 0;
    Qt::TextFormat format = Qt::AutoText;
    QMargins margins;
    int margin = 0, indent = 0, frameWidth = 0;
    bool buddy = false;
    Qt::TextInteractionFlags interaction;
    QSize minimum, maximum;
    bool operator==(const Inputs&) const = default;
    // Equal in everything whose change makes QLabel measure its hints again.
    bool measuredByQLabel(const Inputs& other) const;
  };
  // One layout of the document: its text width, size and ideal width, and whether no paragraph
  // wrapped.
  struct Layout {
    qreal textWidth = -2;  // -1 lays out unwrapped; -2 marks a free entry
    QSizeF size;
    qreal idealWidth = 0;
    bool unwrapped = false;
  };
  struct Height {
    int width = -1;
    int height = 0;
  };

  Inputs inputs() const;
  void follow() const;
  bool ownMeasure() const;
  void hint() const;
  std::unique_ptr<QTextDocument> makeDocument() const;
  QTextDocument& document() const;
  Layout layoutAt(qreal textWidth) const;
  QSize sizeForWidth(int width, bool heightOnly = false) const;
  QSizeF preferredDocumentSize() const;

  mutable bool known_ = false;
  mutable Inputs measured_;
  mutable std::unique_ptr<QTextDocument> document_;  // measured at any width
  mutable std::unique_ptr<QTextDocument> painted_;   // laid out at the width painted
  mutable std::array<Layout, 8> layouts_{};
  mutable std::size_t nextLayout_ = 0;
  mutable bool hinted_ = false;
  mutable QSize hint_, minimum_;
  mutable QSizePolicy hintPolicy_;
  mutable std::array<Height, 4> heights_{};
  mutable std::size_t nextHeight_ = 0;
};

// A field's visible label: a QLabel whose buddy is the field, and the same text as the field's
// accessible name. setText keeps the two together when the label changes.
class FieldLabel final : public TextLabel {
 public:
  FieldLabel(const QString& text, QWidget* field, QWidget* parent = nullptr);
  void setLabel(const QString& text);
};

// A single-line secret field: "•" for every character, no suggestions or predictive text, at
// most maxLength UTF-16 units.
SecretField* secretField(const QString& identifier, int maxLength, QWidget* parent = nullptr);
// A single-line public field without suggestions.
QLineEdit* lineField(const QString& identifier, int maxLength, QWidget* parent = nullptr);
// A multi-line public field showing `lines` lines, at most maxLength UTF-16 units: input beyond
// the limit is cut from what was just typed or pasted, never from text already there.
QPlainTextEdit* textField(const QString& identifier, int maxLength, int lines,
                          QWidget* parent = nullptr);

// Empties a field, including its undo history, so that no earlier text can be brought back.
void empty(QLineEdit* field);
void empty(QPlainTextEdit* field);
void empty(SecretField* field);

// The field's text exactly as entered: paragraph breaks become line feeds and nothing else
// changes (no-break spaces stay, unlike toPlainText).
QString plainText(const QPlainTextEdit* field);

// The field's text as UTF-8 in wiped memory.
SecretBytes secretText(const SecretField* field);

// Buttons: the main step of a state is drawn as a primary action, everything else secondary.
QPushButton* button(const QString& identifier, const QString& label, bool primary,
                    QWidget* parent = nullptr);
void setPrimary(QPushButton* button, bool primary);
bool isPrimary(const QPushButton* button);

// Read-only selectable text showing about `lines` lines, wrapped anywhere (documents and keys
// have long words). The caller gives it an accessible name saying what it holds; the text is
// its value.
QPlainTextEdit* selectableText(const QString& identifier, int lines, QWidget* parent = nullptr);
// Sets the shown text only when it differs, so a selection survives an unrelated refresh.
void show(QPlainTextEdit* text, const QString& value);

// A status line or fixed text that wraps.
QLabel* textLabel(const QString& text, QWidget* parent = nullptr);
// Makes the label a status line for assistive technology: a status bar whose name is its text,
// so that every change of the text is reported and read out.
void announceChanges(QLabel* label);
// Keeps room for `lines` lines of the label whether it is shown or not, so that a new text of
// up to that many lines repaints the label alone instead of moving everything below it; a
// longer text still gets its height.
void keepPlace(QLabel* label, int lines);
// Reports the status line's text again, for an outcome that repeats the text already shown.
void announce(QLabel* label);

// Holds the layouts of the page that holds `widget` while one step shows, hides and fills many of
// its widgets, and lays the page out once, outermost first, when it ends. Without it each widget
// shown lays out every layout above it at once, at the sizes of before, and the page then
// settles over several turns of the event loop with a repaint at each. Batches nest: only the
// outermost one on a page holds and lays out; a hidden page, which lays nothing out, is left
// alone. Widgets may be added, moved and deleted meanwhile.
class LayoutBatch final {
 public:
  explicit LayoutBatch(QWidget* widget);
  ~LayoutBatch();
  LayoutBatch(const LayoutBatch&) = delete;
  LayoutBatch& operator=(const LayoutBatch&) = delete;

 private:
  class Held;
  std::unique_ptr<Held> held_;
};

// Scrolls the page holding the widget until the widget is in view, once the layouts have run.
void reveal(QWidget* widget);
// Gives the widget the keyboard focus and scrolls it into view, if it is shown and enabled;
// false otherwise.
bool focusOn(QWidget* widget);

// A receive address as an aid for comparing it with the wallet, "bc1q w508 d6qe … (P2WPKH)":
// the address in groups of four characters and its type. Empty for an address that the
// withdrawal review refuses, which gets no aid.
QString addressAid(std::string_view address);
// A selectable line in a fixed-pitch font, where characters line up for such a comparison.
QLabel* fixedPitchLine(const QString& identifier, QWidget* parent = nullptr);
// The font of every fixed-pitch line: the first installed of a list of fixed-width families,
// with the size and weight of `like`.
QFont fixedPitchFont(const QFont& like);
// The font asking for no shaping: Latin text is drawn with the font's own advances and kerning
// table, without the full shaper; scripts that need shaping still get it.
QFont unshapedFont(QFont font);

// An amount as a document gives it, "Item price: 250000 sats", and its readable form for
// comparing, "250 000 sats = 0.00250000 BTC", a fixed-pitch line to go under it. The user reads
// such a line rather than copying it, so it is no stop on the way to the confirmation.
QString amountLine(const SatsFact& fact);
QLabel* amountAidLine(const QString& identifier, std::int64_t sats, QWidget* parent = nullptr);

// The amounts of a reviewed document, each its exact line with the readable form under it.
class AmountSummary final : public QWidget {
 public:
  explicit AmountSummary(const QString& identifier, QWidget* parent = nullptr);
  // Rebuilds the lines only when the amounts differ, so a selection survives a refresh.
  void setAmounts(std::span<const SatsFact> amounts);

 private:
  QVBoxLayout* layout_;
  std::vector<SatsFact> shown_;
};

// The confirmation box: ticked only when fully checked (a partial state counts as not ticked).
QCheckBox* confirmBox(const QString& identifier, const QString& text, QWidget* parent = nullptr);
bool ticked(const QCheckBox* box);
// Shows the value without reporting it as a user change.
void setTicked(QCheckBox* box, bool value);
// Calls onChange with the new value whenever the user changes the box.
void onTicked(QCheckBox* box, std::function<void(bool)> onChange);

// Puts plain text on the system clipboard.
void copyText(const QString& text);

// Gives every control under root its place in the tab order from the layouts, top to bottom,
// so that Tab follows what the user sees even after fields moved between containers, and puts
// the widgets in the same order for assistive technology (orderChildren).
void orderTabs(QWidget* root);
// Orders every widget's children as its layouts place them, top to bottom: assistive technology
// lists children in that order, whatever order they were made or moved in.
void orderChildren(QWidget* root);

// Calls forget whenever any of the fields reports a change of its content, selection or cursor
// position: a review never outlives the text it came from.
void forgetOnEdit(std::initializer_list<QLineEdit*> lines,
                  std::initializer_list<QPlainTextEdit*> texts, QObject* context,
                  const std::function<void()>& forget);

// Sets enabled and visible together with what a refresh derived.
inline void apply(QWidget* widget, bool visible, bool enabled) {
  widget->setEnabled(enabled);
  widget->setVisible(visible);
}

// A section with a heading that opens and closes its body; closing keeps the fields' contents.
// The container's accessible name is its heading, so equal field labels in different sections
// can be told apart.
class CollapsibleSection final : public QWidget {
 public:
  CollapsibleSection(const QString& heading, const QString& identifier, bool expanded,
                     QWidget* parent = nullptr, const QString& subtitle = QString());

  QVBoxLayout* body() const noexcept { return bodyLayout_; }
  // For assistive technology a button that expands and collapses the body, not a check box.
  QToolButton* toggle() const noexcept { return toggle_; }
  bool expanded() const noexcept { return expanded_; }
  void setExpanded(bool expanded);

 private:
  QToolButton* toggle_;
  QWidget* body_;
  QVBoxLayout* bodyLayout_;
  bool expanded_ = false;
};

// The review part of a request form: the review button, the reviewed document, the
// confirmation box and the approve button. The panel places them in its own order and keeps
// its own state; show() derives what is shown and enabled from it.
struct ReviewControls {
  struct Texts {
    QString reviewIdentifier, reviewLabel;
    QString reviewedIdentifier;
    QString confirmIdentifier, confirmLabel;
    QString approveIdentifier, approveLabel;
  };

  ReviewControls(const Texts& texts, QWidget* parent);

  // reviewed: the review's display text, or nothing without a review; amounts: what that review
  // lists for comparing. ready: the identity is unlocked and its recovery verified.
  void show(const std::optional<QString>& reviewed, std::span<const SatsFact> amounts,
            bool confirmed, bool busy, bool ready);

  QPushButton* review;
  DocumentView* reviewed;
  AmountSummary* amounts;  // under the display text; the owner places it
  QCheckBox* confirm;
  QPushButton* approve;
};

}  // namespace kiv::panel
