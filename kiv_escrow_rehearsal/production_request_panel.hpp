#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kiv_escrow_rehearsal/async_task.hpp"
#include "kiv_escrow_rehearsal/configuration.hpp"
#include "kiv_escrow_rehearsal/panel_support.hpp"
#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_escrow_rehearsal/widget_ids.hpp"

namespace kiv {

// What every manual request panel keeps; the panel derives what it shows and enables from this
// and the session in ProductionRequestPanel::refresh().
struct ProductionRequestPanelState {
  // The current review's display text, or nothing. The review itself is an immutable value
  // that signing parses again, so its text is all the panel needs to keep.
  std::optional<QString> reviewed;
  QString aid;             // the line under the reviewed text, from what that review checked
  bool confirmed = false;  // the confirmation box is ticked
  QString result;          // the last public result as compact JSON
  QString message;         // the status line
  // What that review lists for comparing, shown under its display text.
  std::vector<SatsFact> amounts;
};

// The common body of the manual request panels (funding consent, payout signature, withdrawal):
// public fields with their limits, a clear button, review, confirmation, approval through the
// session's signing gate, and the result for copying. The panels differ only in their fields,
// their texts and the document they ask.
//
// A panel holds no secret. It forgets the review, the ticked box, the result and the message on
// any edit of its fields, on a new epoch of the home screen (a lock) and whenever the application
// leaves the foreground; the fields keep their text until the panel goes away.
//
// Once the fields have rested a moment, a worker checks them as they stand, while the user moves
// on to the review button; a review of exactly those inputs shows that outcome instead of
// checking again on the window thread. Any other review checks there and then, as before, and
// keeps its outcome for a review of the same inputs.
class ProductionRequestPanel : public QWidget {
 public:
  // Fixed texts of one panel, with the identifiers of its common controls.
  struct Texts {
    widget_id::RequestPanelIds ids;
    const char* heading;
    const char* notice;
    const char* clear;
    const char* review;
    const char* confirm;
    const char* approve;
    const char* copy;
    const char* reviewFailed;
    const char* approved;
    const char* approvalFailed;
  };

  // Internal failures; the user sees the panel's fixed texts instead.
  static constexpr const char* kRecoveryRequired = "Recovery required.";
  static constexpr const char* kReviewRequired = "Review required.";

  ~ProductionRequestPanel() override;

  const ProductionRequestPanelState& state() const noexcept { return state_; }
  std::uint64_t epoch() const noexcept { return epoch_; }

  // The home screen's lock counter: a new value forgets. Also refreshes, so the home screen
  // calls it from its own refresh.
  void setEpoch(std::uint64_t epoch);
  // Whether a check of the fields as they now stand is at hand for the next review.
  bool checkPrepared() const noexcept { return prepared_.has_value(); }
  // Drops the review, the confirmation, the result and the message; the fields keep their text.
  void invalidate();
  void review();
  void approve();
  void refresh();

 protected:
  ProductionRequestPanel(ProductionIdentitySession& session, const Texts& texts,
                         std::uint64_t epoch, QWidget* parent);

  // Fields in the order they appear.
  QLineEdit* addLine(const char* identifier, const char* label, int maxLength);
  QPlainTextEdit* addText(const char* identifier, const char* label, int maxLength, int lines);
  // Gives the panel a line in a fixed-pitch font directly under the review's display text,
  // shown only while a review lives, with the aid of the review that check() makes. The derived
  // constructor calls it before finish().
  void addReviewAid(const char* identifier);
  // Adds the controls below the fields and starts watching edits and the life cycle; the
  // derived constructor calls it once its fields exist.
  void finish();

  ProductionIdentitySession& session() const noexcept { return session_; }
  // The session's settings with the market key the home screen gave this panel.
  static Configuration withMarketKey(const Configuration& configuration,
                                     const std::string& marketPublicKey);
  // The identity's public key when it is unlocked and verified; StateError otherwise.
  std::string reviewerKey() const;
  static std::string utf8(const QLineEdit* field);
  static std::string utf8(const QPlainTextEdit* field);

  // What a review shows: the display text, the amounts listed for comparing under it, and the
  // aid line's text (empty without one).
  struct Checked {
    std::string text;
    std::vector<SatsFact> amounts;
    QString aid;
  };
  // A check of the current fields: every input its outcome depends on, read here, and the
  // document's check of exactly those, which reads nothing else and so may run on any thread.
  // The run raises on any defect.
  struct Check {
    std::vector<std::string> inputs;
    std::function<Checked()> run;
  };
  // Reads the current fields; raises StateError without an unlocked, verified identity.
  virtual Check check() const = 0;
  // Whether the fields are checked at rest. Not for a check that reads the clock: by the click
  // the time has moved on, and the check made at rest would never be taken.
  virtual bool checkAtRest() const { return true; }
  // Signs the current fields through the session's signing gate.
  virtual json::Object sign(bool confirmed) = 0;

 private:
  bool ready() const;
  void clearFields();
  // The outcome of the check: the one kept for the same inputs (a worker's, or an earlier
  // review's), or checked now and kept.
  Checked outcome(Check check);
  // After an edit: drops what a worker checked and starts the pause after which one checks
  // again.
  void edited();
  void prepare();
  // Brings the message into view after a review or an approval; before: its earlier text.
  void showMessage(const QString& before);

  ProductionIdentitySession& session_;
  Texts texts_;
  std::uint64_t epoch_;
  ProductionRequestPanelState state_;
  QMetaObject::Connection lifecycle_;

  struct Prepared {
    std::vector<std::string> inputs;
    std::optional<Checked> checked;
    std::exception_ptr error;
  };
  struct Preparing {
    std::vector<std::string> inputs;
    async::Task<Checked> task;
  };
  std::optional<Prepared> prepared_;
  std::optional<Preparing> preparing_;
  std::uint64_t edits_ = 0;  // tells a worker's late outcome from the current one
  QTimer rest_;

  QVBoxLayout* layout_;
  std::vector<QLineEdit*> lines_;
  std::vector<QPlainTextEdit*> textFields_;
  QPushButton* clear_ = nullptr;
  std::optional<panel::ReviewControls> controls_;
  QLabel* aid_ = nullptr;
  QLabel* message_ = nullptr;
  panel::DocumentView* result_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace kiv
