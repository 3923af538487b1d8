// TextLabel measures its text itself; a page must lay out and paint exactly as with QLabel, for
// every kind of text and set-up, and every change must reach the measures.

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/panel_support.hpp"

namespace kiv::panel {
namespace {

QString words(int length) {
  static const char* const kWords[] = {"escrow", "signer", "contract", "a",       "payout",
                                       "of",     "the",    "mediator", "funding", "key"};
  QString text;
  for (int i = 0; text.size() < length; ++i) {
    if (!text.isEmpty()) text += i % 17 == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
    text += QLatin1String(kWords[(i * 7) % 10]);
  }
  return text.left(length);
}

struct Text {
  const char* what;
  QString text;
};

const std::vector<Text>& texts() {
  static const std::vector<Text> all = {
      {"empty", QString()},
      {"one word", QStringLiteral("Locked")},
      {"short sentence", QStringLiteral("Item price: 250000 sats each")},
      {"2 400 characters of words", words(2400)},
      {"one unbreakable word", QString(300, u'f')},
      {"several lines",
       QStringLiteral("First line\nSecond, a longer line of words here\n\nFourth")},
      {"leading and trailing spaces", QStringLiteral("   padded on both sides   ")},
      {"combining marks",
       QStringLiteral("e\u0301le\u0300ve cafe\u0301 man\u0303ana o\u0308\u0304")},
      {"CJK", QStringLiteral("托管合同的审查与签名都在本机完成，从不联网。确认之后才签名。")},
      {"right to left", QStringLiteral("הסכם נאמנות נחתם במחשב זה بدون اتصال بالشبكة")},
      {"emoji and surrogate pairs", QStringLiteral("Sealed \U0001F512 and signed \u270D\uFE0F "
                                                   "\U0001F600\U0001F468\u200D\U0001F469")},
      // Measured by QLabel itself: a possible mnemonic, rich text.
      {"ampersand", QStringLiteral("Terms & conditions of the sale")},
      {"rich text", QStringLiteral("<b>Bold</b> and <i>plain</i> words")},
  };
  return all;
}

// How a label is set up apart from its text and font.
struct Decor {
  const char* what;
  std::function<void(QLabel&)> apply;
};

const std::vector<Decor>& decors() {
  static const std::vector<Decor> all = {
      {"plain", [](QLabel&) {}},
      {"margin and contents margins",
       [](QLabel& label) {
         label.setMargin(3);
         label.setContentsMargins(1, 2, 5, 4);
       }},
      {"indent, right aligned",
       [](QLabel& label) {
         label.setIndent(11);
         label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
       }},
      {"frame, default indent", [](QLabel& label) { label.setFrameShape(QFrame::Box); }},
      {"frame, margin, indent from the top, centred, keyboard selection",
       [](QLabel& label) {
         label.setFrameShape(QFrame::StyledPanel);
         label.setMargin(2);
         label.setIndent(7);
         label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
         label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
       }},
      {"minimum size",
       [](QLabel& label) {
         label.setMinimumWidth(90);
         label.setMinimumHeight(30);
       }},
  };
  return all;
}

const int kWidths[] = {0, 1, 50, 200, 480, 2000, QWIDGETSIZE_MAX};

// As textLabel sets up its labels.
void setUp(QLabel& label, const QString& text, bool wrap, bool fixedPitch) {
  label.setTextFormat(Qt::PlainText);
  if (text.startsWith(u'<')) label.setTextFormat(Qt::AutoText);
  label.setTextInteractionFlags(Qt::TextSelectableByMouse);
  label.setWordWrap(wrap);
  if (fixedPitch) label.setFont(fixedPitchFont(label.font()));
  label.setText(text);
}

void expectSameMeasures(const QLabel& own, const QLabel& reference) {
  EXPECT_EQ(own.sizeHint(), reference.sizeHint());
  EXPECT_EQ(own.minimumSizeHint(), reference.minimumSizeHint());
  for (const int width : kWidths)
    EXPECT_EQ(own.heightForWidth(width), reference.heightForWidth(width)) << "width " << width;
}

TEST(TextLabel, MeasuresAsQLabelForEveryTextFontAndSetUp) {
  for (const Text& text : texts()) {
    for (const bool fixedPitch : {false, true}) {
      for (const bool wrap : {true, false}) {
        for (const Decor& setup : decors()) {
          SCOPED_TRACE(std::string(text.what) + (fixedPitch ? ", fixed pitch" : ", default font") +
                       (wrap ? ", wrapped, " : ", unwrapped, ") + setup.what);
          TextLabel own;
          QLabel reference;
          for (QLabel* label : {static_cast<QLabel*>(&own), &reference}) {
            setUp(*label, text.text, wrap, fixedPitch);
            setup.apply(*label);
          }
          // Widths first, as a layout asks, then the hints, then the widths again from memory.
          for (const int width : kWidths)
            EXPECT_EQ(own.heightForWidth(width), reference.heightForWidth(width)) << width;
          expectSameMeasures(own, reference);
        }
      }
    }
  }
}

// It paints from its own document: every text, font and set-up, enabled or not, in another
// colour role, at a narrow and a wide width, must show QLabel's pixels.
TEST(TextLabel, PaintsAsQLabelForEveryTextFontAndSetUp) {
  const std::vector<Decor> looks = {
      {"enabled", [](QLabel&) {}},
      {"disabled", [](QLabel& label) { label.setEnabled(false); }},
      {"another colour role", [](QLabel& label) { label.setForegroundRole(QPalette::Link); }},
  };
  for (const Text& text : texts()) {
    for (const bool fixedPitch : {false, true}) {
      for (const bool wrap : {true, false}) {
        for (const Decor& setup : decors()) {
          for (const Decor& look : looks) {
            SCOPED_TRACE(std::string(text.what) +
                         (fixedPitch ? ", fixed pitch" : ", default font") +
                         (wrap ? ", wrapped, " : ", unwrapped, ") + setup.what + ", " + look.what);
            TextLabel own;
            QLabel reference;
            for (QLabel* label : {static_cast<QLabel*>(&own), &reference}) {
              setUp(*label, text.text, wrap, fixedPitch);
              setup.apply(*label);
              look.apply(*label);
            }
            for (const int width : {120, 480}) {
              // Taller than the text too, where an alignment places it.
              const QSize size(width, reference.heightForWidth(width) + 9);
              own.resize(size);
              reference.resize(size);
              EXPECT_EQ(own.grab().toImage(), reference.grab().toImage()) << "width " << width;
            }
          }
        }
      }
    }
  }
}

// A selection is QLabel's to paint, and so is the label once the selection is gone.
TEST(TextLabel, PaintsASelectionAsQLabel) {
  TextLabel own;
  QLabel reference;
  for (QLabel* label : {static_cast<QLabel*>(&own), &reference}) {
    setUp(*label, words(300), true, false);
    label->resize(300, label->heightForWidth(300));
    label->setSelection(7, 40);
  }
  EXPECT_EQ(own.grab().toImage(), reference.grab().toImage());
  for (QLabel* label : {static_cast<QLabel*>(&own), &reference}) label->setSelection(0, 0);
  EXPECT_EQ(own.grab().toImage(), reference.grab().toImage());
}

TEST(TextLabel, EveryChangeReachesTheMeasuresAndThePaint) {
  struct Change {
    const char* what;
    std::function<void(QLabel&)> apply;
  };
  // Each style belongs to the label it is set on, and outlives it.
  std::vector<std::unique_ptr<QStyle>> styles;
  const auto otherStyle = [&](QLabel& label) {
    QStyle* style =
        QStyleFactory::create(label.style()->name() == u"windows" ? "Fusion" : "Windows");
    ASSERT_NE(style, nullptr);
    styles.emplace_back(style);
    label.setStyle(style);
  };
  const std::vector<Change> changes = {
      {"a longer text", [](QLabel& label) { label.setText(words(700)); }},
      {"the fixed-pitch font", [](QLabel& label) { label.setFont(fixedPitchFont(label.font())); }},
      {"a larger font",
       [](QLabel& label) {
         QFont font = label.font();
         font.setPointSizeF(font.pointSizeF() * 1.5);
         label.setFont(font);
       }},
      {"contents margins", [](QLabel& label) { label.setContentsMargins(0, 0, 0, 4); }},
      {"a margin", [](QLabel& label) { label.setMargin(6); }},
      {"a frame", [](QLabel& label) { label.setFrameShape(QFrame::Panel); }},
      {"an indent", [](QLabel& label) { label.setIndent(30); }},
      {"bottom alignment", [](QLabel& label) { label.setAlignment(Qt::AlignBottom); }},
      {"no wrap", [](QLabel& label) { label.setWordWrap(false); }},
      {"wrap again", [](QLabel& label) { label.setWordWrap(true); }},
      {"a minimum width", [](QLabel& label) { label.setMinimumWidth(150); }},
      {"room kept for three lines", [](QLabel& label) { keepPlace(&label, 3); }},
      {"a font through a style sheet",
       [](QLabel& label) { label.setStyleSheet(QStringLiteral("QLabel { font-size: 23px; }")); }},
      {"another style", otherStyle},
      {"a styled frame", [](QLabel& label) { label.setFrameShape(QFrame::StyledPanel); }},
      {"the style back", otherStyle},
      {"rich text", [](QLabel& label) { label.setTextFormat(Qt::RichText); }},
      {"plain text again", [](QLabel& label) { label.setTextFormat(Qt::PlainText); }},
      {"not selectable",
       [](QLabel& label) { label.setTextInteractionFlags(Qt::NoTextInteraction); }},
      {"selectable again",
       [](QLabel& label) { label.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
      {"a shorter text", [](QLabel& label) { label.setText(QStringLiteral("Locked.")); }},
      {"an empty text", [](QLabel& label) { label.setText(QString()); }},
      {"a text again", [](QLabel& label) { label.setText(words(90)); }},
  };
  TextLabel own;
  QLabel reference;
  for (QLabel* label : {static_cast<QLabel*>(&own), &reference})
    setUp(*label, QStringLiteral("Working on the review"), true, false);
  // Measured, remembered and painted before every change, and painted again after it.
  const auto expectSamePixels = [&] {
    for (QLabel* label : {static_cast<QLabel*>(&own), &reference})
      label->resize(300, reference.heightForWidth(300) + 5);
    EXPECT_EQ(own.grab().toImage(), reference.grab().toImage());
  };
  expectSameMeasures(own, reference);
  expectSamePixels();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    for (QLabel* label : {static_cast<QLabel*>(&own), &reference}) change.apply(*label);
    expectSameMeasures(own, reference);
    expectSamePixels();
  }
}

TEST(TextLabel, FollowsAFontItInheritsFromItsParent) {
  QWidget parent;
  auto* own = new TextLabel(QString(), &parent);
  auto* reference = new QLabel(&parent);
  for (QLabel* label : {static_cast<QLabel*>(own), reference})
    setUp(*label, words(300), true, false);
  expectSameMeasures(*own, *reference);
  QFont font = parent.font();
  font.setPointSizeF(font.pointSizeF() * 1.7);
  parent.setFont(font);
  ASSERT_EQ(own->font(), font);
  expectSameMeasures(*own, *reference);
}

// The same page once with TextLabels and once with QLabels.
std::unique_ptr<QWidget> page(bool own) {
  auto page = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(page.get());
  bool fixedPitch = false;
  for (const Text& text : texts()) {
    QLabel* label = own ? new TextLabel(QString(), page.get()) : new QLabel(page.get());
    setUp(*label, text.text, true, fixedPitch);
    fixedPitch = !fixedPitch;
    layout->addWidget(label);
  }
  QLabel* framed = own ? new TextLabel(QString(), page.get()) : new QLabel(page.get());
  setUp(*framed, words(200), true, false);
  framed->setFrameShape(QFrame::Box);
  framed->setMargin(4);
  layout->addWidget(framed);
  return page;
}

TEST(TextLabel, APageLaysOutAndPaintsAsWithQLabels) {
  const std::unique_ptr<QWidget> own = page(true);
  const std::unique_ptr<QWidget> reference = page(false);
  EXPECT_EQ(own->sizeHint(), reference->sizeHint());
  EXPECT_EQ(own->minimumSizeHint(), reference->minimumSizeHint());
  for (const int width : {320, 480, 1100}) {
    SCOPED_TRACE(width);
    for (QWidget* widget : {own.get(), reference.get()}) {
      widget->resize(width, widget->heightForWidth(width));
      widget->layout()->activate();
    }
    EXPECT_EQ(own->size(), reference->size());
    const QList<QLabel*> ownLabels = own->findChildren<QLabel*>();
    const QList<QLabel*> referenceLabels = reference->findChildren<QLabel*>();
    ASSERT_EQ(ownLabels.size(), referenceLabels.size());
    for (qsizetype i = 0; i < ownLabels.size(); ++i)
      EXPECT_EQ(ownLabels[i]->geometry(), referenceLabels[i]->geometry()) << "label " << i;
    EXPECT_EQ(own->grab().toImage(), reference->grab().toImage());
  }
}

}  // namespace
}  // namespace kiv::panel
