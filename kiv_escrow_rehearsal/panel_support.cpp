#include "kiv_escrow_rehearsal/panel_support.hpp"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/page_scroll_bar.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"

namespace kiv::panel {
namespace {

constexpr const char* kPrimaryProperty = "kivPrimary";
constexpr const char* kStatusProperty = "kivStatusLine";
constexpr const char* kShownProperty = "kivShown";
constexpr const char* kShownRevisionProperty = "kivShownRevision";

// No autocorrection, capitalisation or prediction in any field.
constexpr Qt::InputMethodHints kPlainHints =
    Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin;

// Qt drops a paragraph's shaped glyphs as soon as it has laid the paragraph out, then places
// the cursor and paints by shaping it again. A pasted document is one paragraph of tens of
// thousands of characters, so keeping the glyphs makes a paste shape its text once, not three
// times. A block's layout is created with the block, so every block a change touches is marked.
void keepShapedText(QTextDocument* document) {
  const auto keep = [document](int from, int /*removed*/, int added) {
    for (QTextBlock block = document->findBlock(from);
         block.isValid() && block.position() <= from + added; block = block.next()) {
      block.layout()->setCacheEnabled(true);
    }
  };
  keep(0, 0, document->characterCount());
  QObject::connect(document, &QTextDocument::contentsChange, document, keep);
}

// Documents are long lines of Latin text: they need no shaping, and shaping a line is what
// costs when Qt lays out a whole paragraph at once (one line of a document holds tens of
// thousands of characters). Scripts that need shaping still get it.
void useDocumentFont(QPlainTextEdit* edit) {
  QFont font = unshapedFont(edit->font());
  font.setKerning(false);
  edit->setFont(font);
  keepShapedText(edit->document());
}

int heightForLines(const QPlainTextEdit* edit, int lines) {
  const QFontMetrics metrics(edit->font());
  const int margins = edit->contentsMargins().top() + edit->contentsMargins().bottom();
  return metrics.lineSpacing() * lines + 2 * int(edit->document()->documentMargin()) + margins + 2;
}

void useOwnAccessible(QObject* object);

// Qt paints a clicked button, and with it whatever else waits to be painted, and sends it all to
// the screen before the click's handlers run; those then change the page, which is painted
// again. Holding the button's updates until its handlers have run paints the step once.
template <class Button>
class PaintedAfterClick : public Button {
 public:
  using Button::Button;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    held([&] { Button::mouseReleaseEvent(event); });
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    held([&] { Button::keyReleaseEvent(event); });
  }

 private:
  // Only a release that ends a press clicks; any other leaves the painting alone.
  template <class Release>
  void held(const Release& release) {
    if (!this->isDown() || !this->updatesEnabled()) return release();
    const QPointer<QWidget> self(this);  // a handler may delete the button
    this->setUpdatesEnabled(false);
    release();
    if (self != nullptr) this->setUpdatesEnabled(true);  // paints it on the next turn
  }
};

// A check box whose long text wraps to the width it is given: QCheckBox lays its text out on
// one line and asks for all of it as its minimum width, which widens the whole page. The box
// keeps its text but paints only the indicator; a word-wrapped label beside it shows the text,
// and a click anywhere on the box toggles it.
class WrappingCheckBox : public PaintedAfterClick<QCheckBox> {
 public:
  WrappingCheckBox(const QString& text, QWidget* parent) : PaintedAfterClick(text, parent) {
    useOwnAccessible(this);
    auto* row = new QHBoxLayout(this);
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                       style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
    row->setContentsMargins(indent, 0, 0, 0);
    auto* label = new TextLabel(text, this);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    setAccessibleName(text);
  }

  // The layout, not QCheckBox's single line, decides the size.
  QSize sizeHint() const override { return QWidget::sizeHint(); }
  QSize minimumSizeHint() const override { return QWidget::minimumSizeHint(); }

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
  }
};

// The heading button of a collapsible section.
class SectionToggle final : public PaintedAfterClick<QToolButton> {
 public:
  explicit SectionToggle(CollapsibleSection* section)
      : PaintedAfterClick(section), section_(section) {
    useOwnAccessible(this);
  }
  bool expanded() const { return section_->expanded(); }

 private:
  CollapsibleSection* section_;
};

// A button that assistive technology works by one action, which clicks it as a mouse does: Qt's
// own Toggle only toggles, and listeners of clicked never hear of it.
class ClickedByAction : public QAccessibleWidget {
 public:
  ClickedByAction(QAbstractButton* button, QAccessible::Role role, QString action)
      : QAccessibleWidget(button, role), action_(std::move(action)) {}

  QStringList actionNames() const override {
    return QStringList(action_) + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action != action_) {
      QAccessibleWidget::doAction(action);
    } else if (button()->isEnabled()) {
      button()->click();
    }
  }

 protected:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

 private:
  QString action_;
};

// The confirmation box as one check box: its text is its name, and the label that paints the
// text is not read a second time.
class ConfirmBoxAccessible final : public ClickedByAction {
 public:
  explicit ConfirmBoxAccessible(QCheckBox* box)
      : ClickedByAction(box, QAccessible::CheckBox, toggleAction()) {}

  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->isChecked();
    return s;
  }
};

// A section's heading as a button that expands and collapses, with its state.
class SectionToggleAccessible final : public ClickedByAction {
 public:
  explicit SectionToggleAccessible(SectionToggle* toggle)
      : ClickedByAction(toggle, QAccessible::Button, pressAction()) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const bool open = static_cast<SectionToggle*>(widget())->expanded();
    s.expandable = true;
    s.expanded = open;
    s.collapsed = !open;
    return s;
  }
};

// A status line: a status bar named by its text, so a change of the text is a change of name.
class StatusLineAccessible final : public QAccessibleWidget {
 public:
  explicit StatusLineAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* accessibleControl(const QString&, QObject* object) {
  if (auto* toggle = dynamic_cast<SectionToggle*>(object)) {
    return new SectionToggleAccessible(toggle);
  }
  if (auto* box = dynamic_cast<WrappingCheckBox*>(object)) return new ConfirmBoxAccessible(box);
  if (auto* label = qobject_cast<QLabel*>(object);
      label != nullptr && label->property(kStatusProperty).toBool()) {
    return new StatusLineAccessible(label);
  }
  return nullptr;
}

// Installs the interfaces above, and drops one that was made for the object before it became
// what it is (while its base part was being built, or before it was marked).
void useOwnAccessible(QObject* object) {
  static const bool installed = (QAccessible::installFactory(accessibleControl), true);
  (void)installed;
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object);
      made != nullptr && dynamic_cast<ConfirmBoxAccessible*>(made) == nullptr &&
      dynamic_cast<SectionToggleAccessible*>(made) == nullptr &&
      dynamic_cast<StatusLineAccessible*>(made) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

QScrollArea* pageOf(QWidget* widget) {
  for (QWidget* parent = widget->parentWidget(); parent != nullptr;
       parent = parent->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(parent)) return scroll;
  }
  return nullptr;
}

// Keeps a multi-line field within its limit by cutting what the last edit inserted: the cursor
// sits after the inserted text, so the excess is removed just before it.
void limit(QPlainTextEdit* edit, int maxLength) {
  auto cutting = std::make_shared<bool>(false);
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, maxLength, cutting] {
    if (*cutting) return;
    const int length = edit->document()->characterCount() - 1;  // without the final separator
    if (length <= maxLength) return;
    *cutting = true;
    const int excess = length - maxLength;
    QTextCursor cursor = edit->textCursor();
    int end = cursor.position();
    int start = end - excess;
    if (start < 0) {  // nothing sensible before the cursor: cut from the end instead
      end = length;
      start = maxLength;
    }
    // Never leave half of a surrogate pair at the cut.
    const QString text = edit->toPlainText();
    if (start > 0 && start < text.size() && text.at(start).isLowSurrogate()) --start;
    QTextCursor cut(edit->document());
    cut.joinPreviousEditBlock();
    cut.setPosition(start);
    cut.setPosition(end, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    cut.endEditBlock();
    *cutting = false;
  });
}

// Whether the font's glyphs all have one width, judged by a narrow and a wide letter and a
// digit. A font database entry may lack the fixed-pitch flag although its glyphs have one
// width, so the widths decide, never the flag.
bool hasFixedWidthGlyphs(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal narrow = metrics.horizontalAdvance(QChar(u'i'));
  return narrow > 0 && metrics.horizontalAdvance(QChar(u'W')) == narrow &&
         metrics.horizontalAdvance(QChar(u'0')) == narrow;
}

void collectControls(QLayout* layout, std::vector<QWidget*>& controls);

void collectControls(QWidget* widget, std::vector<QWidget*>& controls) {
  if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
    if (scroll->widget() != nullptr) collectControls(scroll->widget(), controls);
    return;
  }
  if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
    controls.push_back(widget);  // a control's own children are parts of it
    return;
  }
  if (widget->layout() != nullptr) collectControls(widget->layout(), controls);
}

void collectControls(QLayout* layout, std::vector<QWidget*>& controls) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() != nullptr) {
      collectControls(item->widget(), controls);
    } else if (item->layout() != nullptr) {
      collectControls(item->layout(), controls);
    }
  }
}

void orderChildren(QLayout* layout) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* widget = item->widget(); widget != nullptr) {
      widget->raise();  // to the end of its parent's children; siblings in a layout never overlap
      panel::orderChildren(widget);
    } else if (item->layout() != nullptr) {
      orderChildren(item->layout());
    }
  }
}

}  // namespace

TextLabel::TextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

TextLabel::~TextLabel() = default;

TextLabel::Inputs TextLabel::inputs() const {
  Inputs inputs;
  inputs.text = text();
  inputs.font = font();
  // The flags QLabel keeps beside the alignment and hands to its document's text option.
  inputs.alignment = int(alignment()) | Qt::TextExpandTabs | (wordWrap() ? Qt::TextWordWrap : 0);
  inputs.format = textFormat();
  inputs.margins = contentsMargins();
  inputs.margin = margin();
  inputs.indent = indent();
  inputs.frameWidth = frameWidth();
  inputs.buddy = buddy() != nullptr;
  inputs.interaction = textInteractionFlags();
  inputs.minimum = minimumSize();
  inputs.maximum = maximumSize();
  return inputs;
}

bool TextLabel::Inputs::measuredByQLabel(const Inputs& other) const {
  return text == other.text && font == other.font && alignment == other.alignment &&
         format == other.format && margins == other.margins && margin == other.margin &&
         indent == other.indent && frameWidth == other.frameWidth && buddy == other.buddy;
}

bool TextLabel::ownMeasure() const {
  const Inputs& in = measured_;
  const bool plain =
      in.format == Qt::PlainText || (in.format == Qt::AutoText && !Qt::mightBeRichText(in.text));
  // QLabel measures such a label through its text document; an ampersand may be a mnemonic,
  // which that document drops.
  return plain && !in.text.isEmpty() && !in.text.contains(u'&') &&
         (in.interaction & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) != 0;
}

void TextLabel::follow() const {
  Inputs now = inputs();
  if (known_ && now == measured_) return;
  // The document's layouts depend on its text, font and text option only; margins, indent and
  // frame only change the width it is laid out at.
  if (!known_ || now.text != measured_.text || now.font != measured_.font ||
      now.alignment != measured_.alignment) {
    document_.reset();
    painted_.reset();
    layouts_.fill(Layout{});
  }
  // QLabel keeps its hints through a change of the minimum or maximum size or of the text
  // interaction, until a change of its content or its look; so do these.
  if (!known_ || !now.measuredByQLabel(measured_)) hinted_ = false;
  heights_.fill(Height{});
  measured_ = std::move(now);
  known_ = true;
}

std::unique_ptr<QTextDocument> TextLabel::makeDocument() const {
  // Set up as QLabel sets up the document of its text; no layout runs before the first width.
  auto document = std::make_unique<QTextDocument>();
  document->setUndoRedoEnabled(false);
  document->setDefaultFont(measured_.font);
  // The text first: setting it makes a new root frame, whose margin follows.
  document->setPlainText(measured_.text);
  QTextOption option = document->defaultTextOption();
  option.setAlignment(Qt::Alignment(measured_.alignment));
  option.setWrapMode((measured_.alignment & Qt::TextWordWrap) != 0 ? QTextOption::WordWrap
                                                                   : QTextOption::ManualWrap);
  document->setDefaultTextOption(option);
  QTextFrameFormat frame = document->rootFrame()->frameFormat();
  frame.setMargin(0);
  document->rootFrame()->setFrameFormat(frame);
  return document;
}

QTextDocument& TextLabel::document() const {
  if (document_ == nullptr) document_ = makeDocument();
  return *document_;
}

namespace {

// A document's layouts depend on its text, font and text option only, so labels share them: a
// status shown again, or an amount that the next review lists too, is not laid out again. The
// memory holds a few hundred texts and starts afresh when full.
struct LayoutKey {
  QString text;
  QFont font;
  int alignment = 0;
  qreal textWidth = 0;
  bool operator==(const LayoutKey&) const = default;
};

size_t qHash(const LayoutKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.text, key.font, key.alignment, key.textWidth);
}

constexpr qsizetype kSharedLayouts = 512;

}  // namespace

TextLabel::Layout TextLabel::layoutAt(qreal textWidth) const {
  for (const Layout& layout : layouts_) {
    if (layout.textWidth == textWidth) return layout;
  }
  static QHash<LayoutKey, Layout> shared;
  const LayoutKey key{measured_.text, measured_.font, measured_.alignment, textWidth};
  if (const auto known = shared.constFind(key); known != shared.constEnd()) {
    layouts_[nextLayout_] = *known;
    nextLayout_ = (nextLayout_ + 1) % layouts_.size();
    return *known;
  }
  QTextDocument& text = document();
  text.setTextWidth(textWidth);
  Layout& layout = layouts_[nextLayout_];
  nextLayout_ = (nextLayout_ + 1) % layouts_.size();
  layout.textWidth = textWidth;
  layout.size = text.size();
  layout.idealWidth = text.idealWidth();
  layout.unwrapped = true;
  for (QTextBlock block = text.begin(); block.isValid() && layout.unwrapped; block = block.next())
    layout.unwrapped = block.layout()->lineCount() <= 1;
  if (shared.size() >= kSharedLayouts) shared.clear();
  shared.insert(key, layout);
  return layout;
}

// QTextDocument::adjustSize, each width laid out once: the golden-ratio shape QLabel prefers
// for wrapped text.
QSizeF TextLabel::preferredDocumentSize() const {
  const auto root = [](double value) {
    const auto n = static_cast<unsigned>(std::clamp(value, 0.0, double(UINT32_MAX)));
    auto r = static_cast<unsigned>(std::sqrt(double(n)));
    while (std::uint64_t(r) * r > n) --r;
    while (std::uint64_t(r + 1) * (r + 1) <= n) ++r;
    return int(r);
  };
  const int widest = QFontMetrics(measured_.font).horizontalAdvance(u'x') * 80;
  Layout layout = layoutAt(widest);
  if (layout.size.width() != 0) {
    const QSizeF first = layout.size;
    int width = root(5 * first.height() * first.width() / 3);
    layout = layoutAt(std::min(width, widest));
    if (width * 3 < 5 * layout.size.height()) {
      width = root(2 * layout.size.height() * layout.size.width());
      layout = layoutAt(std::min(width, widest));
    }
  }
  return layoutAt(layout.idealWidth).size;
}

// QLabel's measure of a text label through its document, for width -1 (the preferred size) or
// a width the label would have. heightOnly: only the height is wanted, and a layout at a
// narrower width where no paragraph wrapped has it already.
QSize TextLabel::sizeForWidth(int width, bool heightOnly) const {
  if (minimumWidth() > 0) width = std::max(width, minimumWidth());
  const QMargins& margins = measured_.margins;
  const QSize contents(margins.left() + margins.right(), margins.top() + margins.bottom());
  int hextra = 2 * measured_.margin;
  int vextra = hextra;
  const int align = int(QStyle::visualAlignment(document().defaultTextOption().textDirection(),
                                                Qt::Alignment(measured_.alignment)));
  int indent = measured_.indent;
  if (indent < 0 && measured_.frameWidth != 0)
    indent = fontMetrics().horizontalAdvance(u'x') - measured_.margin * 2;
  if (indent > 0) {
    if ((align & (Qt::AlignLeft | Qt::AlignRight)) != 0) hextra += indent;
    if ((align & (Qt::AlignTop | Qt::AlignBottom)) != 0) vextra += indent;
  }
  QSizeF size;
  if ((align & Qt::TextWordWrap) == 0) {
    size = layoutAt(-1).size;
  } else if (width < 0) {
    size = preferredDocumentSize();
  } else {
    const int textWidth = std::max(width - hextra - contents.width(), 0);
    const auto known = std::find_if(layouts_.begin(), layouts_.end(), [&](const Layout& layout) {
      return layout.unwrapped && layout.textWidth >= 0 && layout.textWidth <= textWidth;
    });
    size = heightOnly && known != layouts_.end() ? QSizeF(0, known->size.height())
                                                 : layoutAt(textWidth).size;
  }
  const QSize text(qCeil(size.width()) + hextra, qCeil(size.height()) + vextra);
  return (text + contents).expandedTo(minimumSize());
}

// Both hints at once, as QLabel computes them.
void TextLabel::hint() const {
  ensurePolished();
  follow();
  if (hinted_ && hintPolicy_ == sizePolicy()) return;
  if (ownMeasure()) {
    hint_ = sizeForWidth(-1);
    // The height of one line per paragraph, the width of the widest word.
    const int height = sizeForWidth(QWIDGETSIZE_MAX, true).height();
    minimum_ = QSize(sizeForWidth(0).width(), std::min(height, hint_.height()));
  } else {
    minimum_ = QLabel::minimumSizeHint();
    hint_ = QLabel::sizeHint();
  }
  hinted_ = true;
  hintPolicy_ = sizePolicy();
}

QSize TextLabel::sizeHint() const {
  // QLabel gives its preferred size from memory even after a change of the size policy.
  follow();
  if (!hinted_) hint();
  return hint_;
}

QSize TextLabel::minimumSizeHint() const {
  hint();
  return minimum_;
}

int TextLabel::heightForWidth(int width) const {
  follow();
  if (ownMeasure()) return sizeForWidth(width).height();
  for (const Height& known : heights_) {
    if (known.width == width) return known.height;
  }
  const int height = QLabel::heightForWidth(width);
  heights_[nextHeight_] = {width, height};
  nextHeight_ = (nextHeight_ + 1) % heights_.size();
  return height;
}

void TextLabel::paintEvent(QPaintEvent* event) {
  follow();
  if (!ownMeasure() || hasSelectedText() || hasFocus() || style()->inherits("QStyleSheetStyle")) {
    QLabel::paintEvent(event);
    return;
  }
  // QLabel's own steps: the frame, then the document in the contents less the margin and the
  // indent, placed by the vertical alignment and clipped to that rectangle.
  QPainter painter(this);
  drawFrame(&painter);
  QRect area = contentsRect();
  area.adjust(margin(), margin(), -margin(), -margin());
  // A document of its own: measuring at other widths must not lay out again the one painted.
  if (painted_ == nullptr) painted_ = makeDocument();
  QTextDocument& text = *painted_;
  const int align = int(QStyle::visualAlignment(text.defaultTextOption().textDirection(),
                                                Qt::Alignment(measured_.alignment)));
  int indent = measured_.indent;
  if (indent < 0 && frameWidth() != 0)
    indent = fontMetrics().horizontalAdvance(u'x') / 2 - margin();
  if (indent > 0) {
    if ((align & Qt::AlignLeft) != 0) area.setLeft(area.left() + indent);
    if ((align & Qt::AlignRight) != 0) area.setRight(area.right() - indent);
    if ((align & Qt::AlignTop) != 0) area.setTop(area.top() + indent);
    if ((align & Qt::AlignBottom) != 0) area.setBottom(area.bottom() - indent);
  }
  const QRectF documentArea(area);
  // Setting a width lays the document out again even when it is the same width.
  if (text.textWidth() != documentArea.width()) text.setTextWidth(documentArea.width());
  const qreal height = text.documentLayout()->documentSize().height();
  qreal top = 0;
  if ((align & Qt::AlignVCenter) != 0) {
    top = std::max((documentArea.height() - height) / 2, qreal(0));
  } else if ((align & Qt::AlignBottom) != 0) {
    top = std::max(documentArea.height() - height, qreal(0));
  }
  const QRect placed =
      QRectF(documentArea.x(), top + documentArea.y(), documentArea.width(), documentArea.height())
          .toAlignedRect();
  QStyleOption option;
  option.initFrom(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = option.palette;
  if (foregroundRole() != QPalette::Text && isEnabled())
    context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));
  painter.translate(placed.topLeft());
  painter.setClipRect(placed.translated(-placed.x(), -placed.y()));
  text.documentLayout()->draw(&painter, context);
}

void TextLabel::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
      known_ = false;  // QLabel measures afresh after each of these
      break;
    default:
      break;
  }
  QLabel::changeEvent(event);
}

FieldLabel::FieldLabel(const QString& text, QWidget* field, QWidget* parent)
    : TextLabel(text, parent) {
  setBuddy(field);
  setWordWrap(true);
  field->setAccessibleName(text);
}

void FieldLabel::setLabel(const QString& text) {
  if (this->text() == text) return;
  setText(text);
  if (buddy() != nullptr) buddy()->setAccessibleName(text);
}

SecretField* secretField(const QString& identifier, int maxLength, QWidget* parent) {
  auto* field = new SecretField(maxLength, parent);
  field->setObjectName(identifier);
  field->setInputMethodHints(kPlainHints | Qt::ImhSensitiveData | Qt::ImhHiddenText);
  return field;
}

QLineEdit* lineField(const QString& identifier, int maxLength, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(identifier);
  field->setMaxLength(maxLength);
  field->setInputMethodHints(kPlainHints);
  return field;
}

namespace {

// Qt pastes plain text by copying it into a document of its own and then that document into the
// field; for a pasted document that copy was a sixth of the paste. The text goes in as it is.
class PlainTextField final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void insertFromMimeData(const QMimeData* source) override {
    if (isReadOnly() || source == nullptr) return;
    const QString text = source->text();
    if (text.isNull()) return;
    QTextCursor cursor = textCursor();  // where a drop or the caret puts it, over any selection
    cursor.insertText(text);
    setTextCursor(cursor);
  }
};

}  // namespace

QPlainTextEdit* textField(const QString& identifier, int maxLength, int lines, QWidget* parent) {
  auto* field = new PlainTextField(parent);
  field->setObjectName(identifier);
  field->setInputMethodHints(kPlainHints);
  field->setTabChangesFocus(true);
  field->setWordWrapMode(QTextOption::WrapAnywhere);
  // A scroll bar that appears narrows the text, and a pasted document would be laid out again.
  field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  field->setVerticalScrollBar(new PageScrollBar(Qt::Vertical, field));
  useDocumentFont(field);
  field->setFixedHeight(heightForLines(field, lines));
  limit(field, maxLength);
  return field;
}

void empty(QLineEdit* field) {
  QString held = field->text();
  field->setText(QString());  // also drops the undo history
  wipe(held);
}

void empty(SecretField* field) {
  field->clear();
}

void empty(QPlainTextEdit* field) {
  field->setPlainText(QString());
  field->document()->clearUndoRedoStacks();
}

QString plainText(const QPlainTextEdit* field) {
  QString text = field->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

SecretBytes secretText(const SecretField* field) {
  return field->secret();
}

QPushButton* button(const QString& identifier, const QString& label, bool primary,
                    QWidget* parent) {
  auto* result = new PaintedAfterClick<QPushButton>(label, parent);
  result->setObjectName(identifier);
  result->setAccessibleName(label);
  result->setAutoDefault(false);
  setPrimary(result, primary);
  return result;
}

void setPrimary(QPushButton* button, bool primary) {
  if (button->property(kPrimaryProperty).isValid() && isPrimary(button) == primary) return;
  button->setProperty(kPrimaryProperty, primary);
  QPalette palette = button->parentWidget() != nullptr ? button->parentWidget()->palette()
                                                       : QGuiApplication::palette();
  QFont font = button->font();
  if (primary) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
      palette.setColor(group, QPalette::ButtonText,
                       palette.color(group, QPalette::HighlightedText));
    }
  }
  font.setBold(primary);
  button->setPalette(palette);
  button->setFont(font);
}

bool isPrimary(const QPushButton* button) {
  return button->property(kPrimaryProperty).toBool();
}

QPlainTextEdit* selectableText(const QString& identifier, int lines, QWidget* parent) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(identifier);
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setTabChangesFocus(true);
  text->setWordWrapMode(QTextOption::WrapAnywhere);
  useDocumentFont(text);
  text->setFixedHeight(heightForLines(text, lines));
  return text;
}

void show(QPlainTextEdit* text, const QString& value) {
  // Comparing with what was last shown is cheaper than copying the document out, and holds
  // while the document has not changed since (its revision tells).
  const int revision = text->document()->revision();
  if (text->property(kShownRevisionProperty).toInt() == revision &&
      text->property(kShownProperty).toString() == value &&
      text->property(kShownProperty).isValid()) {
    return;
  }
  if (text->toPlainText() != value) text->setPlainText(value);
  text->setProperty(kShownProperty, value);
  text->setProperty(kShownRevisionProperty, text->document()->revision());
}

QLabel* textLabel(const QString& text, QWidget* parent) {
  auto* label = new TextLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void announceChanges(QLabel* label) {
  label->setProperty(kStatusProperty, true);
  useOwnAccessible(label);
}

void keepPlace(QLabel* label, int lines) {
  label->setMinimumHeight(lines * QFontMetrics(label->font()).lineSpacing() +
                          2 * (label->margin() + label->frameWidth()));
  QSizePolicy policy = label->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  label->setSizePolicy(policy);
}

void announce(QLabel* label) {
  if (label->text().isEmpty()) return;
  QAccessibleEvent event(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

namespace {

bool removeFrom(QLayout* layout, const QObject* child) {
  for (int i = 0; QLayoutItem* item = layout->itemAt(i); ++i) {
    if (item->widget() == child) {
      delete layout->takeAt(i);
      layout->invalidate();
      return true;
    }
    if (item->layout() != nullptr && removeFrom(item->layout(), child)) return true;
  }
  return false;
}

}  // namespace

// A held layout ignores the events of its widget, a child's removal among them; the batch does
// that part of its work, so that no item outlives its widget.
class LayoutBatch::Held final : public QObject {
 public:
  // `scroll` is the scroll area showing the page, if any.
  Held(QWidget* page, QScrollArea* scroll) : page_(page), scroll_(scroll) {
    holding().push_back(page);
    holdTree(page);
  }

  ~Held() override {
    std::vector<const QWidget*>& pages = holding();
    pages.erase(std::find(pages.begin(), pages.end(), pageAddress_));
    for (const Entry& entry : held_) {
      if (entry.widget != nullptr) entry.widget->removeEventFilter(this);
      if (entry.layout != nullptr) entry.layout->setEnabled(true);
    }
    if (page_ == nullptr) return;
    // A changed layout (its geometry is reset until it runs again) tells the layouts above it
    // only when it runs. Telling them now, children before parents so that the news climbs,
    // lets the scroll area size the page first; each layout then runs once at its final size,
    // parents before children.
    for (auto entry = held_.rbegin(); entry != held_.rend(); ++entry) {
      if (entry->widget != nullptr && entry->layout != nullptr && entry->widget->isVisible() &&
          !entry->layout->geometry().isValid()) {
        forgetInnerMeasures(entry->layout);
        entry->widget->updateGeometry();
      }
    }
    if (scroll_ != nullptr) {
      QEvent request(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(scroll_, &request);
    }
    for (const Entry& entry : held_) {
      if (entry.widget != nullptr && entry.layout != nullptr && entry.widget->isVisible()) {
        entry.layout->activate();
      }
    }
  }

  static bool held(const QWidget* page) {
    const std::vector<const QWidget*>& pages = holding();
    return std::find(pages.begin(), pages.end(), page) != pages.end();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildRemoved) {
      auto* widget = static_cast<QWidget*>(watched);
      if (QLayout* layout = widget->layout(); layout != nullptr && !layout->isEnabled()) {
        removeFrom(layout, static_cast<QChildEvent*>(event)->child());
      }
    }
    return false;
  }

 private:
  struct Entry {
    QPointer<QWidget> widget;
    QPointer<QLayout> layout;
  };

  static std::vector<const QWidget*>& holding() {
    static std::vector<const QWidget*> pages;
    return pages;
  }

  // A layout's inner layouts keep their measures until it runs again, and the layouts above ask
  // for them before that: a section shown inside one would be given its collapsed height.
  static void forgetInnerMeasures(QLayout* layout) {
    for (int i = 0; QLayoutItem* item = layout->itemAt(i); ++i) {
      if (QLayout* inner = item->layout()) {
        inner->invalidate();
        forgetInnerMeasures(inner);
      }
    }
  }

  // Parents before children, the order in which they are laid out again. The page's objects are
  // mostly not widgets (layouts, documents, actions), so this asks each object only whether it
  // is one, where findChildren would cast every one of them.
  void holdTree(QWidget* widget) {
    holdOne(widget);
    for (QObject* child : widget->children()) {
      // A window of its own (a dialog, a menu) is no part of the page.
      if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) {
        holdTree(static_cast<QWidget*>(child));
      }
    }
  }

  void holdOne(QWidget* widget) {
    QLayout* layout = widget->layout();
    if (layout == nullptr || !layout->isEnabled()) return;
    // A plain container draws at most its one background colour, and its children stand from
    // its top left: when it grows, only the new part and what moved need painting, not all of
    // it with every child.
    if (widget->metaObject() == &QWidget::staticMetaObject) {
      widget->setAttribute(Qt::WA_StaticContents);
    }
    layout->setEnabled(false);
    widget->installEventFilter(this);
    held_.push_back({widget, layout});
    parkHidden(layout);
  }

  // A hidden widget that the step shows is painted where it last stood (at its parent's top
  // left if it never stood anywhere) until the layout places it, and whatever lies there is
  // painted again. Parked just above its parent, it is shown where nothing is.
  static void parkHidden(QLayout* layout) {
    for (int i = 0; QLayoutItem* item = layout->itemAt(i); ++i) {
      if (QLayout* inner = item->layout()) parkHidden(inner);
      QWidget* child = item->widget();
      // One that keeps its place while hidden is placed by the layout all the same.
      if (child != nullptr && child->isHidden() && !child->sizePolicy().retainSizeWhenHidden() &&
          child->y() > -child->height()) {
        child->move(child->x(), -child->height());
      }
    }
  }

  QPointer<QWidget> page_;
  QPointer<QScrollArea> scroll_;
  const QWidget* pageAddress_ = page_.data();
  std::vector<Entry> held_;
};

LayoutBatch::LayoutBatch(QWidget* widget) {
  // The page is the scrolled content around the widget, or inside it for the screen that holds
  // the page; a panel on its own holds its window.
  QScrollArea* scroll = pageOf(widget);
  if (scroll == nullptr) scroll = widget->findChild<QScrollArea*>();
  QWidget* page = scroll != nullptr ? scroll->widget() : widget->window();
  // A hidden page lays nothing out until it is shown.
  if (page != nullptr && page->isVisible() && !Held::held(page)) {
    held_ = std::make_unique<Held>(page, scroll);
  }
}

LayoutBatch::~LayoutBatch() = default;

void reveal(QWidget* widget) {
  QScrollArea* page = pageOf(widget);
  if (page == nullptr || !widget->isVisible()) return;
  // What was just shown has its place only once the layouts have run: the page scrolls on the
  // next turn of the event loop, so the step that showed it does not wait for the whole page's
  // layout as well.
  QTimer::singleShot(0, widget, [page = QPointer<QScrollArea>(page), widget] {
    if (page == nullptr || !widget->isVisible()) return;
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    page->ensureWidgetVisible(widget, 0, 8);
  });
}

bool focusOn(QWidget* widget) {
  if (widget == nullptr || !widget->isVisible() || !widget->isEnabled()) return false;
  widget->setFocus(Qt::OtherFocusReason);
  reveal(widget);
  return true;
}

QString addressAid(std::string_view address) {
  const std::optional<ProductionWithdrawalReview::AddressAid> aid =
      ProductionWithdrawalReview::addressAid(address);
  if (!aid) return QString();
  return QString::fromStdString(aid->grouped + " (" + aid->type + ")");
}

QLabel* fixedPitchLine(const QString& identifier, QWidget* parent) {
  QLabel* label = textLabel(QString(), parent);
  label->setObjectName(identifier);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setFont(fixedPitchFont(label->font()));
  return label;
}

QFont unshapedFont(QFont font) {
  font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
  return font;
}

QFont fixedPitchFont(const QFont& like) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The platform's own choice comes first, unless it is not fixed-width at all (a platform
  // without one gives its general font); the generic alias and common families follow.
  QStringList families;
  if (hasFixedWidthGlyphs(font))
    families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
  for (const char* family : {"monospace", "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono",
                             "Menlo", "Consolas", "Courier New"}) {
    if (!families.contains(QLatin1String(family))) families.append(QLatin1String(family));
  }
  font.setFamilies(families);
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(like.pointSizeF());
  font.setWeight(like.weight());
  return font;
}

QString amountLine(const SatsFact& fact) {
  return QString::fromStdString(fact.label + ": " + std::to_string(fact.sats) + " sats");
}

QLabel* amountAidLine(const QString& identifier, std::int64_t sats, QWidget* parent) {
  QLabel* line = fixedPitchLine(identifier, parent);
  line->setText(QString::fromStdString(readableSats(sats)));
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return line;
}

AmountSummary::AmountSummary(const QString& identifier, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
  setObjectName(identifier);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void AmountSummary::setAmounts(std::span<const SatsFact> amounts) {
  if (!std::equal(amounts.begin(), amounts.end(), shown_.begin(), shown_.end())) {
    // Built while hidden: a line added to a shown layout is shown later by a call of its own,
    // and each such call lays out the whole page again.
    setVisible(false);
    while (QLayoutItem* item = layout_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    shown_.assign(amounts.begin(), amounts.end());
    for (const SatsFact& fact : shown_) {
      QLabel* line = textLabel(amountLine(fact), this);
      line->setObjectName(widget_id::kAmountLine);
      QLabel* aid = amountAidLine(widget_id::kAmountAid, fact.sats, this);
      aid->setContentsMargins(0, 0, 0, 4);  // a little air before the next amount
      layout_->addWidget(line);
      layout_->addWidget(aid);
    }
  }
  setVisible(!amounts.empty());
}

QCheckBox* confirmBox(const QString& identifier, const QString& text, QWidget* parent) {
  auto* box = new WrappingCheckBox(text, parent);
  box->setObjectName(identifier);
  box->setTristate(false);
  return box;
}

bool ticked(const QCheckBox* box) {
  return box->checkState() == Qt::Checked;
}

void setTicked(QCheckBox* box, bool value) {
  if (ticked(box) == value) return;
  const QSignalBlocker quiet(box);
  box->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

void onTicked(QCheckBox* box, std::function<void(bool)> onChange) {
  QObject::connect(box, &QCheckBox::stateChanged, box,
                   [onChange = std::move(onChange)](int state) { onChange(state == Qt::Checked); });
}

void copyText(const QString& text) {
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void orderTabs(QWidget* root) {
  std::vector<QWidget*> controls;
  if (root->layout() != nullptr) collectControls(root->layout(), controls);
  for (std::size_t i = 1; i < controls.size(); ++i) {
    QWidget::setTabOrder(controls[i - 1], controls[i]);
  }
  orderChildren(root);
}

void orderChildren(QWidget* root) {
  if (auto* scroll = qobject_cast<QScrollArea*>(root)) {
    if (scroll->widget() != nullptr) orderChildren(scroll->widget());
    return;
  }
  if (root->layout() != nullptr) orderChildren(root->layout());
}

void forgetOnEdit(std::initializer_list<QLineEdit*> lines,
                  std::initializer_list<QPlainTextEdit*> texts, QObject* context,
                  const std::function<void()>& forget) {
  for (QLineEdit* line : lines) {
    QObject::connect(line, &QLineEdit::textChanged, context, forget);
    QObject::connect(line, &QLineEdit::selectionChanged, context, forget);
    QObject::connect(line, &QLineEdit::cursorPositionChanged, context, forget);
  }
  for (QPlainTextEdit* text : texts) {
    QObject::connect(text, &QPlainTextEdit::textChanged, context, forget);
    QObject::connect(text, &QPlainTextEdit::selectionChanged, context, forget);
    QObject::connect(text, &QPlainTextEdit::cursorPositionChanged, context, forget);
  }
}

CollapsibleSection::CollapsibleSection(const QString& heading, const QString& identifier,
                                       bool expanded, QWidget* parent, const QString& subtitle)
    : QWidget(parent),
      toggle_(new SectionToggle(this)),
      body_(new QWidget(this)),
      bodyLayout_(new QVBoxLayout(body_)) {
  setObjectName(identifier);
  setAccessibleName(heading);
  if (!subtitle.isEmpty()) setAccessibleDescription(subtitle);

  toggle_->setObjectName(identifier.isEmpty() ? QString() : identifier + widget_id::kToggleSuffix);
  toggle_->setText(heading);
  toggle_->setAccessibleName(heading);
  toggle_->setCheckable(true);
  toggle_->setAutoRaise(true);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QFont font = toggle_->font();
  font.setBold(true);
  toggle_->setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(2);
  layout->addWidget(toggle_);
  if (!subtitle.isEmpty()) layout->addWidget(textLabel(subtitle, this));
  bodyLayout_->setContentsMargins(16, 4, 0, 4);
  layout->addWidget(body_);

  QObject::connect(toggle_, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
  expanded_ = !expanded;  // so that the call below applies every setting
  setExpanded(expanded);
}

void CollapsibleSection::setExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  // A body shown lays out every layout above it at the old sizes, and the button paints the
  // window before its clicked handlers run: without the batch that paint shows the page half
  // laid out, and the page is laid out and painted again on the next turns.
  const LayoutBatch batch(this);
  {
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(expanded);
  }
  toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  body_->setVisible(expanded);
  QAccessible::State changed;
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(toggle_, changed);
  QAccessible::updateAccessibility(&event);
}

ReviewControls::ReviewControls(const Texts& texts, QWidget* parent)
    : review(button(texts.reviewIdentifier, texts.reviewLabel, true, parent)),
      reviewed(new DocumentView(texts.reviewedIdentifier, 12, parent)),
      amounts(new AmountSummary(texts.reviewedIdentifier + widget_id::kAmountsSuffix, parent)),
      confirm(confirmBox(texts.confirmIdentifier, texts.confirmLabel, parent)),
      approve(button(texts.approveIdentifier, texts.approveLabel, true, parent)) {}

void ReviewControls::show(const std::optional<QString>& text, std::span<const SatsFact> listed,
                          bool confirmed, bool busy, bool ready) {
  apply(review, true, !busy && ready);
  if (text) panel::show(reviewed, *text);
  reviewed->setVisible(text.has_value());
  if (!text) panel::show(reviewed, QString());
  amounts->setAmounts(text ? listed : std::span<const SatsFact>());
  setTicked(confirm, text && confirmed);
  apply(confirm, text.has_value(), !busy);
  apply(approve, true, !busy && text && confirmed && ready);
}

}  // namespace kiv::panel
