#include "kiv_escrow_rehearsal/production_app_home.hpp"

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "kiv_escrow_desktop/lock_triggers.hpp"
#include "kiv_escrow_desktop/recovery_backup_files.hpp"
#include "kiv_escrow_rehearsal/passphrase_strength.hpp"
#include "kiv_escrow_rehearsal/production_contract_section.hpp"
#include "kiv_escrow_rehearsal/production_funding_panel.hpp"
#include "kiv_escrow_rehearsal/production_spend_panel.hpp"
#include "kiv_escrow_rehearsal/production_transfer_panel.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal_panel.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

std::string_view textOf(const SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

QString flag(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A label above its field, as one row that can move between containers.
QWidget* fieldRow(panel::FieldLabel* label, QWidget* field, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  label->setParent(row);
  field->setParent(row);
  layout->addWidget(label);
  layout->addWidget(field);
  return row;
}

QVBoxLayout* slot(QVBoxLayout* column) {
  auto* layout = new QVBoxLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  column->addLayout(layout);
  return layout;
}

}  // namespace

std::int64_t systemClock() {
  return QDateTime::currentMSecsSinceEpoch();
}

QString ProductionReviewHome::failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const IdentityFailure& failure) {
    const std::string_view message = kiv::message(failure.problem());
    const std::string_view name = kiv::name(failure.problem());
    return QString::fromUtf8(message.data(), qsizetype(message.size())) + QStringLiteral(" [") +
           QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral("]");
  } catch (...) {
    return text(kFailed);
  }
}

QString ProductionReviewHome::backupSectionIdentifier(bool verified, bool unlocked) {
  return QStringLiteral("production-recovery-options-") + flag(verified) + QStringLiteral("-") +
         flag(unlocked);
}

ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session,
                                           DesktopPublicFiles& publicFiles,
                                           RecoveryBackupFiles& backupFiles,
                                           const Configuration& configuration, Clock now,
                                           QWidget* parent)
    : QWidget(parent),
      session_(session),
      backupFiles_(backupFiles),
      configuration_(configuration),
      now_(std::move(now)),
      clipboard_(new SensitiveClipboard(this)) {
  setObjectName(QStringLiteral("production-home"));
  const QString title = text(kTitlePrefix) + QString::fromStdString(configuration_.role);
  setWindowTitle(title);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title bar with the Lock button, outside the scrolled content so it is always reachable.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("production-title-bar"));
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::AlternateBase);
  auto* barLayout = new QHBoxLayout(bar);
  auto* titleLabel = new QLabel(title, bar);
  titleLabel->setObjectName(QStringLiteral("production-title"));
  QFont titleFont = titleLabel->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleLabel->setFont(titleFont);
  lock_ = panel::button(QStringLiteral("production-lock"), QStringLiteral("Lock"), false, bar);
  barLayout->addWidget(titleLabel, 1);
  barLayout->addWidget(lock_);
  outer->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Tab moves between the controls; the page scrolls to the focused one by itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  content_ = new QWidget(scroll);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(16, 12, 16, 16);
  column_->setSpacing(8);
  scroll->setWidget(content_);
  outer->addWidget(scroll, 1);

  column_->addWidget(panel::textLabel(
      text(kIntro) + u'\n' + QString::fromStdString(configuration_.marketOrigin), content_));
  if (usesDevelopmentMarketKey(configuration_)) {
    auto* developmentKey = panel::textLabel(text(kDevelopmentMarketKey), content_);
    developmentKey->setObjectName(QStringLiteral("production-development-key"));
    column_->addWidget(developmentKey);
  }
  progress_ = new QProgressBar(content_);
  progress_->setObjectName(QStringLiteral("production-progress"));
  progress_->setRange(0, 0);  // indeterminate
  progress_->setTextVisible(false);
  progress_->setAccessibleName(QStringLiteral("Working"));
  column_->addWidget(progress_);
  status_ = panel::textLabel(QString(), content_);
  status_->setObjectName(QStringLiteral("production-operation-status"));
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setMargin(6);
  status_->setAutoFillBackground(true);
  status_->setBackgroundRole(QPalette::AlternateBase);
  column_->addWidget(status_);
  open_ = panel::button(QStringLiteral("production-open"), QStringLiteral("Open secure storage"),
                        true, content_);
  column_->addWidget(open_);

  column_->addWidget(buildIdentityBlock());
  column_->addWidget(buildShownBackup());

  instructions_ = panel::textLabel(text(kRecoveryInstructions), content_);
  export_ = panel::button(QStringLiteral("production-export"),
                          QStringLiteral("Show encrypted backup"), false, content_);
  saveBackupFile_ = panel::button(QStringLiteral("production-save-backup-file"),
                                  text(kSaveBackupFile), false, content_);
  loadBackupFile_ = panel::button(QStringLiteral("production-load-backup-file"),
                                  text(kLoadBackupFile), false, content_);
  backup_ = panel::textField(QStringLiteral("production-backup"), kBackupLimit, 4, content_);
  backupRow_ = fieldRow(new panel::FieldLabel(text(kBackupFieldLabel), backup_), backup_, content_);
  recover_ =
      panel::button(QStringLiteral("production-recover"), text(kRestoreIdentity), true, content_);
  backupSlot_ = slot(column_);

  enrollment_ = panel::button(QStringLiteral("production-enrollment"),
                              QStringLiteral("Show public enrollment"), false, content_);
  column_->addWidget(enrollment_);

  transferSlot_ = slot(column_);
  transfer_ = new ProductionTransferPanel(session_, publicFiles, configuration_, state_.epoch, now_,
                                          content_);
  transferSlot_->addWidget(transfer_);

  manual_ =
      new panel::CollapsibleSection(text(kManualHeading), QStringLiteral("production-advanced"),
                                    false, content_, text(kManualSubtitle));
  contract_ = new ProductionContractSection(
      state_, session_, configuration_, now_, [this] { refresh(); }, manual_);
  manual_->body()->addWidget(contract_);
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
    publicResult_ =
        panel::selectableText(QStringLiteral("production-public-result"), 6, publicResultBlock_);
    copyPublic_ = panel::button(QStringLiteral("production-copy-public"),
                                QStringLiteral("Copy public result"), false, publicResultBlock_);
    layout->addWidget(publicResult_);
    layout->addWidget(copyPublic_);
  }
  column_->addWidget(publicResultBlock_);

  publicIdentity_ = new panel::CollapsibleSection(
      text(kPublicIdentityHeading), QStringLiteral("production-public-identity"), false, content_);
  publicKey_ = panel::selectableText(QStringLiteral("production-public-key"), 2, publicIdentity_);
  publicIdentity_->body()->addWidget(publicKey_);
  column_->addWidget(publicIdentity_);

  withdrawal_ = new panel::CollapsibleSection(
      text(kWithdrawalHeading), QStringLiteral("production-withdrawal-section"), false, content_);
  withdrawalSlot_ = slot(withdrawal_->body());
  withdrawalPanel_ = new ProductionWithdrawalPanel(session_, state_.epoch, withdrawal_);
  withdrawalSlot_->addWidget(withdrawalPanel_);
  column_->addWidget(withdrawal_);
  column_->addStretch(1);

  connect(lock_, &QPushButton::clicked, this, [this] { lock(); });
  connect(open_, &QPushButton::clicked, this, [this] { open(); });
  connect(create_, &QPushButton::clicked, this, [this] { create(); });
  connect(unlock_, &QPushButton::clicked, this, [this] { unlock(); });
  connect(export_, &QPushButton::clicked, this, [this] { exportBackup(); });
  connect(recover_, &QPushButton::clicked, this, [this] { recover(); });
  connect(enrollment_, &QPushButton::clicked, this, [this] { showEnrollment(); });
  connect(copyBackup_, &QPushButton::clicked, this,
          [this] { clipboard_->copy(state_.shownBackup); });
  connect(saveBackupFile_, &QPushButton::clicked, this, [this] { saveBackupFile(); });
  connect(loadBackupFile_, &QPushButton::clicked, this, [this] { loadBackupFile(); });
  connect(password_, &QLineEdit::textChanged, this, [this] { showStrength(); });
  connect(copyPublic_, &QPushButton::clicked, this,
          [this] { panel::copyText(state_.publicResult); });
  // Enter in a passphrase field runs the step that the state offers.
  connect(repeat_, &QLineEdit::returnPressed, this, [this] {
    if (create_->isVisible() && create_->isEnabled()) create();
  });
  connect(password_, &QLineEdit::returnPressed, this, [this] {
    if (unlock_->isVisible() && unlock_->isEnabled()) unlock();
  });
  // The platform's own keys: Ctrl on Linux, Command on macOS.
  auto* openRequest = new QShortcut(QKeySequence::Open, this);
  connect(openRequest, &QShortcut::activated, this, [this] {
    if (transfer_->isVisible()) transfer_->open();
  });
  auto* lockNow = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  connect(lockNow, &QShortcut::activated, this, [this] { lock(); });

  refresh();
  panel::orderTabs(this);
}

ProductionReviewHome::~ProductionReviewHome() {
  ++state_.epoch;
  session_.lock();
  disconnect(lifecycle_);
  // Emptying the public fields is not an edit the contract review needs to hear about now.
  const QSignalBlocker quietHash(contract_->hashField());
  const QSignalBlocker quietRequest(contract_->requestField());
  for (QLineEdit* field : {password_, repeat_, contract_->hashField()}) panel::empty(field);
  for (QPlainTextEdit* field : {backup_, contract_->requestField()}) panel::empty(field);
}

QWidget* ProductionReviewHome::buildIdentityBlock() {
  identity_ = new QWidget(content_);
  identityLayout_ = new QVBoxLayout(identity_);
  identityLayout_->setContentsMargins(0, 0, 0, 0);

  identityStatus_ = new QLabel(identity_);
  identityStatus_->setObjectName(QStringLiteral("production-status"));
  QFont bold = identityStatus_->font();
  bold.setBold(true);
  identityStatus_->setFont(bold);
  hint_ = panel::textLabel(QString(), identity_);

  password_ = panel::secretField(QStringLiteral("production-password"), kPassphraseLimit);
  passwordLabel_ = new panel::FieldLabel(text(kPassphraseLabel), password_);
  passwordRow_ = fieldRow(passwordLabel_, password_, identity_);
  repeat_ = panel::secretField(QStringLiteral("production-repeat"), kPassphraseLimit);
  repeatRow_ = fieldRow(new panel::FieldLabel(text(kRepeatLabel), repeat_), repeat_, identity_);
  strengthRow_ = new QWidget(identity_);
  {
    auto* layout = new QHBoxLayout(strengthRow_);
    layout->setContentsMargins(0, 0, 0, 0);
    strength_ = new QLabel(strengthRow_);
    strength_->setObjectName(QStringLiteral("production-strength"));
    strengthBar_ = new QProgressBar(strengthRow_);
    strengthBar_->setObjectName(QStringLiteral("production-strength-bar"));
    strengthBar_->setAccessibleName(text(kStrengthName));
    strengthBar_->setRange(0, int(PassphraseStrength::kVeryStrong));
    strengthBar_->setTextVisible(false);
    strengthBar_->setMaximumHeight(strength_->sizeHint().height() / 2 + 2);
    layout->addWidget(strength_);
    layout->addWidget(strengthBar_, 1);
  }
  create_ = panel::button(QStringLiteral("production-create"),
                          QStringLiteral("Create a separate production identity"), true, identity_);
  unlockHint_ = panel::textLabel(text(kUnlockHint), identity_);
  unlock_ = panel::button(QStringLiteral("production-unlock"),
                          QStringLiteral("Unlock existing identity"), true, identity_);

  identityLayout_->addWidget(identityStatus_);
  identityLayout_->addWidget(hint_);
  identityLayout_->addWidget(passwordRow_);
  identityLayout_->addWidget(repeatRow_);
  identityLayout_->addWidget(strengthRow_);
  identityLayout_->addWidget(create_);
  identityLayout_->addWidget(unlockHint_);
  identityLayout_->addWidget(unlock_);
  return identity_;
}

QWidget* ProductionReviewHome::buildShownBackup() {
  shownBackupBlock_ = new QWidget(content_);
  auto* layout = new QVBoxLayout(shownBackupBlock_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel::textLabel(text(kBackupShownTitle), shownBackupBlock_));
  shownBackup_ =
      panel::selectableText(QStringLiteral("production-encrypted-backup"), 6, shownBackupBlock_);
  copyBackup_ = panel::button(QStringLiteral("production-copy-backup"),
                              QStringLiteral("Copy encrypted backup"), false, shownBackupBlock_);
  backupFileHint_ = panel::textLabel(text(kBackupFileHint), shownBackupBlock_);
  backupFileHint_->setObjectName(QStringLiteral("production-backup-file-hint"));
  layout->addWidget(shownBackup_);
  layout->addWidget(copyBackup_);
  layout->addWidget(backupFileHint_);
  return shownBackupBlock_;
}

void ProductionReviewHome::rebuildBackupSection(bool verified, bool unlocked) {
  const QString identifier = backupSectionIdentifier(verified, unlocked);
  if (backupSection_ != nullptr && backupSection_->objectName() == identifier) return;

  // The fields live on; only their container is new, so their contents stay.
  const bool hadFocus = password_->hasFocus();
  for (QWidget* kept : std::initializer_list<QWidget*>{instructions_, export_, saveBackupFile_,
                                                       loadBackupFile_, backupRow_, recover_}) {
    kept->setParent(content_);
  }
  if (passwordRow_->parentWidget() != identity_) passwordRow_->setParent(content_);
  delete backupSection_;

  backupSection_ = new panel::CollapsibleSection(text(kBackupHeading), identifier,
                                                 unlocked && !verified, content_);
  QVBoxLayout* body = backupSection_->body();
  body->addWidget(instructions_);
  if (verified) {
    body->addWidget(passwordRow_);
  } else if (passwordRow_->parentWidget() != identity_) {
    identityLayout_->insertWidget(identityLayout_->indexOf(hint_) + 1, passwordRow_);
  }
  body->addWidget(export_);
  body->addWidget(saveBackupFile_);
  body->addWidget(loadBackupFile_);
  body->addWidget(backupRow_);
  body->addWidget(recover_);
  backupSlot_->addWidget(backupSection_);
  panel::orderTabs(this);  // the moved fields take their new place in the tab order
  if (hadFocus && password_->isVisible()) password_->setFocus();
}

void ProductionReviewHome::refresh() {
  const bool busy = state_.busy;
  const bool open = state_.storageOpen;
  const bool unlocked = session_.unlocked();
  const bool verified = unlocked && session_.recoveryVerified();
  const bool stored = session_.hasIdentity();
  rebuildBackupSection(verified, unlocked);

  lock_->setEnabled(true);
  progress_->setVisible(busy);
  status_->setText(state_.status);
  status_->setVisible(!state_.status.isEmpty());
  panel::apply(open_, !open, !busy);

  identity_->setVisible(open);
  identityStatus_->setText(verified   ? text(kRecoveryVerified)
                           : unlocked ? text(kUnlockedUnverified)
                           : stored   ? text(kIdentitySaved)
                                      : text(kNoIdentitySaved));
  hint_->setText(stored ? text(kStoredHint) : text(kNewHint));
  hint_->setVisible(!verified);
  passwordRow_->setVisible(open);
  passwordLabel_->setLabel(verified ? text(kBackupPassphraseLabel) : text(kPassphraseLabel));
  password_->setEnabled(!busy);
  repeatRow_->setVisible(!verified && !stored);
  repeat_->setEnabled(!busy);
  // The estimate follows the passphrase's edits; a refresh only catches a change of state.
  if (strength_->text().isEmpty() == (creating() && !password_->text().isEmpty())) showStrength();
  strengthRow_->setVisible(!strength_->text().isEmpty());
  panel::apply(create_, !verified && !stored, !busy);
  unlockHint_->setVisible(stored && !verified);
  panel::apply(unlock_, stored && !verified, !busy);

  shownBackupBlock_->setVisible(open && !state_.shownBackup.isEmpty());
  panel::show(shownBackup_, state_.shownBackup);
  panel::apply(copyBackup_, !state_.shownBackup.isEmpty(), !busy);
  backupFileHint_->setVisible(!verified);

  backupSection_->setVisible(open);
  instructions_->setVisible(!verified);
  panel::apply(export_, unlocked, !busy);
  panel::apply(saveBackupFile_, !state_.shownBackup.isEmpty(), !busy && !state_.fileDialog);
  panel::apply(loadBackupFile_, true, !busy && !state_.fileDialog);
  backupRow_->setVisible(true);
  backup_->setEnabled(!busy);
  const QString recoverLabel = stored ? text(kVerifyRecovery) : text(kRestoreIdentity);
  if (recover_->text() != recoverLabel) {
    recover_->setText(recoverLabel);
    recover_->setAccessibleName(recoverLabel);
  }
  panel::setPrimary(recover_, !verified);
  panel::apply(recover_, true, !busy);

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
  panel::show(publicKey_, QString::fromStdString(session_.publicKey().value_or(std::string())));
  withdrawal_->setVisible(open);
}

void ProductionReviewHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (mounted_) return;
  mounted_ = true;
  lifecycle_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                       [this](Qt::ApplicationState state) {
                         if (state != Qt::ApplicationActive) lock();
                       });
  idle_ = new InputIdleWatch(
      configuration_.idleLock,
      [this] {
        if (session_.unlocked()) lock();
      },
      this);
  screenLock_ = new ScreenLockWatch([this] { lock(); }, this);
  contract_->watchEdits();
  open();
}

template <class T, class Start, class Succeeded>
void ProductionReviewHome::run(Start start, Succeeded succeeded) {
  if (state_.busy) return;
  const std::uint64_t epoch = state_.epoch;
  state_.busy = true;
  state_.status.clear();
  state_.publicResult.clear();

  std::optional<async::Task<T>> task;
  try {
    task.emplace(start());
  } catch (...) {
    finish(epoch, std::current_exception());
    return;
  }
  refresh();
  task->then(this, [this, epoch, task = *task, succeeded = std::move(succeeded)]() mutable {
    std::exception_ptr error = task.error();
    if (!error && current(epoch)) {
      try {
        if constexpr (std::is_void_v<T>) {
          task.get();
          succeeded();
        } else {
          succeeded(task.get());
        }
      } catch (...) {
        error = std::current_exception();
      }
    }
    finish(epoch, error);
  });
}

void ProductionReviewHome::finish(std::uint64_t epoch, const std::exception_ptr& error) {
  if (!current(epoch)) return;  // a lock came between: its status stays, the outcome is dropped
  if (error) {
    state_.review.reset();
    state_.confirmed = false;
    state_.publicResult.clear();
    state_.status = failureText(error);
  }
  state_.busy = false;
  panel::empty(password_);
  panel::empty(repeat_);
  refresh();
}

void ProductionReviewHome::open() {
  run<void>(
      [this] {
        state_.storageOpen = false;
        return session_.open();
      },
      [this] { state_.storageOpen = true; });
}

void ProductionReviewHome::create() {
  run<std::string>(
      [this] {
        const SecretBytes passphrase = panel::secretText(password_);
        const SecretBytes repeated = panel::secretText(repeat_);
        if (passphrase.empty() || !std::ranges::equal(passphrase.bytes(), repeated.bytes())) {
          throw StateError(kPassphrasesDiffer);
        }
        return session_.create(textOf(passphrase));
      },
      [this](std::string backup) {
        state_.shownBackup = QString::fromStdString(backup);
        state_.status = text(kCreated);
      });
}

void ProductionReviewHome::unlock() {
  run<void>(
      [this] {
        const SecretBytes passphrase = panel::secretText(password_);
        return session_.unlock(textOf(passphrase));
      },
      [this] {
        state_.status = session_.unlocked() && session_.recoveryVerified()
                            ? text(kUnlockedRemembered)
                            : text(kUnlockedVerifyOnce);
      });
}

void ProductionReviewHome::recover() {
  run<void>(
      [this] {
        const SecretBytes passphrase = panel::secretText(password_);
        const std::string backup = panel::plainText(backup_).toStdString();
        return session_.hasIdentity() ? session_.verifyRecovery(backup, textOf(passphrase))
                                      : session_.restoreEmpty(backup, textOf(passphrase));
      },
      [this] {
        panel::empty(backup_);
        state_.shownBackup.clear();
        state_.status = text(kRecovered);
      });
}

void ProductionReviewHome::exportBackup() {
  run<std::string>(
      [this] { return session_.exportBackup(); },
      [this](std::string backup) { state_.shownBackup = QString::fromStdString(backup); });
}

void ProductionReviewHome::showEnrollment() {
  try {
    state_.publicResult = QString::fromStdString(json::compact(session_.enrollment()));
  } catch (...) {
    state_.publicResult.clear();
    state_.status = text(kFailed);
  }
  refresh();
}

bool ProductionReviewHome::creating() const {
  return state_.storageOpen && !session_.hasIdentity() && !session_.unlocked();
}

void ProductionReviewHome::showStrength() {
  const bool shown = creating() && !password_->text().isEmpty();
  strengthRow_->setVisible(shown);
  if (!shown) {
    strength_->clear();
    strengthBar_->setValue(0);
    return;
  }
  const PassphraseStrength estimate = [this] {
    const SecretBytes passphrase = panel::secretText(password_);
    return PassphraseStrength::estimate(textOf(passphrase));
  }();
  strength_->setText(text(kStrengthPrefix) + text(estimate.label()) + QStringLiteral(" (about ") +
                     QString::number(int(estimate.bits)) + QStringLiteral(" bits)"));
  strengthBar_->setValue(std::min(int(estimate.bits), strengthBar_->maximum()));
}

void ProductionReviewHome::saveBackupFile() {
  if (state_.busy || state_.fileDialog || state_.shownBackup.isEmpty()) return;
  const std::uint64_t epoch = state_.epoch;
  const QPointer<ProductionReviewHome> self(this);
  async::Task<bool> task = backupFiles_.save(
      state_.shownBackup.toStdString(), [self, epoch] { return self && self->current(epoch); });
  state_.fileDialog = true;
  refresh();
  task.then(this, [this, epoch, task]() mutable {
    state_.fileDialog = false;
    if (current(epoch)) {  // a lock came between: its status stays
      try {
        state_.status = task.get() ? text(kBackupFileSaved) : text(kBackupFileNotSaved);
      } catch (...) {
        state_.status = text(kBackupFileSaveFailed);
      }
    }
    refresh();
  });
}

void ProductionReviewHome::loadBackupFile() {
  if (state_.busy || state_.fileDialog) return;
  const std::uint64_t epoch = state_.epoch;
  async::Task<std::optional<std::string>> task = backupFiles_.load();
  state_.fileDialog = true;
  refresh();
  task.then(this, [this, epoch, task]() mutable {
    state_.fileDialog = false;
    if (current(epoch)) {  // a lock came between: nothing is filled in
      try {
        const std::optional<std::string> backup = task.get();
        if (backup) {
          backup_->setPlainText(QString::fromStdString(*backup));  // drops the undo history too
          state_.status = text(kBackupFileLoaded);
        } else {
          state_.status = text(kNoBackupFile);
        }
      } catch (const FormatError& failure) {
        const std::string_view message = failure.what();
        state_.status = message == RecoveryBackupFiles::kTooLarge  ? text(kBackupFileTooLarge)
                        : message == RecoveryBackupFiles::kNotUtf8 ? text(kBackupFileNotUtf8)
                        : message == RecoveryBackupFiles::kEmpty   ? text(kBackupFileEmpty)
                                                                   : text(kBackupFileUnreadable);
      } catch (...) {
        state_.status = text(kBackupFileUnreadable);
      }
    }
    refresh();
  });
}

void ProductionReviewHome::lock() {
  ++state_.epoch;
  session_.lock();
  clipboard_->clear();
  panel::empty(password_);
  panel::empty(repeat_);
  panel::empty(backup_);
  state_.shownBackup.clear();
  state_.publicResult.clear();
  state_.review.reset();
  state_.confirmed = false;
  state_.busy = false;
  state_.status = text(kLocked);
  refresh();
}

}  // namespace kiv
