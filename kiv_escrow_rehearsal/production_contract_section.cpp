#include "kiv_escrow_rehearsal/production_contract_section.hpp"

#include <QVBoxLayout>

#include <string>

#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

constexpr const char* kRecoveryRequired = "Recovery required.";
constexpr const char* kReviewRequired = "Review required.";

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

bool ready(const ProductionIdentitySession& session) {
  return session.unlocked() && session.recoveryVerified();
}

}  // namespace

ProductionContractSection::ProductionContractSection(ProductionHomeState& state,
                                                     ProductionIdentitySession& session,
                                                     const Configuration& configuration, Clock now,
                                                     std::function<void()> changed, QWidget* parent)
    : QWidget(parent),
      state_(state),
      session_(session),
      configuration_(configuration),
      now_(std::move(now)),
      changed_(std::move(changed)),
      hash_(panel::lineField(widget_id::kHash, kHashLimit, this)),
      request_(panel::textField(widget_id::kRequest, kRequestLimit, 6, this)),
      clear_(panel::button(widget_id::kClearPublic, QStringLiteral("Clear public contract fields"),
                           false, this)),
      controls_(
          {
              widget_id::kReview,
              QStringLiteral("Review contract"),
              widget_id::kReviewedContract,
              widget_id::kConfirm,
              text(kConfirm),
              widget_id::kSign,
              QStringLiteral("Create public contract approval"),
          },
          this) {
  setObjectName(widget_id::kContractReview);
  setAccessibleName(text(kHeading));
  controls_.reviewed->setAccessibleName(text(kReviewedName));

  auto* heading = new QLabel(text(kHeading), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(heading);
  layout->addWidget(panel::textLabel(text(kNote), this));
  layout->addWidget(new panel::FieldLabel(text(kHashLabel), hash_, this));
  layout->addWidget(hash_);
  layout->addWidget(new panel::FieldLabel(text(kRequestLabel), request_, this));
  layout->addWidget(request_);
  layout->addWidget(clear_);
  layout->addWidget(controls_.review);
  layout->addWidget(controls_.reviewed);
  layout->addWidget(controls_.amounts);
  layout->addWidget(controls_.confirm);
  layout->addWidget(controls_.approve);

  connect(clear_, &QPushButton::clicked, this, [this] {
    panel::empty(hash_);
    panel::empty(request_);
  });
  connect(controls_.review, &QPushButton::clicked, this, [this] { review(); });
  connect(controls_.approve, &QPushButton::clicked, this, [this] { sign(); });
  panel::onTicked(controls_.confirm, [this](bool value) {
    state_.confirmed = value;
    changed_();
  });
}

void ProductionContractSection::watchEdits() {
  if (watching_) return;
  watching_ = true;
  panel::forgetOnEdit({hash_}, {request_}, this, [this] { forget(); });
}

void ProductionContractSection::forget() {
  if (!state_.review && !state_.confirmed && state_.publicResult.isEmpty()) return;
  state_.review.reset();
  state_.confirmed = false;
  state_.publicResult.clear();
  changed_();
}

void ProductionContractSection::review() {
  state_.review.reset();
  state_.confirmed = false;
  state_.publicResult.clear();
  state_.status.clear();
  try {
    if (!ready(session_)) throw StateError(kRecoveryRequired);
    const std::optional<std::string> reviewer = session_.publicKey();
    if (!reviewer) throw StateError(kRecoveryRequired);
    state_.review.emplace(
        ProductionContractReview::parse(configuration_, panel::plainText(request_).toStdString(),
                                        hash_->text().toStdString(), now_(), *reviewer));
    // Written once per review; a refresh only shows them.
    reviewedText_ = QString::fromStdString(state_.review->reviewJson());
    reviewedAmounts_ = state_.review->amounts();
  } catch (...) {
    state_.review.reset();
    state_.status = text(kReviewFailed);
  }
  changed_();
  // The next step is the confirmation, below the reviewed contract; a refusal is told at the top.
  if (!panel::focusOn(controls_.confirm) && showOutcome_) showOutcome_();
}

void ProductionContractSection::sign() {
  try {
    if (!state_.review || !state_.confirmed || !ready(session_)) throw StateError(kReviewRequired);
    const json::Object proof =
        session_.signReview(panel::plainText(request_).toStdString(), state_.confirmed,
                            hash_->text().toStdString(), now_());
    state_.publicResult = QString::fromStdString(json::compact(proof));
    state_.confirmed = false;
    state_.status = text(kApprovalCreated);
  } catch (...) {
    state_.publicResult.clear();
    state_.confirmed = false;
    state_.review.reset();
    state_.status = text(kApprovalFailed);
  }
  changed_();
  if (!state_.review) panel::focusOn(controls_.review);
  if (showOutcome_) showOutcome_();
}

void ProductionContractSection::refresh() {
  const panel::LayoutBatch batch(this);
  const bool busy = state_.busy;
  hash_->setEnabled(!busy);
  request_->setEnabled(!busy);
  clear_->setEnabled(!busy);
  if (!state_.review) {
    reviewedText_.clear();
    reviewedAmounts_.clear();
  }
  controls_.show(state_.review ? std::optional<QString>(reviewedText_) : std::nullopt,
                 reviewedAmounts_, state_.confirmed, busy, ready(session_));
}

}  // namespace kiv
