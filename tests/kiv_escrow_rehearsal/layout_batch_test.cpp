// A page changed inside a layout batch must end exactly as the same page changed without one:
// the same geometry for every widget and the same pixels on screen, after the partial repaint
// that the batch leaves. Widgets deleted or moved meanwhile must leave nothing behind.

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/panel_support.hpp"

namespace kiv::panel {
namespace {

QString words(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QStringLiteral("escrow contract payout ");
  return text.trimmed();
}

// A window with a scrolled page of nested sections, like the signer's home screen.
struct Page {
  QWidget window;
  QScrollArea* scroll = new QScrollArea(&window);
  QWidget* content = new QWidget(scroll);
  QWidget* section = new QWidget(content);
  QLabel* heading = textLabel(QStringLiteral("Contract"), section);
  QWidget* block = new QWidget(section);
  QLabel* blockText = textLabel(words(6), block);
  QPushButton* action = new QPushButton(QStringLiteral("Approve"), block);
  QLabel* footer = textLabel(words(3), section);
  QWidget* other = new QWidget(content);
  QLabel* otherText = textLabel(words(4), other);
  // A section in an inner layout of its panel, as a panel's slot holds a section.
  QWidget* tucked = new QWidget(other);
  QLabel* tuckedHeading = textLabel(QStringLiteral("Backup"), tucked);
  QWidget* tuckedBody = new QWidget(tucked);

  explicit Page(int x) {
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->addWidget(section);
    column->addWidget(other);
    column->addStretch(1);
    auto* sectionLayout = new QVBoxLayout(section);
    sectionLayout->addWidget(heading);
    sectionLayout->addWidget(block);
    sectionLayout->addWidget(footer);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->addWidget(blockText);
    blockLayout->addWidget(action);
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addWidget(otherText);
    auto* slot = new QVBoxLayout;
    otherLayout->addLayout(slot);
    slot->addWidget(tucked);
    auto* tuckedLayout = new QVBoxLayout(tucked);
    tuckedLayout->addWidget(tuckedHeading);
    tuckedLayout->addWidget(tuckedBody);
    (new QVBoxLayout(tuckedBody))->addWidget(textLabel(words(30), tuckedBody));
    tuckedBody->hide();
    scroll->setWidget(content);
    block->hide();
    window.setGeometry(x, 0, 320, 420);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
  }

  static void settle() {
    for (int i = 0; i < 6; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  }

  QImage onScreen() {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  std::vector<QRect> geometry() const {
    std::vector<QRect> all;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
      // Where a hidden widget waits is nobody's business.
      all.push_back(widget->isVisible()
                        ? QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())
                        : QRect());
    }
    return all;
  }
};

bool hasText(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 96) return true;
    }
  }
  return false;
}

struct Change {
  const char* what;
  std::function<void(Page&)> apply;
  // A widget added to a shown layout shows itself on the next turn of the event loop, so its
  // page settles only then, batched or not.
  bool settlesLater = false;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"show a block", [](Page& p) { p.block->show(); }},
      {"show a block and fill it",
       [](Page& p) {
         p.block->show();
         p.blockText->setText(words(40));
         p.footer->setText(words(12));
       }},
      {"hide a section and grow another",
       [](Page& p) {
         p.other->hide();
         p.heading->setText(words(30));
       }},
      {"add lines to a shown block",
       [](Page& p) {
         p.block->show();
         auto* layout = static_cast<QVBoxLayout*>(p.block->layout());
         for (int i = 0; i < 5; ++i) layout->addWidget(textLabel(words(i + 2), p.block));
       },
       true},
      {"delete a shown line",
       [](Page& p) {
         p.block->show();
         delete p.blockText;
         p.blockText = nullptr;
       }},
      {"move a line to another section",
       [](Page& p) {
         p.footer->setParent(p.other);
         p.other->layout()->addWidget(p.footer);
         p.footer->show();
       }},
      {"grow past the window",
       [](Page& p) {
         p.block->show();
         p.blockText->setText(words(200));
       }},
      {"show a block in a section in an inner layout", [](Page& p) { p.tuckedBody->show(); }},
      {"shrink back",
       [](Page& p) {
         p.heading->setText(QString());
         p.otherText->setText(QStringLiteral("x"));
       }},
  };
  return all;
}

TEST(LayoutBatch, EndsWithTheGeometryAndPixelsOfAnUnbatchedChange) {
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.what);
    Page plain(0);
    Page batched(400);
    change.apply(plain);
    {
      const LayoutBatch batch(batched.section);
      change.apply(batched);
      // Held: nothing is laid out until the batch ends.
      EXPECT_FALSE(batched.content->layout()->isEnabled());
    }
    EXPECT_TRUE(batched.content->layout()->isEnabled());
    // Laid out as the batch ends, before the program returns to its event loop.
    const std::vector<QRect> atOnce = batched.geometry();
    Page::settle();
    EXPECT_EQ(batched.geometry(), plain.geometry());
    if (!change.settlesLater) {
      EXPECT_EQ(atOnce, batched.geometry());
    }
    const QImage shown = plain.onScreen();
    ASSERT_TRUE(hasText(shown));  // the frame on screen, not an empty image
    EXPECT_EQ(batched.onScreen(), shown);
  }
}

// Counts the paints a widget receives.
class PaintCount final : public QObject {
 public:
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(LayoutBatch, ShowingABlockRepaintsNothingAboveIt) {
  // The heading stands at the section's top left, where the block would be shown before the
  // layout placed it, and the section grows under it.
  Page page(0);
  const PaintCount heading(page.heading);
  const PaintCount below(page.otherText);
  {
    const LayoutBatch batch(page.block);
    page.block->show();
    page.blockText->setText(words(20));
  }
  Page::settle();
  EXPECT_EQ(heading.paints, 0);
  EXPECT_GT(below.paints, 0);  // it moved down
}

TEST(LayoutBatch, NestedBatchesLayOutOnceWhenTheOutermostEnds) {
  Page page(0);
  {
    const LayoutBatch outer(page.content);
    {
      const LayoutBatch inner(page.block);
      page.block->show();
    }
    EXPECT_FALSE(page.section->layout()->isEnabled());
    // Shown, not placed yet: it waits above its parent, where showing it paints nothing.
    EXPECT_LT(page.block->geometry().bottom(), 0);
  }
  EXPECT_TRUE(page.section->layout()->isEnabled());
  EXPECT_GT(page.block->geometry().top(), page.heading->geometry().top());
}

TEST(LayoutBatch, APageDeletedInsideABatchEndsIt) {
  auto page = std::make_unique<Page>(0);
  {
    const LayoutBatch batch(page->block);
    page->block->show();
    page.reset();
  }
  SUCCEED();  // the address sanitizer checks that nothing of the page was touched
}

// A released button is painted after its click's handlers have run, together with what they
// changed, never before them as well: the step paints the window once.
TEST(PaintedAfterClick, EachKindOfButtonIsPaintedOnceItsHandlersHaveRun) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  QLabel* outcome = textLabel(QStringLiteral("Nothing yet"), &window);
  auto* section =
      new CollapsibleSection(QStringLiteral("Details"), QStringLiteral("details"), false, &window);
  section->body()->addWidget(textLabel(words(12), section));
  const std::vector<std::pair<const char*, QAbstractButton*>> buttons = {
      {"button", button(QStringLiteral("approve"), QStringLiteral("Approve"), true, &window)},
      {"confirmation box",
       confirmBox(QStringLiteral("confirm"), QStringLiteral("I compared it"), &window)},
      {"section toggle", section->toggle()},
  };
  layout->addWidget(outcome);
  for (const auto& [what, control] : buttons) {
    if (control != section->toggle()) layout->addWidget(control);
  }
  layout->addWidget(section);
  window.setGeometry(0, 0, 320, 420);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Page::settle();

  for (const auto& [what, control] : buttons) {
    SCOPED_TRACE(what);
    const PaintCount count(control);
    int paintsWhenClicked = -1;
    const QMetaObject::Connection handler =
        QObject::connect(control, &QAbstractButton::clicked, &window, [&, control = control] {
          paintsWhenClicked = count.paints;
          outcome->setText(control->objectName());
        });
    QTest::mousePress(control, Qt::LeftButton);
    const int pressed = count.paints;  // Qt paints the pressed look at once
    QTest::mouseRelease(control, Qt::LeftButton);
    EXPECT_EQ(paintsWhenClicked, pressed);
    EXPECT_EQ(count.paints, pressed);
    EXPECT_TRUE(control->updatesEnabled());
    Page::settle();
    EXPECT_EQ(count.paints, pressed + 1);
    QObject::disconnect(handler);
  }
  EXPECT_TRUE(section->expanded());
}

}  // namespace
}  // namespace kiv::panel
