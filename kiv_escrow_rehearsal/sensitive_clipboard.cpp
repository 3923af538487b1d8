#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <array>

namespace kiv {
namespace {

constexpr std::array<ClipboardHint, 2> kPasteboardHints{{
    {"org.nspasteboard.ConcealedType", ""},
    {"org.nspasteboard.TransientType", ""},
}};

constexpr std::array<ClipboardHint, 1> kMimeHints{{
    {SensitiveClipboard::kPasswordManagerHint, "secret"},
}};

}  // namespace

std::span<const ClipboardHint> pasteboardHints() {
  return kPasteboardHints;
}

std::span<const ClipboardHint> mimeHints() {
  return kMimeHints;
}

SensitiveClipboard::SensitiveClipboard(QObject* parent, std::chrono::milliseconds hold)
    : QObject(parent) {
  expiry_.setSingleShot(true);
  expiry_.setInterval(hold);
  connect(&expiry_, &QTimer::timeout, this, [this] { clear(); });
}

SensitiveClipboard::~SensitiveClipboard() {
  clear();
}

std::chrono::milliseconds SensitiveClipboard::hold() const noexcept {
  return expiry_.intervalAsDuration();
}

void SensitiveClipboard::setHold(std::chrono::milliseconds hold) {
  expiry_.setInterval(hold);
}

void SensitiveClipboard::copy(const QString& text) {
  if (text.isEmpty()) return;
  putConcealed(text);
  copied_ = text;
  expiry_.start();
}

void SensitiveClipboard::clear() {
  expiry_.stop();
  if (copied_.isEmpty()) return;
  // No application object at the very end of the process: nothing is left to clear then.
  if (QClipboard* clipboard = qGuiApp != nullptr ? QGuiApplication::clipboard() : nullptr;
      clipboard != nullptr && clipboard->text(QClipboard::Clipboard) == copied_) {
    clipboard->clear(QClipboard::Clipboard);
  }
  copied_.clear();
}

#ifndef __APPLE__
void putConcealed(const QString& text) {
  auto* data = new QMimeData();
  data->setText(text);
  for (const ClipboardHint& hint : mimeHints()) {
    data->setData(QString::fromUtf8(hint.format.data(), qsizetype(hint.format.size())),
                  QByteArray(hint.value.data(), qsizetype(hint.value.size())));
  }
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}
#endif

}  // namespace kiv
