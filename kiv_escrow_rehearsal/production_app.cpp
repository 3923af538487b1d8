/*
 * Dresses the running application and puts a screen into the host's window. The normal path is
 * present(), which reads the platform's colours, installs style, palette, font and locale, and
 * then builds the home screen on references to the session and file objects owned here. The window
 * owns that screen as its central widget, while a guarded pointer here notices if it is gone. The
 * other path, presentConfigurationInvalid(), needs none of these objects and shows a single
 * message. Both paths set the same locale.
 */
#include "kiv_escrow_rehearsal/production_app.hpp"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "kiv_escrow_rehearsal/glyph_warm_up.hpp"
#include "kiv_escrow_rehearsal/paint_cache_style.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"

namespace kiv {
namespace {

// A tone of the seed's hue: saturation and lightness from 0 to 1.
QColor tone(qreal hue, qreal saturation, qreal lightness) {
  return QColor::fromHslF(hue, saturation, lightness);
}

// Writes the colour to the active, inactive and disabled groups together. Overrides for the
// disabled group must therefore follow these calls, or they would be overwritten.
void set(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
  palette.setColor(QPalette::All, role, colour);
}

}  // namespace

// Takes ownership of the four service objects. present() dereferences the session and both file
// objects without a check, so those must not be null by then.
ProductionReviewApp::ProductionReviewApp(const Configuration& configuration,
                                         std::unique_ptr<MacOSKeyStore> keyStore,
                                         std::unique_ptr<ProductionIdentitySession> session,
                                         std::unique_ptr<DesktopPublicFiles> publicFiles,
                                         std::unique_ptr<RecoveryBackupFiles> backupFiles)
    : configuration_(configuration),
      keyStore_(std::move(keyStore)),
      session_(std::move(session)),
      publicFiles_(std::move(publicFiles)),
      backupFiles_(std::move(backupFiles)) {}

// If the window has already destroyed the home screen, the guarded pointer is null and the delete
// does nothing. Otherwise the screen goes here, while the objects it refers to are still alive,
// since members are destroyed after this body.
ProductionReviewApp::~ProductionReviewApp() {
  delete home_.data();
}

// Derives each role from the seed's hue at a fixed saturation and lightness, so changing the seed
// recolours the whole scheme and leaves the light and dark steps between roles as they are.
QPalette ProductionReviewApp::seedPalette(QColor seed, bool dark) {
  // A grey seed has no hue and Qt reports -1 for it, which fromHslF() would reject; 0 stands in.
  const qreal hue = std::max<qreal>(seed.hslHueF(), 0);
  const qreal saturation = seed.hslSaturationF();
  QPalette palette;
  if (!dark) {
    const QColor text = tone(hue, 0.25, 0.10);
    set(palette, QPalette::Window, tone(hue, 0.20, 0.97));
    set(palette, QPalette::WindowText, text);
    set(palette, QPalette::Base, tone(hue, 0.20, 0.995));
    set(palette, QPalette::AlternateBase, tone(hue, 0.25, 0.93));
    set(palette, QPalette::Text, text);
    set(palette, QPalette::Button, tone(hue, 0.22, 0.90));
    set(palette, QPalette::ButtonText, text);
    set(palette, QPalette::BrightText, Qt::white);
    set(palette, QPalette::Highlight, seed);
    set(palette, QPalette::HighlightedText, Qt::white);
    set(palette, QPalette::Link, seed);
    set(palette, QPalette::LinkVisited, seed.darker(130));
    set(palette, QPalette::PlaceholderText, tone(hue, 0.08, 0.45));
    set(palette, QPalette::ToolTipBase, tone(hue, 0.25, 0.90));
    set(palette, QPalette::ToolTipText, text);
    set(palette, QPalette::Light, Qt::white);
    set(palette, QPalette::Midlight, tone(hue, 0.20, 0.92));
    set(palette, QPalette::Mid, tone(hue, 0.12, 0.70));
    set(palette, QPalette::Dark, tone(hue, 0.15, 0.50));
    set(palette, QPalette::Shadow, tone(hue, 0.20, 0.20));
    // Disabled text keeps the hue but nearly loses its saturation, and at lightness 0.60 it sits
    // much closer to the 0.97 window than the normal text at 0.10.
    const QColor muted = tone(hue, 0.05, 0.60);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(QPalette::Disabled, role, muted);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, tone(hue, 0.10, 0.93));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, tone(hue, 0.10, 0.75));
  } else {
    const QColor text = tone(hue, 0.15, 0.90);
    // The seed itself would be lost on a dark window: 0xFF205A48 has a lightness of about 0.24
    // against the window's 0.09. Its hue and saturation are kept and the lightness is raised to
    // 0.62, which is why highlighted text turns dark in this branch.
    const QColor primary = tone(hue, saturation, 0.62);
    set(palette, QPalette::Window, tone(hue, 0.18, 0.09));
    set(palette, QPalette::WindowText, text);
    set(palette, QPalette::Base, tone(hue, 0.18, 0.12));
    set(palette, QPalette::AlternateBase, tone(hue, 0.20, 0.16));
    set(palette, QPalette::Text, text);
    set(palette, QPalette::Button, tone(hue, 0.20, 0.20));
    set(palette, QPalette::ButtonText, text);
    set(palette, QPalette::BrightText, Qt::white);
    set(palette, QPalette::Highlight, primary);
    set(palette, QPalette::HighlightedText, tone(hue, 0.50, 0.08));
    set(palette, QPalette::Link, tone(hue, saturation, 0.70));
    set(palette, QPalette::LinkVisited, tone(hue, saturation, 0.60));
    set(palette, QPalette::PlaceholderText, tone(hue, 0.08, 0.55));
    set(palette, QPalette::ToolTipBase, tone(hue, 0.20, 0.20));
    set(palette, QPalette::ToolTipText, text);
    set(palette, QPalette::Light, tone(hue, 0.15, 0.30));
    set(palette, QPalette::Midlight, tone(hue, 0.15, 0.25));
    set(palette, QPalette::Mid, tone(hue, 0.15, 0.18));
    set(palette, QPalette::Dark, tone(hue, 0.15, 0.06));
    set(palette, QPalette::Shadow, Qt::black);
    const QColor muted = tone(hue, 0.05, 0.45);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(QPalette::Disabled, role, muted);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, tone(hue, 0.12, 0.14));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, tone(hue, 0.15, 0.30));
  }
  return palette;
}

// The first call fixes the answer for the life of the process, so it has to come after the
// application object exists and before present() sets a palette. A window colour darker than its
// text counts as dark.
bool ProductionReviewApp::platformPrefersDark() {
  // Read once, before the application's own palette replaces the platform's.
  static const bool dark = [] {
    const QPalette platform = QGuiApplication::palette();
    return platform.color(QPalette::Window).lightness() <
           platform.color(QPalette::WindowText).lightness();
  }();
  return dark;
}

// The platform's preference is taken first because the palette set below would otherwise be the
// one measured. The home screen is built last, so its widgets start with the final style, palette,
// font and locale.
ProductionReviewHome& ProductionReviewApp::present(QMainWindow& window, Clock now) {
  const bool dark = platformPrefersDark();
  QApplication::setStyle(new panel::PaintCacheStyle);
  QApplication::setPalette(seedPalette(QColor::fromRgba(kSeedColour), dark));
  // Latin text is drawn with the font's own advances and kerning: running the full shaper for
  // every label and button, which the program's texts never need, took about a sixth of each
  // step. Scripts that need shaping still get it.
  QApplication::setFont(panel::unshapedFont(QApplication::font()));
  applyLocale(window);

  // Created without a parent; setCentralWidget() below hands it to the window. The screen keeps
  // references into this object, which must therefore outlive it.
  auto* home = new ProductionReviewHome(*session_, *publicFiles_, *backupFiles_, configuration_,
                                        std::move(now));
  home_ = home;
  window.setCentralWidget(home);
  window.setWindowTitle(home->windowTitle());
  new panel::GlyphWarmUp(window);  // glyphs drawn into the cache while the window waits
  return *home;
}

// Takes no session or files, so it can run before any of them has been created. The window owns
// the screen, and the screen owns its layout and label.
void presentConfigurationInvalid(QMainWindow& window) {
  applyLocale(window);
  auto* screen = new QWidget();
  screen->setObjectName(widget_id::kConfigurationInvalid);
  auto* layout = new QVBoxLayout(screen);
  auto* message = new QLabel(QString::fromUtf8(kConfigurationInvalid), screen);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  layout->addWidget(message);
  window.setCentralWidget(screen);
  window.setWindowTitle(QString());
}

// The default reaches QLocale objects constructed afterwards, while the call on the widget covers
// it and those children that have no locale of their own.
void applyLocale(QWidget& widget) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  QLocale::setDefault(english);
  widget.setLocale(english);
}

}  // namespace kiv
