#include "kiv_escrow_rehearsal/production_transfer_panel.hpp"

#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kiv_escrow_desktop/public_transfer.hpp"
#include "kiv_escrow_rehearsal/production_contract.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"
#include "tests/support/fixed_width.hpp"
#include "tests/support/non_regular_files.hpp"
#include "tests/support/scripted_platform.hpp"
#include "tests/support/transfer_fixture.hpp"

namespace kiv {
namespace {

using Panel = ProductionTransferPanel;
using fixture::Market;
using fixture::PayoutMarket;
using testing_support::qs;
namespace ids = widget_id;

// The transfer panel's wording, as the user must read it; kept apart from the panel's constants
// so that a changed word there fails here.
namespace shown {
constexpr char kHeading[] = "Review an order from the website";
constexpr char kIntro[] =
    "On your signed-in order page, download the current desktop signer request. Open that file "
    "below, unlock and verify recovery, then review the matching code and terms. Return your "
    "approval to the website to save it.";
constexpr char kOpen[] = "Open order request from website";
constexpr char kLockedHint[] =
    "Before reviewing: unlock your identity and complete the recovery check above. The review "
    "button becomes available after Recovery verified.";
constexpr char kReview[] = "Review imported order";
constexpr char kCodeConfirm[] = "This code matches the code on my signed-in order page.";
constexpr char kApprovalConfirm[] =
    "I checked the order, terms, recipients and amounts and approve this action.";
constexpr char kTechnicalDetails[] = "Technical details";
constexpr char kReturn[] = "Return approval to website";
constexpr char kSave[] = "Save approval file instead";

constexpr char kWithdrawalWarning[] =
    "Compare the entire receive address with your KIV wallet. This signature authorizes a "
    "withdrawal; the phone has not verified live confirmations.";
constexpr char kWithdrawalConsequence[] =
    "This signature authorizes this exact withdrawal to the displayed wallet address.";
constexpr char kSpendConsequence[] =
    "Your signature can spend funds when combined with the other required signer.";
constexpr char kFundingConsequence[] =
    "This authorizes the deposit terms and permanent monitoring. It does not send payment.";
constexpr char kNoPaymentConsequence[] = "This approval does not sign or send a payment.";

constexpr char kNoFile[] = "No file selected.";
constexpr char kLoaded[] =
    "Request loaded. Unlock, then review this order. A first-time backup check may be required.";
constexpr char kOpenFailed[] = "Could not open the public request file.";
constexpr char kReviewFailed[] =
    "Request could not be reviewed. Check the account role, recovery, order and expiry. Return to "
    "your order and open a fresh request if it expired.";
constexpr char kApproved[] =
    "Approval created. Tap Return approval to website to save it to your order. Nothing was "
    "broadcast.";
constexpr char kApprovalStopped[] = "Approval stopped. Review the current request again.";
constexpr char kSaved[] = "Return to your order and choose the saved approval file.";
constexpr char kSaveCancelled[] = "Save cancelled. Review again if the app locked.";
constexpr char kSaveInterrupted[] =
    "Approval file not saved: the signer locked while the save dialog was open. Unlock, review "
    "and approve again, then save it.";
constexpr char kSaveFailed[] =
    "Approval could not be saved. Review and approve again if the app locked.";
constexpr char kReturnFailed[] = "Could not open the website. Save the approval file instead.";

constexpr char kRecoveryVerified[] = "Recovery verified";
}  // namespace shown

QString q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// The code as the website computes it: SHA-256 of the compact text of a key-sorted copy.
std::string expectedCode(const json::Object& envelope) {
  const std::string hex =
      toHex(crypto::sha256(view(json::compact(json::sortedJson(json::Value(envelope))))));
  return hex.substr(0, 4) + " " + hex.substr(4, 4) + " " + hex.substr(8, 4) + " " +
         hex.substr(12, 4);
}

// The application started on real files and a real store, with the fixture's seller identity
// restored through the screen. Only the dialogs' answers and the browser are scripted.
class TransferPanelTest : public testing_support::AppTest {
 protected:
  static void SetUpTestSuite() {
    market_ = new Market();
    payouts_ = new PayoutMarket(*market_);
  }
  static void TearDownTestSuite() {
    delete payouts_;
    delete market_;
  }

  void SetUp() override { launch(market_->configuration("seller")); }

  void launch(const Configuration& configuration) {
    stop();
    configuration_ = configuration;
    platform::Factories factories = platform::qtFactories();
    factories.dialogs = [this] { return dialogs_; };
    factories.launcher = [this] { return launcher_; };
    std::ostringstream console;
    window_ = std::make_unique<QMainWindow>();
    app_ = desktop::start(
        configuration, {host_.messenger, platform::registerServices(factories, console), *window_},
        [this] { return now_; });
    ASSERT_NE(app_, nullptr);
    EXPECT_EQ(console.str(), "");
    window_->resize(560, 1400);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(settled());
  }

  // Restores the fixture's seller into the empty store through the backup section: unlocked
  // and verified.
  void restoreSeller() {
    recover(q(fixture::backupOf(configuration_, market_->key("seller"))),
            q(std::string(fixture::kPassphrase)));
    ASSERT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
  }
  void unlockSeller() {
    type(ids::kPassword, q(std::string(fixture::kPassphrase)));
    press(ids::kUnlock);
    ASSERT_TRUE(settled());
    ASSERT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
  }

  Panel& panel() const { return *find<Panel>(ids::kTransferPanel); }
  std::string path(const char* name) const { return folder_.filePath(name).toStdString(); }
  std::string write(const char* name, const std::string& bytes) const {
    testing_support::writeFile(path(name), bytes);
    return path(name);
  }
  bool opened() const {
    return QTest::qWaitFor([this] { return !panel().state().opening; }, 10000);
  }
  // The user picks the file in the open dialog.
  void open(const std::string& bytes, const char* name = "request.json") {
    dialogs_->answers.push_back(write(name, bytes));
    press(ids::kTransferOpen);
    ASSERT_TRUE(opened());
  }
  void open(const json::Object& request) {
    open(fixture::envelopeText(request));
    ASSERT_EQ(panelStatus(), qs(shown::kLoaded));
  }
  void review(std::int64_t now) {
    now_ = now;
    press(ids::kTransferReview);
  }
  void tick(const char* box) { press(box); }
  bool ticked(const char* box) const { return find<QCheckBox>(box)->isChecked(); }
  void approve() {
    tick(ids::kTransferCodeConfirm);
    tick(ids::kTransferApprovalConfirm);
    press(ids::kTransferApprove);
    ASSERT_EQ(panelStatus(), qs(shown::kApproved));
  }
  // Waits for an asynchronous step to change the panel's status.
  bool statusChangesFrom(const QString& before) const {
    return QTest::qWaitFor([&] { return panelStatus() != before; }, 10000);
  }

  QString panelStatus() const { return panel().state().status; }
  bool reviewing() const { return panel().state().transfer.has_value(); }
  QStringList facts() const {
    QStringList out;
    for (auto* label : find(ids::kTransferFacts)->findChildren<QLabel*>()) out << label->text();
    return out;
  }

  static Market* market_;
  static PayoutMarket* payouts_;
  Configuration configuration_;
  QTemporaryDir folder_;
  std::shared_ptr<fixture::ScriptedDialogs> dialogs_ = std::make_shared<fixture::ScriptedDialogs>();
  std::shared_ptr<fixture::ScriptedLauncher> launcher_ =
      std::make_shared<fixture::ScriptedLauncher>();
};

Market* TransferPanelTest::market_ = nullptr;
PayoutMarket* TransferPanelTest::payouts_ = nullptr;

TEST_F(TransferPanelTest, TheEverydayPathFromRequestFileToSavedApproval) {
  const fixture::ContractOrder order = market_->contractOrder("seller");
  const json::Object envelope = fixture::envelope(order.request());
  EXPECT_TRUE(shown(ids::kTransferPanel));
  EXPECT_TRUE(enabled(ids::kTransferOpen));
  EXPECT_FALSE(shown(ids::kTransferReview));

  // Open before the identity is there: the request waits for the unlock.
  open(order.request());
  EXPECT_EQ(dialogs_->filterLabels, std::vector<std::string>{"KIV public JSON"});
  EXPECT_TRUE(shown(ids::kTransferHint));
  EXPECT_EQ(text(ids::kTransferHint), qs(shown::kLockedHint));
  EXPECT_TRUE(shown(ids::kTransferReview));
  EXPECT_FALSE(enabled(ids::kTransferReview));
  restoreSeller();
  EXPECT_FALSE(shown(ids::kTransferHint));
  EXPECT_TRUE(enabled(ids::kTransferReview));

  review(order.now);
  EXPECT_EQ(panelStatus(), qs("Compare the transfer code with your order on market.kiv.example. "
                              "Then read the terms and amounts below."));
  EXPECT_FALSE(shown(ids::kTransferReview));
  EXPECT_EQ(text(ids::kTransferCode), q("Transfer code: " + expectedCode(envelope)));
  EXPECT_EQ(text(ids::kTransferAction), qs("Approve agreement"));
  EXPECT_EQ(text(ids::kTransferTitle), qs("Hand-thrown stoneware mug"));
  EXPECT_EQ(text(ids::kTransferOrder), q("Order: " + std::string(fixture::kOrderId)));
  EXPECT_EQ(text(ids::kTransferRole), qs("My role: seller"));
  EXPECT_EQ(text(ids::kTransferOrigin), qs("https://market.kiv.example"));
  EXPECT_EQ(text(ids::kTransferTerms), qs("Returns within 14 days; buyer pays return shipping."));
  EXPECT_EQ(facts(),
            QStringList({"Item price: 1250000 sats", "1 250 000 sats = 0.01250000 BTC",
                         "Buyer fee reserve: 5000 sats", "5 000 sats = 0.00005000 BTC",
                         "Exact deposit: 1255000 sats", "1 255 000 sats = 0.01255000 BTC"}));
  EXPECT_EQ(text(ids::kTransferConsequence), qs(shown::kNoPaymentConsequence));
  // The inner request, indented by two spaces, behind a collapsed section.
  EXPECT_FALSE(shown(ids::kTransferRequestJson));
  expand(ids::kTransferTechnical);
  EXPECT_EQ(text(ids::kTransferRequestJson), q(json::display(json::Value(order.request()))));
  EXPECT_TRUE(text(ids::kTransferRequestJson).contains(qs("\n  \"contract\": {\n    \"")));

  // Both boxes, in order, before the approve button works.
  EXPECT_EQ(text(ids::kTransferApprove), qs("Approve agreement"));
  EXPECT_FALSE(enabled(ids::kTransferApprove));
  EXPECT_FALSE(enabled(ids::kTransferApprovalConfirm));
  tick(ids::kTransferCodeConfirm);
  EXPECT_TRUE(enabled(ids::kTransferApprovalConfirm));
  EXPECT_FALSE(enabled(ids::kTransferApprove));
  tick(ids::kTransferApprovalConfirm);
  ASSERT_TRUE(enabled(ids::kTransferApprove));
  press(ids::kTransferApprove);
  EXPECT_EQ(panelStatus(), qs(shown::kApproved));
  EXPECT_FALSE(shown(ids::kTransferApprove));
  EXPECT_FALSE(ticked(ids::kTransferApprovalConfirm));
  EXPECT_TRUE(shown(ids::kTransferReturn));
  EXPECT_TRUE(shown(ids::kTransferSave));

  dialogs_->answers.push_back(path("approval.json"));
  press(ids::kTransferSave);
  ASSERT_TRUE(statusChangesFrom(qs(shown::kApproved)));
  EXPECT_EQ(panelStatus(), qs(shown::kSaved));
  EXPECT_EQ(dialogs_->suggested, "kiv-seller-public-approval.json");

  // The saved file is a public approval carrying the seller identity's signature over the
  // contract statement of this very challenge.
  const std::optional<std::string> saved = testing_support::fileText(path("approval.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, panel().state().approvalText);
  EXPECT_NO_THROW(DesktopPublicTransfer::approval(*saved));
  const std::optional<json::Value> proof = json::read(*saved);
  ASSERT_TRUE(proof && proof->is_object());
  const json::Object& object = proof->get_object();
  EXPECT_EQ(json::asText(object.at("schema")), "kiv-production-contract-proof-v1");
  EXPECT_EQ(json::asObject(object.at("challenge")), order.challenge);
  const Bytes hash = fromHex(
      json::statementHash(ProductionContractReview::kStatement, json::Value(order.challenge)));
  crypto::Hash256 digest{};
  std::copy(hash.begin(), hash.end(), digest.begin());
  EXPECT_TRUE(crypto::verifyDer(crypto::PublicKey::parseHex(market_->publicKey("seller")), digest,
                                base64Decode(json::asText(object.at("signature")))));
}

// The keyboard focus goes on with the review: the review button once a request is open, the
// code's box after the review (never the approve button), the return button after approving.
TEST_F(TransferPanelTest, TheFocusMovesToEachNextStepOfTheReview) {
  const fixture::ContractOrder order = market_->contractOrder("seller");
  restoreSeller();
  activate();
  open(order.request());
  EXPECT_EQ(focused(), find(ids::kTransferReview));
  review(order.now);
  EXPECT_EQ(focused(), find(ids::kTransferCodeConfirm));
  EXPECT_TRUE(inView(ids::kTransferCodeConfirm));
  tick(ids::kTransferCodeConfirm);
  tick(ids::kTransferApprovalConfirm);
  press(ids::kTransferApprove);
  ASSERT_EQ(panelStatus(), qs(shown::kApproved));
  EXPECT_EQ(focused(), find(ids::kTransferReturn));
}

// The panel's fixed texts: what it says before a request, and every control of a review.
TEST_F(TransferPanelTest, FixedTextsAreTheOnesTheUserReads) {
  QStringList labels;
  for (auto* label : panel().findChildren<QLabel*>()) labels << label->text();
  for (const char* fixed : {shown::kHeading, shown::kIntro}) {
    EXPECT_TRUE(labels.contains(qs(fixed))) << fixed;
  }
  EXPECT_EQ(panel().accessibleName(), qs(shown::kHeading));
  const struct {
    const char* identifier;
    const char* text;
  } controls[] = {
      {ids::kTransferOpen, shown::kOpen},
      {ids::kTransferReview, shown::kReview},
      {ids::kTransferCodeConfirm, shown::kCodeConfirm},
      {ids::kTransferApprovalConfirm, shown::kApprovalConfirm},
      {ids::kTransferReturn, shown::kReturn},
      {ids::kTransferSave, shown::kSave},
  };
  for (const auto& control : controls) {
    EXPECT_EQ(text(control.identifier), qs(control.text)) << control.identifier;
    EXPECT_EQ(find(control.identifier)->accessibleName(), qs(control.text)) << control.identifier;
  }
  EXPECT_EQ(find(ids::kTransferTechnical)->accessibleName(), qs(shown::kTechnicalDetails));
}

TEST_F(TransferPanelTest, EachKindShowsItsOwnLinesAndConsequence) {
  restoreSeller();
  const fixture::FundingOrder funding = market_->fundingOrder("seller");
  const fixture::PayoutOrder payout = payouts_->payoutOrder();
  const json::Object withdrawal =
      fixture::withdrawalRequest(payout, fixture::payoutWithdrawal(*market_, payout));
  // Every amount keeps its exact digits; the readable form follows on its own line.
  const QString prices[] = {qs("Item price: 1250000 sats"), qs("1 250 000 sats = 0.01250000 BTC"),
                            qs("Buyer fee reserve: 5000 sats"), qs("5 000 sats = 0.00005000 BTC")};
  const struct {
    const char* kind;
    json::Object request;
    std::int64_t now;
    const char* action;
    QStringList facts;
    const char* consequence;
  } cases[] = {
      {"connect",
       fixture::connectRequest(),
       fixture::kStart,
       "Connect signer for this order",
       {},
       shown::kNoPaymentConsequence},
      {"funding",
       funding.request(),
       funding.now,
       "Authorize deposit terms",
       {prices[0], prices[1], prices[2], prices[3], qs("Exact deposit: 1255000 sats"),
        qs("1 255 000 sats = 0.01255000 BTC")},
       shown::kFundingConsequence},
      {"spend",
       payout.request(),
       fixture::kStart,
       "Sign exact payout",
       {prices[0], prices[1], prices[2], prices[3], qs("Outcome: release"),
        qs("Buyer confirmed delivery in good order."), qs("Network fee: 2000 sats"),
        qs("2 000 sats = 0.00002000 BTC"),
        qs("buyer receives 3000 sats to the agreed signer identity."),
        qs("3 000 sats = 0.00003000 BTC"),
        qs("seller receives 1250000 sats to the agreed signer identity."),
        qs("1 250 000 sats = 0.01250000 BTC")},
       shown::kSpendConsequence},
      {"withdrawal",
       withdrawal,
       fixture::kStart,
       "Sign withdrawal to my wallet",
       {qs("Receive address: bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
        qs("bc1q w508 d6qe jxtd g4y5 r3za rvar y0c5 xw7k v8f3 t4 (P2WPKH)"),
        qs("Receive amount: 1248500 sats"), qs("1 248 500 sats = 0.01248500 BTC"),
        qs("Network fee: 1500 sats"), qs("1 500 sats = 0.00001500 BTC"),
        qs(shown::kWithdrawalWarning)},
       shown::kWithdrawalConsequence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    open(c.request);
    review(c.now);
    ASSERT_TRUE(reviewing()) << panelStatus().toStdString();
    EXPECT_EQ(text(ids::kTransferAction), qs(c.action));
    EXPECT_EQ(text(ids::kTransferApprove), qs(c.action));
    EXPECT_EQ(facts(), c.facts);
    const QList<QLabel*> aids =
        find(ids::kTransferFacts)->findChildren<QLabel*>(ids::kTransferAmountAid);
    EXPECT_EQ(aids.size(), c.facts.filter(qs(" BTC")).size());
    for (const QLabel* aid : aids) {
      testing_support::expectFixedWidth(aid->font());
      EXPECT_FALSE(aid->focusPolicy() & Qt::TabFocus);  // read, not a stop on the way to approve
    }
    EXPECT_EQ(text(ids::kTransferConsequence), qs(c.consequence));
    EXPECT_EQ(text(ids::kTransferOrder), q("Order: " + std::string(fixture::kOrderId)));
    EXPECT_FALSE(find<panel::CollapsibleSection>(ids::kTransferTechnical)->expanded());
    expectNothingCutOff();
    approve();
    expectNothingCutOff();
    const std::optional<json::Value> approval = json::read(*panel().state().approvalText);
    ASSERT_TRUE(approval && approval->is_object());
    EXPECT_NO_THROW(DesktopPublicTransfer::approval(*panel().state().approvalText));
  }
  EXPECT_EQ(text(ids::kTransferTitle), qs("Hand-thrown stoneware mug"));
}

// Under the receive address, the same address in groups of four with its type, in a fixed-pitch
// font for comparing it with the wallet; it goes with the review.
TEST_F(TransferPanelTest, AWithdrawalAddressIsRepeatedInGroupsUntilTheReviewGoes) {
  restoreSeller();
  const fixture::PayoutOrder payout = payouts_->payoutOrder();
  testing::WithdrawalFixture scriptHash = fixture::payoutWithdrawal(*market_, payout);
  scriptHash.destination = "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3";
  scriptHash.destinationScript =
      fromHex("00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262");
  const struct {
    const char* address;
    json::Object request;
    const char* aid;
  } cases[] = {
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
       fixture::withdrawalRequest(payout, fixture::payoutWithdrawal(*market_, payout)),
       "bc1q w508 d6qe jxtd g4y5 r3za rvar y0c5 xw7k v8f3 t4 (P2WPKH)"},
      {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3",
       fixture::withdrawalRequest(payout, scriptHash),
       "bc1q rp33 g0q5 c5tx sp9a rysr x4k6 zdkf s4nc e4xj 0gdc ccef vpys xf3q ccfm v3 (P2WSH)"},
  };
  const std::function<void()> drops[] = {
      [this] { press(ids::kLock); },
      [this] {
        panel().invalidate();
        panel().refresh();
      },
  };
  for (const auto& c : cases) {
    for (const auto& drop : drops) {
      SCOPED_TRACE(c.address);
      open(c.request);
      review(fixture::kStart);
      ASSERT_TRUE(reviewing()) << panelStatus().toStdString();
      auto* aid = find<QLabel>(ids::kTransferAddressAid);
      ASSERT_NE(aid, nullptr);
      EXPECT_TRUE(aid->isVisible());
      EXPECT_EQ(aid->text(), qs(c.aid));
      testing_support::expectFixedWidth(aid->font());
      EXPECT_TRUE(aid->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));

      // Directly under the address line, which keeps its own text.
      const QLayout* facts = find(ids::kTransferFacts)->layout();
      const int at = facts->indexOf(aid);
      ASSERT_GT(at, 0);
      auto* above = qobject_cast<QLabel*>(facts->itemAt(at - 1)->widget());
      ASSERT_NE(above, nullptr);
      EXPECT_EQ(above->text(), qs("Receive address: ") + qs(c.address));
      EXPECT_GT(aid->mapTo(window_.get(), QPoint(0, 0)).y(),
                above->mapTo(window_.get(), QPoint(0, 0)).y());

      drop();
      EXPECT_FALSE(reviewing());
      EXPECT_EQ(window_->findChild<QLabel*>(qs(ids::kTransferAddressAid)), nullptr);
      EXPECT_EQ(facts->count(), 0);  // the address line went too
      if (!session().unlocked()) unlockSeller();
    }
  }
}

TEST_F(TransferPanelTest, ReturningOpensTheMarketLinkAndComingBackDropsTheApproval) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  review(order.now);
  approve();
  const std::string approval = *panel().state().approvalText;

  // The browser takes the foreground as it opens.
  launcher_->whileLaunching = [] { leaveForeground(); };
  press(ids::kTransferReturn);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !launcher_->urls.empty(); }, 10000));
  const json::Object envelope{
      {"schema", "kiv-signer-return-v1"},
      {"result", *json::read(approval)},
      {"sellerId", json::asObject(order.contract.at("snapshot")).at("sellerProfileId")},
  };
  EXPECT_EQ(launcher_->urls.front(), "https://market.kiv.example/market/signer-return#" +
                                         percentEncode(json::compact(envelope)));
  QTest::qWait(50);
  leaveForeground(Qt::ApplicationActive);
  // Back in the signer: the request is loaded, the approval and the review are gone.
  EXPECT_FALSE(reviewing());
  EXPECT_FALSE(panel().state().approvalText.has_value());
  EXPECT_FALSE(shown(ids::kTransferReturn));
  EXPECT_FALSE(shown(ids::kTransferCode));
  EXPECT_TRUE(shown(ids::kTransferReview));
  EXPECT_TRUE(panel().state().requestText.has_value());
  EXPECT_EQ(panelStatus(), qs(shown::kApproved));  // a successful return leaves the status

  // Without a browser the panel says so and offers the file instead.
  launcher_->whileLaunching = nullptr;
  launcher_->launches = false;
  unlockSeller();
  review(order.now);
  approve();
  press(ids::kTransferReturn);
  ASSERT_TRUE(statusChangesFrom(qs(shown::kApproved)));
  EXPECT_EQ(panelStatus(), qs(shown::kReturnFailed));
  EXPECT_TRUE(shown(ids::kTransferSave));
}

TEST_F(TransferPanelTest, UntickingTheCodeAfterApprovingRemovesTheApproval) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  review(order.now);
  approve();
  tick(ids::kTransferCodeConfirm);
  EXPECT_FALSE(panel().state().approvalText.has_value());
  EXPECT_FALSE(shown(ids::kTransferReturn));
  EXPECT_FALSE(shown(ids::kTransferSave));
  EXPECT_TRUE(shown(ids::kTransferApprove));
  EXPECT_FALSE(enabled(ids::kTransferApprove));
  EXPECT_FALSE(enabled(ids::kTransferApprovalConfirm));
  // Ticking the code again is not enough: the approval box was cleared with it.
  tick(ids::kTransferCodeConfirm);
  EXPECT_FALSE(ticked(ids::kTransferApprovalConfirm));
  EXPECT_FALSE(enabled(ids::kTransferApprove));
  tick(ids::kTransferApprovalConfirm);
  EXPECT_TRUE(enabled(ids::kTransferApprove));
}

TEST_F(TransferPanelTest, LeavingTheForegroundOrLockingDropsTheReviewButKeepsTheRequest) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  const std::string request = *panel().state().requestText;

  for (const Qt::ApplicationState state :
       {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
    SCOPED_TRACE(int(state));
    review(order.now);
    approve();
    const QString status = panelStatus();
    leaveForeground(state);
    EXPECT_FALSE(reviewing());
    EXPECT_FALSE(panel().state().codeConfirmed);
    EXPECT_FALSE(panel().state().approvalConfirmed);
    EXPECT_FALSE(panel().state().approvalText.has_value());
    for (const char* gone :
         {ids::kTransferCode, ids::kTransferCodeConfirm, ids::kTransferApprovalConfirm,
          ids::kTransferReturn, ids::kTransferSave, ids::kTransferApprove}) {
      EXPECT_FALSE(shown(gone)) << gone;
    }
    EXPECT_TRUE(text(ids::kTransferCode).isEmpty());
    EXPECT_EQ(panel().state().requestText, request);
    EXPECT_EQ(panelStatus(), status);
    EXPECT_TRUE(shown(ids::kTransferReview));
    EXPECT_TRUE(shown(ids::kTransferHint));  // the identity was locked with it
    leaveForeground(Qt::ApplicationActive);
    unlockSeller();
    EXPECT_FALSE(ticked(ids::kTransferCodeConfirm));
  }

  // The Lock button reaches the panel as a new epoch.
  review(order.now);
  tick(ids::kTransferCodeConfirm);
  press(ids::kLock);
  EXPECT_FALSE(reviewing());
  EXPECT_FALSE(panel().state().codeConfirmed);
  EXPECT_EQ(panel().state().requestText, request);
}

TEST_F(TransferPanelTest, OpeningReplacesTheRequestAndCancellingLeavesNone) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  review(order.now);
  approve();

  // The open button is off while its dialog is up; cancelling loads nothing.
  dialogs_->whileShown = [this] {
    EXPECT_FALSE(enabled(ids::kTransferOpen));
    EXPECT_TRUE(panel().state().opening);
  };
  press(ids::kTransferOpen);
  ASSERT_TRUE(opened());
  EXPECT_EQ(panelStatus(), qs(shown::kNoFile));
  EXPECT_FALSE(panel().state().requestText.has_value());
  EXPECT_FALSE(panel().state().approvalText.has_value());
  EXPECT_FALSE(reviewing());
  EXPECT_FALSE(shown(ids::kTransferReview));
  EXPECT_FALSE(shown(ids::kTransferHint));
  EXPECT_TRUE(enabled(ids::kTransferOpen));
  dialogs_->whileShown = nullptr;

  // Files the bridge refuses load nothing either.
  const std::string large = fixture::padded(fixture::envelopeText(order.request()), 100001);
  for (const std::string& bytes :
       {large, std::string("\xff{}"), std::string("[]"),
        json::compact(fixture::envelope(order.request(), fixture::kOrigin, "buyer"))}) {
    open(bytes);
    EXPECT_EQ(panelStatus(), qs(shown::kOpenFailed));
    EXPECT_FALSE(panel().state().requestText.has_value());
    EXPECT_FALSE(shown(ids::kTransferReview));
  }
}

TEST_F(TransferPanelTest, EveryFailingRequestShowsOnlyTheCommonReviewFailure) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  const fixture::PayoutOrder payout = payouts_->payoutOrder();
  fixture::ContractOrder changed = order;
  fixture::member(changed.contract, "snapshot/title") = "Another mug";
  json::Object upper = fixture::connectRequest();
  upper["orderId"] = "3F2B8C1E-9A4D-4E6F-8B2A-1C5D7E9F0A3B";
  const struct {
    const char* name;
    json::Object request;
    std::int64_t now;
  } cases[] = {
      {"expired challenge", order.request(), order.now + fixture::kLifetime + 1},
      {"contract changed after its hash", changed.request(), order.now},
      {"upper-case order id", upper, fixture::kStart},
      {"unknown inner schema", json::Object{{"schema", "kiv-something-else-v1"}}, fixture::kStart},
      {"resolution", fixture::resolutionRequest(payout), fixture::kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.request);
    review(c.now);
    EXPECT_EQ(panelStatus(), qs(shown::kReviewFailed));
    EXPECT_FALSE(reviewing());
    EXPECT_FALSE(shown(ids::kTransferReviewBlock));
    EXPECT_TRUE(shown(ids::kTransferReview));  // the request stays for another try
  }
}

TEST_F(TransferPanelTest, SwitchedOffKindsAreRefusedAndAResolutionNeverPasses) {
  Configuration configuration = market_->configuration("seller");
  configuration.allowFundingRequests = false;
  configuration.allowPayoutRequests = false;
  configuration.allowResolutionRequests = true;
  launch(configuration);
  restoreSeller();
  const fixture::FundingOrder funding = market_->fundingOrder("seller");
  const fixture::PayoutOrder payout = payouts_->payoutOrder();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  const struct {
    const char* name;
    json::Object request;
    std::int64_t now;
  } cases[] = {
      {"funding", funding.request(), funding.now},
      {"spend", payout.request(), fixture::kStart},
      {"withdrawal",
       fixture::withdrawalRequest(payout, fixture::payoutWithdrawal(*market_, payout)),
       fixture::kStart},
      {"resolution", fixture::resolutionRequest(payout), fixture::kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.request);
    review(c.now);
    EXPECT_EQ(panelStatus(), qs(shown::kReviewFailed));
    EXPECT_FALSE(reviewing());
  }
  // Kinds without a switch still pass.
  open(order.request());
  review(order.now);
  EXPECT_TRUE(reviewing());
}

TEST_F(TransferPanelTest, ApprovingAfterTheSignerChangedStopsAndDropsTheReview) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  review(order.now);
  tick(ids::kTransferCodeConfirm);
  tick(ids::kTransferApprovalConfirm);
  // The challenge runs out between review and approval.
  now_ = order.now + fixture::kLifetime + 1;
  press(ids::kTransferApprove);
  EXPECT_EQ(panelStatus(), qs(shown::kApprovalStopped));
  EXPECT_FALSE(reviewing());
  EXPECT_FALSE(panel().state().approvalText.has_value());
  EXPECT_TRUE(shown(ids::kTransferReview));
}

TEST_F(TransferPanelTest, SavingCanBeCancelledOrFail) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  review(order.now);
  approve();
  press(ids::kTransferSave);  // no answer: cancelled
  ASSERT_TRUE(statusChangesFrom(qs(shown::kApproved)));
  EXPECT_EQ(panelStatus(), qs(shown::kSaveCancelled));
  dialogs_->answers.push_back(path("missing-folder/approval.json"));
  press(ids::kTransferSave);
  ASSERT_TRUE(statusChangesFrom(qs(shown::kSaveCancelled)));
  EXPECT_EQ(panelStatus(), qs(shown::kSaveFailed));
  EXPECT_FALSE(testing_support::fileText(path("missing-folder/approval.json")).has_value());
}

TEST_F(TransferPanelTest, ALockDuringTheSaveDialogWritesNothingAndSaysSo) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  open(order.request());
  review(order.now);
  approve();
  dialogs_->whileShown = [this] { press(ids::kLock); };
  dialogs_->answers.push_back(path("late.json"));
  press(ids::kTransferSave);
  ASSERT_TRUE(statusChangesFrom(qs(shown::kApproved)));
  dialogs_->whileShown = nullptr;
  EXPECT_EQ(panelStatus(), qs(shown::kSaveInterrupted));
  EXPECT_FALSE(testing_support::fileText(path("late.json")).has_value());
  EXPECT_FALSE(panel().state().approvalText.has_value());
}

// Drops a file on a widget of the window the way the platform delivers it.
bool drop(QWidget* target, const QMimeData& data) {
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &dropped);
  return dropped.isAccepted();
}

TEST_F(TransferPanelTest, ADroppedRequestFileGoesThroughTheSameChecks) {
  restoreSeller();
  const fixture::ContractOrder order = market_->contractOrder("seller");
  EXPECT_TRUE(window_->acceptDrops());
  QMimeData good;
  good.setUrls(
      {QUrl::fromLocalFile(q(write("dropped.json", fixture::envelopeText(order.request()))))});
  // Dropped on a text field of another form, the file goes to the transfer panel, not the field.
  expand(qs(ids::kAdvanced));
  auto* field = find<QPlainTextEdit>(ids::kRequest);
  ASSERT_TRUE(field->isVisible());
  ASSERT_TRUE(drop(field->viewport(), good));
  ASSERT_TRUE(opened());
  EXPECT_EQ(panelStatus(), qs(shown::kLoaded));
  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_EQ(dialogs_->shown, 0);
  review(order.now);
  EXPECT_TRUE(reviewing());

  // A refused file drops the review and loads nothing, as an opened one would.
  QMimeData large;
  large.setUrls({QUrl::fromLocalFile(
      q(write("large.json", fixture::padded(fixture::envelopeText(order.request()), 100001))))});
  ASSERT_TRUE(drop(window_->centralWidget(), large));
  ASSERT_TRUE(opened());
  EXPECT_EQ(panelStatus(), qs(shown::kOpenFailed));
  EXPECT_FALSE(reviewing());
  EXPECT_FALSE(panel().state().requestText.has_value());

  // Anything but one local file is left to the widgets.
  QMimeData words;
  words.setText(qs("some words"));
  QMimeData two;
  two.setUrls(
      {QUrl::fromLocalFile(q(path("dropped.json"))), QUrl::fromLocalFile(q(path("large.json")))});
  QMimeData remote;
  remote.setUrls({QUrl(qs("https://market.kiv.example/request.json"))});
  for (const QMimeData* data : {&two, &remote}) {
    EXPECT_FALSE(drop(window_->centralWidget(), *data));
    EXPECT_EQ(panelStatus(), qs(shown::kOpenFailed));
  }
  EXPECT_FALSE(drop(window_->centralWidget(), words));

  // While the open dialog is up a dropped file is refused, and never lands in a field as a path.
  QMimeData managed;  // file managers also offer the path as text
  managed.setUrls(good.urls());
  managed.setText(good.urls().front().toLocalFile());
  dialogs_->whileShown = [&] { EXPECT_FALSE(drop(field->viewport(), managed)); };
  press(ids::kTransferOpen);  // then cancelled
  ASSERT_TRUE(opened());
  EXPECT_EQ(panelStatus(), qs(shown::kNoFile));
  EXPECT_TRUE(field->toPlainText().isEmpty());
}

// A FIFO that nobody writes to, chosen or dropped, is refused at once like any path that names
// no regular file, and the unlocked identity still locks right after.
TEST_F(TransferPanelTest, WhatIsNoRegularFileIsRefusedAtOnceChosenOrDropped) {
  restoreSeller();
  const fixture::SpecialFiles special(folder_.path().toStdString());
  for (const auto& [kind, chosen] : special.all()) {
    SCOPED_TRACE(kind);
    const auto began = std::chrono::steady_clock::now();
    dialogs_->answers.push_back(chosen);
    press(ids::kTransferOpen);
    ASSERT_TRUE(opened());
    EXPECT_EQ(panelStatus(), qs(shown::kOpenFailed));
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(q(chosen))});
    EXPECT_TRUE(drop(window_->centralWidget(), dropped));
    ASSERT_TRUE(opened());
    EXPECT_EQ(panelStatus(), qs(shown::kOpenFailed));
    EXPECT_FALSE(panel().state().requestText.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  }
  press(ids::kLock);
  EXPECT_FALSE(session().unlocked());
}

TEST_F(TransferPanelTest, ADialogThatOutlivesThePanelChangesNothing) {
  dialogs_->answers.push_back(write("request.json", "{}"));
  bool closed = false;
  dialogs_->whileShown = [&] {
    delete app_->home();
    closed = true;
  };
  press(ids::kTransferOpen);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed && !app_->publicFiles().busy(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(app_->home(), nullptr);
}

// The application's own dialogs through the bridge: in-process (a dialog of another process
// would take the foreground, which locks the signer), with the filter and the suggested name.
// The test answers them the way a user would, by choosing a file and accepting.
class RealDialogs : public ::testing::Test {
 protected:
  // On the next file dialog that comes up: runs check once, then types the file's path and
  // accepts once the dialog has taken it in, or cancels when there is no file to choose.
  void whenShown(std::function<void(QFileDialog&)> check, std::optional<QString> choose) {
    auto* poll = new QTimer(&window_);
    poll->setInterval(10);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(
        poll, &QTimer::timeout, poll,
        [this, poll, check = std::move(check), choose, checked = false, waited]() mutable {
          auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          // A dialog that never comes up or never takes the file fails the test
          // instead of leaving the run waiting.
          if (waited.elapsed() > 20000) {
            ADD_FAILURE() << "the file dialog did not take the chosen file";
            poll->stop();
            poll->deleteLater();
            if (dialog != nullptr) dialog->reject();
            return;
          }
          if (dialog == nullptr || !dialog->isVisible()) return;
          if (!checked) {
            checked = true;
            stateWhileShown_ = QGuiApplication::applicationState();
            check(*dialog);
          }
          if (choose && dialog->selectedFiles() != QStringList{*choose}) {
            // Typed into the file name field, as a user can.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(*choose);
            return;
          }
          poll->stop();
          poll->deleteLater();
          // What the dialog's own buttons do.
          if (choose) {
            static_cast<QDialog*>(dialog)->accept();
          } else {
            dialog->reject();
          }
        });
    poll->start();
  }

  QTemporaryDir folder_;
  QWidget window_;
  Qt::ApplicationState stateWhileShown_ = Qt::ApplicationSuspended;
};

TEST_F(RealDialogs, OpenAndSaveStayInsideTheApplication) {
  window_.show();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  std::ostringstream console;
  DesktopPublicFiles bridge(Market().configuration("seller"),
                            platform::registerServices(platform::qtFactories(), console));
  const std::string approval = R"({"schema":"kiv-signer-selection-v1"})";
  const QString target = folder_.filePath(qs("chosen.json"));

  whenShown(
      [&](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.nameFilters(), QStringList{qs("KIV public JSON (*.json)")});
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        EXPECT_EQ(QFileInfo(dialog.selectedFiles().front()).fileName(),
                  qs("kiv-seller-public-approval.json"));
      },
      target);
  const channel::Value saved = async::wait(bridge.invokeMethod(
      "save",
      channel::Value::map({{channel::Value::text("content"), channel::Value::text(approval)}})));
  EXPECT_EQ(saved, channel::Value::boolean(true));
  EXPECT_EQ(testing_support::fileText(target.toStdString()), approval);
  EXPECT_EQ(stateWhileShown_, Qt::ApplicationActive);

  // The open dialog reads the request the user picks; cancelling gives null.
  const std::string request = fixture::envelopeText(fixture::connectRequest());
  const QString picked = folder_.filePath(qs("request.json"));
  testing_support::writeFile(picked.toStdString(), request);
  whenShown(
      [&](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList{qs("KIV public JSON (*.json)")});
      },
      picked);
  EXPECT_EQ(async::wait(bridge.invokeMethod("open")), channel::Value::text(request));
  whenShown([](QFileDialog&) {}, std::nullopt);
  EXPECT_TRUE(async::wait(bridge.invokeMethod("open")).isNull());
  EXPECT_EQ(stateWhileShown_, Qt::ApplicationActive);
  EXPECT_FALSE(bridge.busy());
}

}  // namespace
}  // namespace kiv
