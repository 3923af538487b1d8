/*
 * Takes a request from typed fields through review and a ticked confirmation to a signed result
 * that can be copied. Derived panels add their fields first and then call finish(), which builds
 * the controls and connects the signals. From there each action changes state_ and calls
 * refresh(), which writes that state and the session's readiness into the widgets. Beside this
 * runs a second path: an edit starts a timer, the timer starts a check on a worker, and its
 * outcome waits in prepared_ until review() asks for the same inputs. Edits, locks and leaving the
 * foreground reset state_, so a confirmation cannot carry over to other fields.
 */
#include "kiv_escrow_rehearsal/production_request_panel.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QSignalBlocker>

#include <memory>
#include <utility>

#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Fields left alone this long are checked on a worker: long enough that typing a hash does not
// start a check per key, short enough to be done before the pointer reaches the review button.
constexpr int kRestMs = 100;

}  // namespace

// Adds only the heading and the notice. Until finish() fills controls_, refresh() returns at once,
// so calls made during construction touch no missing widget.
ProductionRequestPanel::ProductionRequestPanel(ProductionIdentitySession& session,
                                               const Texts& texts, std::uint64_t epoch,
                                               QWidget* parent)
    : QWidget(parent),
      session_(session),
      texts_(texts),
      epoch_(epoch),
      layout_(new QVBoxLayout(this)) {
  setObjectName(texts_.ids.panel);
  setAccessibleName(text(texts_.heading));
  layout_->setContentsMargins(0, 8, 0, 8);

  auto* heading = new QLabel(text(texts_.heading), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout_->addWidget(heading);
  layout_->addWidget(panel::textLabel(text(texts_.notice), this));
}

ProductionRequestPanel::~ProductionRequestPanel() {
  // Cut first, so that a change of application state during teardown cannot reach invalidate() on
  // a half-destroyed panel.
  disconnect(lifecycle_);
  // Emptying the fields on the way out is not an edit anyone needs to hear about.
  for (QLineEdit* line : lines_) {
    const QSignalBlocker quiet(line);
    panel::empty(line);
  }
  for (QPlainTextEdit* field : textFields_) {
    const QSignalBlocker quiet(field);
    panel::empty(field);
  }
}

// Registers the field in lines_, which finish() walks to connect the edit signals. A field added
// after finish() would go unwatched, and editing it would leave an old review standing.
QLineEdit* ProductionRequestPanel::addLine(const char* identifier, const char* label,
                                           int maxLength) {
  QLineEdit* field = panel::lineField(identifier, maxLength, this);
  layout_->addWidget(new panel::FieldLabel(text(label), field, this));
  layout_->addWidget(field);
  lines_.push_back(field);
  return field;
}

QPlainTextEdit* ProductionRequestPanel::addText(const char* identifier, const char* label,
                                                int maxLength, int lines) {
  QPlainTextEdit* field = panel::textField(identifier, maxLength, lines, this);
  layout_->addWidget(new panel::FieldLabel(text(label), field, this));
  layout_->addWidget(field);
  textFields_.push_back(field);
  return field;
}

// The line is only created here; finish() puts it into the layout, between the reviewed text and
// the amounts.
void ProductionRequestPanel::addReviewAid(const char* identifier) {
  aid_ = panel::fixedPitchLine(identifier, this);
}

void ProductionRequestPanel::finish() {
  clear_ = panel::button(texts_.ids.clear, text(texts_.clear), false, this);
  controls_.emplace(
      panel::ReviewControls::Texts{
          texts_.ids.review,
          text(texts_.review),
          texts_.ids.reviewed,
          texts_.ids.confirm,
          text(texts_.confirm),
          texts_.ids.sign,
          text(texts_.approve),
      },
      this);
  controls_->reviewed->setAccessibleName(text(texts_.heading) +
                                         QStringLiteral(": reviewed request"));
  message_ = panel::textLabel(QString(), this);
  message_->setObjectName(texts_.ids.status);
  panel::keepPlace(message_, 2);
  panel::announceChanges(message_);
  result_ = new panel::DocumentView(texts_.ids.result, 6, this);
  result_->setAccessibleName(text(texts_.heading) + QStringLiteral(": result"));
  copy_ = panel::button(texts_.ids.copy, text(texts_.copy), false, this);

  layout_->addWidget(clear_);
  layout_->addWidget(controls_->review);
  layout_->addWidget(message_);
  layout_->addWidget(controls_->reviewed);
  if (aid_ != nullptr) layout_->addWidget(aid_);
  layout_->addWidget(controls_->amounts);
  layout_->addWidget(controls_->confirm);
  layout_->addWidget(controls_->approve);
  layout_->addWidget(result_);
  layout_->addWidget(copy_);

  connect(clear_, &QPushButton::clicked, this, [this] { clearFields(); });
  connect(controls_->review, &QPushButton::clicked, this, [this] { review(); });
  connect(controls_->approve, &QPushButton::clicked, this, [this] { approve(); });
  connect(copy_, &QPushButton::clicked, this, [this] { panel::copyText(state_.result); });
  // A tick counts only while a review exists; without one, confirmed stays false and refresh()
  // hands that value back to the controls.
  panel::onTicked(controls_->confirm, [this](bool value) {
    state_.confirmed = value && state_.reviewed.has_value();
    refresh();
  });
  // Each field gets two reactions to an edit: this one drops what the panel shows, while edited()
  // below drops the kept check and restarts the pause.
  const auto forget = [this] { invalidate(); };
  for (QLineEdit* line : lines_) panel::forgetOnEdit({line}, {}, this, forget);
  for (QPlainTextEdit* field : textFields_) panel::forgetOnEdit({}, {field}, this, forget);
  rest_.setSingleShot(true);
  rest_.setInterval(kRestMs);
  connect(&rest_, &QTimer::timeout, this, [this] { prepare(); });
  for (QLineEdit* line : lines_) {
    connect(line, &QLineEdit::textChanged, this, [this] { edited(); });
  }
  for (QPlainTextEdit* field : textFields_) {
    connect(field, &QPlainTextEdit::textChanged, this, [this] { edited(); });
  }
  lifecycle_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                       [this](Qt::ApplicationState state) {
                         if (state != Qt::ApplicationActive) invalidate();
                       });
  // The message sits under the review button, but was made after the sign button.
  panel::orderChildren(this);
  refresh();
}

// The closing invalidate() also covers fields that were already empty and so may send no edit
// notification, while a result or message is still showing.
void ProductionRequestPanel::clearFields() {
  // Each emptied field forgets through its own edit notification.
  for (QLineEdit* line : lines_) panel::empty(line);
  for (QPlainTextEdit* field : textFields_) panel::empty(field);
  invalidate();
}

Configuration ProductionRequestPanel::withMarketKey(const Configuration& configuration,
                                                    const std::string& marketPublicKey) {
  Configuration result = configuration;
  result.marketPublicKey = marketPublicKey;
  return result;
}

bool ProductionRequestPanel::ready() const {
  return session_.unlocked() && session_.recoveryVerified();
}

std::string ProductionRequestPanel::reviewerKey() const {
  std::optional<std::string> key = session_.publicKey();
  if (!ready() || !key) throw StateError(kRecoveryRequired);
  return std::move(*key);
}

std::string ProductionRequestPanel::utf8(const QLineEdit* field) {
  return field->text().toStdString();
}

std::string ProductionRequestPanel::utf8(const QPlainTextEdit* field) {
  return panel::plainText(field).toStdString();
}

// Refreshes even when the epoch is unchanged, because unlocking or verifying in the session alters
// what the controls may offer without touching this panel's state.
void ProductionRequestPanel::setEpoch(std::uint64_t epoch) {
  if (epoch != epoch_) {
    epoch_ = epoch;
    invalidate();
  }
  refresh();
}

void ProductionRequestPanel::invalidate() {
  // With nothing to forget, the refresh is skipped. The aid and the amounts need no test of their
  // own, since they are filled only together with reviewed.
  if (!state_.reviewed && !state_.confirmed && state_.result.isEmpty() &&
      state_.message.isEmpty()) {
    return;
  }
  state_ = ProductionRequestPanelState{};
  refresh();
}

void ProductionRequestPanel::review() {
  // Starts from an empty state, so an earlier tick or result never stands beside the new review,
  // even when the same inputs are reviewed again.
  state_ = ProductionRequestPanelState{};
  try {
    if (!ready()) throw StateError(kRecoveryRequired);
    Checked checked = outcome(check());
    state_.reviewed = QString::fromStdString(checked.text);
    state_.aid = std::move(checked.aid);
    state_.amounts = std::move(checked.amounts);
  } catch (...) {
    state_.reviewed.reset();
    state_.aid.clear();
    state_.amounts.clear();
    state_.message = text(texts_.reviewFailed);
  }
  // Read before refresh() overwrites the label; showMessage() needs the old text to notice a
  // repeated outcome.
  const QString before = message_->text();
  refresh();
  // Next is the confirmation under the reviewed document, never the sign button.
  if (!panel::focusOn(controls_->confirm)) showMessage(before);
}

// Reuse rests on comparing the whole input list. If the kept check was for {A, B}, a review of {A,
// B} returns it without running anything, while {A, C} runs now and replaces it. An input missing
// from the list would therefore let a stale outcome through.
ProductionRequestPanel::Checked ProductionRequestPanel::outcome(Check check) {
  if (!prepared_ || prepared_->inputs != check.inputs) {
    Prepared checkedNow{std::move(check.inputs), std::nullopt, nullptr};
    try {
      checkedNow.checked = check.run();
    } catch (...) {
      // A failure is kept like a success, so reviewing the same defective inputs again rethrows it
      // without another run.
      checkedNow.error = std::current_exception();
    }
    prepared_ = std::move(checkedNow);
  }
  if (prepared_->error) std::rethrow_exception(prepared_->error);
  return *prepared_->checked;
}

// Raising edits_ marks running work as stale: a worker started at count 4 that reports at count 5
// is ignored, even if a newer one has taken its place in preparing_.
void ProductionRequestPanel::edited() {
  ++edits_;
  prepared_.reset();
  preparing_.reset();
  rest_.start();
}

void ProductionRequestPanel::prepare() {
  // At most one worker task is tracked at a time, and none starts while the identity is locked or
  // unverified.
  if (preparing_ || !ready() || !checkAtRest()) return;
  Check current;
  try {
    current = check();
  } catch (...) {
    return;  // the review itself tells the user
  }
  if (prepared_ && prepared_->inputs == current.inputs) return;
  const std::uint64_t edits = edits_;
  // Public documents only; the scope still drops the library's state for the worker thread.
  async::Task<Checked> task = async::runOnWorker([run = std::move(current.run)] {
    const crypto::WorkerScope scope;
    return run();
  });
  preparing_.emplace(Preparing{std::move(current.inputs), std::move(task)});
  // The task is stored in preparing_ before the callback is attached, because the callback looks
  // for it there.
  preparing_->task.then(this, [this, edits] {
    if (edits != edits_ || !preparing_ || !preparing_->task.done()) return;  // edited meanwhile
    // Moved to a local first, since the reset on the next line would otherwise destroy the task
    // before its outcome is read.
    Preparing done = std::move(*preparing_);
    preparing_.reset();
    // Exactly one of error and checked ends up set; outcome() relies on this when it dereferences
    // checked after finding no error.
    Prepared prepared{std::move(done.inputs), std::nullopt, done.task.error()};
    if (!prepared.error) prepared.checked = done.task.get();
    prepared_ = std::move(prepared);
  });
}

void ProductionRequestPanel::approve() {
  try {
    if (!state_.reviewed || !state_.confirmed) throw StateError(kReviewRequired);
    const json::Object result = sign(state_.confirmed);
    state_.result = QString::fromStdString(json::compact(result));
    // Each tick covers one signature: the review stays visible, but signing again needs a new
    // tick.
    state_.confirmed = false;
    state_.message = text(texts_.approved);
  } catch (...) {
    // A failed approval discards the review as well, so the user has to review again before
    // another attempt.
    state_ = ProductionRequestPanelState{};
    state_.message = text(texts_.approvalFailed);
  }
  // state_ already holds the new message here, but the label still shows the old one until
  // refresh().
  const QString before = message_->text();
  refresh();
  showMessage(before);
  // The result lands below the sign button: it comes into view after the message.
  if (!panel::focusOn(copy_)) panel::focusOn(controls_->review);
  panel::reveal(result_);
}

void ProductionRequestPanel::showMessage(const QString& before) {
  panel::reveal(message_);
  // A changed text is read out by itself; the same outcome twice is told again.
  if (message_->text() == before) panel::announce(message_);
}

void ProductionRequestPanel::refresh() {
  if (!controls_) return;  // still being built
  const panel::LayoutBatch batch(this);
  const bool isReady = ready();
  // An identity that became ready finds the fields filled already.
  if (isReady && !prepared_ && !preparing_ && !rest_.isActive()) rest_.start();
  message_->setText(state_.message);
  message_->setVisible(!state_.message.isEmpty());
  controls_->show(state_.reviewed, state_.amounts, state_.confirmed, false, isReady);
  if (aid_ != nullptr) {
    // Tied to a living review, so the line empties and hides as soon as the review is forgotten.
    const QString aid = state_.reviewed ? state_.aid : QString();
    if (aid_->text() != aid) aid_->setText(aid);
    aid_->setVisible(!aid.isEmpty());
  }
  const bool hasResult = !state_.result.isEmpty();
  panel::show(result_, state_.result);
  result_->setVisible(hasResult);
  panel::apply(copy_, hasResult, true);
}

}  // namespace kiv
