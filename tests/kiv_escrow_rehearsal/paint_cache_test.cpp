// What the application's style keeps as drawn must be what Fusion draws, for every state a
// user can put a control in, and a changed state must never be served from what was kept. The
// secret field's bullets, drawn from one laid-out glyph, must show what a drawn string showed.

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOption>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/paint_cache_style.hpp"
#include "kiv_escrow_rehearsal/production_app.hpp"
#include "kiv_escrow_rehearsal/secret_field.hpp"

namespace kiv::panel {
namespace {

// Both palettes grow from the application's own seed colour, so the styles are compared in colours
// the program itself would use, and the flag picks the dark or the light one.
QPalette seeded(bool dark) {
  return ProductionReviewApp::seedPalette(QColor::fromRgba(ProductionReviewApp::kSeedColour), dark);
}

// Both sides of a comparison go through one pixel format. Premultiplied storage also turns a fully
// transparent pixel into plain zero, so a colour hidden under zero alpha cannot count as a
// difference.
QImage comparable(const QImage& image) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Equal images, or where and how much they differ.
testing::AssertionResult samePixels(const QImage& actual, const QImage& expected) {
  const QImage a = comparable(actual);
  const QImage e = comparable(expected);
  // Sizes are settled first because the loop below runs over the bounds of one image and reads the
  // other at the same coordinates.
  if (a.size() != e.size()) {
    return testing::AssertionFailure() << "size " << a.width() << "x" << a.height() << " against "
                                       << e.width() << "x" << e.height();
  }
  int differing = 0;
  int largest = 0;
  QPoint first(-1, -1);
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = e.pixel(x, y);
      if (p == q) continue;
      // The post-increment makes this true for the first mismatch alone. Rows are the outer loop,
      // so the reported point is the leftmost one in the topmost differing row.
      if (differing++ == 0) first = QPoint(x, y);
      // The report carries the worst single channel, not a sum: (10, 20, 30, 255) against (12, 15,
      // 30, 255) differs by 2, 5, 0 and 0, which gives 5. A small value hints at rounding, a large
      // one at a wrong drawing.
      for (const int d :
           {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)}) {
        largest = std::max(largest, std::abs(d));
      }
    }
  }
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differing << " pixels differ, by up to " << largest
                                     << ", the first at " << first.x() << "," << first.y();
}

// One element as drawn by a style onto a canvas, the way a widget's paint event draws it: at an
// offset, onto the window's colour or onto nothing.
struct Element {
  // True sends the element through drawControl, false through drawPrimitive. The next field is a
  // plain int because it holds a value of either enum, and draw casts it back according to this
  // flag; a wrong flag would name an unrelated element.
  bool control;
  int element;
  // A factory rather than an option, so that a test can alter the option it receives without the
  // alteration reaching the next case.
  std::function<std::shared_ptr<QStyleOption>()> option;
};

// Renders one element with no widget behind it. The canvas is sized in device pixels and then
// given the ratio, so the painter works in logical coordinates. For a rectangle at (3, 5) of 180
// by 26, the bottom right is (182, 30); four more each way makes 186 by 34, or 372 by 68 at ratio
// 2. The margin lets drawing that strays past the rectangle show up in the comparison.
QImage draw(const QStyle& style, const Element& element, const QStyleOption& option, qreal ratio,
            const QColor& background) {
  QImage image((option.rect.bottomRight() + QPoint(4, 4)).x() * ratio,
               (option.rect.bottomRight() + QPoint(4, 4)).y() * ratio,
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(background);
  QPainter painter(&image);
  if (element.control) {
    style.drawControl(QStyle::ControlElement(element.element), &option, &painter);
  } else {
    style.drawPrimitive(QStyle::PrimitiveElement(element.element), &option, &painter);
  }
  return image;
}

// Builds the factory an Element holds. State, size and setter are captured by value, because the
// factory is called long after the arguments are gone. The setter runs last and can therefore
// override the state, rectangle and palette filled in before it; an empty one is skipped.
template <class Option>
std::function<std::shared_ptr<QStyleOption>()> optionOf(QStyle::State state, QSize size,
                                                        std::function<void(Option&)> set = {}) {
  return [=] {
    // Shared: it deletes the option as its own type, which has no virtual destructor.
    auto option = std::make_shared<Option>();
    option->state = state;
    option->rect = QRect(QPoint(3, 5), size);
    option->palette = seeded(false);
    if (set) set(*option);
    return std::shared_ptr<QStyleOption>(std::move(option));
  };
}

// A line width above zero asks for the frame, and the case named "no frame" sets it back to 0.
// Sunken is how a QLineEdit describes its own panel.
void lineEdit(QStyleOptionFrame& frame) {
  frame.lineWidth = 1;
  frame.state |= QStyle::State_Sunken;
}

// The range is fixed at 0 to 80, so 30 fills 37.5 percent and 80 is a complete bar. The style
// reads the orientation from the state flag, which has to be set by hand because no real widget
// fills in this option.
void bar(QStyleOptionProgressBar& bar, int progress) {
  bar.minimum = 0;
  bar.maximum = 80;
  bar.progress = progress;
  bar.state |= QStyle::State_Horizontal;
}

// Enabled and active are separate flags, so the disabled and inactive cases can each clear one and
// leave the other standing.
constexpr QStyle::State kEnabled = QStyle::State_Enabled | QStyle::State_Active;

// The test framework builds a new fixture for each test, so nothing kept by one test can answer in
// another. Within a test the kept images accumulate, which is why the counters are compared with a
// value read shortly before and not with absolute numbers. Widgets do not take ownership of a
// style set on them, so both styles must outlive any widget that uses them; as members they
// outlive a test's locals.
class PaintCacheStyleTest : public ::testing::Test {
 protected:
  PaintCacheStyle cached_;
  std::unique_ptr<QStyle> plain_{QStyleFactory::create(QStringLiteral("Fusion"))};
};

// Every state, palette, direction and ratio: the kept image shows Fusion's pixels, onto
// the window's colour as on a widget and onto nothing, and the second draw is the kept one.
TEST_F(PaintCacheStyleTest, KeptDrawingsAreFusionsPixelsInEveryState) {
  const std::vector<std::pair<std::string, Element>> elements = {
      {"line edit",
       {false, QStyle::PE_PanelLineEdit,
        optionOf<QStyleOptionFrame>(kEnabled, {180, 26}, lineEdit)}},
      {"line edit frame",
       {false, QStyle::PE_FrameLineEdit,
        optionOf<QStyleOptionFrame>(kEnabled, {64, 24}, lineEdit)}},
      {"button",
       {false, QStyle::PE_PanelButtonCommand, optionOf<QStyleOptionButton>(kEnabled, {96, 30})}},
      {"default button",
       {false, QStyle::PE_PanelButtonCommand,
        optionOf<QStyleOptionButton>(
            kEnabled, {96, 30},
            [](QStyleOptionButton& b) { b.features = QStyleOptionButton::DefaultButton; })}},
      {"tool button",
       {false, QStyle::PE_PanelButtonCommand,
        optionOf<QStyleOptionToolButton>(kEnabled, {28, 28})}},
      {"progress groove",
       {true, QStyle::CE_ProgressBarGroove,
        optionOf<QStyleOptionProgressBar>(kEnabled, {200, 9},
                                          [](QStyleOptionProgressBar& b) { bar(b, 30); })}},
      {"progress contents",
       {true, QStyle::CE_ProgressBarContents,
        optionOf<QStyleOptionProgressBar>(kEnabled, {200, 9},
                                          [](QStyleOptionProgressBar& b) { bar(b, 30); })}},
      {"whole bar without text",
       {true, QStyle::CE_ProgressBar,
        optionOf<QStyleOptionProgressBar>(kEnabled, {200, 9},
                                          [](QStyleOptionProgressBar& b) { bar(b, 50); })}},
      {"complete progress",
       {true, QStyle::CE_ProgressBarContents,
        optionOf<QStyleOptionProgressBar>(kEnabled, {200, 9},
                                          [](QStyleOptionProgressBar& b) { bar(b, 80); })}},
  };
  // These changes are applied to a fresh option each time. Some alter the state flag alone, others
  // the palette's colour group too, since a style may consult either. "Pressed" changes nothing
  // for the line edit panels, which are sunken already.
  const std::vector<std::pair<std::string, std::function<void(QStyleOption&)>>> states = {
      {"as made", [](QStyleOption&) {}},
      {"disabled", [](QStyleOption& o) { o.state &= ~QStyle::State_Enabled; }},
      {"focus",
       [](QStyleOption& o) {
         o.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
       }},
      {"pressed", [](QStyleOption& o) { o.state |= QStyle::State_Sunken; }},
      {"on", [](QStyleOption& o) { o.state |= QStyle::State_On; }},
      {"mouse over", [](QStyleOption& o) { o.state |= QStyle::State_MouseOver; }},
      {"inactive window",
       [](QStyleOption& o) {
         o.state &= ~QStyle::State_Active;
         o.palette.setCurrentColorGroup(QPalette::Inactive);
       }},
      {"right to left", [](QStyleOption& o) { o.direction = Qt::RightToLeft; }},
      {"dark", [](QStyleOption& o) { o.palette = seeded(true); }},
      {"dark disabled",
       [](QStyleOption& o) {
         // The palette is assigned before its colour group is chosen, because the assignment
         // brings its own current group along and would undo the choice.
         o.palette = seeded(true);
         o.palette.setCurrentColorGroup(QPalette::Disabled);
         o.state &= ~QStyle::State_Enabled;
       }},
  };
  for (const qreal ratio : {1.0, 2.0}) {
    for (const auto& [elementName, element] : elements) {
      for (const auto& [stateName, apply] : states) {
        SCOPED_TRACE(elementName + ", " + stateName + ", ratio " + std::to_string(ratio));
        const std::shared_ptr<QStyleOption> option = element.option();
        apply(*option);
        // Taken after the change is applied, as the window colour depends on the palette and on
        // its current colour group.
        const QColor window = option->palette.color(QPalette::Window);
        // The transparent canvas exposes the alpha of soft edges and corners, which an opaque
        // background would blend away.
        for (const QColor& background : {window, QColor(Qt::transparent)}) {
          SCOPED_TRACE(background.alpha() == 0 ? "onto nothing" : "onto the window");
          const QImage expected = draw(*plain_, element, *option, ratio, background);
          EXPECT_TRUE(samePixels(draw(cached_, element, *option, ratio, background), expected));
          // The counters are read after the first cached draw, whose own outcome is left open: an
          // equal option may have been drawn earlier in the loops, as with "pressed" on a line
          // edit after "as made".
          const std::size_t hits = cached_.hits();
          const std::size_t misses = cached_.misses();
          EXPECT_TRUE(samePixels(draw(cached_, element, *option, ratio, background), expected));
          // One draw counts as exactly one hit, for the whole bar as well, although that element
          // covers both groove and contents.
          EXPECT_EQ(cached_.hits(), hits + 1);
          EXPECT_EQ(cached_.misses(), misses);
        }
      }
    }
  }
}

// The fault that matters: a frame kept from before a change of focus, enablement, palette,
// size, value or kind of button. Each change of one field is drawn afresh and shows it.
TEST_F(PaintCacheStyleTest, AChangeOfAnyFieldIsDrawnAfresh) {
  // Pairs an element with a single alteration. The setter may cast the option down to its concrete
  // type, which is sound only while the element's factory makes that type.
  struct Change {
    const char* name;
    Element element;
    std::function<void(QStyleOption&)> change;
  };
  const Element edit{false, QStyle::PE_PanelLineEdit,
                     optionOf<QStyleOptionFrame>(kEnabled, {180, 26}, lineEdit)};
  const Element button{false, QStyle::PE_PanelButtonCommand,
                       optionOf<QStyleOptionButton>(kEnabled, {96, 30})};
  const Element progress{true, QStyle::CE_ProgressBarContents,
                         optionOf<QStyleOptionProgressBar>(
                             kEnabled, {200, 9}, [](QStyleOptionProgressBar& b) { bar(b, 30); })};
  // One step is enough to be seen: over a width of 200, 30 of 80 fills 75 and 31 fills 77.5.
  const auto progressTo = [](int value) {
    return [value](QStyleOption& o) { static_cast<QStyleOptionProgressBar&>(o).progress = value; };
  };
  const std::vector<Change> changes = {
      {"focus", edit, [](QStyleOption& o) { o.state |= QStyle::State_HasFocus; }},
      {"disabled", button,
       [](QStyleOption& o) {
         o.state &= ~QStyle::State_Enabled;
         o.palette.setCurrentColorGroup(QPalette::Disabled);
       }},
      {"palette", edit, [](QStyleOption& o) { o.palette = seeded(true); }},
      {"one colour", edit, [](QStyleOption& o) { o.palette.setColor(QPalette::Base, Qt::yellow); }},
      {"wider", edit, [](QStyleOption& o) { o.rect.setWidth(181); }},
      {"no frame", edit, [](QStyleOption& o) { static_cast<QStyleOptionFrame&>(o).lineWidth = 0; }},
      {"pressed", button, [](QStyleOption& o) { o.state |= QStyle::State_Sunken; }},
      {"mouse over", button, [](QStyleOption& o) { o.state |= QStyle::State_MouseOver; }},
      {"default", button,
       [](QStyleOption& o) {
         static_cast<QStyleOptionButton&>(o).features = QStyleOptionButton::DefaultButton;
       }},
      {"flat", button,
       [](QStyleOption& o) {
         static_cast<QStyleOptionButton&>(o).features = QStyleOptionButton::Flat;
       }},
      {"progress", progress, progressTo(31)},
      {"complete", progress, progressTo(80)},
      {"empty", progress, progressTo(0)},
      {"inverted", progress,
       [](QStyleOption& o) { static_cast<QStyleOptionProgressBar&>(o).invertedAppearance = true; }},
      {"range", progress,
       [](QStyleOption& o) { static_cast<QStyleOptionProgressBar&>(o).maximum = 40; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<QStyleOption> before = c.element.option();
    const std::shared_ptr<QStyleOption> after = c.element.option();
    c.change(*after);
    const QColor window = before->palette.color(QPalette::Window);
    // Puts the unchanged drawing into the cache first, so that a stale answer is available to be
    // served by mistake.
    draw(cached_, c.element, *before, 1.0, window);
    const std::size_t misses = cached_.misses();
    const QImage expected = draw(*plain_, c.element, *after, 1.0, window);
    // Guards the test itself. If Fusion drew both options alike, a stale image would pass the
    // pixel comparison and the case would prove nothing.
    ASSERT_NE(expected, draw(*plain_, c.element, *before, 1.0, window)) << "not a visible change";
    EXPECT_TRUE(samePixels(draw(cached_, c.element, *after, 1.0, window), expected));
    // The cache lives through the whole loop, so an altered option must be new to it. A second
    // entry in the list with the same element and the same resulting option would be a hit and
    // fail here.
    EXPECT_EQ(cached_.misses(), misses + 1);
  }
  // The device's pixel ratio is part of what was drawn; at a fractional one an element that
  // begins inside a device pixel is left to Fusion.
  const std::shared_ptr<QStyleOption> option = edit.option();
  const std::size_t misses = cached_.misses();
  // The rectangle begins at (3, 5). At ratio 2 that is device pixel (6, 10), a whole one, so the
  // drawing is kept as a new entry beside the one for ratio 1.
  EXPECT_TRUE(samePixels(draw(cached_, edit, *option, 2.0, Qt::white),
                         draw(*plain_, edit, *option, 2.0, Qt::white)));
  EXPECT_EQ(cached_.misses(), misses + 1);
  const std::size_t served = cached_.hits() + cached_.misses();
  // At ratio 1.5 the same corner falls on (4.5, 7.5), inside a device pixel. Neither counter may
  // move, which shows that the cache was bypassed and not merely missed.
  EXPECT_TRUE(samePixels(draw(cached_, edit, *option, 1.5, Qt::white),
                         draw(*plain_, edit, *option, 1.5, Qt::white)));
  EXPECT_EQ(cached_.hits() + cached_.misses(), served);
}

// A busy bar moves: Fusion draws it on every frame, and draws it once more when it stops being
// busy so that its animation ends; only then are its contents kept.
TEST_F(PaintCacheStyleTest, ABusyBarIsLeftToFusion) {
  QProgressBar widget;
  // The factory stays empty because this test hands its own options to draw; calling it would
  // throw.
  const Element contents{true, QStyle::CE_ProgressBarContents, {}};
  QStyleOptionProgressBar busy;
  // This also ties the option to the widget as its style object, which Fusion uses to find a
  // running animation. Options made by optionOf have no such object. The rectangle is set
  // afterwards because this call overwrites it.
  busy.initFrom(&widget);
  busy.rect = QRect(0, 0, 120, 12);
  busy.state |= QStyle::State_Horizontal;
  // Equal minimum and maximum of zero is how Qt marks a bar as busy.
  busy.minimum = busy.maximum = busy.progress = 0;
  // A copy of the busy option keeps the same style object, so to the style it is the same bar that
  // has stopped being busy.
  QStyleOptionProgressBar determinate = busy;
  determinate.maximum = 10;
  determinate.progress = 4;

  const std::size_t served = cached_.hits() + cached_.misses();
  // Drawn twice because a cache at work would count a miss and then a hit; the sum of both
  // counters catches either.
  draw(cached_, contents, busy, 1.0, Qt::white);
  draw(cached_, contents, busy, 1.0, Qt::white);
  EXPECT_EQ(cached_.hits() + cached_.misses(), served);
  draw(cached_, contents, determinate, 1.0, Qt::white);
  EXPECT_EQ(cached_.hits() + cached_.misses(), served);
  const std::size_t misses = cached_.misses();
  EXPECT_TRUE(samePixels(draw(cached_, contents, determinate, 1.0, Qt::white),
                         draw(*plain_, contents, determinate, 1.0, Qt::white)));
  EXPECT_EQ(cached_.misses(), misses + 1);
}

// Real widgets in a window: each drawn by the kept style looks as its twin drawn by Fusion, as
// it is typed into, pressed, advanced, disabled and given the dark palette, and repaints come
// from the kept images.
TEST_F(PaintCacheStyleTest, WidgetsLookAsUnderFusion) {
  QWidget window;
  window.setPalette(seeded(false));
  auto* layout = new QVBoxLayout(&window);
  struct Twin {
    QWidget* kept;
    QWidget* plain;
  };
  std::vector<Twin> twins;
  const auto twin = [&](auto make) {
    // Two separate calls give two independent widgets. They start without a parent; adding them to
    // the layout makes the window their owner, which later deletes them.
    Twin t{make(), make()};
    t.kept->setStyle(&cached_);
    t.plain->setStyle(plain_.get());
    layout->addWidget(t.kept);
    layout->addWidget(t.plain);
    twins.push_back(t);
  };
  twin([] {
    auto* edit = new QLineEdit(QStringLiteral("word"));
    edit->setFocusPolicy(Qt::NoFocus);  // both twins alike, neither focused
    return edit;
  });
  twin([] {
    auto* button = new QPushButton(QStringLiteral("Approve"));
    button->setDefault(true);
    return button;
  });
  twin([] {
    auto* bar = new QProgressBar;
    bar->setRange(0, 80);
    bar->setTextVisible(false);
    return bar;
  });
  window.show();
  // The grabs wait until the window is on screen, when the layout has given the widgets their
  // sizes.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const Twin& t : twins) {
      EXPECT_TRUE(samePixels(t.kept->grab().toImage(), t.plain->grab().toImage()))
          << t.kept->metaObject()->className();
    }
  };
  same("shown");
  const std::size_t hits = cached_.hits();
  same("again");
  // Without this, the pixel comparisons could all pass while nothing was ever served from a kept
  // image.
  EXPECT_GT(cached_.hits(), hits);
  // Both twins get the identical change before either is grabbed. The casts pick the one action
  // that suits the widget and yield null for the other types. setDown shows the pressed look
  // without a click being sent.
  for (const Twin& t : twins) {
    for (QWidget* widget : {t.kept, t.plain}) {
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(QStringLiteral("words"));
      if (auto* bar = qobject_cast<QProgressBar*>(widget)) bar->setValue(33);
      if (auto* button = qobject_cast<QPushButton*>(widget)) button->setDown(true);
    }
  }
  same("typed, advanced, pressed");
  for (const Twin& t : twins) {
    t.kept->setEnabled(false);
    t.plain->setEnabled(false);
  }
  same("disabled");
  // The window's palette reaches its children by inheritance. They are still disabled from the
  // step before, so this compares the dark disabled look.
  window.setPalette(seeded(true));
  same("dark");
}

// The field's image as the bullets were drawn before: the style's panel, then the bullets as a
// string of text, the selection over them and the caret.
QImage stringDrawn(const SecretField& field) {
  const qreal ratio = field.devicePixelRatioF();
  QPixmap pixmap(field.size() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.fillRect(field.rect(), field.palette().brush(QPalette::Window));
  painter.setFont(field.font());
  painter.setLayoutDirection(field.layoutDirection());
  QStyleOptionFrame option;
  option.initFrom(&field);
  option.rect = field.contentsRect();
  option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
  option.state |= QStyle::State_Sunken;
  field.style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, &field);

  // The margins of 2 and 1 have to agree with the field's own, since this rectangle decides both
  // the clipping and the vertical centre of the bullets.
  const QRect area = field.style()
                         ->subElementRect(QStyle::SE_LineEditContents, &option, &field)
                         .adjusted(2, 1, -2, -1);
  const int width = std::max(1, field.fontMetrics().horizontalAdvance(QChar(u'\u2022')));
  // The left edge is asked of the field, so the reference follows its scrolling and does not check
  // it. With 60 characters the run is wider than the area, and the clip cuts off what lies
  // outside.
  const int left = field.characterRect(0).x();
  const int count = field.characterCount();
  const QPalette::ColorGroup group = field.isEnabled() ? QPalette::Normal : QPalette::Disabled;
  const auto bullets = [](int n) { return QString(n, QChar(u'\u2022')); };
  painter.setClipRect(area);
  painter.setPen(field.palette().color(group, QPalette::Text));
  painter.drawText(QRect(left, area.top(), count * width, area.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, bullets(count));
  // The cursor may lie on either side of the anchor. With cursor 8 and anchor 1 this gives 1 to 8:
  // seven bullets, starting one bullet width after the left edge.
  const int from = std::min(field.cursorPosition(), field.anchorPosition());
  const int to = std::max(field.cursorPosition(), field.anchorPosition());
  if (from != to) {
    const QRect selected(left + from * width, area.top(), (to - from) * width, area.height());
    painter.fillRect(selected, field.palette().color(group, QPalette::Highlight));
    painter.setPen(field.palette().color(group, QPalette::HighlightedText));
    painter.drawText(selected, Qt::AlignLeft | Qt::AlignVCenter, bullets(to - from));
  }
  if (field.hasFocus()) {
    painter.fillRect(
        QRect(left + field.cursorPosition() * width, area.top() + 1, 1, area.height() - 2),
        field.palette().color(group, QPalette::Text));
  }
  painter.end();
  return comparable(pixmap.toImage());
}

// Two fields share the window so that focus has somewhere to go: moving it to the second one
// removes the caret from the first, which is the field under test. The window owns both, so the
// pointers are never deleted here.
class SecretFieldPaintTest : public ::testing::Test {
 protected:
  SecretFieldPaintTest() {
    // A caret that does not blink is shown whenever the field has focus.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    window_.setPalette(seeded(false));
    auto* layout = new QVBoxLayout(&window_);
    field_ = new SecretField(64, &window_);
    other_ = new SecretField(64, &window_);
    layout->addWidget(field_);
    layout->addWidget(other_);
    window_.resize(240, 80);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  ~SecretFieldPaintTest() override { QGuiApplication::styleHints()->setCursorFlashTime(flash_); }

  // Leaves the field focused with the cursor after the last character. A test that wants no caret
  // must move the focus away afterwards.
  void type(int characters) {
    field_->clear();
    field_->setFocus();
    QTest::keyClicks(field_, QString(characters, QChar(u'k')));
  }

  // Initialised before the constructor's body sets the flash time to zero, so it holds the
  // original value. The setting belongs to the whole application, and the destructor puts it back
  // for the tests that follow.
  const int flash_ = QGuiApplication::styleHints()->cursorFlashTime();
  QWidget window_;
  SecretField* field_;
  SecretField* other_;
};

TEST_F(SecretFieldPaintTest, BulletsLookAsTheDrawnString) {
  struct Case {
    const char* name;
    int characters;
    int cursor;
    int anchor;
    bool focus;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"empty", 0, 0, 0, false, true},
      {"empty with focus", 0, 0, 0, true, true},
      {"one", 1, 1, 1, true, true},
      {"caret inside", 7, 3, 3, true, true},
      {"no focus", 7, 7, 7, false, true},
      {"selection", 9, 2, 6, true, true},
      {"selection backwards", 9, 8, 1, true, true},
      {"all selected without focus", 5, 5, 0, false, true},
      {"disabled", 6, 6, 6, false, false},
      {"disabled with a selection", 6, 1, 4, false, false},
      {"longer than the field", 60, 30, 30, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the field disabled, and a disabled field accepts neither focus
    // nor keys.
    field_->setEnabled(true);
    type(c.characters);
    // The cursor is placed at the anchor and then walked to its target with Shift held, which
    // leaves the anchor behind. Cursor 2 with anchor 6 takes four steps left; cursor 8 with anchor
    // 1 takes seven steps right.
    field_->setCursorPosition(c.anchor);
    if (c.cursor != c.anchor) {
      // Shift+arrow selections, as a user makes them.
      const Qt::Key key = c.cursor > c.anchor ? Qt::Key_Right : Qt::Key_Left;
      for (int i = 0; i < std::abs(c.cursor - c.anchor); ++i) {
        QTest::keyClick(field_, key, Qt::ShiftModifier);
      }
    }
    ASSERT_EQ(field_->cursorPosition(), c.cursor);
    ASSERT_EQ(field_->anchorPosition(), c.anchor);
    if (!c.focus) other_->setFocus();
    field_->setEnabled(c.enabled);
    ASSERT_EQ(field_->hasFocus(), c.focus);
    EXPECT_TRUE(samePixels(field_->grab().toImage(), stringDrawn(*field_)));
  }
}

// Each bullet lies between the caret's places before and after its character.
TEST_F(SecretFieldPaintTest, BulletsSitBetweenTheCaretsPlaces) {
  field_->clear();
  other_->setFocus();
  // The baseline for finding ink. Focus is elsewhere in both grabs, so the caret cannot be
  // mistaken for part of a bullet.
  const QImage empty = comparable(field_->grab().toImage());
  constexpr int kCount = 6;
  type(kCount);
  other_->setFocus();
  const QImage drawn = comparable(field_->grab().toImage());
  const qreal ratio = drawn.devicePixelRatio();
  std::vector<bool> inked(kCount, false);
  for (int x = 0; x < drawn.width(); ++x) {
    bool ink = false;
    for (int y = 0; y < drawn.height(); ++y) ink = ink || drawn.pixel(x, y) != empty.pixel(x, y);
    if (!ink) continue;
    // Columns are device pixels while character places are logical: at ratio 2, column 31 belongs
    // to logical x 15.
    const int logical = int(x / ratio);
    int cell = -1;
    for (int i = 0; i < kCount; ++i) {
      // The interval is half open, so a shared boundary counts for the following character. For
      // the last bullet this asks for place 6, the caret's position after the final character.
      if (field_->characterRect(i).x() <= logical && logical < field_->characterRect(i + 1).x()) {
        cell = i;
      }
    }
    ASSERT_NE(cell, -1) << "ink at x " << logical << " outside every character's place";
    inked[std::size_t(cell)] = true;
  }
  // The loop above proves that no ink lies outside a place; this proves that no place is left
  // bare, as it would be if two bullets were drawn on top of each other.
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(inked[std::size_t(i)]) << "no bullet at " << i;
}

}  // namespace
}  // namespace kiv::panel
