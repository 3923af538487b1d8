/*
 * Drives an identity session through opening, creating, restoring, verifying, unlocking and
 * locking, against storage in a temporary folder. Calls travel from the session through the key
 * store and the messenger to the host's keychain, which writes files; the tests read those files
 * directly, so a claim about storage never rests on the session's word. Operations return tasks,
 * and small helpers wait for one and turn its failure into a value that can be compared. The
 * session's condition is checked as four flags together, which catches a side effect on a flag the
 * test was not about. Opening must come first, so records planted beforehand are found and those
 * planted later are not.
 */
#include "kiv_escrow_rehearsal/production_identity_session.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "kiv_market_escrow_lab/errors.hpp"
#include "tests/macos/host_fixture.hpp"
#include "tests/support/repeated_member.hpp"
#include "tests/support/test_configuration.hpp"

namespace kiv {
namespace {

using Session = ProductionIdentitySession;
using testing_support::fileText;

// Shared by the backups and the sessions, so that a refused backup is refused for its contents and
// not for its passphrase.
constexpr const char* kPassphrase = "a private passphrase of mine";

// The same fill byte gives the same key each time, so an expected public key can be recomputed
// instead of stored. 0x31 stands for identity A and 0x32 for identity B.
crypto::PrivateKey fixedKey(std::uint8_t fill) {
  return crypto::PrivateKey::fromBytes(Bytes(32, fill));
}

// Returns the message of a StateError for comparison with the session's constants. Another
// exception gets a prefix, so it cannot pass for a StateError that carries the same text, and
// success has a text of its own.
template <class T>
std::string stateFailure(async::Task<T> task) {
  try {
    async::wait(std::move(task));
  } catch (const StateError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other failure: ") + e.what();
  }
  return "no failure";
}

// An empty result means either success or a failure of another type, so this helper can confirm a
// particular problem but cannot prove that a task succeeded.
template <class T>
std::optional<IdentityProblem> identityFailure(async::Task<T> task) {
  try {
    async::wait(std::move(task));
  } catch (const IdentityFailure& e) {
    return e.problem();
  } catch (...) {
  }
  return std::nullopt;
}

struct State {
  bool opened;
  bool stored;
  bool unlocked;
  bool verified;
  bool operator==(const State&) const = default;
};

// In order, these are the stages of a session, each with one more flag set than the one before.
constexpr State kNotOpened{false, false, false, false};
constexpr State kOpenedEmpty{true, false, false, false};
constexpr State kStoredLocked{true, true, false, false};
constexpr State kUnlockedUnverified{true, true, true, false};
constexpr State kUnlockedVerified{true, true, true, true};

State stateOf(const Session& session) {
  return {session.opened(), session.hasIdentity(), session.unlocked(), session.recoveryVerified()};
}

// The test framework finds this function through the argument's namespace and uses it to show the
// flags by name when a comparison fails.
void PrintTo(const State& s, std::ostream* out) {
  *out << "{opened " << s.opened << ", stored " << s.stored << ", unlocked " << s.unlocked
       << ", verified " << s.verified << "}";
}

// A session over the real channel and a write-once store in a fresh folder. Two backups of
// fixed keys are made once for the suite.
class SessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Configuration& config = fixture::testConfiguration();
    backupA_ = new std::string(ProductionIdentity::fromKey(fixedKey(0x31), config)
                                   .backup(SecretBytes::fromText(kPassphrase)));
    backupB_ = new std::string(ProductionIdentity::fromKey(fixedKey(0x32), config)
                                   .backup(SecretBytes::fromText(kPassphrase)));
  }
  static void TearDownTestSuite() {
    delete backupA_;
    delete backupB_;
  }
  static const std::string& backupA() { return *backupA_; }
  static const std::string& backupB() { return *backupB_; }
  static std::string keyA() { return fixedKey(0x31).publicKey().hex(); }

  std::string ns() const { return session_.identityNamespace(); }
  // Has to match the name under which the session keeps its check; otherwise planted checks would
  // go unnoticed and the tests for bad ones would pass for the wrong reason.
  std::string recoveryNs() const { return ns() + "_recovery_check_v1"; }
  // Reads the file itself, past the session and the store. An empty optional means that no record
  // exists.
  std::optional<std::string> stored() const { return fileText(host_.recordPath(ns())); }
  std::optional<std::string> storedCheck() const {
    return fileText(host_.recordPath(recoveryNs()));
  }
  // Another copy of the program writing to the same keychain.
  void plant(const std::string& account, const std::string& record) {
    host_.keychain->write(account, record);
  }

  // The recovery-check record that `key` would sign over identity A's body.
  std::string recoveryRecordSignedBy(const crypto::PrivateKey& key) const {
    json::Object body;
    body["schema"] = "kiv-local-recovery-check-v1";
    body["purpose"] = "remember-local-backup-check-not-payment";
    body["namespace"] = ns();
    body["publicKey"] = keyA();
    // The digest is taken of the parsed backup and not of its text, so the same backup with other
    // spacing has the same hash.
    body["backupHash"] = json::digest(*json::read(backupA()));
    json::Object record;
    record["body"] = body;
    // The signature covers the digest of the body's canonical form, while the record is stored in
    // compact form. A change to either form in the session has to be repeated here.
    record["signature"] =
        base64Encode(crypto::sign(key, crypto::sha256(view(json::canonical(body)))));
    return json::compact(record);
  }

  testing_support::Host host_;
  // The declaration order is needed: the store is built on the host's messenger and the session on
  // the store, and they are destroyed in reverse.
  MacOSKeyStore store_{host_.messenger};
  Session session_{fixture::testConfiguration(), store_};

 private:
  static inline std::string* backupA_ = nullptr;
  static inline std::string* backupB_ = nullptr;
};

TEST_F(SessionTest, NamespaceIsTheDigestOfRoleOriginAndChain) {
  // The members are in alphabetical order, as in the canonical form being hashed. Another order
  // would give a different digest and so a different namespace.
  const std::string scope = "{\"chain\":" + json::canonical(json::productionChainProfile()) +
                            ",\"origin\":\"https://market.kiv.example\",\"role\":\"seller\"}";
  EXPECT_EQ(ns(), "kiv_production_identity_v1_" + toHex(crypto::sha256(view(scope))));
  EXPECT_EQ(stateOf(session_), kNotOpened);

  Configuration invalid = fixture::testConfiguration();
  // Identical but for the scheme, so the refusal can only come from the missing https. It happens
  // in the constructor, before any storage is touched.
  invalid.marketOrigin = "http://market.kiv.example";
  EXPECT_THROW(Session(invalid, store_), FormatError);
}

TEST_F(SessionTest, CreateVerifyLockAndUnlockFollowTheStateTable) {
  async::wait(session_.open());
  EXPECT_EQ(stateOf(session_), kOpenedEmpty);

  const std::string created = async::wait(session_.create(SecretBytes::fromText(kPassphrase)));
  // Creating stores the identity but leaves it locked and unverified; the user has to bring the
  // backup back before it can be used.
  EXPECT_EQ(stateOf(session_), kStoredLocked);
  EXPECT_EQ(stored(), created);
  EXPECT_EQ(storedCheck(), std::nullopt);
  EXPECT_EQ(session_.publicKey(), std::nullopt);
  EXPECT_EQ(stateFailure(session_.exportBackup()), Session::kExportNeedsUnlock);
  EXPECT_THROW(session_.enrollment(), StateError);

  // The user pastes the saved backup back, here re-indented.
  async::wait(session_.verifyRecovery(json::display(*json::read(created)),
                                      SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedVerified);
  const std::string publicKey = *session_.publicKey();
  EXPECT_EQ(json::textOf(ProductionIdentity::inspect(created, fixture::testConfiguration())
                             .at("publicKey")
                             .as_string()),
            publicKey);

  // The remembered proof: {body, signature}, the body tying this identity to the stored backup.
  const std::optional<std::string> check = storedCheck();
  ASSERT_TRUE(check.has_value());
  const json::Object record = json::read(*check)->as_object();
  const json::Object& body = record.at("body").as_object();
  const std::string expectedBody =
      "{\"schema\":\"kiv-local-recovery-check-v1\",\"purpose\":"
      "\"remember-local-backup-check-not-payment\",\"namespace\":\"" +
      ns() + "\",\"publicKey\":\"" + publicKey + "\",\"backupHash\":\"" +
      json::digest(*json::read(created)) + "\"}";
  // The signature is taken from the record itself because the test has no expected value for it.
  // This comparison therefore fixes the layout and the order of members, and the check that
  // follows proves the signature.
  EXPECT_EQ(*check, "{\"body\":" + expectedBody + ",\"signature\":\"" +
                        std::string(json::textOf(record.at("signature").as_string())) + "\"}");
  EXPECT_TRUE(crypto::verifyDer(crypto::PublicKey::parseHex(publicKey),
                                crypto::sha256(view(json::canonical(body))),
                                base64Decode(json::textOf(record.at("signature").as_string()))));

  EXPECT_EQ(async::wait(session_.exportBackup()), created);
  EXPECT_EQ(json::compact(session_.enrollment()),
            "{\"schema\":\"kiv-production-enrollment-v1\",\"chainProfile\":" +
                json::compact(json::productionChainProfile()) +
                ",\"origin\":\"https://market.kiv.example\",\"role\":\"seller\",\"publicKey\":\"" +
                publicKey + "\",\"recoveryVerifiedLocally\":true}");

  // Verifying again writes the identical record, which the store accepts.
  async::wait(session_.verifyRecovery(created, SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedVerified);
  // The store refuses to replace a record with a different one, so this works only because signing
  // the same body again gives the same signature.
  EXPECT_EQ(storedCheck(), check);

  const std::uint64_t generation = session_.generation();
  session_.lock();
  // Locking moves the generation on by one, which lets work begun earlier be told apart from the
  // present state.
  EXPECT_EQ(session_.generation(), generation + 1);
  EXPECT_EQ(stateOf(session_), kStoredLocked);
  async::wait(session_.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedVerified);  // remembered, no backup pasted

  // A later run of the program: the same storage, a new session.
  Session restarted(fixture::testConfiguration(), store_);
  // Nothing passes from the old session to the new one in memory, so the verified state reached
  // below must come from the stored check.
  async::wait(restarted.open());
  EXPECT_EQ(stateOf(restarted), kStoredLocked);
  async::wait(restarted.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(restarted), kUnlockedVerified);
  EXPECT_EQ(restarted.publicKey(), publicKey);
}

// Whoever ends the session first waits for what it still runs: an unlock ended by a lock keeps
// running to its next check, and whenIdle finishes only after it, locked or not.
TEST_F(SessionTest, WhenIdleFinishesAfterEveryOperationStartedBeforeIt) {
  async::wait(session_.open());
  async::wait(session_.create(SecretBytes::fromText(kPassphrase)));
  async::Task<void> unlocking = session_.unlock(SecretBytes::fromText(kPassphrase));
  session_.lock();
  async::Task<void> idle = session_.whenIdle();
  // Neither task may have finished yet: the lock ends the unlock's right to succeed but does not
  // stop it on the spot, and the idle task has to wait for it.
  EXPECT_FALSE(unlocking.done());
  EXPECT_FALSE(idle.done());
  async::wait(idle);
  EXPECT_TRUE(unlocking.done());
  EXPECT_TRUE(unlocking.failed());  // cancelled by the lock
  EXPECT_EQ(stateOf(session_), kStoredLocked);
  async::wait(session_.whenIdle());  // nothing running: finishes at once
}

TEST_F(SessionTest, AStoredIdentityWithoutRecoveryCheckUnlocksUnverified) {
  plant(ns(), backupA());
  async::wait(session_.open());
  EXPECT_EQ(stateOf(session_), kStoredLocked);
  // The session saw the record when it opened, so both calls are turned away by their
  // precondition. The later test that plants a record after opening gets other messages, because
  // there the refusal comes from storage.
  EXPECT_EQ(stateFailure(session_.create(SecretBytes::fromText(kPassphrase))),
            Session::kCreateNeedsEmpty);
  EXPECT_EQ(stateFailure(session_.restoreEmpty(backupB(), SecretBytes::fromText(kPassphrase))),
            Session::kImportNeedsEmpty);

  // One trailing space makes a different passphrase: input is not trimmed before the key is
  // derived.
  EXPECT_EQ(identityFailure(session_.unlock(SecretBytes::fromText(std::string(kPassphrase) + " "))),
            IdentityProblem::decrypt);
  EXPECT_EQ(stateOf(session_), kStoredLocked);

  async::wait(session_.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedUnverified);
  EXPECT_EQ(session_.publicKey(), keyA());
  EXPECT_EQ(async::wait(session_.exportBackup()), backupA());
  EXPECT_THROW(session_.enrollment(), StateError);

  // Another identity's backup: refused, and the session is left locked (verification locks
  // first).
  EXPECT_EQ(stateFailure(session_.verifyRecovery(backupB(), SecretBytes::fromText(kPassphrase))),
            Session::kRecoveryMismatch);
  EXPECT_EQ(stateOf(session_), kStoredLocked);
  EXPECT_EQ(stored(), backupA());
  EXPECT_EQ(storedCheck(), std::nullopt);
}

TEST_F(SessionTest, RestoreEmptyStoresThePastedTextByteForByte) {
  async::wait(session_.open());
  // The surrounding white space and the indentation do not change the parsed backup, but they do
  // change the bytes, so a store that rewrote the text in its own form would be caught.
  const std::string pasted = "  \n" + json::display(*json::read(backupA())) + "\r\n\t ";
  async::wait(session_.restoreEmpty(pasted, SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedVerified);
  EXPECT_EQ(stored(), pasted);
  EXPECT_EQ(session_.enrollment().at("publicKey"), json::Value(keyA()));

  // Locking and unlocking again shows that the restore also stored a recovery check, and did not
  // merely set the flag in memory.
  session_.lock();
  async::wait(session_.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedVerified);
}

TEST_F(SessionTest, ARecordThatAppearedAfterOpenIsNeverOverwritten) {
  async::wait(session_.open());
  // Planted after opening, so the session still believes that storage is empty and lets both calls
  // through its precondition. The refusal then comes from finding the record, and the session
  // keeps its earlier view of an empty store.
  plant(ns(), backupB());
  EXPECT_EQ(stateFailure(session_.create(SecretBytes::fromText(kPassphrase))),
            Session::kAlreadyExists);
  EXPECT_EQ(stateFailure(session_.restoreEmpty(backupA(), SecretBytes::fromText(kPassphrase))),
            Session::kNeverOverwrites);
  EXPECT_EQ(stored(), backupB());
  EXPECT_EQ(stateOf(session_), kOpenedEmpty);
}

TEST_F(SessionTest, AForeignRecoveryCheckLeavesRecoveryUnverifiedAndCannotBeReplaced) {
  plant(ns(), backupA());
  const std::string foreign = recoveryRecordSignedBy(fixedKey(0x32));
  plant(recoveryNs(), foreign);
  async::wait(session_.open());

  async::wait(session_.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedUnverified);
  // Unlocking just ignores the stranger's check, but verifying tries to write a genuine one over
  // it. The records differ, the write is refused, and the session stays locked because
  // verification had locked it first.
  EXPECT_EQ(identityFailure(session_.verifyRecovery(backupA(), SecretBytes::fromText(kPassphrase))),
            IdentityProblem::write);
  EXPECT_EQ(stateOf(session_), kStoredLocked);
  EXPECT_EQ(storedCheck(), foreign);
  EXPECT_EQ(stored(), backupA());
}

TEST_F(SessionTest, DamagedRecoveryChecksOnlyLeaveRecoveryUnverified) {
  plant(ns(), backupA());
  const std::string genuine = recoveryRecordSignedBy(fixedKey(0x31));
  // The genuine record padded past 2048 characters: never read as a proof.
  plant(recoveryNs(), genuine.substr(0, genuine.size() - 1) + std::string(2100, ' ') + "}");
  async::wait(session_.open());
  async::wait(session_.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedUnverified);
}

// A stored record that names a member twice is damaged, even when both values agree.
TEST_F(SessionTest, RecordsWithARepeatedMemberAreDamaged) {
  plant(ns(), fixture::withRepeatedMember(backupA(), "sealed"));
  // A damaged identity record stops the session from opening at all, in contrast to a damaged
  // recovery check, which merely costs the verified flag.
  EXPECT_EQ(stateFailure(session_.open()), Session::kOpenFailed);
  EXPECT_EQ(stateOf(session_), kNotOpened);
}

TEST_F(SessionTest, RecoveryChecksWithARepeatedMemberOnlyLeaveRecoveryUnverified) {
  plant(ns(), backupA());
  plant(recoveryNs(), fixture::withRepeatedMember(recoveryRecordSignedBy(fixedKey(0x31)), "body"));
  async::wait(session_.open());
  async::wait(session_.unlock(SecretBytes::fromText(kPassphrase)));
  EXPECT_EQ(stateOf(session_), kUnlockedUnverified);
}

TEST_F(SessionTest, ALockWhileUnlockDerivesCancelsIt) {
  plant(ns(), backupA());
  async::wait(session_.open());
  async::Task<void> unlocking = session_.unlock(SecretBytes::fromText(kPassphrase));
  // Waits until a pool thread is busy, so that the lock falls within the key derivation and not
  // before it starts. Events are processed meanwhile because the steps leading there are delivered
  // through the event loop.
  while (QThreadPool::globalInstance()->activeThreadCount() == 0) {
    QCoreApplication::processEvents();
  }
  session_.lock();
  EXPECT_EQ(stateFailure(unlocking), Session::kCancelled);
  EXPECT_EQ(stateOf(session_), kStoredLocked);
}

TEST_F(SessionTest, TwoQuickUnlocksRunInOrderAndTheFirstIsCancelled) {
  plant(ns(), backupA());
  async::wait(session_.open());
  async::Task<void> first = session_.unlock(SecretBytes::fromText(kPassphrase));
  async::Task<void> second = session_.unlock(SecretBytes::fromText(kPassphrase));
  // Only the second task is waited for. Finding the first one finished afterwards shows that the
  // two ran in order and not side by side.
  async::wait(second);
  EXPECT_TRUE(first.done());
  EXPECT_EQ(stateFailure(first), Session::kCancelled);
  EXPECT_EQ(stateOf(session_), kUnlockedUnverified);
  EXPECT_EQ(session_.publicKey(), keyA());
}

TEST_F(SessionTest, TheQueueIsSharedByEverySessionOnTheNamespace) {
  // Both sessions open while storage is empty, so both pass the precondition of create. Without a
  // common queue, the two could be storing an identity at the same time.
  Session other(fixture::testConfiguration(), store_);
  async::wait(session_.open());
  async::wait(other.open());
  async::Task<std::string> first = session_.create(SecretBytes::fromText(kPassphrase));
  async::Task<std::string> second = other.create(SecretBytes::fromText(kPassphrase));
  // The second create runs only once the first has stored its identity, so it finds it.
  EXPECT_EQ(stateFailure(second), Session::kAlreadyExists);
  EXPECT_EQ(stored(), async::wait(first));
}

TEST_F(SessionTest, PreconditionsAndStorageFailures) {
  EXPECT_EQ(stateFailure(session_.unlock(SecretBytes::fromText(kPassphrase))), Session::kOpenFirst);
  EXPECT_EQ(stateFailure(session_.verifyRecovery(backupA(), SecretBytes::fromText(kPassphrase))),
            Session::kOpenFirst);
  // Before opening, create and restore report that they need an empty store, whereas unlock and
  // verify say to open first.
  EXPECT_EQ(stateFailure(session_.create(SecretBytes::fromText(kPassphrase))),
            Session::kCreateNeedsEmpty);
  EXPECT_EQ(stateFailure(session_.restoreEmpty(backupA(), SecretBytes::fromText(kPassphrase))),
            Session::kImportNeedsEmpty);

  async::wait(session_.open());
  EXPECT_EQ(stateFailure(session_.unlock(SecretBytes::fromText(kPassphrase))), Session::kNotFound);
  EXPECT_EQ(stateFailure(session_.verifyRecovery(backupA(), SecretBytes::fromText(kPassphrase))),
            Session::kRestoreFirst);
  // Fifteen characters are too few for a passphrase.
  EXPECT_EQ(identityFailure(session_.create(SecretBytes::fromText("fifteen chars!!"))),
            IdentityProblem::passphrase);
  // Changes the role and leaves the sealed part alone, so the expected problem is the role and not
  // a failed decryption.
  const std::string buyerBackup = [&] {
    json::Object object = json::read(backupA())->as_object();
    object["role"] = "buyer";
    return json::compact(object);
  }();
  EXPECT_EQ(identityFailure(session_.restoreEmpty(buyerBackup, SecretBytes::fromText(kPassphrase))),
            IdentityProblem::role);
  // Covers all the refused calls above: none of them may leave a record behind.
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(stateOf(session_), kOpenedEmpty);

  // A lock while open reads cancels it.
  async::Task<void> opening = session_.open();
  session_.lock();
  EXPECT_EQ(stateFailure(opening), Session::kOpenFailed);
  EXPECT_EQ(stateOf(session_), kNotOpened);
}

// The line for the user that a failure carries, or nothing.
template <class T>
std::optional<std::string> detailOf(async::Task<T> task) {
  try {
    async::wait(std::move(task));
  } catch (const FailureDetail& e) {
    return e.detail();
  } catch (...) {
  }
  return std::nullopt;
}

TEST_F(SessionTest, ADamagedStoredIdentityMakesOpenFailAndStaysAsItIs) {
  // Cutting off the last ten characters removes the end of the JSON text, so the record can no
  // longer be parsed.
  const std::string damaged = backupA().substr(0, backupA().size() - 10);
  plant(ns(), damaged);
  EXPECT_EQ(stateFailure(session_.open()), Session::kOpenFailed);
  EXPECT_EQ(stateOf(session_), kNotOpened);
  EXPECT_EQ(stored(), damaged);
  // Reopening never helps: the user is told where the record is and what a restore needs.
  EXPECT_EQ(detailOf(session_.open()),
            identity_channel::damagedRecordDetail(host_.recordPath(ns())));
  EXPECT_EQ(stored(), damaged);
}

// The store's own refusals reach the session's failures with the store's line for the user.
TEST_F(SessionTest, StorageRefusalsCarryTheStoresLine) {
  async::wait(session_.open());
  // Access for other users is what the store objects to. The mode is set back at the end of the
  // test.
  ASSERT_EQ(::chmod(host_.folder().c_str(), 0777), 0);
  const std::string line = "'" + host_.folder() +
                           "' is readable or writable by other users. Run: chmod 700 '" +
                           host_.folder() + "'";
  // Creating reports a problem with reading, not writing: the folder is refused before a new
  // identity is stored. Each call is made twice because one helper returns the kind of problem and
  // the other the line for the user.
  EXPECT_EQ(identityFailure(session_.create(SecretBytes::fromText(kPassphrase))),
            IdentityProblem::read);
  EXPECT_EQ(detailOf(session_.create(SecretBytes::fromText(kPassphrase))), line);
  EXPECT_EQ(identityFailure(session_.open()), IdentityProblem::read);
  EXPECT_EQ(detailOf(session_.open()), line);
  EXPECT_EQ(stored(), std::nullopt);
  ::chmod(host_.folder().c_str(), 0700);
}

// Wires the channel by hand instead of using the fixture, whose host comes with a working folder.
TEST(SessionStorage, AnUnreadableStoreFailsOpenWithRead) {
  QTemporaryDir directory;
  // A regular file stands where the keychain expects its folder, so no record can be looked up
  // beneath it. That must be reported as a failed read and not taken for an empty store, which
  // would invite the user to create a new identity.
  const std::string blocker = directory.path().toStdString() + "/file";
  testing_support::writeFile(blocker, "not a folder");
  channel::LocalMessenger messenger;
  channel::MethodChannel hostChannel(std::string(identity_channel::kName), messenger);
  host::installIdentityChannel(
      hostChannel,
      std::make_shared<const ImmutableKeychain>(
          ImmutableKeychain::kService, std::make_shared<keychain::FileKeychainServices>(blocker)));
  MacOSKeyStore store(messenger);
  Session session(fixture::testConfiguration(), store);
  EXPECT_EQ(identityFailure(session.open()), IdentityProblem::read);
  EXPECT_EQ(stateOf(session), kNotOpened);
}

}  // namespace
}  // namespace kiv
