#include "kiv_escrow_rehearsal/glyph_warm_up.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace kiv::panel {
namespace {

// Nothing is drawn before the window's first frame; then each font its widgets use, hidden ones
// too, is drawn once, and the warm-up ends.
TEST(GlyphWarmUp, DrawsEachFontOfTheWindowOnceAfterItsFirstFrame) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  QFont bold = window.font();
  bold.setBold(true);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (const QFont& font : {window.font(), bold, bold, fixed}) {
    auto* label = new QLabel(QStringLiteral("Item price: 250000 sats"), &window);
    label->setFont(font);
    layout->addWidget(label);
  }
  auto* hidden = new QLabel(QStringLiteral("later"), &window);
  QFont italic = window.font();
  italic.setItalic(true);
  hidden->setFont(italic);
  hidden->hide();

  const auto* warmUp = new GlyphWarmUp(window);
  QTest::qWait(GlyphWarmUp::kStartMs + 3 * GlyphWarmUp::kEveryMs);
  EXPECT_TRUE(warmUp->warmed().isEmpty());

  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return warmUp->finished(); }, 10000));
  EXPECT_EQ(warmUp->warmed(), (QList<QFont>{window.font(), bold, fixed, italic}));
}

}  // namespace
}  // namespace kiv::panel
