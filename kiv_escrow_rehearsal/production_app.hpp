#pragma once

#include <QColor>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>

#include <memory>

#include "kiv_escrow_desktop/app_export.hpp"
#include "kiv_escrow_desktop/desktop_public_files.hpp"
#include "kiv_escrow_desktop/macos_key_store.hpp"
#include "kiv_escrow_desktop/platform_services.hpp"
#include "kiv_escrow_desktop/recovery_backup_files.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/production_app_home.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"

namespace kiv {

// The application object: it owns the long-lived objects that the start sequence created (the
// key-store client, the one identity session, the public files bridge and the backup files over
// the platform services) and presents the home screen in the host's window with the application's
// presentation settings.
class ProductionReviewApp {
 public:
  // The application's title. It is deliberately not the toolkit's display name: on Linux that
  // name is appended to every window title, and the window's title is the home screen's alone.
  static constexpr const char* kTitle = "KIV Escrow Review";
  static constexpr QRgb kSeedColour = 0xFF205A48;

  ProductionReviewApp(const Configuration& configuration, std::unique_ptr<MacOSKeyStore> keyStore,
                      std::unique_ptr<ProductionIdentitySession> session,
                      std::unique_ptr<DesktopPublicFiles> publicFiles,
                      std::unique_ptr<RecoveryBackupFiles> backupFiles);
  // The home screen goes first: its disposal locks the session, which must still exist.
  KIV_APP_EXPORT ~ProductionReviewApp();
  ProductionReviewApp(const ProductionReviewApp&) = delete;
  ProductionReviewApp& operator=(const ProductionReviewApp&) = delete;

  // Applies the title, style, palette and locale to the running application and makes the home
  // screen the window's content.
  ProductionReviewHome& present(QMainWindow& window, Clock now = systemClock);

  ProductionIdentitySession& session() noexcept { return *session_; }
  const Configuration& configuration() const noexcept { return configuration_; }
  DesktopPublicFiles& publicFiles() noexcept { return *publicFiles_; }
  RecoveryBackupFiles& backupFiles() noexcept { return *backupFiles_; }
  ProductionReviewHome* home() const noexcept { return home_.data(); }

  // The colour scheme derived from one seed colour, in a light and a dark variant.
  static QPalette seedPalette(QColor seed, bool dark);
  // Whether the platform's own palette is a dark one.
  static bool platformPrefersDark();

 private:
  Configuration configuration_;
  std::unique_ptr<MacOSKeyStore> keyStore_;
  std::unique_ptr<ProductionIdentitySession> session_;
  std::unique_ptr<DesktopPublicFiles> publicFiles_;
  std::unique_ptr<RecoveryBackupFiles> backupFiles_;
  QPointer<ProductionReviewHome> home_;
};

// The terminal screen of a build whose role is neither buyer nor seller: one text, no controls,
// an empty title. Nothing else is started.
inline constexpr const char* kConfigurationInvalid =
    "Desktop signer configuration invalid. No identity opened.";
void presentConfigurationInvalid(QMainWindow& window);

// English (United States), the only supported locale.
void applyLocale(QWidget& widget);

}  // namespace kiv
