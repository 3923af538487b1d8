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

using Home = ProductionReviewHome;
using Section = ProductionContractSection;
using testing_support::qs;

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
    ASSERT_EQ(identityStatus(), qs(Home::kRecoveryVerified));
    expand(qs("production-advanced"));
  }

  void fill(const fixture::ContractOrder& order) {
    paste("production-request", QString::fromStdString(order.text()));
    type("production-hash", QString::fromStdString(order.contractHash));
  }
  bool reviewed() const { return state().review.has_value(); }
  QCheckBox* box() const { return find<QCheckBox>("production-confirm"); }
  void tick() const { QTest::mouseClick(box(), Qt::LeftButton); }
  // What the market expects from this seller: the deterministic signature of its identity key.
  std::string expectedProof(const fixture::ContractOrder& order) const {
    return json::compact(market_->contractProof(order.challenge, "seller"));
  }

  void reviewAndApprove() {
    fill(order_);
    press("production-review");
    ASSERT_TRUE(reviewed());
    tick();
    press("production-sign");
    ASSERT_EQ(text("production-public-result").toStdString(), expectedProof(order_));
  }

  static fixture::Market* market_;
  static std::string* backup_;
  fixture::ContractOrder order_;
};

fixture::Market* ContractSection::market_ = nullptr;
std::string* ContractSection::backup_ = nullptr;

TEST_F(ContractSection, ReviewConfirmAndApproveThenASecondApprovalNeedsANewTick) {
  fill(order_);
  EXPECT_FALSE(shown("production-reviewed-contract"));
  EXPECT_FALSE(shown("production-confirm"));
  EXPECT_FALSE(enabled("production-sign"));

  press("production-review");
  ASSERT_TRUE(reviewed());
  EXPECT_EQ(status(), QString());
  EXPECT_TRUE(shown("production-reviewed-contract"));
  EXPECT_EQ(text("production-reviewed-contract").toStdString(), json::display(order_.contract));
  EXPECT_TRUE(shown("production-confirm"));
  EXPECT_FALSE(box()->isChecked());
  EXPECT_EQ(box()->accessibleName(), qs(Section::kConfirm));
  EXPECT_FALSE(enabled("production-sign"));

  tick();
  EXPECT_TRUE(enabled("production-sign"));
  press("production-sign");
  EXPECT_EQ(status(), qs(Section::kApprovalCreated));
  EXPECT_EQ(text("production-public-result").toStdString(), expectedProof(order_));
  EXPECT_TRUE(shown("production-copy-public"));
  // The review stays, the box is unticked, and signing again needs a new tick.
  EXPECT_TRUE(shown("production-reviewed-contract"));
  EXPECT_FALSE(box()->isChecked());
  EXPECT_FALSE(enabled("production-sign"));
  tick();
  EXPECT_TRUE(enabled("production-sign"));
  tick();
  EXPECT_FALSE(enabled("production-sign"));
}

TEST_F(ContractSection, ReturnInTheHashFieldOrOnTheSignButtonNeverApproves) {
  fill(order_);
  press("production-review");
  tick();
  ASSERT_TRUE(enabled("production-sign"));
  EXPECT_FALSE(find<QPushButton>("production-sign")->autoDefault());
  pressReturnIn({find("production-hash"), find("production-sign")});
  EXPECT_TRUE(enabled("production-sign"));  // still ready: the keys were heard and ignored
  EXPECT_EQ(text("production-public-result"), QString());
  EXPECT_EQ(status(), QString());
}

TEST_F(ContractSection, ReviewNeedsTheUnlockedVerifiedIdentity) {
  fill(order_);
  press("production-lock");
  EXPECT_FALSE(enabled("production-review"));
  // A review started anyway fails with the one review text.
  find<Section>("production-contract-review")->review();
  EXPECT_FALSE(reviewed());
  EXPECT_EQ(status(), qs(Section::kReviewFailed));
  EXPECT_FALSE(shown("production-reviewed-contract"));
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
    press("production-clear-public");
    if (!request.empty()) paste("production-request", QString::fromStdString(request));
    if (!hash.empty()) type("production-hash", QString::fromStdString(hash));
    press("production-review");
    EXPECT_FALSE(reviewed());
    EXPECT_EQ(status(), qs(Section::kReviewFailed));
    EXPECT_FALSE(shown("production-reviewed-contract"));
    EXPECT_FALSE(shown("production-confirm"));
  }
}

TEST_F(ContractSection, AChallengeThatExpiresAfterTheReviewStopsTheApproval) {
  fill(order_);
  press("production-review");
  ASSERT_TRUE(reviewed());
  tick();
  now_ = json::asInteger(order_.challenge.at("expiresAt")) + 1;
  press("production-sign");
  EXPECT_EQ(status(), qs(Section::kApprovalFailed));
  EXPECT_FALSE(reviewed());
  EXPECT_FALSE(shown("production-reviewed-contract"));
  EXPECT_FALSE(shown("production-public-result"));
  EXPECT_FALSE(enabled("production-sign"));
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
         auto* hash = find<QLineEdit>("production-hash");
         hash->setFocus();  // the cursor is still after the typed hash
         QTest::keyClick(hash, Qt::Key_Backspace);
         QTest::keyClicks(hash, hash->text().endsWith(u'0') ? qs("1") : qs("0"));
       },
       false, qs(Section::kApprovalCreated)},
      {"the request edited", [this] { QTest::keyClicks(find("production-request"), qs(" ")); },
       false, qs(Section::kApprovalCreated)},
      {"clear public contract fields", [this] { press("production-clear-public"); }, false,
       qs(Section::kApprovalCreated)},
      {"lock button", [this] { press("production-lock"); }, true, qs(Home::kLocked)},
      {"leaving the foreground", [] { leaveForeground(); }, true, qs(Home::kLocked)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!session().unlocked()) recover(QString::fromStdString(*backup_));
    press("production-clear-public");
    reviewAndApprove();
    const QString request = text("production-request");
    const QString hash = text("production-hash");
    c.event();
    EXPECT_FALSE(reviewed());
    EXPECT_FALSE(state().confirmed);
    EXPECT_FALSE(shown("production-reviewed-contract"));
    EXPECT_FALSE(shown("production-confirm"));
    EXPECT_FALSE(shown("production-public-result"));
    EXPECT_FALSE(enabled("production-sign"));
    EXPECT_EQ(status(), c.status);
    if (c.fieldsKept) {
      EXPECT_EQ(text("production-request"), request);
      EXPECT_EQ(text("production-hash"), hash);
    }
  }
}

TEST_F(ContractSection, AFailedIdentityOperationDropsTheReview) {
  fill(order_);
  press("production-review");
  ASSERT_TRUE(reviewed());
  // Verification with a wrong passphrase fails (and locks, as every verification starts with).
  recover(QString::fromStdString(*backup_), qs("not the passphrase of it"));
  EXPECT_FALSE(reviewed());
  EXPECT_NE(status(), QString());
  EXPECT_FALSE(shown("production-reviewed-contract"));
  EXPECT_EQ(text("production-hash").toStdString(), order_.contractHash);
}

}  // namespace
}  // namespace kiv
