// The marks that keep a copied backup out of clipboard managers, on the real clipboard of the
// offscreen platform, and the pasteboard types decided here for Apple platforms.
#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

TEST(ConcealedCopy, CarriesTheTextAndEveryMimeHint) {
  SensitiveClipboard clipboard;
  clipboard.copy(QStringLiteral("an encrypted backup"));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QStringLiteral("an encrypted backup"));
  ASSERT_FALSE(mimeHints().empty());
  for (const ClipboardHint& hint : mimeHints()) {
    const QString format = QString::fromUtf8(hint.format.data(), qsizetype(hint.format.size()));
    EXPECT_EQ(data->data(format).toStdString(), std::string(hint.value)) << hint.format;
  }
  clipboard.clear();
}

// Concealed keeps it out of the managers' view and history, transient out of their records;
// the marks carry nothing of the copied text.
TEST(ConcealedCopy, PasteboardTypesMarkItConcealedAndTransient) {
  std::vector<std::string> formats;
  for (const ClipboardHint& hint : pasteboardHints()) {
    formats.emplace_back(hint.format);
    EXPECT_TRUE(hint.value.empty()) << hint.format;
  }
  EXPECT_EQ(formats, (std::vector<std::string>{"org.nspasteboard.ConcealedType",
                                               "org.nspasteboard.TransientType"}));
}

}  // namespace
}  // namespace kiv
