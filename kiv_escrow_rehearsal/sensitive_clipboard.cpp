#include "kiv_escrow_rehearsal/sensitive_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kiv {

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
  // Read by the clipboard managers of X11 and Wayland desktops, which then keep no history of
  // the entry.
  data->setData(QString::fromUtf8(SensitiveClipboard::kPasswordManagerHint), "secret");
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}
#endif

}  // namespace kiv
