#pragma once

// The application started through its real entry in a real window, with the real session over
// the real identity channel and a write-once file store in a fresh temporary folder. Tests find
// widgets by their identifiers and drive them with mouse and keyboard events.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kiv_escrow_desktop/main.hpp"
#include "kiv_escrow_rehearsal/production_app.hpp"
#include "kiv_escrow_rehearsal/production_app_home.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "tests/macos/host_fixture.hpp"
#include "tests/support/fixed_width.hpp"
#include "tests/support/test_configuration.hpp"

namespace kiv::testing_support {

namespace ids = widget_id;

inline QString qs(const char* utf8) {
  return QString::fromUtf8(utf8);
}

class AppTest : public ::testing::Test {
 protected:
  static constexpr const char* kPassphrase = "a private passphrase of mine";

  void TearDown() override { stop(); }

  // Starts the application (again) on this test's store.
  void start(const Configuration& configuration = fixture::testConfiguration()) {
    stop();
    window_ = std::make_unique<QMainWindow>();
    Host& store = fresh_ ? *fresh_ : host_;
    app_ = desktop::start(configuration, {store.messenger, services_, *window_, store.gate},
                          [this] { return now_; });
    window_->resize(560, 900);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    if (app_ != nullptr) {
      ASSERT_TRUE(settled());
    }
  }

  // Closes the window and lets every identity operation still queued finish first, so that
  // nothing resumes after the session is gone.
  void stop() {
    if (app_ != nullptr) {
      delete app_->home();
      drain(app_->session());
    }
    app_.reset();
    window_.reset();
  }

  static void drain(ProductionIdentitySession& session) {
    async::wait(session.whenIdle());
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
  }

  ProductionReviewHome& home() const { return *app_->home(); }
  ProductionIdentitySession& session() const { return app_->session(); }
  const ProductionHomeState& state() const { return home().state(); }

  // The identity operation has ended.
  bool settled() const {
    return QTest::qWaitFor([this] { return !home().state().busy; }, 20000);
  }

  template <class W = QWidget>
  W* find(const QString& identifier) const {
    W* widget = window_->findChild<W*>(identifier);
    EXPECT_NE(widget, nullptr) << identifier.toStdString();
    return widget;
  }
  template <class W = QWidget>
  W* find(const char* identifier) const {
    return find<W>(QString::fromUtf8(identifier));
  }
  bool shown(const char* identifier) const {
    const QWidget* widget = window_->findChild<QWidget*>(QString::fromUtf8(identifier));
    return widget != nullptr && widget->isVisible();
  }
  bool enabled(const char* identifier) const { return find(identifier)->isEnabled(); }

  // Clicks a control the way a user can: it must be on screen and enabled.
  void press(const char* identifier) const {
    auto* control = find<QAbstractButton>(identifier);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible()) << identifier << " is not shown";
    ASSERT_TRUE(control->isEnabled()) << identifier << " is disabled";
    // The click goes through the window to whatever lies at that point, so the control is
    // first scrolled into view, as a user would.
    if (QScrollArea* scroll = page(); scroll != nullptr && scroll->isAncestorOf(control)) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      scroll->ensureWidgetVisible(control, 0, 0);
    }
    QTest::mouseClick(control, Qt::LeftButton);
  }
  void type(const char* identifier, const QString& text) const {
    QWidget* field = find(identifier);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible()) << identifier << " is not shown";
    field->setFocus();
    QTest::keyClicks(field, text);
  }
  // Puts the text on the clipboard and pastes it into the field.
  void paste(const char* identifier, const QString& text) const {
    QWidget* field = find(identifier);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible()) << identifier << " is not shown";
    QGuiApplication::clipboard()->setText(text);
    field->setFocus();
    QTest::keySequence(field, QKeySequence::Paste);
  }
  // Nothing on the page is cut off at the window's width: no shown widget reaches past the
  // page's viewport, and no horizontal scroll bar appears.
  void expectNothingCutOff() const {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // layouts settle
    auto* scroll = window_->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    const int width = scroll->viewport()->width();
    EXPECT_LE(scroll->widget()->width(), width);
    for (const QWidget* child : scroll->widget()->findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      const int right = child->mapTo(scroll->widget(), QPoint(child->width(), 0)).x();
      EXPECT_LE(right, width) << child->objectName().toStdString() << " "
                              << child->metaObject()->className();
    }
  }
  // The window as the one the user works in, so that the focus widget is the application's.
  void activate() const {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  // The widget that typed keys go to.
  static QWidget* focused() { return QApplication::focusWidget(); }
  QScrollArea* page() const { return window_->findChild<QScrollArea*>(); }
  // Scrolls the page to its top or its end, as a user would before pressing a button.
  void scrollPage(bool toEnd) const {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // layouts settle
    QScrollBar* bar = page()->verticalScrollBar();
    bar->setValue(toEnd ? bar->maximum() : bar->minimum());
  }
  // The widget is shown and lies wholly within the page's visible part.
  bool inView(const char* identifier) const {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // the page scrolls after layout
    const QWidget* widget = find(identifier);
    if (widget == nullptr || !widget->isVisible()) return false;
    const QWidget* viewport = page()->viewport();
    const QRect where(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return viewport->rect().contains(where);
  }
  // Return and Enter in each of the widgets, as a user who expects a form to submit.
  static void pressReturnIn(std::initializer_list<QWidget*> widgets) {
    for (QWidget* widget : widgets) {
      widget->setFocus();
      QTest::keyClick(widget, Qt::Key_Return);
      QTest::keyClick(widget, Qt::Key_Enter);
    }
  }
  void expand(const QString& section) const {
    auto* toggle = find<QAbstractButton>(section + ids::kToggleSuffix);
    ASSERT_NE(toggle, nullptr);
    if (!toggle->isChecked()) QTest::mouseClick(toggle, Qt::LeftButton);
  }
  // The backup section, whatever its current identifier.
  panel::CollapsibleSection* backupSection() const {
    for (auto* section : window_->findChildren<panel::CollapsibleSection*>()) {
      if (section->objectName().startsWith(ids::kRecoveryOptionsPrefix)) {
        return section;
      }
    }
    return nullptr;
  }
  void expandBackup() const { expand(backupSection()->objectName()); }

  QString text(const char* identifier) const {
    QWidget* widget = find(identifier);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    if (auto* secret = dynamic_cast<panel::SecretField*>(widget)) {
      return QString::fromUtf8(panel::secretText(secret).view());
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (auto* view = dynamic_cast<panel::DocumentView*>(widget)) return view->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return QString();
  }
  // What a reviewed document lists of its amounts, top to bottom: each amount's exact line, then
  // its readable form, which must be in a fixed-width font. Empty while nothing is shown. Lines
  // to read are no stops for Tab on the way to the confirmation, and appear with the review.
  QStringList amountLines(const char* reviewedIdentifier) const {
    QStringList lines;
    QWidget* amounts = find(qs(reviewedIdentifier) + ids::kAmountsSuffix);
    if (amounts == nullptr || !amounts->isVisible()) return lines;
    const QLayout* layout = amounts->layout();
    for (int i = 0; i < layout->count(); ++i) {
      auto* line = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
      if (line == nullptr) {
        ADD_FAILURE() << "not a line at " << i;
        continue;
      }
      const bool aid = i % 2 == 1;
      EXPECT_EQ(line->objectName(), qs(aid ? ids::kAmountAid : ids::kAmountLine)) << i;
      if (aid) expectFixedWidth(line->font());
      EXPECT_FALSE(line->focusPolicy() & Qt::TabFocus) << i;
      EXPECT_TRUE(line->isVisible()) << i << ": shown with the review, not on a later turn";
      lines << line->text();
    }
    return lines;
  }
  QString status() const { return text(ids::kOperationStatus); }
  QString identityStatus() const { return text(ids::kIdentityStatus); }

  // Leaving the foreground as the platform reports it.
  static void leaveForeground(Qt::ApplicationState state = Qt::ApplicationInactive) {
    emit qGuiApp->applicationStateChanged(state);
  }

  std::optional<std::string> storedIdentity() const {
    return fileText(host_.recordPath(session().identityNamespace()));
  }
  int storedRecords() const {
    return int(QDir(QString::fromStdString(host_.serviceFolder()))
                   .entryList(QDir::Files | QDir::NoDotAndDotDot)
                   .size());
  }

  // Create through the screen: both passphrase fields and the create button.
  void createIdentity(const QString& passphrase = qs(kPassphrase)) {
    type(ids::kPassword, passphrase);
    type(ids::kRepeat, passphrase);
    press(ids::kCreate);
    ASSERT_TRUE(settled());
  }

  // Verify (or restore) through the backup section with the backup and the passphrase.
  void recover(const QString& backup, const QString& passphrase = qs(kPassphrase)) {
    expandBackup();
    paste(ids::kBackup, backup);
    type(ids::kPassword, passphrase);
    press(ids::kRecover);
    ASSERT_TRUE(settled());
  }

  // The next start uses an empty store of its own, as on another computer; with a gate, its calls
  // hold the foreground lock back as the program's own store does.
  void useFreshStore(std::shared_ptr<ForegroundLockGate> gate = nullptr) {
    fresh_.emplace(std::move(gate));
  }

  std::int64_t now_ = 1767225600000;
  Host host_;
  std::optional<Host> fresh_;
  platform::Services services_;  // none unless a test registers some
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<ProductionReviewApp> app_;
};

}  // namespace kiv::testing_support
