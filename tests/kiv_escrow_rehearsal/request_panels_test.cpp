// The three manual request panels (funding consent, payout signature, withdrawal) on the real
// home screen over the real session, driven through their widgets. The behaviour they share is
// run for each panel; what only one panel has follows at the end.

#include <QAccessible>
#include <QCheckBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/production_funding_panel.hpp"
#include "kiv_escrow_rehearsal/production_request_panel.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_spend_panel.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal_panel.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"
#include "tests/support/fixed_width.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"
#include "tests/support/transfer_fixture.hpp"
#include "tests/support/withdrawal_fixture.hpp"

namespace kiv {
namespace {

using testing_support::qs;
namespace ids = widget_id;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

constexpr char kRecoveryVerified[] = "Recovery verified";
constexpr char kUnlockedUnverified[] = "Identity unlocked — recovery verification required";

// One panel's wording, as the user must read it; kept apart from the panels' constants so that a
// changed word there fails here.
struct Wording {
  const char* heading;
  const char* notice;
  std::vector<const char*> labels;  // of its fields, in screen order
  const char* clear;
  const char* review;
  const char* confirm;
  const char* approve;
  const char* copy;
  const char* reviewFailed;
  const char* approved;
  const char* approvalFailed;
};

const Wording kFundingWording{
    "Separate funding authorization",
    "After all three funding approvals, this order requires permanent deposit reconciliation. The "
    "earlier unfunded withdrawal action will no longer unlock it. This consent does not authorize "
    "spending.",
    {"Independently copied contract hash", "Independently copied funding terms hash",
     "Public funding request JSON"},
    "Clear public funding fields",
    "Review exact deposit authorization",
    "I authorize the exact deposit terms and permanent reconciliation requirement.",
    "Create public funding consent",
    "Copy public funding consent",
    "Funding request could not be reviewed. Check the independent hashes, keys, origin and expiry.",
    "Public funding consent created. No transaction was signed or sent.",
    "Funding approval stopped. Review the current request again.",
};

const Wording kSpendWording{
    "Exact payout signing",
    "A payout signature can authorize spending. Independently compare the contract, funding and "
    "payout hashes. Inspect every output and fee. This offline app does not verify live "
    "confirmations or broadcast transactions.",
    {"Independently copied contract hash", "Independently copied funding terms hash",
     "Independently copied payout request hash", "Public payout request JSON"},
    "Clear public payout fields",
    "Review exact payout",
    "I checked the recipients, amounts, fee and decision and authorize this exact payout.",
    "Create public payout signature",
    "Copy public payout signature",
    "Payout request could not be reviewed. Check all independent hashes, keys, origin and outputs.",
    "Public payout signature created. It can authorize spending when combined with another "
    "required signature. Nothing was broadcast.",
    "Payout signing stopped. Review the current request again.",
};

const Wording kWithdrawalWording{
    "Withdraw to my wallet",
    "Move a received refund or seller payment to your KIV wallet. Copy the receive address "
    "directly from your wallet. Check the amount and fee. This offline app cannot verify current "
    "confirmations or whether the output is unspent. Your signature authorizes spending; no second "
    "signer is required.",
    {"Receive address copied from my KIV wallet", "Maximum network fee (sats, at most 10000)",
     "Independently copied withdrawal request hash", "Public withdrawal request JSON"},
    "Clear public withdrawal fields",
    "Review withdrawal",
    "I checked my wallet address, amount and fee and authorize this withdrawal.",
    "Sign withdrawal to my wallet",
    "Copy withdrawal signature",
    "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and "
    "recovery verification.",
    "Withdrawal signature created. It authorizes this transfer without another signer. Nothing was "
    "broadcast.",
    "Withdrawal stopped. Review the current request again.",
};

// One panel as a test sees it: where it sits, its identifiers, its fields with valid values in
// screen order, its wording, and what a review and an approval of those values must show.
struct PanelCase {
  std::string kind;
  QString section;  // the collapsible section that holds it
  widget_id::RequestPanelIds ids;
  std::vector<std::pair<std::string, QString>> fields;
  const Wording* wording;
  QString reviewed;
  QString result;
  QStringList amounts;  // the lines under the reviewed text: each amount, then its readable form
};

// The documents of one order: its funding request, its payout, and the withdrawal of the
// seller's share of that payout; all addressed to the market fixture's seller identity.
struct Orders {
  fixture::Market market;
  fixture::FundingOrder funding = market.fundingOrder();
  fixture::PayoutOrder payout = fixture::PayoutMarket(market).payoutOrder();
  testing::WithdrawalFixture withdrawal = fixture::payoutWithdrawal(market, payout);

  Configuration configuration() const { return market.configuration("seller"); }

  PanelCase fundingCase() const {
    return {"funding",
            qs(ids::kAdvanced),
            ids::kFunding,
            {{ids::kFundingContract, q(funding.contractHash)},
             {ids::kFundingTerms, q(funding.fundingTermsHash)},
             {ids::kFundingRequest, q(funding.text())}},
            &kFundingWording,
            q(json::display(funding.terms)),
            // The market's own expectation: the seller identity's deterministic signature.
            q(json::compact(market.fundingProof(funding.challenge, "seller"))),
            {"Exact deposit: 1255000 sats", "1 255 000 sats = 0.01255000 BTC"}};
  }

  PanelCase spendCase() const {
    const std::string text = payout.text();
    const std::string requestHash(json::asText(payout.request().at("requestHash")));
    const ProductionSpendReview review =
        ProductionSpendReview::parse(configuration(), text,
                                     {.contract = funding.contractHash,
                                      .fundingTerms = funding.fundingTermsHash,
                                      .request = requestHash},
                                     market.publicKey("seller"), "seller");
    const QStringList amounts{"Exact deposit: 1255000 sats",    "1 255 000 sats = 0.01255000 BTC",
                              "Network fee: 2000 sats",         "2 000 sats = 0.00002000 BTC",
                              "Payout to buyer: 3000 sats",     "3 000 sats = 0.00003000 BTC",
                              "Payout to seller: 1250000 sats", "1 250 000 sats = 0.01250000 BTC"};
    return {"spend",
            qs(ids::kAdvanced),
            ids::kSpend,
            {{ids::kSpendContract, q(payout.funding.contractHash)},
             {ids::kSpendTerms, q(payout.funding.fundingTermsHash)},
             {ids::kSpendPayout, q(requestHash)},
             {ids::kSpendRequest, q(text)}},
            &kSpendWording,
            q(review.reviewJson()),
            q(json::compact(review.sign(market.key("seller"), true, true))),
            amounts};
  }

  PanelCase withdrawalCase() const {
    const std::string text = withdrawal.text();
    const std::string requestHash = testing::WithdrawalFixture::hashOf(withdrawal.request());
    const ProductionWithdrawalReview review =
        ProductionWithdrawalReview::parse(configuration(), text, withdrawal.destination,
                                          requestHash, withdrawal.feeCeiling, withdrawal.publicKey);
    return {"withdrawal",
            qs(ids::kWithdrawalSection),
            ids::kWithdrawal,
            {{ids::kWithdrawalDestination, q(withdrawal.destination)},
             {ids::kWithdrawalFee, q(withdrawal.feeCeiling)},
             {ids::kWithdrawalPayout, q(requestHash)},
             {ids::kWithdrawalRequest, q(text)}},
            &kWithdrawalWording,
            q(review.reviewJson()),
            q(json::compact(review.sign(market.key("seller"), true, true))),
            {"Spent amount: 1250000 sats", "1 250 000 sats = 0.01250000 BTC",
             "Receive amount: 1248500 sats", "1 248 500 sats = 0.01248500 BTC",
             "Network fee: 1500 sats", "1 500 sats = 0.00001500 BTC"}};
  }

  PanelCase panelCase(const std::string& kind) const {
    if (kind == "funding") return fundingCase();
    if (kind == "spend") return spendCase();
    return withdrawalCase();
  }
};

class RequestPanels : public testing_support::AppTest {
 protected:
  static void SetUpTestSuite() { orders_ = new Orders(); }
  static void TearDownTestSuite() {
    delete orders_;
    orders_ = nullptr;
  }

  // The screen with storage open on an empty store; the clock inside the funding challenge.
  void SetUp() override {
    now_ = orders_->funding.now;
    start(orders_->configuration());
  }

  // Restores the fixture's seller identity through the screen: unlocked and verified.
  void restoreSeller() {
    recover(q(fixture::backupOf(orders_->configuration(), orders_->market.key("seller"))),
            qs(fixture::kPassphrase.data()));
    ASSERT_EQ(identityStatus(), qs(kRecoveryVerified));
  }

  void open(const PanelCase& c) { expand(c.section); }

  QString textId(const std::string& identifier) const { return text(identifier.c_str()); }
  QCheckBox* box(const PanelCase& c) const { return find<QCheckBox>(qs(c.ids.confirm)); }
  void tick(const PanelCase& c) const { QTest::mouseClick(box(c), Qt::LeftButton); }
  const ProductionRequestPanelState& panelState(const PanelCase& c) const {
    return find<ProductionRequestPanel>(qs(c.ids.panel))->state();
  }
  QWidget* amounts(const PanelCase& c) const {
    return find(q(std::string(c.ids.reviewed) + ids::kAmountsSuffix));
  }

  // Empties the panel's fields with its clear button and pastes the given values.
  void fill(const PanelCase& c, const std::vector<std::pair<std::string, QString>>& fields) {
    press(c.ids.clear);
    for (const auto& [identifier, value] : fields) {
      if (!value.isEmpty()) paste(identifier.c_str(), value);
    }
  }
  void fill(const PanelCase& c) { fill(c, c.fields); }

  void reviewAndApprove(const PanelCase& c) {
    fill(c);
    press(c.ids.review);
    ASSERT_EQ(text(c.ids.reviewed), c.reviewed);
    tick(c);
    press(c.ids.sign);
    ASSERT_EQ(text(c.ids.result), c.result);
  }

  // Nothing of a review is left: no reviewed text, no ticked box, no result, no copy button.
  void expectForgotten(const PanelCase& c) const {
    EXPECT_FALSE(panelState(c).reviewed.has_value());
    EXPECT_FALSE(panelState(c).confirmed);
    EXPECT_FALSE(shown(c.ids.reviewed));
    EXPECT_FALSE(shown(c.ids.confirm));
    EXPECT_FALSE(box(c)->isChecked());
    EXPECT_FALSE(enabled(c.ids.sign));
    EXPECT_FALSE(shown(c.ids.result));
    EXPECT_FALSE(shown(c.ids.copy));
    // The withdrawal's address aid goes with the review, text and all, and so do the amounts.
    if (auto* aid = window_->findChild<QLabel*>(qs(ids::kWithdrawalAddressAid))) {
      EXPECT_FALSE(aid->isVisible());
      EXPECT_TRUE(aid->text().isEmpty());
    }
    EXPECT_FALSE(amounts(c)->isVisible());
    EXPECT_TRUE(amounts(c)->findChildren<QLabel*>().isEmpty());
  }

  static Orders* orders_;
};

Orders* RequestPanels::orders_ = nullptr;

class EachPanel : public RequestPanels, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    RequestPanels::SetUp();
    case_ = orders_->panelCase(GetParam());
    open(case_);
  }
  PanelCase case_;
};

TEST_P(EachPanel, ReviewConfirmAndSignThenTheSameSignatureNeedsANewTick) {
  const PanelCase& c = case_;
  restoreSeller();
  fill(c);
  EXPECT_FALSE(shown(c.ids.reviewed));
  EXPECT_FALSE(shown(c.ids.confirm));
  EXPECT_FALSE(shown(c.ids.status));
  EXPECT_FALSE(enabled(c.ids.sign));

  press(c.ids.review);
  EXPECT_FALSE(shown(c.ids.status));
  EXPECT_TRUE(shown(c.ids.reviewed));
  EXPECT_EQ(text(c.ids.reviewed), c.reviewed);
  EXPECT_TRUE(shown(c.ids.confirm));
  EXPECT_FALSE(box(c)->isChecked());
  EXPECT_FALSE(enabled(c.ids.sign));
  EXPECT_FALSE(shown(c.ids.result));
  expectNothingCutOff();

  tick(c);
  EXPECT_TRUE(enabled(c.ids.sign));
  press(c.ids.sign);
  EXPECT_EQ(text(c.ids.status), qs(c.wording->approved));
  EXPECT_EQ(text(c.ids.result), c.result);
  expectNothingCutOff();
  // The review stays; the box is unticked, so another signature needs a new tick.
  EXPECT_TRUE(shown(c.ids.reviewed));
  EXPECT_FALSE(box(c)->isChecked());
  EXPECT_FALSE(enabled(c.ids.sign));

  press(c.ids.copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), c.result);

  tick(c);
  press(c.ids.sign);
  EXPECT_EQ(text(c.ids.result), c.result);  // deterministic signatures
  EXPECT_EQ(text(c.ids.status), qs(c.wording->approved));
}

// From a page scrolled away from the panel, each outcome comes into view: a refusal's message
// (a status bar for screen readers), the review's confirmation box with the focus (never the
// sign button), and the result with the focus on its copy button.
TEST_P(EachPanel, EachOutcomeComesIntoViewWithTheFocusOnTheNextStep) {
  const PanelCase& c = case_;
  restoreSeller();
  activate();
  press(c.ids.clear);
  scrollPage(false);
  press(c.ids.review);
  EXPECT_EQ(text(c.ids.status), qs(c.wording->reviewFailed));
  EXPECT_TRUE(inView(c.ids.status));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(find(c.ids.status))->role(),
            QAccessible::StatusBar);

  fill(c);
  scrollPage(false);
  press(c.ids.review);
  ASSERT_EQ(text(c.ids.reviewed), c.reviewed);
  EXPECT_EQ(focused(), box(c));
  EXPECT_TRUE(inView(c.ids.confirm));

  tick(c);
  scrollPage(false);
  press(c.ids.sign);
  ASSERT_EQ(text(c.ids.result), c.result);
  EXPECT_TRUE(inView(c.ids.result));
  EXPECT_EQ(focused(), find(c.ids.copy));
}

// Under the reviewed text, each amount that review checked: its exact digits, then the same
// amount grouped and in bitcoin in a fixed-pitch line. The reviewed text itself is unchanged.
TEST_P(EachPanel, ReviewedAmountsKeepTheirDigitsWithAReadableFormUnderEach) {
  const PanelCase& c = case_;
  restoreSeller();
  fill(c);
  EXPECT_FALSE(amounts(c)->isVisible());
  press(c.ids.review);
  ASSERT_EQ(text(c.ids.reviewed), c.reviewed);
  EXPECT_EQ(amountLines(c.ids.reviewed), c.amounts);
  // Between the reviewed text (and the withdrawal's address aid) and the confirmation.
  const QLayout* panel = find(c.ids.panel)->layout();
  EXPECT_GT(panel->indexOf(amounts(c)), panel->indexOf(find(c.ids.reviewed)));
  EXPECT_EQ(panel->indexOf(find(c.ids.confirm)), panel->indexOf(amounts(c)) + 1);

  // A tick and a signature keep the lines; an edit drops them with the review.
  tick(c);
  press(c.ids.sign);
  ASSERT_TRUE(shown(c.ids.result));
  EXPECT_EQ(text(c.ids.reviewed), c.reviewed);
  EXPECT_EQ(amounts(c)->findChildren<QLabel*>().size(), c.amounts.size());
  type(c.fields.back().first.c_str(), qs(" "));
  expectForgotten(c);
}

// Fields left alone are checked on a worker before the review button is pressed. The review
// then shows that check, which must be the one of the fields as they are at the press: checked
// with the same document, the same review comes out, and a failure stays the same failure. The
// funding request's challenge is checked against the clock, so its fields are checked only at
// the press.
TEST_P(EachPanel, AReviewShowsTheCheckMadeAtRestOnlyForTheSameFields) {
  const PanelCase& c = case_;
  restoreSeller();
  const auto* panel = find<ProductionRequestPanel>(qs(c.ids.panel));
  const bool atRest = c.kind != "funding";
  const auto settle = [&] {
    EXPECT_FALSE(panel->checkPrepared());  // an edit drops the last check
    if (atRest) return QTest::qWaitFor([&] { return panel->checkPrepared(); }, 20000);
    QTest::qWait(500);
    return !panel->checkPrepared();
  };

  fill(c);
  ASSERT_TRUE(settle());
  press(c.ids.review);
  EXPECT_EQ(text(c.ids.reviewed), c.reviewed);
  EXPECT_EQ(amountLines(c.ids.reviewed), c.amounts);
  EXPECT_FALSE(shown(c.ids.status));

  // The request changed where the panel cannot hear it: the review checks what the field holds.
  auto* request = find<QPlainTextEdit>(c.fields.back().first.c_str());
  {
    const QSignalBlocker quiet(request);
    request->setPlainText(c.fields.back().second + qs(" x"));
  }
  press(c.ids.review);
  EXPECT_FALSE(panelState(c).reviewed.has_value());
  EXPECT_EQ(text(c.ids.status), qs(c.wording->reviewFailed));

  // A check that failed at rest fails the review in the same words; the right value, pasted
  // back, reviews again.
  std::vector<std::pair<std::string, QString>> wrong = c.fields;
  wrong.front().second = qs("0").repeated(64);
  fill(c, wrong);
  ASSERT_TRUE(settle());
  press(c.ids.review);
  EXPECT_FALSE(panelState(c).reviewed.has_value());
  EXPECT_EQ(text(c.ids.status), qs(c.wording->reviewFailed));
  fill(c);
  press(c.ids.review);  // at once: checked on the window thread
  EXPECT_EQ(text(c.ids.reviewed), c.reviewed);
  EXPECT_EQ(amountLines(c.ids.reviewed), c.amounts);
}

// The check at rest on its own: a panel of one field whose check counts the threads it runs on.
class CountingPanel final : public ProductionRequestPanel {
 public:
  struct Runs {
    std::atomic<int> onWorker = 0;
    std::atomic<int> onWindow = 0;
  };

  explicit CountingPanel(ProductionIdentitySession& session)
      : ProductionRequestPanel(session, kTexts, 0, nullptr),
        field_(addLine("counting-field", "Field", 64)) {
    finish();
  }
  QLineEdit* field() const { return field_; }
  const Runs& runs() const { return *runs_; }

 protected:
  Check check() const override {
    std::string value = utf8(field_);
    Check check;
    check.inputs = {value, reviewerKey()};
    check.run = [runs = runs_, value] {
      (QThread::currentThread() == QCoreApplication::instance()->thread() ? runs->onWindow
                                                                          : runs->onWorker)++;
      if (value == "bad") throw FormatError("bad");
      return Checked{value, {}, QString()};
    };
    return check;
  }
  json::Object sign(bool) override { return {}; }

 private:
  static constexpr widget_id::RequestPanelIds kIds{
      "counting-panel",    "counting-clear",   "counting-review",
      "counting-reviewed", "counting-confirm", "counting-sign",
      "counting-status",   "counting-result",  "counting-copy"};
  static constexpr Texts kTexts{kIds,      "Counting", "",       "Clear",    "Review", "Confirm",
                                "Approve", "Copy",     "Failed", "Approved", "Stopped"};
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
  QLineEdit* field_;
};

TEST_F(RequestPanels, TheCheckAtRestRunsOnAWorkerOnceAndTheReviewTakesIt) {
  restoreSeller();
  CountingPanel panel(session());
  const auto settle = [&] { return QTest::qWaitFor([&] { return panel.checkPrepared(); }, 20000); };
  const auto reviewed = [&] { return panel.state().reviewed.value_or(qs("(none)")); };

  panel.field()->setText(qs("good"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(panel.runs().onWorker, 1);
  panel.review();
  panel.review();
  EXPECT_EQ(reviewed(), qs("good"));
  EXPECT_EQ(panel.runs().onWindow, 0);

  panel.field()->setText(qs("bad"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(panel.runs().onWorker, 2);
  panel.review();
  EXPECT_EQ(reviewed(), qs("(none)"));
  EXPECT_EQ(panel.state().message, qs("Failed"));
  EXPECT_EQ(panel.runs().onWindow, 0);

  // Not yet at rest, or changed unheard: checked on the window thread, and kept for the next.
  panel.field()->setText(qs("fast"));
  panel.review();
  EXPECT_EQ(reviewed(), qs("fast"));
  EXPECT_EQ(panel.runs().onWindow, 1);
  {
    const QSignalBlocker quiet(panel.field());
    panel.field()->setText(qs("unheard"));
  }
  panel.review();
  panel.review();
  EXPECT_EQ(reviewed(), qs("unheard"));
  EXPECT_EQ(panel.runs().onWindow, 2);
}

TEST_P(EachPanel, ReturnInALineFieldOrOnTheSignButtonNeverSigns) {
  const PanelCase& c = case_;
  restoreSeller();
  fill(c);
  press(c.ids.review);
  tick(c);
  ASSERT_TRUE(enabled(c.ids.sign));
  for (const auto& field : c.fields) {
    if (auto* line = window_->findChild<QLineEdit*>(q(field.first))) pressReturnIn({line});
  }
  pressReturnIn({find(qs(c.ids.sign))});
  EXPECT_TRUE(enabled(c.ids.sign));
  EXPECT_TRUE(panelState(c).result.isEmpty());
  EXPECT_FALSE(shown(c.ids.result));
}

TEST_P(EachPanel, ButtonsStayDisabledWithoutAnUnlockedVerifiedIdentity) {
  const PanelCase& c = case_;
  fill(c);
  // Nothing stored yet.
  EXPECT_FALSE(enabled(c.ids.review));
  EXPECT_FALSE(enabled(c.ids.sign));
  EXPECT_TRUE(enabled(c.ids.clear));

  // A new identity, unlocked but with its recovery not yet verified on this device.
  createIdentity();
  type(ids::kPassword, qs(kPassphrase));
  press(ids::kUnlock);
  ASSERT_TRUE(settled());
  ASSERT_EQ(identityStatus(), qs(kUnlockedUnverified));
  EXPECT_FALSE(enabled(c.ids.review));
  EXPECT_FALSE(enabled(c.ids.sign));
  // A review started anyway fails with the panel's one review text.
  find<ProductionRequestPanel>(qs(c.ids.panel))->review();
  EXPECT_EQ(text(c.ids.status), qs(c.wording->reviewFailed));
  expectForgotten(c);
}

TEST_P(EachPanel, OneCharacterTypedIntoAnyFieldForgetsTheReview) {
  const PanelCase& c = case_;
  restoreSeller();
  for (const auto& [identifier, value] : c.fields) {
    SCOPED_TRACE(identifier);
    reviewAndApprove(c);
    // The fee field holds its full five characters only when it is not already full.
    auto* line = qobject_cast<QLineEdit*>(find(identifier.c_str()));
    if (line != nullptr && line->text().size() == line->maxLength()) {
      line->setFocus();
      QTest::keyClick(line, Qt::Key_Backspace);
    } else {
      type(identifier.c_str(), qs("0"));
    }
    expectForgotten(c);
    EXPECT_FALSE(shown(c.ids.status));
  }
}

// Each of these drops the review, the box and the result; the fields keep their text unless the
// event is about the fields.
TEST_P(EachPanel, EventsThatForgetTheReviewAndTheResult) {
  const PanelCase& c = case_;
  struct Event {
    const char* name;
    std::function<void()> happen;
    bool fieldsKept;
  };
  const Event events[] = {
      {"clear button", [&] { press(c.ids.clear); }, false},
      {"lock button", [&] { press(ids::kLock); }, true},
      {"switching to another application", [] { leaveForeground(); }, true},
      {"the application hidden", [] { leaveForeground(Qt::ApplicationHidden); }, true},
  };
  for (const Event& event : events) {
    SCOPED_TRACE(event.name);
    if (!session().unlocked()) restoreSeller();
    reviewAndApprove(c);
    event.happen();
    expectForgotten(c);
    EXPECT_FALSE(shown(c.ids.status));
    for (const auto& [identifier, value] : c.fields) {
      EXPECT_EQ(textId(identifier), event.fieldsKept ? value : QString()) << identifier;
    }
  }
}

TEST_P(EachPanel, AnApprovalThatTheSessionRefusesStopsAndForgets) {
  const PanelCase& c = case_;
  restoreSeller();
  fill(c);
  press(c.ids.review);
  tick(c);
  // Locked behind the panel's back: the screen still offers the button, the gate refuses.
  session().lock();
  press(c.ids.sign);
  EXPECT_EQ(text(c.ids.status), qs(c.wording->approvalFailed));
  expectForgotten(c);
}

TEST_P(EachPanel, EveryFieldStopsInputAtItsLimit) {
  const std::map<std::string, int> limits = {
      {ids::kFundingContract, 64},
      {ids::kFundingTerms, 64},
      {ids::kFundingRequest, 50000},
      {ids::kSpendContract, 64},
      {ids::kSpendTerms, 64},
      {ids::kSpendPayout, 64},
      {ids::kSpendRequest, 50000},
      {ids::kWithdrawalFee, 5},
      {ids::kWithdrawalPayout, 64},
      {ids::kWithdrawalDestination, 90},
      {ids::kWithdrawalRequest, 220000},
  };
  const PanelCase& c = case_;
  for (const auto& [identifier, value] : c.fields) {
    SCOPED_TRACE(identifier);
    const int limit = limits.at(identifier);
    press(c.ids.clear);
    paste(identifier.c_str(), QString(limit + 1, u'7'));
    EXPECT_EQ(textId(identifier).size(), limit);
    paste(identifier.c_str(), qs("8"));
    EXPECT_EQ(textId(identifier), QString(limit, u'7'));
  }
}

// Where the home screen puts the panels: funding after the contract review and payout last in
// the manual requests, withdrawal alone in its section.
TEST_P(EachPanel, SitsInItsPlaceOnTheHomeScreen) {
  const PanelCase& c = case_;
  auto* section = find<panel::CollapsibleSection>(c.section);
  auto* panelWidget = find(qs(c.ids.panel));
  ASSERT_NE(section, nullptr);
  ASSERT_NE(panelWidget, nullptr);
  EXPECT_TRUE(section->isAncestorOf(panelWidget));
  EXPECT_TRUE(panelWidget->isVisible());

  std::vector<QWidget*> forms;
  for (QWidget* child : section->findChildren<QWidget*>()) {
    const QString name = child->objectName();
    if (name == qs(ids::kContractReview) || name.endsWith(qs("-panel"))) {
      forms.push_back(child);
    }
  }
  // findChildren lists in creation order, which is the order in the section's column.
  std::vector<QString> names;
  for (QWidget* form : forms) names.push_back(form->objectName());
  if (c.kind == "withdrawal") {
    EXPECT_EQ(names, std::vector<QString>{qs(ids::kWithdrawal.panel)});
  } else {
    EXPECT_EQ(names, (std::vector<QString>{qs(ids::kContractReview), qs(ids::kFunding.panel),
                                           qs(ids::kSpend.panel)}));
  }
  const QVBoxLayout* body = section->body();
  int last = -1;
  for (QWidget* form : forms) {
    int index = -1;
    for (int i = 0; i < body->count(); ++i) {
      QLayoutItem* item = body->itemAt(i);
      if (item->widget() == form ||
          (item->layout() != nullptr && item->layout()->indexOf(form) >= 0)) {
        index = i;
      }
    }
    EXPECT_GT(index, last) << form->objectName().toStdString();
    last = index;
  }
}

INSTANTIATE_TEST_SUITE_P(Panels, EachPanel, ::testing::Values("funding", "spend", "withdrawal"),
                         [](const auto& info) { return std::string(info.param); });

// The panel's own watching, apart from the home screen: a standalone panel over the same session
// forgets on a new epoch and when the application leaves the foreground, and not otherwise.
TEST_F(RequestPanels, APanelForgetsOnANewEpochAndOnLeavingTheForegroundByItself) {
  restoreSeller();
  const PanelCase c = orders_->spendCase();
  ProductionSpendPanel standalone(session(), orders_->configuration().marketPublicKey, 7);
  standalone.show();
  auto field = [&](const std::string& identifier) {
    return standalone.findChild<QWidget*>(q(identifier));
  };
  auto signOnce = [&] {
    for (const auto& [identifier, value] : c.fields) {
      QGuiApplication::clipboard()->setText(value);
      field(identifier)->setFocus();
      QTest::keySequence(field(identifier), QKeySequence::Paste);
    }
    standalone.review();
    standalone.findChild<QCheckBox*>(qs(c.ids.confirm))->click();
    standalone.approve();
    ASSERT_EQ(standalone.state().result, c.result);
  };
  signOnce();
  standalone.setEpoch(7);
  EXPECT_EQ(standalone.state().result, c.result);
  standalone.setEpoch(8);
  EXPECT_FALSE(standalone.state().reviewed.has_value());
  EXPECT_TRUE(standalone.state().result.isEmpty());

  standalone.findChild<QPushButton*>(qs(c.ids.clear))->click();
  signOnce();
  leaveForeground(Qt::ApplicationSuspended);
  EXPECT_FALSE(standalone.state().reviewed.has_value());
  EXPECT_FALSE(standalone.state().confirmed);
  EXPECT_TRUE(standalone.state().result.isEmpty());
  // The fields keep their text.
  EXPECT_FALSE(qobject_cast<QLineEdit*>(field(ids::kSpendPayout))->text().isEmpty());
}

TEST_F(RequestPanels, FundingApprovalAfterTheChallengeExpiredStops) {
  const PanelCase c = orders_->fundingCase();
  open(c);
  restoreSeller();
  fill(c);
  press(c.ids.review);
  ASSERT_TRUE(panelState(c).reviewed.has_value());
  tick(c);
  now_ = json::asInteger(orders_->funding.challenge.at("expiresAt"));
  press(c.ids.sign);
  EXPECT_EQ(text(c.ids.status), qs(kFundingWording.approvalFailed));
  expectForgotten(c);
  // Reviewing the same request now fails too.
  press(c.ids.review);
  EXPECT_EQ(text(c.ids.status), qs(kFundingWording.reviewFailed));
}

TEST_F(RequestPanels, PayoutWithAnotherRequestHashCannotBeReviewed) {
  const PanelCase c = orders_->spendCase();
  open(c);
  restoreSeller();
  std::vector<std::pair<std::string, QString>> fields = c.fields;
  QString& hash = fields[2].second;
  ASSERT_EQ(fields[2].first, ids::kSpendPayout);
  hash[63] = hash[63] == u'0' ? u'1' : u'0';
  fill(c, fields);
  press(c.ids.review);
  EXPECT_EQ(text(c.ids.status), qs(kSpendWording.reviewFailed));
  EXPECT_FALSE(panelState(c).reviewed.has_value());
  EXPECT_FALSE(shown(c.ids.reviewed));
  EXPECT_FALSE(shown(c.ids.confirm));
}

TEST_F(RequestPanels, WithdrawalFeeCeilingStartsAt1000AndMustBeGiven) {
  const PanelCase c = orders_->withdrawalCase();
  open(c);
  EXPECT_EQ(text(ids::kWithdrawalFee), qs("1000"));
  restoreSeller();

  // The fixture's fee of 1500 is above the starting ceiling.
  std::vector<std::pair<std::string, QString>> fields = c.fields;
  ASSERT_EQ(fields[1].first, ids::kWithdrawalFee);
  for (const char* fee : {"", "1000", "10001", "02000"}) {
    SCOPED_TRACE(fee);
    fields[1].second = qs(fee);
    fill(c, fields);
    EXPECT_EQ(text(ids::kWithdrawalFee), qs(fee));
    press(c.ids.review);
    EXPECT_EQ(text(c.ids.status), qs(kWithdrawalWording.reviewFailed));
    EXPECT_FALSE(shown(c.ids.reviewed));
  }
  // At most five characters are accepted.
  fields[1].second = qs("100000");
  fill(c, fields);
  EXPECT_EQ(text(ids::kWithdrawalFee), qs("10000"));
  press(c.ids.review);
  EXPECT_EQ(text(c.ids.reviewed), c.reviewed);

  // After the clear button the ceiling is empty too, and a review fails.
  press(c.ids.clear);
  EXPECT_EQ(text(ids::kWithdrawalFee), QString());
  for (const auto& [identifier, value] : c.fields) {
    if (identifier != ids::kWithdrawalFee) paste(identifier.c_str(), value);
  }
  press(c.ids.review);
  EXPECT_EQ(text(c.ids.status), qs(kWithdrawalWording.reviewFailed));
}

// The one font of every fixed-pitch line is fixed-width whatever the font database says of it.
// The run with fonts whose entries lack the fixed-pitch flag must really have no flag, or it
// would prove nothing.
TEST(FixedPitchFont, HasGlyphsOfOneWidthWithOrWithoutTheFontFlag) {
  QFont body;
  body.setPointSizeF(13.5);
  body.setBold(true);
  const QFont font = panel::fixedPitchFont(body);
  testing_support::expectFixedWidth(font);
  EXPECT_EQ(font.pointSizeF(), 13.5);
  EXPECT_TRUE(font.bold());
  if (qEnvironmentVariableIsSet("KIV_FONTS_WITHOUT_PITCH_FLAG")) {
    EXPECT_FALSE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
  }
}

// Under the reviewed text, the address that review accepted in groups of four with its type.
TEST_F(RequestPanels, WithdrawalReviewRepeatsTheCheckedAddressInGroupsUntilAnEdit) {
  const PanelCase c = orders_->withdrawalCase();
  open(c);
  restoreSeller();
  testing::WithdrawalFixture scriptHash =
      fixture::payoutWithdrawal(orders_->market, orders_->payout);
  scriptHash.destination = "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3";
  scriptHash.destinationScript =
      fromHex("00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262");
  ASSERT_EQ(c.fields[0].second, qs("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, QString>> fields;
    const char* aid;
  } cases[] = {
      {"key hash", c.fields, "bc1q w508 d6qe jxtd g4y5 r3za rvar y0c5 xw7k v8f3 t4 (P2WPKH)"},
      {"script hash",
       {{ids::kWithdrawalDestination, q(scriptHash.destination)},
        {ids::kWithdrawalFee, q(scriptHash.feeCeiling)},
        {ids::kWithdrawalPayout, q(testing::WithdrawalFixture::hashOf(scriptHash.request()))},
        {ids::kWithdrawalRequest, q(scriptHash.text())}},
       "bc1q rp33 g0q5 c5tx sp9a rysr x4k6 zdkf s4nc e4xj 0gdc ccef vpys xf3q ccfm v3 (P2WSH)"},
  };
  auto* aid = find<QLabel>(ids::kWithdrawalAddressAid);
  ASSERT_NE(aid, nullptr);
  const QLayout* layout = find(ids::kWithdrawal.panel)->layout();
  EXPECT_EQ(layout->indexOf(aid), layout->indexOf(find(ids::kWithdrawal.reviewed)) + 1);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    fill(c, each.fields);
    EXPECT_FALSE(aid->isVisible());
    press(c.ids.review);
    ASSERT_TRUE(panelState(c).reviewed.has_value()) << text(c.ids.status).toStdString();
    EXPECT_TRUE(aid->isVisible());
    EXPECT_EQ(aid->text(), qs(each.aid));
    testing_support::expectFixedWidth(aid->font());
    EXPECT_TRUE(aid->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_GT(aid->y(), find(ids::kWithdrawal.reviewed)->y());
    tick(c);  // the box belongs to the same review
    EXPECT_EQ(aid->text(), qs(each.aid));

    type(ids::kWithdrawalDestination, qs("q"));
    expectForgotten(c);
    EXPECT_FALSE(aid->isVisible());
  }
}

// The panel's wording: heading, notice, field labels and buttons as shown and as a screen reader
// says them, and the confirmation once a review shows it.
TEST_P(EachPanel, LabelsAndTextsAreTheFixedOnes) {
  const PanelCase& c = case_;
  const Wording& w = *c.wording;
  QWidget* panelWidget = find(c.ids.panel);
  ASSERT_NE(panelWidget, nullptr);
  EXPECT_EQ(panelWidget->accessibleName(), qs(w.heading));
  QStringList labels;
  for (auto* label : panelWidget->findChildren<QLabel*>()) labels << label->text();
  for (const char* fixed : {w.heading, w.notice}) EXPECT_TRUE(labels.contains(qs(fixed))) << fixed;

  ASSERT_EQ(c.fields.size(), w.labels.size());
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const std::string& identifier = c.fields[i].first;
    EXPECT_EQ(find(identifier.c_str())->accessibleName(), qs(w.labels[i])) << identifier;
    EXPECT_TRUE(labels.contains(qs(w.labels[i]))) << w.labels[i];
  }
  const struct {
    const char* identifier;
    const char* label;
  } buttons[] = {
      {c.ids.clear, w.clear}, {c.ids.review, w.review},   {c.ids.sign, w.approve},
      {c.ids.copy, w.copy},   {c.ids.confirm, w.confirm},
  };
  for (const auto& button : buttons) {
    EXPECT_EQ(text(button.identifier), qs(button.label)) << button.identifier;
    EXPECT_EQ(find(button.identifier)->accessibleName(), qs(button.label)) << button.identifier;
  }
  restoreSeller();
  fill(c);
  press(c.ids.review);
  EXPECT_TRUE(shown(c.ids.confirm));
  EXPECT_EQ(text(c.ids.confirm), qs(w.confirm));
}

}  // namespace
}  // namespace kiv
