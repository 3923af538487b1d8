// The three manual request panels (funding consent, payout signature, withdrawal) on the real
// home screen over the real session, driven through their widgets. The behaviour they share is
// run for each panel; what only one panel has follows at the end.

#include <QCheckBox>
#include <QFontInfo>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiv_escrow_rehearsal/production_funding_panel.hpp"
#include "kiv_escrow_rehearsal/production_spend.hpp"
#include "kiv_escrow_rehearsal/production_spend_panel.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal.hpp"
#include "kiv_escrow_rehearsal/production_withdrawal_panel.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"
#include "tests/support/market_fixture.hpp"
#include "tests/support/spend_fixture.hpp"
#include "tests/support/transfer_fixture.hpp"
#include "tests/support/withdrawal_fixture.hpp"

namespace kiv {
namespace {

using Home = ProductionReviewHome;
using testing_support::qs;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// One panel as a test sees it: where it sits, its fields with valid values in screen order, its
// fixed texts, and what a review and an approval of those values must show.
struct PanelCase {
  std::string kind;
  QString section;  // the collapsible section that holds it
  std::vector<std::pair<std::string, QString>> fields;
  const char* clear;
  const char* reviewFailed;
  const char* approved;
  const char* approvalFailed;
  QString reviewed;
  QString result;

  std::string id(const char* name) const { return kind + "-" + name; }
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
    using P = ProductionFundingPanel;
    return {"funding",
            qs("production-advanced"),
            {{"funding-contract", q(funding.contractHash)},
             {"funding-terms", q(funding.fundingTermsHash)},
             {"funding-request", q(funding.text())}},
            P::kClear,
            P::kReviewFailed,
            P::kApproved,
            P::kApprovalFailed,
            q(json::display(funding.terms)),
            // The market's own expectation: the seller identity's deterministic signature.
            q(json::compact(market.fundingProof(funding.challenge, "seller")))};
  }

  PanelCase spendCase() const {
    using P = ProductionSpendPanel;
    const std::string text = payout.text();
    const std::string requestHash(json::asText(payout.request().at("requestHash")));
    const ProductionSpendReview review =
        ProductionSpendReview::parse(configuration(), text,
                                     {.contract = funding.contractHash,
                                      .fundingTerms = funding.fundingTermsHash,
                                      .request = requestHash},
                                     market.publicKey("seller"), "seller");
    return {"spend",
            qs("production-advanced"),
            {{"spend-contract", q(payout.funding.contractHash)},
             {"spend-terms", q(payout.funding.fundingTermsHash)},
             {"spend-payout", q(requestHash)},
             {"spend-request", q(text)}},
            P::kClear,
            P::kReviewFailed,
            P::kApproved,
            P::kApprovalFailed,
            q(review.reviewJson()),
            q(json::compact(review.sign(market.key("seller"), true, true)))};
  }

  PanelCase withdrawalCase() const {
    using P = ProductionWithdrawalPanel;
    const std::string text = withdrawal.text();
    const std::string requestHash = testing::WithdrawalFixture::hashOf(withdrawal.request());
    const ProductionWithdrawalReview review =
        ProductionWithdrawalReview::parse(configuration(), text, withdrawal.destination,
                                          requestHash, withdrawal.feeCeiling, withdrawal.publicKey);
    return {"withdrawal",
            qs("production-withdrawal-section"),
            {{"withdrawal-destination", q(withdrawal.destination)},
             {"withdrawal-fee", q(withdrawal.feeCeiling)},
             {"withdrawal-payout", q(requestHash)},
             {"withdrawal-request", q(text)}},
            P::kClear,
            P::kReviewFailed,
            P::kApproved,
            P::kApprovalFailed,
            q(review.reviewJson()),
            q(json::compact(review.sign(market.key("seller"), true, true)))};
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
    ASSERT_EQ(identityStatus(), qs(Home::kRecoveryVerified));
  }

  void open(const PanelCase& c) { expand(c.section); }

  std::string id(const PanelCase& c, const char* name) const { return c.id(name); }
  bool shownId(const std::string& identifier) const { return shown(identifier.c_str()); }
  bool enabledId(const std::string& identifier) const { return enabled(identifier.c_str()); }
  QString textId(const std::string& identifier) const { return text(identifier.c_str()); }
  void pressId(const std::string& identifier) const { press(identifier.c_str()); }
  QCheckBox* box(const PanelCase& c) const { return find<QCheckBox>(q(c.id("confirm"))); }
  void tick(const PanelCase& c) const { QTest::mouseClick(box(c), Qt::LeftButton); }
  const ProductionRequestPanelState& panelState(const PanelCase& c) const {
    return find<ProductionRequestPanel>(q(c.id("panel")))->state();
  }

  // Empties the panel's fields with its clear button and pastes the given values.
  void fill(const PanelCase& c, const std::vector<std::pair<std::string, QString>>& fields) {
    pressId(c.id("clear"));
    for (const auto& [identifier, value] : fields) {
      if (!value.isEmpty()) paste(identifier.c_str(), value);
    }
  }
  void fill(const PanelCase& c) { fill(c, c.fields); }

  void reviewAndApprove(const PanelCase& c) {
    fill(c);
    pressId(c.id("review"));
    ASSERT_EQ(textId(c.id("reviewed")), c.reviewed);
    tick(c);
    pressId(c.id("sign"));
    ASSERT_EQ(textId(c.id("result")), c.result);
  }

  // Nothing of a review is left: no reviewed text, no ticked box, no result, no copy button.
  void expectForgotten(const PanelCase& c) const {
    EXPECT_FALSE(panelState(c).reviewed.has_value());
    EXPECT_FALSE(panelState(c).confirmed);
    EXPECT_FALSE(shownId(c.id("reviewed")));
    EXPECT_FALSE(shownId(c.id("confirm")));
    EXPECT_FALSE(box(c)->isChecked());
    EXPECT_FALSE(enabledId(c.id("sign")));
    EXPECT_FALSE(shownId(c.id("result")));
    EXPECT_FALSE(shownId(c.id("copy")));
    // The withdrawal's address aid goes with the review, text and all.
    if (auto* aid = window_->findChild<QLabel*>(q(c.id("address-aid")))) {
      EXPECT_FALSE(aid->isVisible());
      EXPECT_TRUE(aid->text().isEmpty());
    }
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
  EXPECT_FALSE(shownId(c.id("reviewed")));
  EXPECT_FALSE(shownId(c.id("confirm")));
  EXPECT_FALSE(shownId(c.id("status")));
  EXPECT_FALSE(enabledId(c.id("sign")));

  pressId(c.id("review"));
  EXPECT_FALSE(shownId(c.id("status")));
  EXPECT_TRUE(shownId(c.id("reviewed")));
  EXPECT_EQ(textId(c.id("reviewed")), c.reviewed);
  EXPECT_TRUE(shownId(c.id("confirm")));
  EXPECT_FALSE(box(c)->isChecked());
  EXPECT_FALSE(enabledId(c.id("sign")));
  EXPECT_FALSE(shownId(c.id("result")));

  tick(c);
  EXPECT_TRUE(enabledId(c.id("sign")));
  pressId(c.id("sign"));
  EXPECT_EQ(textId(c.id("status")), qs(c.approved));
  EXPECT_EQ(textId(c.id("result")), c.result);
  // The review stays; the box is unticked, so another signature needs a new tick.
  EXPECT_TRUE(shownId(c.id("reviewed")));
  EXPECT_FALSE(box(c)->isChecked());
  EXPECT_FALSE(enabledId(c.id("sign")));

  pressId(c.id("copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), c.result);

  tick(c);
  pressId(c.id("sign"));
  EXPECT_EQ(textId(c.id("result")), c.result);  // deterministic signatures
  EXPECT_EQ(textId(c.id("status")), qs(c.approved));
}

TEST_P(EachPanel, ReturnInALineFieldOrOnTheSignButtonNeverSigns) {
  const PanelCase& c = case_;
  restoreSeller();
  fill(c);
  pressId(c.id("review"));
  tick(c);
  ASSERT_TRUE(enabledId(c.id("sign")));
  for (const auto& field : c.fields) {
    if (auto* line = window_->findChild<QLineEdit*>(q(field.first))) pressReturnIn({line});
  }
  pressReturnIn({find(q(c.id("sign")))});
  EXPECT_TRUE(enabledId(c.id("sign")));
  EXPECT_TRUE(panelState(c).result.isEmpty());
  EXPECT_FALSE(shownId(c.id("result")));
}

TEST_P(EachPanel, ButtonsStayDisabledWithoutAnUnlockedVerifiedIdentity) {
  const PanelCase& c = case_;
  fill(c);
  // Nothing stored yet.
  EXPECT_FALSE(enabledId(c.id("review")));
  EXPECT_FALSE(enabledId(c.id("sign")));
  EXPECT_TRUE(enabledId(c.id("clear")));

  // A new identity, unlocked but with its recovery not yet verified on this device.
  createIdentity();
  type("production-password", qs(kPassphrase));
  press("production-unlock");
  ASSERT_TRUE(settled());
  ASSERT_EQ(identityStatus(), qs(Home::kUnlockedUnverified));
  EXPECT_FALSE(enabledId(c.id("review")));
  EXPECT_FALSE(enabledId(c.id("sign")));
  // A review started anyway fails with the panel's one review text.
  find<ProductionRequestPanel>(q(c.id("panel")))->review();
  EXPECT_EQ(textId(c.id("status")), qs(c.reviewFailed));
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
    EXPECT_FALSE(shownId(c.id("status")));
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
      {"clear button", [&] { pressId(c.id("clear")); }, false},
      {"lock button", [&] { press("production-lock"); }, true},
      {"switching to another application", [] { leaveForeground(); }, true},
      {"the application hidden", [] { leaveForeground(Qt::ApplicationHidden); }, true},
  };
  for (const Event& event : events) {
    SCOPED_TRACE(event.name);
    if (!session().unlocked()) restoreSeller();
    reviewAndApprove(c);
    event.happen();
    expectForgotten(c);
    EXPECT_FALSE(shownId(c.id("status")));
    for (const auto& [identifier, value] : c.fields) {
      EXPECT_EQ(textId(identifier), event.fieldsKept ? value : QString()) << identifier;
    }
  }
}

TEST_P(EachPanel, AnApprovalThatTheSessionRefusesStopsAndForgets) {
  const PanelCase& c = case_;
  restoreSeller();
  fill(c);
  pressId(c.id("review"));
  tick(c);
  // Locked behind the panel's back: the screen still offers the button, the gate refuses.
  session().lock();
  pressId(c.id("sign"));
  EXPECT_EQ(textId(c.id("status")), qs(c.approvalFailed));
  expectForgotten(c);
}

TEST_P(EachPanel, EveryFieldStopsInputAtItsLimit) {
  const std::map<std::string, int> limits = {
      {"funding-contract", 64},
      {"funding-terms", 64},
      {"funding-request", 50000},
      {"spend-contract", 64},
      {"spend-terms", 64},
      {"spend-payout", 64},
      {"spend-request", 50000},
      {"withdrawal-fee", 5},
      {"withdrawal-payout", 64},
      {"withdrawal-destination", 90},
      {"withdrawal-request", 220000},
  };
  const PanelCase& c = case_;
  for (const auto& [identifier, value] : c.fields) {
    SCOPED_TRACE(identifier);
    const int limit = limits.at(identifier);
    pressId(c.id("clear"));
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
  auto* panelWidget = find(q(c.id("panel")));
  ASSERT_NE(section, nullptr);
  ASSERT_NE(panelWidget, nullptr);
  EXPECT_TRUE(section->isAncestorOf(panelWidget));
  EXPECT_TRUE(panelWidget->isVisible());

  std::vector<QWidget*> forms;
  for (QWidget* child : section->findChildren<QWidget*>()) {
    const QString name = child->objectName();
    if (name == qs("production-contract-review") || name.endsWith(qs("-panel"))) {
      forms.push_back(child);
    }
  }
  // findChildren lists in creation order, which is the order in the section's column.
  std::vector<QString> names;
  for (QWidget* form : forms) names.push_back(form->objectName());
  if (c.kind == "withdrawal") {
    EXPECT_EQ(names, std::vector<QString>{qs("withdrawal-panel")});
  } else {
    EXPECT_EQ(names, (std::vector<QString>{qs("production-contract-review"), qs("funding-panel"),
                                           qs("spend-panel")}));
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
    standalone.findChild<QCheckBox*>(q(c.id("confirm")))->click();
    standalone.approve();
    ASSERT_EQ(standalone.state().result, c.result);
  };
  signOnce();
  standalone.setEpoch(7);
  EXPECT_EQ(standalone.state().result, c.result);
  standalone.setEpoch(8);
  EXPECT_FALSE(standalone.state().reviewed.has_value());
  EXPECT_TRUE(standalone.state().result.isEmpty());

  standalone.findChild<QPushButton*>(q(c.id("clear")))->click();
  signOnce();
  leaveForeground(Qt::ApplicationSuspended);
  EXPECT_FALSE(standalone.state().reviewed.has_value());
  EXPECT_FALSE(standalone.state().confirmed);
  EXPECT_TRUE(standalone.state().result.isEmpty());
  // The fields keep their text.
  EXPECT_FALSE(qobject_cast<QLineEdit*>(field("spend-payout"))->text().isEmpty());
}

TEST_F(RequestPanels, FundingApprovalAfterTheChallengeExpiredStops) {
  const PanelCase c = orders_->fundingCase();
  open(c);
  restoreSeller();
  fill(c);
  pressId(c.id("review"));
  ASSERT_TRUE(panelState(c).reviewed.has_value());
  tick(c);
  now_ = json::asInteger(orders_->funding.challenge.at("expiresAt"));
  pressId(c.id("sign"));
  EXPECT_EQ(textId(c.id("status")), qs(ProductionFundingPanel::kApprovalFailed));
  expectForgotten(c);
  // Reviewing the same request now fails too.
  pressId(c.id("review"));
  EXPECT_EQ(textId(c.id("status")), qs(ProductionFundingPanel::kReviewFailed));
}

TEST_F(RequestPanels, PayoutWithAnotherRequestHashCannotBeReviewed) {
  const PanelCase c = orders_->spendCase();
  open(c);
  restoreSeller();
  std::vector<std::pair<std::string, QString>> fields = c.fields;
  QString& hash = fields[2].second;
  ASSERT_EQ(fields[2].first, "spend-payout");
  hash[63] = hash[63] == u'0' ? u'1' : u'0';
  fill(c, fields);
  pressId(c.id("review"));
  EXPECT_EQ(textId(c.id("status")), qs(ProductionSpendPanel::kReviewFailed));
  EXPECT_FALSE(panelState(c).reviewed.has_value());
  EXPECT_FALSE(shownId(c.id("reviewed")));
  EXPECT_FALSE(shownId(c.id("confirm")));
}

TEST_F(RequestPanels, WithdrawalFeeCeilingStartsAt1000AndMustBeGiven) {
  using P = ProductionWithdrawalPanel;
  const PanelCase c = orders_->withdrawalCase();
  open(c);
  EXPECT_EQ(text("withdrawal-fee"), qs("1000"));
  restoreSeller();

  // The fixture's fee of 1500 is above the starting ceiling.
  std::vector<std::pair<std::string, QString>> fields = c.fields;
  ASSERT_EQ(fields[1].first, "withdrawal-fee");
  for (const char* fee : {"", "1000", "10001", "02000"}) {
    SCOPED_TRACE(fee);
    fields[1].second = qs(fee);
    fill(c, fields);
    EXPECT_EQ(text("withdrawal-fee"), qs(fee));
    pressId(c.id("review"));
    EXPECT_EQ(textId(c.id("status")), qs(P::kReviewFailed));
    EXPECT_FALSE(shownId(c.id("reviewed")));
  }
  // At most five characters are accepted.
  fields[1].second = qs("100000");
  fill(c, fields);
  EXPECT_EQ(text("withdrawal-fee"), qs("10000"));
  pressId(c.id("review"));
  EXPECT_EQ(textId(c.id("reviewed")), c.reviewed);

  // After the clear button the ceiling is empty too, and a review fails.
  pressId(c.id("clear"));
  EXPECT_EQ(text("withdrawal-fee"), QString());
  for (const auto& [identifier, value] : c.fields) {
    if (identifier != "withdrawal-fee") paste(identifier.c_str(), value);
  }
  pressId(c.id("review"));
  EXPECT_EQ(textId(c.id("status")), qs(P::kReviewFailed));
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
       {{"withdrawal-destination", q(scriptHash.destination)},
        {"withdrawal-fee", q(scriptHash.feeCeiling)},
        {"withdrawal-payout", q(testing::WithdrawalFixture::hashOf(scriptHash.request()))},
        {"withdrawal-request", q(scriptHash.text())}},
       "bc1q rp33 g0q5 c5tx sp9a rysr x4k6 zdkf s4nc e4xj 0gdc ccef vpys xf3q ccfm v3 (P2WSH)"},
  };
  auto* aid = find<QLabel>("withdrawal-address-aid");
  ASSERT_NE(aid, nullptr);
  const QLayout* layout = find("withdrawal-panel")->layout();
  EXPECT_EQ(layout->indexOf(aid), layout->indexOf(find("withdrawal-reviewed")) + 1);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    fill(c, each.fields);
    EXPECT_FALSE(aid->isVisible());
    pressId(c.id("review"));
    ASSERT_TRUE(panelState(c).reviewed.has_value()) << textId(c.id("status")).toStdString();
    EXPECT_TRUE(aid->isVisible());
    EXPECT_EQ(aid->text(), qs(each.aid));
    EXPECT_TRUE(QFontInfo(aid->font()).fixedPitch());
    EXPECT_TRUE(aid->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_GT(aid->y(), find("withdrawal-reviewed")->y());
    tick(c);  // the box belongs to the same review
    EXPECT_EQ(aid->text(), qs(each.aid));

    type("withdrawal-destination", qs("q"));
    expectForgotten(c);
    EXPECT_FALSE(aid->isVisible());
  }
}

TEST_F(RequestPanels, LabelsAndTextsAreTheFixedOnes) {
  struct Expected {
    const char* identifier;
    const char* label;
  };
  const Expected fields[] = {
      {"funding-contract", ProductionFundingPanel::kContractLabel},
      {"funding-terms", ProductionFundingPanel::kTermsLabel},
      {"funding-request", ProductionFundingPanel::kRequestLabel},
      {"funding-review", ProductionFundingPanel::kReview},
      {"funding-confirm", ProductionFundingPanel::kConfirm},
      {"funding-sign", ProductionFundingPanel::kApprove},
      {"spend-contract", ProductionSpendPanel::kContractLabel},
      {"spend-terms", ProductionSpendPanel::kTermsLabel},
      {"spend-payout", ProductionSpendPanel::kPayoutLabel},
      {"spend-request", ProductionSpendPanel::kRequestLabel},
      {"spend-review", ProductionSpendPanel::kReview},
      {"spend-confirm", ProductionSpendPanel::kConfirm},
      {"spend-sign", ProductionSpendPanel::kApprove},
      {"withdrawal-destination", ProductionWithdrawalPanel::kDestinationLabel},
      {"withdrawal-fee", ProductionWithdrawalPanel::kFeeLabel},
      {"withdrawal-payout", ProductionWithdrawalPanel::kPayoutLabel},
      {"withdrawal-request", ProductionWithdrawalPanel::kRequestLabel},
      {"withdrawal-review", ProductionWithdrawalPanel::kReview},
      {"withdrawal-confirm", ProductionWithdrawalPanel::kConfirm},
      {"withdrawal-sign", ProductionWithdrawalPanel::kApprove},
  };
  for (const Expected& e : fields) {
    EXPECT_EQ(find(e.identifier)->accessibleName(), qs(e.label)) << e.identifier;
  }
  EXPECT_EQ(find("funding-panel")->accessibleName(), qs(ProductionFundingPanel::kHeading));
  EXPECT_EQ(find("spend-panel")->accessibleName(), qs(ProductionSpendPanel::kHeading));
  EXPECT_EQ(find("withdrawal-panel")->accessibleName(), qs(ProductionWithdrawalPanel::kHeading));
}

}  // namespace
}  // namespace kiv
