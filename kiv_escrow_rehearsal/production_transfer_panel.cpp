#include "kiv_escrow_rehearsal/production_transfer_panel.hpp"

#include <QApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "kiv_escrow_desktop/public_transfer.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

using Kind = ProductionTransfer::Kind;

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A fact as one line: its label, then its value with the unit its kind names.
QString factLine(const TransferFact& fact) {
  const QString label = text(std::string_view(fact.label));
  const QString value = text(std::string_view(fact.value));
  switch (fact.kind) {
    case TransferFact::Kind::sats:
      return label + QStringLiteral(": ") + value + QStringLiteral(" sats");
    case TransferFact::Kind::payout:
      return label + QStringLiteral(" receives ") + value +
             QStringLiteral(" sats to the agreed signer identity.");
    case TransferFact::Kind::text:
    case TransferFact::Kind::address:
      break;
  }
  return label.isEmpty() ? value : label + QStringLiteral(": ") + value;
}

QLabel* heading(const QString& value, QWidget* parent, qreal scale = 1.0) {
  QLabel* label = panel::textLabel(value, parent);
  QFont font = label->font();
  font.setBold(true);
  if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

QLabel* line(const QString& identifier, QWidget* parent) {
  QLabel* label = panel::textLabel(QString(), parent);
  label->setObjectName(identifier);
  return label;
}

// Deletes the layout's widgets with their items.
void removeAll(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// What a request of this kind is allowed to do under the build's switches.
bool allowed(Kind kind, const Configuration& configuration) {
  switch (kind) {
    case Kind::funding:
      return configuration.allowFundingRequests;
    case Kind::spend:
    case Kind::withdrawal:
      return configuration.allowPayoutRequests;
    case Kind::resolution:
      return configuration.allowResolutionRequests;
    case Kind::connect:
    case Kind::contract:
      return true;
  }
  return false;
}

channel::Value content(const std::string& value) {
  return channel::Value::map({{channel::Value::text("content"), channel::Value::text(value)}});
}

}  // namespace

QString ProductionTransferPanel::hostOf(const std::string& origin) {
  const QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
  const QString host = url.host();
  return host.isEmpty() ? QString::fromStdString(origin) : host;
}

ProductionTransferPanel::ProductionTransferPanel(ProductionIdentitySession& session,
                                                 DesktopPublicFiles& files,
                                                 const Configuration& configuration,
                                                 std::uint64_t epoch, Clock now, QWidget* parent)
    : QWidget(parent),
      session_(session),
      files_(files),
      configuration_(configuration),
      epoch_(epoch),
      now_(std::move(now)) {
  setObjectName(widget_id::kTransferPanel);
  setAccessibleName(text(kHeading));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(heading(text(kHeading), this, 1.15));
  layout->addWidget(panel::textLabel(text(kIntro), this));

  open_ = panel::button(widget_id::kTransferOpen, text(kOpen), true, this);
  hint_ = line(widget_id::kTransferHint, this);
  hint_->setText(text(kLockedHint));
  review_ = panel::button(widget_id::kTransferReview, text(kReview), true, this);
  status_ = line(widget_id::kTransferStatus, this);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setMargin(6);
  panel::announceChanges(status_);
  layout->addWidget(open_);
  layout->addWidget(hint_);
  layout->addWidget(review_);
  layout->addWidget(status_);

  reviewBlock_ = new QWidget(this);
  reviewBlock_->setObjectName(widget_id::kTransferReviewBlock);
  auto* review = new QVBoxLayout(reviewBlock_);
  review->setContentsMargins(0, 0, 0, 0);
  code_ = panel::fixedPitchLine(widget_id::kTransferCode, reviewBlock_);
  QFont codeFont = code_->font();
  codeFont.setBold(true);
  code_->setFont(codeFont);
  codeConfirm_ =
      panel::confirmBox(widget_id::kTransferCodeConfirm, text(kCodeConfirm), reviewBlock_);
  action_ = heading(QString(), reviewBlock_, 1.3);
  action_->setObjectName(widget_id::kTransferAction);
  title_ = heading(QString(), reviewBlock_);
  title_->setObjectName(widget_id::kTransferTitle);
  order_ = line(widget_id::kTransferOrder, reviewBlock_);
  role_ = line(widget_id::kTransferRole, reviewBlock_);
  origin_ = line(widget_id::kTransferOrigin, reviewBlock_);
  terms_ = line(widget_id::kTransferTerms, reviewBlock_);
  facts_ = new QWidget(reviewBlock_);
  facts_->setObjectName(widget_id::kTransferFacts);
  factsLayout_ = new QVBoxLayout(facts_);
  factsLayout_->setContentsMargins(0, 0, 0, 0);
  consequence_ = heading(QString(), reviewBlock_);
  consequence_->setObjectName(widget_id::kTransferConsequence);
  technical_ = new panel::CollapsibleSection(text(kTechnicalDetails), widget_id::kTransferTechnical,
                                             false, reviewBlock_);
  request_ = new panel::DocumentView(widget_id::kTransferRequestJson, 12, technical_);
  request_->setAccessibleName(text(kRequestName));
  technical_->body()->addWidget(request_);
  approvalConfirm_ =
      panel::confirmBox(widget_id::kTransferApprovalConfirm, text(kApprovalConfirm), reviewBlock_);
  approve_ = panel::button(widget_id::kTransferApprove, QString(), true, reviewBlock_);
  for (QWidget* widget : std::initializer_list<QWidget*>{
           code_, codeConfirm_, action_, title_, order_, role_, origin_, terms_, facts_,
           consequence_, technical_, approvalConfirm_, approve_}) {
    review->addWidget(widget);
  }
  layout->addWidget(reviewBlock_);

  approvedBlock_ = new QWidget(this);
  approvedBlock_->setObjectName(widget_id::kTransferApproved);
  auto* approved = new QVBoxLayout(approvedBlock_);
  approved->setContentsMargins(0, 0, 0, 0);
  return_ = panel::button(widget_id::kTransferReturn, text(kReturn), true, approvedBlock_);
  save_ = panel::button(widget_id::kTransferSave, text(kSave), false, approvedBlock_);
  approved->addWidget(return_);
  approved->addWidget(save_);
  layout->addWidget(approvedBlock_);

  connect(open_, &QPushButton::clicked, this, [this] { open(); });
  connect(review_, &QPushButton::clicked, this, [this] { inspect(); });
  connect(approve_, &QPushButton::clicked, this, [this] { approve(); });
  connect(return_, &QPushButton::clicked, this, [this] { returnApproval(); });
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  panel::onTicked(codeConfirm_, [this](bool value) { setCodeConfirmed(value); });
  panel::onTicked(approvalConfirm_, [this](bool value) { setApprovalConfirmed(value); });
  // Any state other than active drops the review at once, whatever else observes the change.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) {
              invalidate();
              refresh();
            }
          });

  refresh();
}

ProductionTransferPanel::~ProductionTransferPanel() {
  if (dropWindow_ != nullptr) qApp->removeEventFilter(this);
}

bool ProductionTransferPanel::ready() const {
  return session_.unlocked() && session_.recoveryVerified();
}

void ProductionTransferPanel::setEpoch(std::uint64_t epoch) {
  if (epoch != epoch_) {
    epoch_ = epoch;
    invalidate();
  }
  refresh();
}

void ProductionTransferPanel::invalidate() {
  state_.transfer.reset();
  state_.codeConfirmed = false;
  state_.approvalConfirmed = false;
  state_.approvalText.reset();
}

void ProductionTransferPanel::setCodeConfirmed(bool value) {
  state_.codeConfirmed = value;
  state_.approvalConfirmed = false;
  state_.approvalText.reset();
  refresh();
}

void ProductionTransferPanel::setApprovalConfirmed(bool value) {
  state_.approvalConfirmed = value;
  refresh();
}

void ProductionTransferPanel::open() {
  startOpen([this] { return files_.invokeMethod("open"); });
}

void ProductionTransferPanel::openDropped(const QString& path) {
  startOpen([this, file = path.toStdString()] { return files_.openPath(file); });
}

void ProductionTransferPanel::startOpen(
    const std::function<async::Task<channel::Value>()>& request) {
  if (state_.opening) return;
  invalidate();
  state_.requestText.reset();
  state_.status.clear();
  state_.opening = true;
  refresh();
  async::Task<channel::Value> task = request();
  // A panel disposed meanwhile gets nothing: then() skips it.
  task.then(this, [this, task]() mutable {
    try {
      const channel::Value result = task.get();
      if (result.isNull()) {
        state_.status = text(kNoFile);
      } else if (result.isText()) {
        state_.requestText = result.asText();
        state_.status = text(kLoaded);
      } else {
        throw StateError("Unexpected open result");
      }
    } catch (...) {
      state_.requestText.reset();
      state_.status = text(kOpenFailed);
    }
    state_.opening = false;
    refresh();
    if (state_.requestText) panel::focusOn(review_);  // disabled until the identity is ready
  });
}

void ProductionTransferPanel::inspect() {
  invalidate();
  try {
    if (!ready()) throw StateError(kRecoveryRequired);
    if (!state_.requestText) throw StateError(kReviewRequired);
    ProductionTransfer transfer = ProductionTransfer::parse(*state_.requestText, session_, now_());
    if (!allowed(transfer.kindValue(), configuration_)) throw StateError(kFeatureDisabled);
    state_.transfer.emplace(std::move(transfer));
    showTransfer();
    state_.status =
        text(kCompareBefore) + hostOf(configuration_.marketOrigin) + text(kCompareAfter);
  } catch (...) {
    state_.transfer.reset();
    state_.status = text(kReviewFailed);
  }
  const QString before = status_->text();
  refresh();
  // Next is the first confirmation, the code; a refusal is told in the status line.
  if (!panel::focusOn(codeConfirm_)) {
    panel::reveal(status_);
    if (status_->text() == before) panel::announce(status_);  // a new text is read by itself
  }
}

void ProductionTransferPanel::approve() {
  try {
    if (!state_.transfer || !state_.codeConfirmed || !state_.approvalConfirmed || !ready()) {
      throw StateError(kReviewRequired);
    }
    const json::Object approval = state_.transfer->approve(session_, now_());
    state_.approvalText = json::compact(approval);
    state_.approvalConfirmed = false;
    state_.status = text(kApproved);
  } catch (...) {
    invalidate();
    state_.status = text(kApprovalStopped);
  }
  refresh();
  if (!panel::focusOn(return_)) panel::focusOn(review_);
}

void ProductionTransferPanel::save() {
  if (!state_.approvalText) return;
  const std::uint64_t epoch = epoch_;
  const QPointer<ProductionTransferPanel> self(this);
  async::Task<channel::Value> task = files_.save(
      content(*state_.approvalText), [self, epoch] { return self && self->epoch_ == epoch; });
  task.then(this, [this, task, epoch]() mutable {
    try {
      const channel::Value result = task.get();
      state_.status = epoch != epoch_                           ? text(kSaveInterrupted)
                      : result == channel::Value::boolean(true) ? text(kSaved)
                                                                : text(kSaveCancelled);
    } catch (...) {
      state_.status = text(kSaveFailed);
    }
    refresh();
  });
}

void ProductionTransferPanel::returnApproval() {
  if (!state_.approvalText || !state_.transfer) return;
  std::optional<async::Task<channel::Value>> task;
  try {
    const std::string envelope =
        DesktopPublicTransfer::returnEnvelope(*state_.approvalText, state_.transfer->sellerId());
    task.emplace(files_.invokeMethod("returnApproval", content(envelope)));
  } catch (...) {
    state_.status = text(kReturnFailed);
    refresh();
    return;
  }
  task->then(this, [this, task = *task]() mutable {
    if (!task.failed()) return;  // success leaves the status as it is
    state_.status = text(kReturnFailed);
    refresh();
  });
}

void ProductionTransferPanel::showTransfer() {
  const ProductionTransfer& transfer = *state_.transfer;
  const Kind kind = transfer.kindValue();

  code_->setText(text(kCodePrefix) + QString::fromStdString(transfer.code()));
  const QString action = text(transfer.action());
  action_->setText(action);
  title_->setText(QString::fromStdString(transfer.title()));
  order_->setText(QStringLiteral("Order: ") + QString::fromStdString(transfer.orderId()));
  role_->setText(QStringLiteral("My role: ") +
                 QString::fromStdString(session_.configuration().role));
  origin_->setText(QString::fromStdString(configuration_.marketOrigin));
  terms_->setText(QString::fromStdString(transfer.terms()));
  approve_->setText(action);
  approve_->setAccessibleName(action);

  // Rebuilt while hidden, so that the new lines are shown in one pass with their block
  // instead of one page layout each.
  facts_->hide();
  removeAll(factsLayout_);
  for (const TransferFact& fact : transfer.facts()) {
    QLabel* label = panel::textLabel(factLine(fact), facts_);
    label->setObjectName(widget_id::kTransferFact);
    factsLayout_->addWidget(label);
    // A comparison aid goes directly under the address or amount it repeats.
    if (fact.kind == TransferFact::Kind::sats || fact.kind == TransferFact::Kind::payout) {
      factsLayout_->addWidget(
          panel::amountAidLine(widget_id::kTransferAmountAid, fact.sats, facts_));
    }
    if (fact.kind != TransferFact::Kind::address) continue;
    const QString aid = panel::addressAid(fact.value);
    if (aid.isEmpty()) continue;
    QLabel* line = panel::fixedPitchLine(widget_id::kTransferAddressAid, facts_);
    line->setText(aid);
    factsLayout_->addWidget(line);
  }
  if (kind == Kind::withdrawal) {
    QLabel* label = heading(text(kWithdrawalWarning), facts_);
    label->setObjectName(widget_id::kTransferWarning);
    factsLayout_->addWidget(label);
  }
  facts_->show();

  consequence_->setText(kind == Kind::withdrawal ? text(kWithdrawalConsequence)
                        : kind == Kind::spend    ? text(kSpendConsequence)
                        : kind == Kind::funding  ? text(kFundingConsequence)
                                                 : text(kNoPaymentConsequence));
  panel::show(request_, QString::fromStdString(json::display(json::Value(transfer.request()))));
  technical_->setExpanded(false);
  showingReview_ = true;
}

void ProductionTransferPanel::refresh() {
  const panel::LayoutBatch batch(this);
  const bool loaded = state_.requestText.has_value();
  const bool reviewing = state_.transfer.has_value();
  const bool approved = reviewing && state_.approvalText.has_value();
  const bool isReady = ready();

  panel::setPrimary(open_, !loaded);
  panel::apply(open_, true, !state_.opening);
  hint_->setVisible(loaded && !reviewing && !isReady);
  panel::apply(review_, loaded && !reviewing, isReady);
  status_->setText(state_.status);
  status_->setVisible(!state_.status.isEmpty());

  if (!reviewing && showingReview_) {  // nothing of a dropped review stays behind, even hidden
    showingReview_ = false;
    code_->clear();
    removeAll(factsLayout_);
    panel::show(request_, QString());
  }
  reviewBlock_->setVisible(reviewing);
  panel::setTicked(codeConfirm_, reviewing && state_.codeConfirmed);
  panel::setTicked(approvalConfirm_, reviewing && state_.approvalConfirmed);
  panel::apply(approvalConfirm_, true, reviewing && state_.codeConfirmed);
  panel::apply(approve_, !approved,
               reviewing && state_.codeConfirmed && state_.approvalConfirmed && isReady);
  approvedBlock_->setVisible(approved);
}

void ProductionTransferPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  if (top == dropWindow_ || top == this) return;
  if (dropWindow_ == nullptr) qApp->installEventFilter(this);
  dropWindow_ = top;
  // The window itself accepts, so a drop anywhere on it reaches the filter below.
  top->setAcceptDrops(true);
}

std::optional<QString> ProductionTransferPanel::droppedFile(const QEvent* event) const {
  const QMimeData* data = static_cast<const QDropEvent*>(event)->mimeData();
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  return urls.front().toLocalFile();
}

bool ProductionTransferPanel::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || dropWindow_ == nullptr || widget->window() != dropWindow_) return false;
  const std::optional<QString> file = droppedFile(event);
  if (!file) return false;  // other drops (text into a field) go their usual way
  // A file is never pasted into a field as its path; it is taken only when the panel is there
  // and no other file is being opened.
  auto* drop = static_cast<QDropEvent*>(event);
  if (!isVisible() || state_.opening) {
    drop->ignore();
    return true;
  }
  drop->acceptProposedAction();
  if (type == QEvent::Drop) openDropped(*file);
  return true;
}

}  // namespace kiv
