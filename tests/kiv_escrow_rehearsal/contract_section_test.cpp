#include <QAccessible>
#include <QCheckBox>

#include <gtest/gtest.h>

#include <functional>

#include "kiv_escrow_rehearsal/production_contract_section.hpp"
#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "tests/kiv_escrow_rehearsal/app_fixture.hpp"
#include "tests/support/market_fixture.hpp"

namespace kiv {
namespace {

using Section = ProductionContractSection;
using testing_support::qs;
namespace ids = widget_id;

// The contract review section's wording, as the user must read it; kept apart from the section's
// constants so that a changed word there fails here.
namespace shown {
constexpr char kHeading[] = "Contract review";
constexpr char kNote[] =
    "Public JSON and hashes stay filled when switching apps. Private fields and approval state "
    "are cleared. Closing the app can discard the form.";
constexpr char kHashLabel[] = "Independently copied contract hash";
constexpr char kRequestLabel[] = "Public contract request JSON";
constexpr char kClear[] = "Clear public contract fields";
constexpr char kReview[] = "Review contract";
constexpr char kConfirm[] =
    "I checked the terms, amounts, keys and network. This approves the contract review only.";
constexpr char kSign[] = "Create public contract approval";
constexpr char kReviewFailed[] =
    "Request could not be reviewed. Check the independently copied hash, role, origin, keys and "
    "expiry.";
constexpr char kApprovalCreated[] =
    "Public contract approval created. No payment was signed or sent.";
constexpr char kApprovalFailed[] = "Approval stopped. Review the current request again.";

constexpr char kRecoveryVerified[] = "Recovery verified";
constexpr char kLocked[] =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
    "again before approving.";
}  // namespace shown

// The screen holding the market fixture's seller identity (restored from its backup through
// the screen), so that the fixture's contract requests are addressed to it.
class ContractSection : public testing_support::AppTest {
 protected:
  static void SetUpTestSuite() {
    market_ = new fixture::Market();
    backup_ =
        new std::string(ProductionIdentity::fromKey(
                            crypto::PrivateKey::fromBytes(market_->key("seller").secret().bytes()),
                            market_->configuration())
                            .backup(SecretBytes::fromText(kPassphrase)));
  }
  static void TearDownTestSuite() {
    delete market_;
    delete backup_;
  }

  void SetUp() override {
    order_ = market_->contractOrder("seller");
    now_ = order_.now;
    start(market_->configuration("seller"));
    recover(QString::fromStdString(*backup_));
    ASSERT_EQ(identityStatus(), qs(shown::kRecoveryVerified));
    expand(qs(ids::kAdvanced));
  }

  void fill(const fixture::ContractOrder& order) {
    paste(ids::kRequest, QString::fromStdString(order.text()));
    type(ids::kHash, QString::fromStdString(order.contractHash));
  }
  bool reviewed() const { return state().review.has_value(); }
  QCheckBox* box() const { return find<QCheckBox>(ids::kConfirm); }
  void tick() const { QTest::mouseClick(box(), Qt::LeftButton); }
  // What the market expects from this seller: the deterministic signature of its identity key.
  std::string expectedProof(const fixture::ContractOrder& order) const {
    return json::compact(market_->contractProof(order.challenge, "seller"));
  }

  void reviewAndApprove() {
    fill(order_);
    press(ids::kReview);
    ASSERT_TRUE(reviewed());
    tick();
    press(ids::kSign);
    ASSERT_EQ(text(ids::kPublicResult).toStdString(), expectedProof(order_));
  }

  static fixture::Market* market_;
  static std::string* backup_;
  fixture::ContractOrder order_;
};

fixture::Market* ContractSection::market_ = nullptr;
std::string* ContractSection::backup_ = nullptr;

TEST_F(ContractSection, ReviewConfirmAndApproveThenASecondApprovalNeedsANewTick) {
  fill(order_);
  EXPECT_FALSE(shown(ids::kReviewedContract));
  EXPECT_FALSE(shown(ids::kConfirm));
  EXPECT_FALSE(enabled(ids::kSign));

  press(ids::kReview);
  ASSERT_TRUE(reviewed());
  EXPECT_EQ(status(), QString());
  EXPECT_TRUE(shown(ids::kReviewedContract));
  EXPECT_EQ(text(ids::kReviewedContract).toStdString(), json::display(order_.contract));
  EXPECT_TRUE(shown(ids::kConfirm));
  EXPECT_FALSE(box()->isChecked());
  EXPECT_EQ(box()->accessibleName(), qs(shown::kConfirm));
  EXPECT_FALSE(enabled(ids::kSign));
  expectNothingCutOff();

  tick();
  EXPECT_TRUE(enabled(ids::kSign));
  press(ids::kSign);
  EXPECT_EQ(status(), qs(shown::kApprovalCreated));
  EXPECT_EQ(text(ids::kPublicResult).toStdString(), expectedProof(order_));
  EXPECT_TRUE(shown(ids::kCopyPublic));
  expectNothingCutOff();
  // The review stays, the box is unticked, and signing again needs a new tick.
  EXPECT_TRUE(shown(ids::kReviewedContract));
  EXPECT_FALSE(box()->isChecked());
  EXPECT_FALSE(enabled(ids::kSign));
  tick();
  EXPECT_TRUE(enabled(ids::kSign));
  tick();
  EXPECT_FALSE(enabled(ids::kSign));
}

// Each outcome shows where the user looks, from wherever the page was scrolled: a refusal in the
// status line, a review at its confirmation box (the focus, never the sign button), an approval
// at the result; screen readers hear the status line, which is a status bar.
TEST_F(ContractSection, EachOutcomeComesIntoViewWithTheFocusOnTheNextStep) {
  activate();
  paste(ids::kRequest, QString::fromStdString(order_.text()));
  type(ids::kHash, QString(64, u'0'));
  scrollPage(true);
  ASSERT_FALSE(inView(ids::kOperationStatus));
  press(ids::kReview);
  EXPECT_EQ(status(), qs(shown::kReviewFailed));
  EXPECT_TRUE(inView(ids::kOperationStatus));
  QAccessibleInterface* line = QAccessible::queryAccessibleInterface(find(ids::kOperationStatus));
  EXPECT_EQ(line->role(), QAccessible::StatusBar);
  EXPECT_EQ(line->text(QAccessible::Name), qs(shown::kReviewFailed));

  find<QLineEdit>(ids::kHash)->clear();
  type(ids::kHash, QString::fromStdString(order_.contractHash));
  scrollPage(false);
  press(ids::kReview);
  ASSERT_TRUE(reviewed());
  EXPECT_EQ(focused(), box());
  EXPECT_TRUE(inView(ids::kConfirm));

  QTest::keyClick(box(), Qt::Key_Space);  // the focused box ticks from the keyboard
  ASSERT_TRUE(box()->isChecked());
  scrollPage(false);
  press(ids::kSign);
  EXPECT_EQ(status(), qs(shown::kApprovalCreated));
  EXPECT_TRUE(inView(ids::kPublicResult));
  EXPECT_EQ(focused(), find(ids::kCopyPublic));
}

// Under the reviewed contract its amounts: the exact digits the contract carries, each with the
// same amount grouped and in bitcoin; they go with the review.
TEST_F(ContractSection, ReviewedAmountsKeepTheirDigitsWithAReadableFormUnderEach) {
  fill(order_);
  EXPECT_EQ(amountLines(ids::kReviewedContract), QStringList());
  press(ids::kReview);
  ASSERT_TRUE(reviewed());
  EXPECT_EQ(text(ids::kReviewedContract).toStdString(), json::display(order_.contract));
  EXPECT_EQ(amountLines(ids::kReviewedContract),
            QStringList({"Item price: 1250000 sats", "1 250 000 sats = 0.01250000 BTC",
                         "Buyer fee reserve: 5000 sats", "5 000 sats = 0.00005000 BTC",
                         "Exact deposit: 1255000 sats", "1 255 000 sats = 0.01255000 BTC"}));
  const QLayout* layout = find(ids::kContractReview)->layout();
  const QWidget* amounts = find(qs(ids::kReviewedContract) + ids::kAmountsSuffix);
  EXPECT_EQ(layout->indexOf(amounts), layout->indexOf(find(ids::kReviewedContract)) + 1);
  EXPECT_EQ(layout->indexOf(find(ids::kConfirm)), layout->indexOf(amounts) + 1);
  expectNothingCutOff();

  press(ids::kLock);
  EXPECT_FALSE(amounts->isVisible());
  EXPECT_TRUE(amounts->findChildren<QLabel*>().isEmpty());
}

TEST_F(ContractSection, LabelsAndTextsAreTheFixedOnes) {
  const struct {
    const char* identifier;
    const char* name;  // what a screen reader says
  } controls[] = {
      {ids::kContractReview, shown::kHeading}, {ids::kHash, shown::kHashLabel},
      {ids::kRequest, shown::kRequestLabel},   {ids::kClearPublic, shown::kClear},
      {ids::kReview, shown::kReview},          {ids::kSign, shown::kSign},
  };
  for (const auto& control : controls) {
    EXPECT_EQ(find(control.identifier)->accessibleName(), qs(control.name)) << control.identifier;
  }
  for (const char* button : {ids::kClearPublic, ids::kReview, ids::kSign}) {
    EXPECT_EQ(text(button), find(button)->accessibleName()) << button;
  }
  QStringList labels;
  for (auto* label : find(ids::kContractReview)->findChildren<QLabel*>()) labels << label->text();
  for (const char* label :
       {shown::kHeading, shown::kNote, shown::kHashLabel, shown::kRequestLabel}) {
    EXPECT_TRUE(labels.contains(qs(label))) << label;
  }
  fill(order_);
  press(ids::kReview);
  EXPECT_EQ(text(ids::kConfirm), qs(shown::kConfirm));
}

TEST_F(ContractSection, ReturnInTheHashFieldOrOnTheSignButtonNeverApproves) {
  fill(order_);
  press(ids::kReview);
  tick();
  ASSERT_TRUE(enabled(ids::kSign));
  EXPECT_FALSE(find<QPushButton>(ids::kSign)->autoDefault());
  pressReturnIn({find(ids::kHash), find(ids::kSign)});
  EXPECT_TRUE(enabled(ids::kSign));  // still ready: the keys were heard and ignored
  EXPECT_EQ(text(ids::kPublicResult), QString());
  EXPECT_EQ(status(), QString());
}

TEST_F(ContractSection, ReviewNeedsTheUnlockedVerifiedIdentity) {
  fill(order_);
  press(ids::kLock);
  EXPECT_FALSE(enabled(ids::kReview));
  // A review started anyway fails with the one review text.
  find<Section>(ids::kContractReview)->review();
  EXPECT_FALSE(reviewed());
  EXPECT_EQ(status(), qs(shown::kReviewFailed));
  EXPECT_FALSE(shown(ids::kReviewedContract));
}

TEST_F(ContractSection, EveryReviewFailureShowsTheSameText) {
  struct Case {
    const char* name;
    std::function<void(fixture::ContractOrder&, std::string& hash, std::string& text)> change;
  };
  const Case cases[] = {
      {"one hash character changed",
       [](fixture::ContractOrder&, std::string& hash, std::string&) {
         hash.back() = hash.back() == '0' ? '1' : '0';
       }},
      {"malformed JSON",
       [](fixture::ContractOrder&, std::string&, std::string& text) { text.pop_back(); }},
      {"addressed to the buyer",
       [](fixture::ContractOrder& order, std::string&, std::string& text) {
         order = market_->contractOrder("buyer");
         text = order.text();
       }},
      {"challenge expired",
       [this](fixture::ContractOrder& order, std::string&, std::string&) {
         now_ = json::asInteger(order.challenge.at("expiresAt")) + 1;
       }},
      {"empty fields",
       [](fixture::ContractOrder&, std::string& hash, std::string& text) {
         hash.clear();
         text.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ContractOrder order = order_;
    std::string hash = order.contractHash;
    std::string request = order.text();
    now_ = order_.now;
    c.change(order, hash, request);
    press(ids::kClearPublic);
    if (!request.empty()) paste(ids::kRequest, QString::fromStdString(request));
    if (!hash.empty()) type(ids::kHash, QString::fromStdString(hash));
    press(ids::kReview);
    EXPECT_FALSE(reviewed());
    EXPECT_EQ(status(), qs(shown::kReviewFailed));
    EXPECT_FALSE(shown(ids::kReviewedContract));
    EXPECT_FALSE(shown(ids::kConfirm));
  }
}

TEST_F(ContractSection, AChallengeThatExpiresAfterTheReviewStopsTheApproval) {
  fill(order_);
  press(ids::kReview);
  ASSERT_TRUE(reviewed());
  tick();
  now_ = json::asInteger(order_.challenge.at("expiresAt")) + 1;
  press(ids::kSign);
  EXPECT_EQ(status(), qs(shown::kApprovalFailed));
  EXPECT_FALSE(reviewed());
  EXPECT_FALSE(shown(ids::kReviewedContract));
  EXPECT_FALSE(shown(ids::kPublicResult));
  EXPECT_FALSE(enabled(ids::kSign));
}

// Each of these drops the review and the shown approval; the fields keep their text unless the
// event is about the fields themselves.
TEST_F(ContractSection, EventsThatDropTheReviewAndTheApproval) {
  struct Case {
    const char* name;
    std::function<void()> event;
    bool fieldsKept;
    QString status;  // the status line afterwards
  };
  const Case cases[] = {
      {"one character of the hash changed",
       [this] {
         auto* hash = find<QLineEdit>(ids::kHash);
         hash->setFocus();  // the cursor is still after the typed hash
         QTest::keyClick(hash, Qt::Key_Backspace);
         QTest::keyClicks(hash, hash->text().endsWith(u'0') ? qs("1") : qs("0"));
       },
       false, qs(shown::kApprovalCreated)},
      {"the request edited", [this] { QTest::keyClicks(find(ids::kRequest), qs(" ")); }, false,
       qs(shown::kApprovalCreated)},
      {"clear public contract fields", [this] { press(ids::kClearPublic); }, false,
       qs(shown::kApprovalCreated)},
      {"lock button", [this] { press(ids::kLock); }, true, qs(shown::kLocked)},
      {"leaving the foreground", [] { leaveForeground(); }, true, qs(shown::kLocked)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!session().unlocked()) recover(QString::fromStdString(*backup_));
    press(ids::kClearPublic);
    reviewAndApprove();
    const QString request = text(ids::kRequest);
    const QString hash = text(ids::kHash);
    c.event();
    EXPECT_FALSE(reviewed());
    EXPECT_FALSE(state().confirmed);
    EXPECT_FALSE(shown(ids::kReviewedContract));
    EXPECT_FALSE(shown(ids::kConfirm));
    EXPECT_FALSE(shown(ids::kPublicResult));
    EXPECT_FALSE(enabled(ids::kSign));
    EXPECT_EQ(status(), c.status);
    if (c.fieldsKept) {
      EXPECT_EQ(text(ids::kRequest), request);
      EXPECT_EQ(text(ids::kHash), hash);
    }
  }
}

TEST_F(ContractSection, AFailedIdentityOperationDropsTheReview) {
  fill(order_);
  press(ids::kReview);
  ASSERT_TRUE(reviewed());
  // Verification with a wrong passphrase fails (and locks, as every verification starts with).
  recover(QString::fromStdString(*backup_), qs("not the passphrase of it"));
  EXPECT_FALSE(reviewed());
  EXPECT_NE(status(), QString());
  EXPECT_FALSE(shown(ids::kReviewedContract));
  EXPECT_EQ(text(ids::kHash).toStdString(), order_.contractHash);
}

}  // namespace
}  // namespace kiv
