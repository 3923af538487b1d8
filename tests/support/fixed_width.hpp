#pragma once

#include <QChar>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace kiv::testing_support {

// Text in this font lines up character by character. The glyphs' widths decide, not the font
// database's fixed-pitch flag: some fixed-width fonts come without it.
inline void expectFixedWidth(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal narrow = metrics.horizontalAdvance(QChar(u'i'));
  const std::string family = QFontInfo(font).family().toStdString();
  EXPECT_GT(narrow, 0) << family;
  EXPECT_EQ(metrics.horizontalAdvance(QChar(u'W')), narrow) << family;
  EXPECT_EQ(metrics.horizontalAdvance(QChar(u'0')), narrow) << family;
}

}  // namespace kiv::testing_support
