#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <span>
#include <string_view>

namespace kiv {

// Copies text that should not linger: the encrypted recovery backup. The copy is marked so that
// clipboard managers and history tools leave it out, and it is taken off the clipboard after a
// while, at lock and at quit, but only while the clipboard still holds it: whatever the user
// copied since is left alone.
class SensitiveClipboard final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kHold = std::chrono::seconds(60);

  explicit SensitiveClipboard(QObject* parent = nullptr, std::chrono::milliseconds hold = kHold);
  // Quitting takes the copy off the clipboard as well.
  ~SensitiveClipboard() override;

  std::chrono::milliseconds hold() const noexcept;
  void setHold(std::chrono::milliseconds hold);

  // Puts the text on the clipboard with the hints and starts the hold.
  void copy(const QString& text);
  // Empties the clipboard if it still holds the last copy; forgets the copy either way.
  void clear();
  bool holding() const noexcept { return !copied_.isEmpty(); }

  // The clipboard formats that carry the hints where the platform reads them from MIME data.
  static constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

 private:
  QTimer expiry_;
  QString copied_;
};

// A clipboard format that marks a copy for clipboard managers, with the value it carries.
struct ClipboardHint {
  std::string_view format;
  std::string_view value;
};

// The pasteboard types of Apple platforms: concealed content is neither shown nor kept in the
// managers' history, transient content is not recorded at all.
std::span<const ClipboardHint> pasteboardHints();
// The MIME formats of X11 and Wayland desktops, whose managers then keep no history of the entry.
std::span<const ClipboardHint> mimeHints();

// Puts text on the system clipboard with the platform's hints.
void putConcealed(const QString& text);

}  // namespace kiv
