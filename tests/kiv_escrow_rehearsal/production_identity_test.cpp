#include "kiv_escrow_rehearsal/production_identity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "tests/support/repeated_member.hpp"
#include "tests/support/test_configuration.hpp"

namespace kiv {
namespace {

constexpr const char* kPassphrase = "correct horse battery staple";

crypto::PrivateKey fixedKey(std::uint8_t fill) {
  Bytes bytes(32, fill);
  return crypto::PrivateKey::fromBytes(bytes);
}

IdentityProblem problemOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const IdentityFailure& failure) {
    return failure.problem();
  }
  ADD_FAILURE() << "no IdentityFailure";
  return IdentityProblem::format;
}

std::string formatMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "no FormatError";
}

// One backup of a known key, made once for the whole suite (each derivation takes a while).
class ProductionIdentityTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    identity_ = new ProductionIdentity(ProductionIdentity::fromKey(fixedKey(0x11), config()));
    backup_ = new std::string(identity_->backup(SecretBytes::fromText(kPassphrase)));
  }
  static void TearDownTestSuite() {
    delete identity_;
    delete backup_;
  }

  static const Configuration& config() {
    static const Configuration configuration = fixture::testConfiguration();
    return configuration;
  }
  static const ProductionIdentity& identity() { return *identity_; }
  static const std::string& backup() { return *backup_; }
  static json::Object parsed() { return json::read(backup())->get_object(); }
  static IdentityProblem check(const std::string& text, std::string_view passphrase = kPassphrase) {
    return problemOf([&] {
      ProductionIdentity::checkRecovery(text, SecretBytes::fromText(passphrase), config());
    });
  }

 private:
  static inline ProductionIdentity* identity_ = nullptr;
  static inline std::string* backup_ = nullptr;
};

TEST_F(ProductionIdentityTest, BackupIsCompactWithTheDocumentedMembersAndFreshRandomness) {
  const std::string prefix =
      "{\"schema\":\"kiv-production-recovery-v1\",\"purpose\":\"production-escrow-identity\","
      "\"chainProfile\":{\"network\":\"main\",\"genesis\":"
      "\"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f\","
      "\"checkpointHeight\":961640,\"checkpointHash\":"
      "\"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb\"},"
      "\"role\":\"seller\",\"origin\":\"https://market.kiv.example\",\"publicKey\":\"" +
      identity().publicKey() +
      "\",\"kdf\":{\"name\":\"scrypt\",\"n\":32768,\"r\":8,\"p\":1,\"salt\":\"";
  EXPECT_EQ(backup().substr(0, prefix.size()), prefix);
  const json::Object object = parsed();
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "purpose", "chainProfile", "role", "origin",
                                            "publicKey", "kdf", "cipher", "nonce", "sealed"}));
  EXPECT_EQ(object.at("kdf").at("salt").as_string().size(), 24u);
  EXPECT_EQ(object.at("nonce").as_string().size(), 16u);
  EXPECT_EQ(object.at("sealed").as_string().size(), 64u);
  EXPECT_EQ(ProductionIdentity::inspect(backup(), config()), object);

  const json::Object again =
      json::read(identity().backup(SecretBytes::fromText(kPassphrase)))->get_object();
  EXPECT_NE(again.at("kdf").at("salt"), object.at("kdf").at("salt"));
  EXPECT_NE(again.at("nonce"), object.at("nonce"));
}

TEST_F(ProductionIdentityTest, RestoresTheSameKeyFromAnyLayoutOfTheBackup) {
  EXPECT_EQ(ProductionIdentity::restore(backup(), SecretBytes::fromText(kPassphrase), config())
                .publicKey(),
            identity().publicKey());

  // The authenticated data is the canonical form, so spacing and member order are free.
  json::Object reversed;
  const json::Object object = parsed();
  for (auto it = object.end(); it != object.begin();) {
    --it;
    reversed[it->key()] = it->value();
  }
  for (const std::string& text : {json::display(object), json::compact(reversed)}) {
    const ProductionIdentity restored =
        ProductionIdentity::restore(text, SecretBytes::fromText(kPassphrase), config());
    EXPECT_EQ(restored.publicKey(), identity().publicKey());
    EXPECT_EQ(restored.role(), "seller");
    EXPECT_EQ(restored.origin(), "https://market.kiv.example");
  }
}

TEST_F(ProductionIdentityTest, EditedPublicMembersOrAnotherPassphraseDoNotDecrypt) {
  const std::string otherKey = fixedKey(0x22).publicKey().hex();
  struct Case {
    const char* name;
    std::function<void(json::Object&)> edit;
    IdentityProblem expected;
  };
  const auto flipBase64 = [](json::Value& member) {
    std::string text(json::textOf(member.as_string()));
    text[0] = text[0] == 'A' ? 'B' : 'A';
    member = text;
  };
  const std::vector<Case> cases = {
      {"nonce", [&](json::Object& o) { flipBase64(o["nonce"]); }, IdentityProblem::decrypt},
      {"salt", [&](json::Object& o) { flipBase64(o["kdf"].as_object()["salt"]); },
       IdentityProblem::decrypt},
      {"sealed", [&](json::Object& o) { flipBase64(o["sealed"]); }, IdentityProblem::decrypt},
      {"another valid public key", [&](json::Object& o) { o["publicKey"] = otherKey; },
       IdentityProblem::decrypt},
      {"a public key off the curve",
       [](json::Object& o) { o["publicKey"] = "02" + std::string(64, 'f'); },
       IdentityProblem::format},
      {"chain profile height",
       [](json::Object& o) { o["chainProfile"].as_object()["checkpointHeight"] = 961641; },
       IdentityProblem::format},
      {"origin", [](json::Object& o) { o["origin"] = "https://market.kiv.exampla"; },
       IdentityProblem::origin},
  };
  for (const Case& c : cases) {
    json::Object object = parsed();
    c.edit(object);
    const std::string text = json::compact(object);
    EXPECT_EQ(problemOf([&] {
                ProductionIdentity::restore(text, SecretBytes::fromText(kPassphrase), config());
              }),
              c.expected)
        << c.name;
  }
  // The passphrase is taken exactly as typed: a trailing blank is another passphrase.
  EXPECT_EQ(problemOf([&] {
              ProductionIdentity::restore(
                  backup(), SecretBytes::fromText(std::string(kPassphrase) + " "), config());
            }),
            IdentityProblem::decrypt);
}

TEST_F(ProductionIdentityTest, CheckRecoveryClassifiesInItsOrder) {
  const auto edited = [&](const std::function<void(json::Object&)>& edit) {
    json::Object object = parsed();
    edit(object);
    return json::compact(object);
  };
  const std::string backupText = backup();
  struct Case {
    const char* name;
    std::string text;
    std::string passphrase;
    IdentityProblem expected;
  };
  const std::vector<Case> cases = {
      {"15 ASCII bytes win over a bad text", "", std::string(15, 'p'), IdentityProblem::passphrase},
      {"1025 bytes", backupText, std::string(1025, 'p'), IdentityProblem::passphrase},
      {"empty", "", kPassphrase, IdentityProblem::backup},
      {"blanks only", " \n\t ", kPassphrase, IdentityProblem::backup},
      {"4097 characters", backupText + std::string(4097 - backupText.size(), ' '), kPassphrase,
       IdentityProblem::backup},
      {"not JSON", "{\"schema\":", kPassphrase, IdentityProblem::backup},
      {"an array", "[1,2]", kPassphrase, IdentityProblem::format},
      {"another schema",
       edited([](json::Object& o) { o["schema"] = "kiv-production-recovery-v2"; }), kPassphrase,
       IdentityProblem::format},
      {"role wins over other defects", edited([](json::Object& o) {
         o["role"] = "buyer";
         o["origin"] = "https://elsewhere.example";
         o["cipher"] = "none";
       }),
       kPassphrase, IdentityProblem::role},
      {"role missing", edited([](json::Object& o) { o.erase("role"); }), kPassphrase,
       IdentityProblem::role},
      {"origin", edited([](json::Object& o) {
         o["origin"] = "https://elsewhere.example";
         o["cipher"] = "none";
       }),
       kPassphrase, IdentityProblem::origin},
      {"an eleventh member", edited([](json::Object& o) { o["note"] = "x"; }), kPassphrase,
       IdentityProblem::format},
      {"salt without padding", edited([](json::Object& o) {
         std::string salt(json::textOf(o["kdf"].as_object()["salt"].as_string()));
         o["kdf"].as_object()["salt"] = salt.substr(0, 22);
       }),
       kPassphrase, IdentityProblem::format},
      {"n = 16384", edited([](json::Object& o) { o["kdf"].as_object()["n"] = 16384; }), kPassphrase,
       IdentityProblem::format},
      {"n as a floating value",
       edited([](json::Object& o) { o["kdf"].as_object()["n"] = 32768.0; }), kPassphrase,
       IdentityProblem::format},
      {"another cipher", edited([](json::Object& o) { o["cipher"] = "aes-128-gcm"; }), kPassphrase,
       IdentityProblem::format},
      {"sealed of 47 bytes",
       edited([](json::Object& o) { o["sealed"] = base64Encode(Bytes(47, 1)); }), kPassphrase,
       IdentityProblem::format},
      {"sealed of 49 bytes",
       edited([](json::Object& o) { o["sealed"] = base64Encode(Bytes(49, 1)); }), kPassphrase,
       IdentityProblem::format},
      {"uppercase public key", edited([&](json::Object& o) {
         std::string key(json::textOf(o["publicKey"].as_string()));
         for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
         o["publicKey"] = key;
       }),
       kPassphrase, IdentityProblem::format},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.text, c.passphrase), c.expected) << c.name;

  // Lengths are counted in bytes, and the backup text in UTF-16 code units.
  const std::string sixThreeByteCharacters =
      "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";
  for (const std::string& passphrase :
       {std::string(16, 'p'), sixThreeByteCharacters, std::string(1024, 'p')}) {
    EXPECT_NO_THROW(
        ProductionIdentity::checkRecovery(backupText, SecretBytes::fromText(passphrase), config()));
  }
  EXPECT_NO_THROW(
      ProductionIdentity::checkRecovery(backupText + std::string(4096 - backupText.size(), ' '),
                                        SecretBytes::fromText(kPassphrase), config()));
}

TEST_F(ProductionIdentityTest, InspectFailsWithTheMessageOfTheCheckThatFailed) {
  const std::string invalid = ProductionIdentity::kInvalid;
  json::Object object = parsed();
  object["nonce"] = "!!!!!!!!!!!!!!!!";
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect(json::compact(object), config()); }),
            "Invalid base64 text.");
  object = parsed();
  object.erase("cipher");
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect(json::compact(object), config()); }),
            "Production contract review mismatch.");
  object = parsed();
  object["kdf"] = "scrypt";
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect(json::compact(object), config()); }),
            invalid);
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect("[]", config()); }), invalid);

  Configuration otherRole = config();
  otherRole.role = "admin";
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect(backup(), otherRole); }), invalid);
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::generate(otherRole); }), invalid);
  Configuration badOrigin = config();
  badOrigin.marketOrigin = "https://market.kiv.example/";
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::context(badOrigin); }),
            "Production contract review mismatch.");
  // A backup of another role is refused by inspect too.
  Configuration buyer = config();
  buyer.role = "buyer";
  EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect(backup(), buyer); }), invalid);
}

// A member written twice makes the backup malformed JSON for every reader of backups.
TEST_F(ProductionIdentityTest, RepeatedMemberNamesAreMalformedBackups) {
  const SecretBytes passphrase = SecretBytes::fromText(kPassphrase);
  const auto restore = [&](const std::string& text) {
    return problemOf([&] { ProductionIdentity::restore(text, passphrase, config()); });
  };
  for (const char* name : {"schema", "chainProfile", "network", "kdf", "salt", "sealed"}) {
    const std::string text = fixture::withRepeatedMember(backup(), name);
    EXPECT_EQ(formatMessageOf([&] { ProductionIdentity::inspect(text, config()); }),
              ProductionIdentity::kInvalid)
        << name;
    EXPECT_EQ(check(text), IdentityProblem::backup) << name;
    EXPECT_EQ(restore(text), restore("{")) << name;
  }
}

TEST(ProductionIdentityGenerate, MakesDistinctKeysWithTheConfiguredRoleAndOrigin) {
  Configuration market = fixture::testConfiguration();
  market.role = "market";
  const ProductionIdentity a = ProductionIdentity::generate(market);
  const ProductionIdentity b = ProductionIdentity::generate(market);
  EXPECT_NE(a.publicKey(), b.publicKey());
  EXPECT_EQ(a.role(), "market");
  EXPECT_EQ(a.origin(), market.marketOrigin);
  EXPECT_TRUE(a.publicKey().starts_with("02") || a.publicKey().starts_with("03"));
  EXPECT_TRUE(isLowerHex(a.publicKey(), 66));
  EXPECT_EQ(problemOf([&] { a.backup(SecretBytes::fromText(std::string(15, 'p'))); }),
            IdentityProblem::passphrase);
}

}  // namespace
}  // namespace kiv
