/*
 * Builds the home page and keeps its panels in step with one shared state object and the session.
 * Events such as button presses, shortcuts, idle time or a locked screen change the state first,
 * and refresh() then copies it into the widgets. Locking raises an epoch number, wipes the secrets
 * and results on the page, and passes the new epoch to the panels through refresh(). The watches
 * and the opening of the identity panel wait for the first show event, so constructing the page
 * alone starts none of them.
 */
#include "kiv_escrow_rehearsal/production_app_home.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>

#include <string>
#include <utility>

#include "kiv_escrow_desktop/lock_triggers.hpp"
#include "kiv_escrow_rehearsal/busy_indicator.hpp"
#include "kiv_escrow_rehearsal/page_scroll_bar.hpp"
#include "kiv_escrow_rehearsal/production_contract_section.hpp"
#include "kiv_escrow_rehearsal/production_funding_panel.hpp"
#include "kiv_escrow_rehearsal/production_identity_panel.hpp"
#include "kiv_escrow_rehearsal/production_spend_panel.hpp"
#include "kiv_escrow_rehearsal/production_transfer_panel.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal_panel.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"

namespace kiv {
namespace {

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Adds an empty layout without margins at the current end of the column, so a panel placed in it
// keeps that position. The column owns the returned layout.
QVBoxLayout* slot(QVBoxLayout* column) {
  auto* layout = new QVBoxLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  column->addLayout(layout);
  return layout;
}

}  // namespace

// The session and configuration are kept by reference and must outlive this widget. Creation order
// matters below: the widgets are added to the column from top to bottom, and later panels are
// given objects made earlier.
ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session,
                                           DesktopPublicFiles& publicFiles,
                                           RecoveryBackupFiles& backupFiles,
                                           const Configuration& configuration, Clock now,
                                           QWidget* parent)
    : QWidget(parent),
      session_(session),
      configuration_(configuration),
      now_(std::move(now)),
      clipboard_(new SensitiveClipboard(this)) {
  setObjectName(widget_id::kHome);
  const QString title = text(kTitlePrefix) + QString::fromStdString(configuration_.role);
  setWindowTitle(title);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title bar with the Lock button, outside the scrolled content so it is always reachable.
  auto* bar = new QWidget(this);
  bar->setObjectName(widget_id::kTitleBar);
  // Qt paints a child's background role only when auto-fill is on; without it the bar would show
  // the window's colour.
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::AlternateBase);
  auto* barLayout = new QHBoxLayout(bar);
  auto* titleLabel = new QLabel(title, bar);
  titleLabel->setObjectName(widget_id::kTitle);
  QFont titleFont = titleLabel->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleLabel->setFont(titleFont);
  lock_ = panel::button(widget_id::kLock, QStringLiteral("Lock"), false, bar);
  barLayout->addWidget(titleLabel, 1);
  barLayout->addWidget(lock_);
  outer->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBar(new panel::PageScrollBar(Qt::Vertical, scroll));
  // Always shown: a bar that appears once the page outgrows the window narrows every line, and
  // each label would be wrapped and painted again at the new width.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves between the controls; the page scrolls to the focused one by itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  content_ = new QWidget(scroll);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(16, 12, 16, 16);
  column_->setSpacing(8);
  // The layout has to be installed on the content widget before the scroll area takes it, which is
  // why the column is created first.
  scroll->setWidget(content_);
  outer->addWidget(scroll, 1);

  column_->addWidget(panel::textLabel(
      text(kIntro) + u'\n' + QString::fromStdString(configuration_.marketOrigin), content_));
  // Decided once from the configuration; refresh() does not touch this notice, so it stays in view
  // even while the page is locked.
  if (usesDevelopmentMarketKey(configuration_)) {
    auto* developmentKey = panel::textLabel(text(kDevelopmentMarketKey), content_);
    developmentKey->setObjectName(widget_id::kDevelopmentKey);
    column_->addWidget(developmentKey);
  }
  progress_ = new panel::BusyIndicator(content_);
  progress_->setObjectName(widget_id::kProgress);
  progress_->setAccessibleName(QStringLiteral("Working"));
  // Its place stays while it is hidden, so starting and ending an operation moves no line of
  // the page.
  QSizePolicy progressPolicy = progress_->sizePolicy();
  progressPolicy.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(progressPolicy);
  column_->addWidget(progress_);
  status_ = panel::textLabel(QString(), content_);
  status_->setObjectName(widget_id::kOperationStatus);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setMargin(6);
  status_->setAutoFillBackground(true);
  status_->setBackgroundRole(QPalette::AlternateBase);
  panel::keepPlace(status_, 2);
  panel::announceChanges(status_);
  column_->addWidget(status_);
  // The panel works on the same state object as this page. Its first callback redraws the whole
  // page after a change, its second rebuilds the tab order.
  identity_ = new ProductionIdentityPanel(
      state_, session_, backupFiles, *clipboard_, [this] { refresh(); },
      [this] { panel::orderTabs(this); }, content_);
  column_->addWidget(identity_);

  enrollment_ = panel::button(widget_id::kEnrollment, QStringLiteral("Show public enrollment"),
                              false, content_);
  column_->addWidget(enrollment_);

  transferSlot_ = slot(column_);
  // Receives the epoch as it is now; refresh() hands over later values through setEpoch(), as it
  // does for the funding, spend and withdrawal panels.
  transfer_ = new ProductionTransferPanel(session_, publicFiles, configuration_, state_.epoch, now_,
                                          content_);
  transferSlot_->addWidget(transfer_);

  manual_ = new panel::CollapsibleSection(text(kManualHeading), widget_id::kAdvanced, false,
                                          content_, text(kManualSubtitle));
  contract_ = new ProductionContractSection(
      state_, session_, configuration_, now_, [this] { refresh(); }, manual_);
  manual_->body()->addWidget(contract_);
  // Lets the contract section bring its result into view, although the result and status widgets
  // belong to this page and lie outside the section.
  contract_->setShowOutcome([this] { showOutcome(); });
  fundingSlot_ = slot(manual_->body());
  funding_ = new ProductionFundingPanel(session_, configuration_.marketPublicKey, state_.epoch,
                                        now_, manual_);
  fundingSlot_->addWidget(funding_);
  spendSlot_ = slot(manual_->body());
  spend_ =
      new ProductionSpendPanel(session_, configuration_.marketPublicKey, state_.epoch, manual_);
  spendSlot_->addWidget(spend_);
  column_->addWidget(manual_);

  publicResultBlock_ = new QWidget(content_);
  {
    auto* layout = new QVBoxLayout(publicResultBlock_);
    layout->setContentsMargins(0, 0, 0, 0);
    publicResult_ = new panel::DocumentView(widget_id::kPublicResult, 6, publicResultBlock_);
    publicResult_->setAccessibleName(text(kPublicResultName));
    copyPublic_ = panel::button(widget_id::kCopyPublic, QStringLiteral("Copy public result"), false,
                                publicResultBlock_);
    layout->addWidget(publicResult_);
    layout->addWidget(copyPublic_);
  }
  column_->addWidget(publicResultBlock_);

  publicIdentity_ = new panel::CollapsibleSection(text(kPublicIdentityHeading),
                                                  widget_id::kPublicIdentity, false, content_);
  publicKey_ = panel::selectableText(widget_id::kPublicKey, 2, publicIdentity_);
  publicKey_->setAccessibleName(text(kPublicKeyName));
  publicIdentity_->body()->addWidget(publicKey_);
  column_->addWidget(publicIdentity_);

  withdrawal_ = new panel::CollapsibleSection(text(kWithdrawalHeading),
                                              widget_id::kWithdrawalSection, false, content_);
  withdrawalSlot_ = slot(withdrawal_->body());
  withdrawalPanel_ = new ProductionWithdrawalPanel(session_, state_.epoch, withdrawal_);
  withdrawalSlot_->addWidget(withdrawalPanel_);
  column_->addWidget(withdrawal_);
  column_->addStretch(1);
  // The search runs once, so the transfer panel must already have built its button; findChild()
  // gives null when no child has that name.
  identity_->setNextWhenReady(transfer_->findChild<QWidget*>(widget_id::kTransferOpen));

  connect(lock_, &QPushButton::clicked, this, [this] { lock(); });
  connect(enrollment_, &QPushButton::clicked, this, [this] { showEnrollment(); });
  // Reads the state at the moment of the click, so the text copied is the current result and not
  // the one present when the connection was made.
  connect(copyPublic_, &QPushButton::clicked, this,
          [this] { panel::copyText(state_.publicResult); });
  // The platform's own keys: Ctrl on Linux, Command on macOS.
  auto* openRequest = new QShortcut(QKeySequence::Open, this);
  connect(openRequest, &QShortcut::activated, this, [this] {
    // The transfer panel is hidden until storage is open, and a shortcut on the page would
    // otherwise still reach it then.
    if (transfer_->isVisible()) transfer_->open();
  });
  auto* lockNow = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  connect(lockNow, &QShortcut::activated, this, [this] { lock(); });

  // Has to follow the creation of all panels, since refresh() dereferences them. It also gives the
  // page a consistent look before it is first shown.
  refresh();
  panel::orderTabs(this);
}

// Runs while the child widgets still exist, because QWidget deletes them after this body. The gate
// is shared and may outlive the page, so its listener, which captures this object, is removed
// first. The session is locked before the secret fields are emptied.
ProductionReviewHome::~ProductionReviewHome() {
  foregroundGate_->setListener({});
  ++state_.epoch;
  session_.lock();
  // Stops application state changes from reaching a page that is being taken down. If the page was
  // never shown, the connection is empty and this has no effect.
  disconnect(lifecycle_);
  // Emptying the public fields is not an edit the contract review needs to hear about now.
  const QSignalBlocker quietHash(contract_->hashField());
  const QSignalBlocker quietRequest(contract_->requestField());
  identity_->emptySecrets();
  panel::empty(contract_->hashField());
  panel::empty(contract_->requestField());
}

// Can be called at any time after construction and repeats safely, since it derives what is shown
// from the state and the session. Code that changes either has to call it, or the page keeps
// showing the old values.
void ProductionReviewHome::refresh() {
  const panel::LayoutBatch batch(this);
  const bool busy = state_.busy;
  const bool open = state_.storageOpen;
  const bool unlocked = session_.unlocked();
  // Verification counts only while the session is unlocked, so a locked page never offers
  // enrollment on the strength of an earlier check.
  const bool verified = unlocked && session_.recoveryVerified();

  lock_->setEnabled(true);
  progress_->setVisible(busy);
  // Must be compared before setText() replaces the old text. showOutcome() uses the answer later
  // to tell a repeated status from a new one.
  statusRepeated_ = status_->text() == state_.status;
  status_->setText(state_.status);
  status_->setVisible(!state_.status.isEmpty());
  identity_->refresh();

  panel::apply(enrollment_, open && verified, !busy);
  transfer_->setVisible(open);
  transfer_->setEpoch(state_.epoch);
  manual_->setVisible(open);
  contract_->refresh();
  funding_->setEpoch(state_.epoch);
  spend_->setEpoch(state_.epoch);
  withdrawalPanel_->setEpoch(state_.epoch);

  publicResultBlock_->setVisible(open && !state_.publicResult.isEmpty());
  panel::show(publicResult_, state_.publicResult);
  panel::apply(copyPublic_, !state_.publicResult.isEmpty(), !busy);

  publicIdentity_->setVisible(open && unlocked);
  // A session without a public key yields an empty text, so a key shown earlier does not stay
  // behind.
  panel::show(publicKey_, QString::fromStdString(session_.publicKey().value_or(std::string())));
  withdrawal_->setVisible(open);
}

// A widget gets a show event each time it is shown again; the flag keeps the watches and the
// opening step to the first one.
void ProductionReviewHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (mounted_) return;
  mounted_ = true;
  // A keychain prompt takes the focus; the gate holds that lock back until the call ends.
  lifecycle_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                       [this](Qt::ApplicationState state) {
                         // The gate is told of each change and decides whether it calls for a
                         // lock. The clipboard is kept, so text copied just before switching to
                         // another application can still be pasted there.
                         if (foregroundGate_->stateChanged(state == Qt::ApplicationActive)) {
                           lockKeepingClipboard();
                         }
                       });
  idle_ = new InputIdleWatch(
      configuration_.idleLock,
      [this] {
        // Checked when the idle time runs out: a session that is already locked is left alone, so
        // its status text and epoch do not change again.
        if (session_.unlocked()) lock();
      },
      this);
  screenLock_ = new ScreenLockWatch([this] { lock(); }, this);
  contract_->watchEdits();
  // Comes last, so the lock watches are already in place when the identity is opened.
  identity_->open();
}

// Expects refresh() to have run for this outcome, because the result field, the status text and
// the repeat flag are all set there.
void ProductionReviewHome::showOutcome() {
  // The approval lands below the manual forms, the status line above them: bring it into view.
  if (!state_.publicResult.isEmpty()) {
    panel::reveal(publicResult_);
    panel::focusOn(copyPublic_);
  } else {
    panel::reveal(status_);
  }
  // A changed text is read out by itself; the same outcome twice is told again.
  if (statusRepeated_) panel::announce(status_);
}

// The old gate loses its listener before it is replaced, or it could still lock this page. The new
// gate must not be null, as it is dereferenced at once.
void ProductionReviewHome::setForegroundGate(std::shared_ptr<ForegroundLockGate> gate) {
  foregroundGate_->setListener({});
  foregroundGate_ = std::move(gate);
  foregroundGate_->setListener([this] {
    // The queued call runs later in this widget's own thread, whichever thread the gate reports
    // from, and Qt drops it if the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The gate is asked when the queued call runs and not when it was posted, so the
          // decision rests on the state at that later moment.
          if (foregroundGate_->settle()) lockKeepingClipboard();
        },
        Qt::QueuedConnection);
  });
}

// On success the status line is left as it was. On failure the previous result is cleared, so an
// old document cannot be taken for the enrollment just requested.
void ProductionReviewHome::showEnrollment() {
  try {
    state_.publicResult = QString::fromStdString(json::compact(session_.enrollment()));
  } catch (...) {
    state_.publicResult.clear();
    state_.status = text(kFailed);
  }
  refresh();
}

// The full lock, used by the button, the shortcut, the idle watch and the screen watch. Losing the
// foreground takes the variant below instead.
void ProductionReviewHome::lock() {
  clipboard_->clear();
  lockKeepingClipboard();
}

// The epoch goes up before anything else, so code reading the shared state during the steps below
// already sees the new number. With epoch 4, a lock makes it 5, and refresh() then passes 5 to the
// panels.
void ProductionReviewHome::lockKeepingClipboard() {
  ++state_.epoch;
  session_.lock();
  identity_->emptySecrets();
  state_.shownBackup.clear();
  state_.publicResult.clear();
  // A review and its confirmation are dropped together, so a confirmation given before the lock
  // cannot carry over to a review made after it.
  state_.review.reset();
  state_.confirmed = false;
  // Cleared here too, or a lock in the middle of an operation would leave the progress bar running
  // on the locked page.
  state_.busy = false;
  state_.status = text(kLocked);
  // Last, because it reads the session's locked state and the cleared fields; an earlier call
  // would draw the old content again.
  refresh();
}

}  // namespace kiv
