#include "kiv_escrow_rehearsal/production_identity_panel.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPointer>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kiv_escrow_desktop/recovery_backup_files.hpp"
#include "kiv_escrow_rehearsal/passphrase_strength.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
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

const char* refusedFileText(BackupFileProblem problem) {
  switch (problem) {
    case BackupFileProblem::tooLarge:
      return ProductionIdentityTexts::kBackupFileTooLarge;
    case BackupFileProblem::notUtf8:
      return ProductionIdentityTexts::kBackupFileNotUtf8;
    case BackupFileProblem::empty:
      return ProductionIdentityTexts::kBackupFileEmpty;
    case BackupFileProblem::notRegularFile:
      return ProductionIdentityTexts::kBackupFileNotRegular;
  }
  return ProductionIdentityTexts::kBackupFileUnreadable;
}

}  // namespace

ProductionIdentityPanel::ProductionIdentityPanel(ProductionHomeState& state,
                                                 ProductionIdentitySession& session,
                                                 RecoveryBackupFiles& backupFiles,
                                                 SensitiveClipboard& clipboard,
                                                 std::function<void()> changed,
                                                 std::function<void()> reordered, QWidget* parent)
    : QWidget(parent),
      state_(state),
      session_(session),
      backupFiles_(backupFiles),
      clipboard_(clipboard),
      changed_(std::move(changed)),
      reordered_(std::move(reordered)) {
  setObjectName(widget_id::kIdentityPanel);
  // Spaced like the screen's own column, which these rows were part of.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  open_ = panel::button(widget_id::kOpen, QStringLiteral("Open secure storage"), true, this);
  layout->addWidget(open_);
  layout->addWidget(buildIdentityBlock());
  layout->addWidget(buildShownBackup());

  instructions_ = panel::textLabel(text(kRecoveryInstructions), this);
  export_ = panel::button(widget_id::kExport, QStringLiteral("Show encrypted backup"), false, this);
  saveBackupFile_ = panel::button(widget_id::kSaveBackupFile, text(kSaveBackupFile), false, this);
  loadBackupFile_ = panel::button(widget_id::kLoadBackupFile, text(kLoadBackupFile), false, this);
  backup_ = panel::textField(widget_id::kBackup, kBackupLimit, 4, this);
  backupRow_ = fieldRow(new panel::FieldLabel(text(kBackupFieldLabel), backup_), backup_, this);
  recover_ = panel::button(widget_id::kRecover, text(kRestoreIdentity), true, this);
  backupSlot_ = new QVBoxLayout();
  backupSlot_->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(backupSlot_);

  connect(open_, &QPushButton::clicked, this, [this] { open(); });
  connect(create_, &QPushButton::clicked, this, [this] { create(); });
  connect(unlock_, &QPushButton::clicked, this, [this] { unlock(); });
  connect(export_, &QPushButton::clicked, this, [this] { exportBackup(); });
  connect(recover_, &QPushButton::clicked, this, [this] { recover(); });
  connect(copyBackup_, &QPushButton::clicked, this,
          [this] { clipboard_.copy(state_.shownBackup); });
  connect(saveBackupFile_, &QPushButton::clicked, this, [this] { saveBackupFile(); });
  connect(loadBackupFile_, &QPushButton::clicked, this, [this] { loadBackupFile(); });
  password_->onEdited([this] { showStrength(); });
  // Enter in a passphrase field runs the step that the state offers.
  repeat_->onReturn([this] {
    if (create_->isVisible() && create_->isEnabled()) create();
  });
  password_->onReturn([this] {
    if (unlock_->isVisible() && unlock_->isEnabled()) unlock();
  });
}

void ProductionIdentityPanel::emptySecrets() {
  panel::empty(password_);
  panel::empty(repeat_);
  panel::empty(backup_);
}

QString ProductionIdentityPanel::failureText(const std::exception_ptr& error) {
  QString shown;
  try {
    std::rethrow_exception(error);
  } catch (const IdentityFailure& failure) {
    const std::string_view message = kiv::message(failure.problem());
    const std::string_view name = kiv::name(failure.problem());
    shown = QString::fromUtf8(message.data(), qsizetype(message.size())) + QStringLiteral(" [") +
            QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral("]");
  } catch (...) {
    shown = text(kFailed);
  }
  // What storage says about itself goes on a line of its own under the fixed text.
  try {
    std::rethrow_exception(error);
  } catch (const FailureDetail& detail) {
    if (!detail.detail().empty()) shown += u'\n' + QString::fromStdString(detail.detail());
  } catch (...) {
  }
  return shown;
}

QString ProductionIdentityPanel::backupSectionIdentifier(bool verified, bool unlocked) {
  return widget_id::kRecoveryOptionsPrefix + flag(verified) + QStringLiteral("-") + flag(unlocked);
}

QWidget* ProductionIdentityPanel::buildIdentityBlock() {
  identity_ = new QWidget(this);
  identityLayout_ = new QVBoxLayout(identity_);
  identityLayout_->setContentsMargins(0, 0, 0, 0);

  identityStatus_ = new QLabel(identity_);
  identityStatus_->setObjectName(widget_id::kIdentityStatus);
  QFont bold = identityStatus_->font();
  bold.setBold(true);
  identityStatus_->setFont(bold);
  hint_ = panel::textLabel(QString(), identity_);

  password_ = panel::secretField(widget_id::kPassword, kPassphraseLimit);
  passwordLabel_ = new panel::FieldLabel(text(kPassphraseLabel), password_);
  passwordRow_ = fieldRow(passwordLabel_, password_, identity_);
  repeat_ = panel::secretField(widget_id::kRepeat, kPassphraseLimit);
  repeatRow_ = fieldRow(new panel::FieldLabel(text(kRepeatLabel), repeat_), repeat_, identity_);
  strengthRow_ = new QWidget(identity_);
  {
    auto* layout = new QHBoxLayout(strengthRow_);
    layout->setContentsMargins(0, 0, 0, 0);
    strength_ = new QLabel(strengthRow_);
    strength_->setObjectName(widget_id::kStrength);
    strengthBar_ = new QProgressBar(strengthRow_);
    strengthBar_->setObjectName(widget_id::kStrengthBar);
    strengthBar_->setAccessibleName(text(kStrengthName));
    strengthBar_->setRange(0, int(PassphraseStrength::kVeryStrong));
    strengthBar_->setTextVisible(false);
    strengthBar_->setMaximumHeight(strength_->sizeHint().height() / 2 + 2);
    // One line of fixed height: a new estimate on each keystroke repaints the line alone.
    strength_->setFixedHeight(QFontMetrics(strength_->font()).lineSpacing());
    layout->addWidget(strength_);
    layout->addWidget(strengthBar_, 1);
    // Styled now, so the first keystroke of a new passphrase only shows the line.
    strengthRow_->ensurePolished();
    strength_->ensurePolished();
    strengthBar_->ensurePolished();
  }
  create_ = panel::button(widget_id::kCreate,
                          QStringLiteral("Create a separate production identity"), true, identity_);
  unlockHint_ = panel::textLabel(text(kUnlockHint), identity_);
  unlock_ = panel::button(widget_id::kUnlock, QStringLiteral("Unlock existing identity"), true,
                          identity_);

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

QWidget* ProductionIdentityPanel::buildShownBackup() {
  shownBackupBlock_ = new QWidget(this);
  auto* layout = new QVBoxLayout(shownBackupBlock_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel::textLabel(text(kBackupShownTitle), shownBackupBlock_));
  shownBackup_ = panel::selectableText(widget_id::kEncryptedBackup, 6, shownBackupBlock_);
  shownBackup_->setAccessibleName(text(kBackupShownName));
  copyBackup_ = panel::button(widget_id::kCopyBackup, QStringLiteral("Copy encrypted backup"),
                              false, shownBackupBlock_);
  backupFileHint_ = panel::textLabel(text(kBackupFileHint), shownBackupBlock_);
  backupFileHint_->setObjectName(widget_id::kBackupFileHint);
  layout->addWidget(shownBackup_);
  layout->addWidget(copyBackup_);
  layout->addWidget(backupFileHint_);
  return shownBackupBlock_;
}

void ProductionIdentityPanel::rebuildBackupSection(bool verified, bool unlocked) {
  const QString identifier = backupSectionIdentifier(verified, unlocked);
  if (backupSection_ != nullptr && backupSection_->objectName() == identifier) return;

  // The fields live on; only their container is new, so their contents stay.
  const bool hadFocus = password_->hasFocus();
  for (QWidget* kept : std::initializer_list<QWidget*>{instructions_, export_, saveBackupFile_,
                                                       loadBackupFile_, backupRow_, recover_}) {
    kept->setParent(this);
  }
  if (passwordRow_->parentWidget() != identity_) passwordRow_->setParent(this);
  delete backupSection_;

  backupSection_ =
      new panel::CollapsibleSection(text(kBackupHeading), identifier, unlocked && !verified, this);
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
  reordered_();  // the moved fields take their new place in the tab order
  if (hadFocus && password_->isVisible()) password_->setFocus();
}

void ProductionIdentityPanel::refresh() {
  const bool busy = state_.busy;
  const bool open = state_.storageOpen;
  const bool unlocked = session_.unlocked();
  const bool verified = unlocked && session_.recoveryVerified();
  const bool stored = session_.hasIdentity();
  rebuildBackupSection(verified, unlocked);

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
  if (strength_->text().isEmpty() == (creating() && !password_->isEmpty())) showStrength();
  strengthRow_->setVisible(!strength_->text().isEmpty());
  // While a new passphrase is chosen the line keeps its place, so the first keystroke that
  // shows it moves nothing below.
  QSizePolicy strengthPolicy = strengthRow_->sizePolicy();
  strengthPolicy.setRetainSizeWhenHidden(creating());
  if (strengthPolicy != strengthRow_->sizePolicy()) strengthRow_->setSizePolicy(strengthPolicy);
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
}

template <class T, class Start, class Succeeded>
void ProductionIdentityPanel::run(Start start, Succeeded succeeded) {
  if (state_.busy) return;
  const std::uint64_t epoch = state_.epoch;
  state_.busy = true;
  next_ = nullptr;
  state_.status.clear();
  state_.publicResult.clear();

  std::optional<async::Task<T>> task;
  try {
    task.emplace(start());
  } catch (...) {
    finish(epoch, std::current_exception());
    return;
  }
  changed_();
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

void ProductionIdentityPanel::finish(std::uint64_t epoch, const std::exception_ptr& error) {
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
  const std::function<QWidget*()> next = std::exchange(next_, nullptr);
  changed_();
  // The step's controls were disabled while it ran, which took the focus away: the next control
  // the user needs gets it, never one that signs. After a failure that is the passphrase again.
  if (error || !next || !panel::focusOn(next())) {
    if (!panel::focusOn(password_)) panel::focusOn(open_);
  }
}

void ProductionIdentityPanel::open() {
  run<void>(
      [this] {
        state_.storageOpen = false;
        return session_.open();
      },
      [this] {
        state_.storageOpen = true;
        next_ = [this] { return password_; };
      });
}

void ProductionIdentityPanel::create() {
  run<std::string>(
      [this] {
        const SecretBytes passphrase = panel::secretText(password_);
        const SecretBytes repeated = panel::secretText(repeat_);
        if (passphrase.empty() || !std::ranges::equal(passphrase.bytes(), repeated.bytes())) {
          throw StateError(kPassphrasesDiffer);
        }
        return session_.create(passphrase);
      },
      [this](std::string backup) {
        state_.shownBackup = QString::fromStdString(backup);
        state_.status = text(kCreated);
        next_ = [this] { return copyBackup_; };
      });
}

void ProductionIdentityPanel::unlock() {
  run<void>(
      [this] {
        const SecretBytes passphrase = panel::secretText(password_);
        return session_.unlock(passphrase);
      },
      [this] {
        const bool verified = session_.unlocked() && session_.recoveryVerified();
        state_.status = verified ? text(kUnlockedRemembered) : text(kUnlockedVerifyOnce);
        // Unverified, the backup section opens on the field for the saved backup.
        next_ = [this, verified] { return verified ? nextWhenReady_ : backup_; };
      });
}

void ProductionIdentityPanel::recover() {
  run<void>(
      [this] {
        const SecretBytes passphrase = panel::secretText(password_);
        const std::string backup = panel::plainText(backup_).toStdString();
        return session_.hasIdentity() ? session_.verifyRecovery(backup, passphrase)
                                      : session_.restoreEmpty(backup, passphrase);
      },
      [this] {
        panel::empty(backup_);
        state_.shownBackup.clear();
        state_.status = text(kRecovered);
        next_ = [this] { return nextWhenReady_; };
      });
}

void ProductionIdentityPanel::exportBackup() {
  run<std::string>([this] { return session_.exportBackup(); },
                   [this](std::string backup) {
                     state_.shownBackup = QString::fromStdString(backup);
                     next_ = [this] { return copyBackup_; };
                   });
}

bool ProductionIdentityPanel::creating() const {
  return state_.storageOpen && !session_.hasIdentity() && !session_.unlocked();
}

void ProductionIdentityPanel::showStrength() {
  const bool shown = creating() && !password_->isEmpty();
  strengthRow_->setVisible(shown);
  if (!shown) {
    strength_->clear();
    strengthBar_->setValue(0);
    return;
  }
  const PassphraseStrength estimate = [this] {
    const SecretBytes passphrase = panel::secretText(password_);
    return PassphraseStrength::estimate(passphrase.view());
  }();
  strength_->setText(text(kStrengthPrefix) + text(estimate.label()) + QStringLiteral(" (about ") +
                     QString::number(int(estimate.bits)) + QStringLiteral(" bits)"));
  strengthBar_->setValue(std::min(int(estimate.bits), strengthBar_->maximum()));
}

void ProductionIdentityPanel::saveBackupFile() {
  if (state_.busy || state_.fileDialog || state_.shownBackup.isEmpty()) return;
  const std::uint64_t epoch = state_.epoch;
  const QPointer<ProductionIdentityPanel> self(this);
  async::Task<bool> task = backupFiles_.save(
      state_.shownBackup.toStdString(), [self, epoch] { return self && self->current(epoch); });
  state_.fileDialog = true;
  changed_();
  task.then(this, [this, epoch, task]() mutable {
    state_.fileDialog = false;
    if (!current(epoch)) {  // a lock came between: its status stays, and nothing was written
      state_.status += QStringLiteral("\n") + text(kBackupFileInterrupted);
    } else {
      try {
        state_.status = task.get() ? text(kBackupFileSaved) : text(kBackupFileNotSaved);
      } catch (...) {
        state_.status = text(kBackupFileSaveFailed);
      }
    }
    changed_();
  });
}

void ProductionIdentityPanel::loadBackupFile() {
  if (state_.busy || state_.fileDialog) return;
  const std::uint64_t epoch = state_.epoch;
  async::Task<std::optional<std::string>> task = backupFiles_.load();
  state_.fileDialog = true;
  changed_();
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
      } catch (const BackupFileError& failure) {
        state_.status = text(refusedFileText(failure.problem()));
      } catch (...) {
        state_.status = text(kBackupFileUnreadable);
      }
    }
    changed_();
  });
}

}  // namespace kiv
