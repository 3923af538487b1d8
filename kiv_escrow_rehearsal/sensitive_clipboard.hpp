#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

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

// Puts text on the system clipboard marked as concealed for the platform's clipboard managers.
void putConcealed(const QString& text);

}  // namespace kiv
