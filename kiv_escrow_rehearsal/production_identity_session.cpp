#include "kiv_escrow_rehearsal/production_identity_session.hpp"

#include <map>
#include <type_traits>
#include <utility>

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_escrow_rehearsal/shared_validators.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

constexpr const char* kNamespacePrefix = "kiv_production_identity_v1_";
constexpr const char* kRecoverySuffix = "_recovery_check_v1";
constexpr const char* kRecoverySchema = "kiv-local-recovery-check-v1";
constexpr const char* kRecoveryPurpose = "remember-local-backup-check-not-payment";
constexpr const char* kEnrollmentSchema = "kiv-production-enrollment-v1";
constexpr std::size_t kMaxRecoveryRecord = 2048;  // UTF-16 code units

// Called in a handler: the key-store failure being handled as the given problem. When the host's
// error reply carries a line for the user (what is wrong in storage and the fix), it rides along.
[[noreturn]] void storageFailure(IdentityProblem problem) {
  try {
    throw;
  } catch (const channel::ChannelError& error) {
    const channel::Value& details = error.details();
    if (details.isText() && MacOSKeyStore::isShownLine(details.asText())) {
      throw Detailed<IdentityFailure>(IdentityFailure(problem), details.asText());
    }
  } catch (...) {
  }
  throw IdentityFailure(problem);
}

// The tail of each namespace's queue of exclusive operations, process-wide, so that any two
// sessions on one namespace are serialised too. Touched only on the event loop's thread.
std::map<std::string, async::Task<void>, std::less<>>& locks() {
  static std::map<std::string, async::Task<void>, std::less<>> table;
  return table;
}

// Moves the passphrase bytes out of the operation's holder into the worker's own copy.
SecretBytes take(const std::shared_ptr<SecretBytes>& holder) {
  SecretBytes out = std::move(*holder);
  return out;
}

// The key derivations, on a worker that owns copies of its inputs. Kept out of the coroutines:
// a closure built inside a co_await expression is not moved correctly by the compiler.
async::Task<std::string> createOnWorker(const Configuration& configuration,
                                        SecretBytes passphrase) {
  return async::runOnWorker([configuration, secret = std::move(passphrase)] {
    const crypto::WorkerScope scope;
    return ProductionIdentity::generate(configuration).backup(secret);
  });
}

async::Task<ProductionIdentity> restoreOnWorker(const Configuration& configuration,
                                                std::string text, SecretBytes passphrase) {
  return async::runOnWorker(
      [configuration, text = std::move(text), secret = std::move(passphrase)] {
        const crypto::WorkerScope scope;
        return ProductionIdentity::restore(text, secret, configuration);
      });
}

// The stored copy first; only the pasted copy's public key comes back.
async::Task<std::pair<ProductionIdentity, std::string>> restoreBothOnWorker(
    const Configuration& configuration, std::string stored, std::string pasted,
    SecretBytes passphrase) {
  return async::runOnWorker([configuration, stored = std::move(stored), pasted = std::move(pasted),
                             secret = std::move(passphrase)] {
    const crypto::WorkerScope scope;
    ProductionIdentity a = ProductionIdentity::restore(stored, secret, configuration);
    const ProductionIdentity b = ProductionIdentity::restore(pasted, secret, configuration);
    return std::pair<ProductionIdentity, std::string>(std::move(a), b.publicKey());
  });
}

// Whether the stored recovery-check record proves that this identity verified this backup:
// the record's body equals the one computed now and its signature verifies. A missing, damaged
// or foreign record only answers false.
bool provesRecovery(std::string_view record, const json::Object& expectedBody,
                    const crypto::PublicKey& publicKey) {
  try {
    const std::optional<json::Value> value = json::read(record);
    if (!value || !value->is_object()) return false;
    const json::Object& object = value->get_object();
    validators::exact(object, {"body", "signature"});
    const std::string expected = json::digest(expectedBody);
    if (json::digest(object.at("body")) != expected) return false;
    const json::Value& signature = object.at("signature");
    if (!signature.is_string()) return false;
    const Bytes der = base64Decode(json::textOf(signature.get_string()));
    return crypto::verifyDer(publicKey, crypto::sha256(view(json::canonical(expectedBody))), der);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool ProductionIdentitySession::recordProvesRecovery(std::string_view record,
                                                     const json::Object& expectedBody,
                                                     const crypto::PublicKey& publicKey) {
  return provesRecovery(record, expectedBody, publicKey);
}

ProductionIdentitySession::ProductionIdentitySession(const Configuration& configuration,
                                                     MacOSKeyStore& keyStore)
    : configuration_(configuration), keyStore_(&keyStore) {
  ProductionIdentity::context(configuration_);
  json::Object scope;
  scope["role"] = configuration_.role;
  scope["origin"] = configuration_.marketOrigin;
  scope["chain"] = json::productionChainProfile();
  namespace_ = kNamespacePrefix + json::digest(scope);
  recoveryNamespace_ = namespace_ + kRecoverySuffix;
}

std::optional<std::string> ProductionIdentitySession::publicKey() const {
  if (!identity_) return std::nullopt;
  return identity_->publicKey();
}

template <class T>
async::Task<T> ProductionIdentitySession::exclusive(std::function<async::Task<T>()> operation) {
  auto& table = locks();
  const std::string key = namespace_;
  const auto found = table.find(key);
  async::Task<void> previous = found != table.end() ? found->second : async::completed();
  async::Completion<void> handle;
  table.insert_or_assign(key, handle.task());

  co_await previous;  // a queue handle never fails
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await operation();
    } else {
      result.emplace(co_await operation());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  handle.resolve();
  if (const auto entry = table.find(key); entry != table.end() && entry->second == handle.task()) {
    table.erase(entry);
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

void ProductionIdentitySession::current(std::uint64_t g) const {
  if (generation_ != g) throw StateError(kCancelled);
}

async::Task<std::optional<std::string>> ProductionIdentitySession::read() {
  std::optional<std::string> text;
  try {
    text = co_await keyStore_->read(namespace_);
  } catch (...) {
    storageFailure(IdentityProblem::read);
  }
  co_return text;
}

async::Task<void> ProductionIdentitySession::write(std::string record) {
  try {
    co_await keyStore_->write(namespace_, std::move(record));
  } catch (...) {
    storageFailure(IdentityProblem::write);
  }
}

void ProductionIdentitySession::lock() {
  ++generation_;
  identity_.reset();
  recoveryVerified_ = false;
}

async::Task<void> ProductionIdentitySession::whenIdle() {
  return exclusive<void>([] { return async::completed(); });
}

async::Task<void> ProductionIdentitySession::open() {
  lock();
  opened_ = false;
  hasIdentity_ = false;
  return openSteps();
}

async::Task<void> ProductionIdentitySession::openSteps() {
  const std::uint64_t g = generation_;
  bool damaged = false;
  try {
    const std::optional<std::string> text = co_await read();
    current(g);
    if (text) {
      try {
        ProductionIdentity::inspect(*text, configuration_);
      } catch (...) {
        damaged = true;
      }
    }
    if (!damaged) {
      hasIdentity_ = text.has_value();
      opened_ = true;
    }
  } catch (const IdentityFailure&) {
    throw;
  } catch (...) {
    throw StateError(kOpenFailed);  // a cancellation; nothing was touched
  }
  if (!damaged) co_return;
  // The record stays as it is (write-once); the user is told where it is, since only moving it
  // away by hand lets a backup be restored.
  std::optional<std::string> where;
  try {
    where = co_await keyStore_->locate(namespace_);
  } catch (...) {
  }
  throw Detailed<StateError>(StateError(kOpenFailed),
                             identity_channel::damagedRecordDetail(where.value_or("")));
}

async::Task<std::string> ProductionIdentitySession::create(const SecretBytes& passphrase) {
  const std::uint64_t g = generation_;
  Secret secret = std::make_shared<SecretBytes>(passphrase.bytes());
  return exclusive<std::string>([this, g, secret] { return createSteps(g, secret); });
}

async::Task<std::string> ProductionIdentitySession::createSteps(std::uint64_t g,
                                                                Secret passphrase) {
  if (!opened_ || hasIdentity_ || identity_) throw StateError(kCreateNeedsEmpty);
  current(g);
  if (co_await read()) throw StateError(kAlreadyExists);
  current(g);
  async::Task<std::string> job = createOnWorker(configuration_, take(passphrase));
  std::string backup = co_await job;
  current(g);
  co_await write(backup);
  hasIdentity_ = true;
  if (co_await read() != backup) throw IdentityFailure(IdentityProblem::verifyWrite);
  current(g);
  // The new identity is not kept: the saved backup must be proven before anything is signed.
  co_return backup;
}

async::Task<void> ProductionIdentitySession::unlock(const SecretBytes& passphrase) {
  lock();
  const std::uint64_t g = generation_;
  Secret secret = std::make_shared<SecretBytes>(passphrase.bytes());
  return exclusive<void>([this, g, secret] { return unlockSteps(g, secret); });
}

async::Task<void> ProductionIdentitySession::unlockSteps(std::uint64_t g, Secret passphrase) {
  if (!opened_) throw StateError(kOpenFirst);
  current(g);
  const std::optional<std::string> stored = co_await read();
  if (!stored) throw StateError(kNotFound);
  current(g);
  async::Task<ProductionIdentity> job = restoreOnWorker(configuration_, *stored, take(passphrase));
  ProductionIdentity identity = co_await job;
  current(g);
  if (co_await read() != stored) throw StateError(kChangedDuringUnlock);
  current(g);
  const bool remembered = co_await rememberedRecovery(*stored, identity);
  current(g);
  if (co_await read() != stored) throw StateError(kChangedDuringUnlock);
  current(g);
  identity_.emplace(std::move(identity));
  hasIdentity_ = true;
  recoveryVerified_ = remembered;
}

async::Task<void> ProductionIdentitySession::restoreEmpty(std::string_view backup,
                                                          const SecretBytes& passphrase) {
  const std::uint64_t g = generation_;
  Secret secret = std::make_shared<SecretBytes>(passphrase.bytes());
  return exclusive<void>(
      [this, g, text = std::string(backup), secret] { return restoreEmptySteps(g, text, secret); });
}

async::Task<void> ProductionIdentitySession::restoreEmptySteps(std::uint64_t g, std::string backup,
                                                               Secret passphrase) {
  if (!opened_ || hasIdentity_) throw StateError(kImportNeedsEmpty);
  current(g);
  if (co_await read()) throw StateError(kNeverOverwrites);
  async::Task<ProductionIdentity> job = restoreOnWorker(configuration_, backup, take(passphrase));
  ProductionIdentity identity = co_await job;
  current(g);
  co_await write(backup);  // exactly as pasted, spacing included
  hasIdentity_ = true;
  if (co_await read() != backup) throw IdentityFailure(IdentityProblem::verifyWrite);
  current(g);
  co_await rememberRecovery(backup, identity, g);
  if (co_await read() != backup) throw StateError(kChangedDuringRecovery);
  current(g);
  identity_.emplace(std::move(identity));
  recoveryVerified_ = true;
}

async::Task<void> ProductionIdentitySession::verifyRecovery(std::string_view backup,
                                                            const SecretBytes& passphrase) {
  lock();
  const std::uint64_t g = generation_;
  Secret secret = std::make_shared<SecretBytes>(passphrase.bytes());
  return exclusive<void>([this, g, text = std::string(backup), secret] {
    return verifyRecoverySteps(g, text, secret);
  });
}

async::Task<void> ProductionIdentitySession::verifyRecoverySteps(std::uint64_t g,
                                                                 std::string backup,
                                                                 Secret passphrase) {
  if (!opened_) throw StateError(kOpenFirst);
  current(g);
  const std::optional<std::string> stored = co_await read();
  if (!stored) throw StateError(kRestoreFirst);
  // Both derivations in sequence on one worker.
  async::Task<std::pair<ProductionIdentity, std::string>> job =
      restoreBothOnWorker(configuration_, *stored, backup, take(passphrase));
  std::pair<ProductionIdentity, std::string> restored = co_await job;
  ProductionIdentity& identity = restored.first;
  current(g);
  if (identity.publicKey() != restored.second || co_await read() != stored) {
    throw StateError(kRecoveryMismatch);
  }
  current(g);
  co_await rememberRecovery(*stored, identity, g);
  if (co_await read() != stored) throw StateError(kChangedDuringRecovery);
  current(g);
  identity_.emplace(std::move(identity));
  hasIdentity_ = true;
  recoveryVerified_ = true;
}

async::Task<std::string> ProductionIdentitySession::exportBackup() {
  return exportSteps(generation_);
}

async::Task<std::string> ProductionIdentitySession::exportSteps(std::uint64_t g) {
  if (!identity_) throw StateError(kExportNeedsUnlock);
  const std::optional<std::string> stored = co_await read();
  current(g);
  if (stored) {
    const json::Object object = ProductionIdentity::inspect(*stored, configuration_);
    if (json::textOf(object.at("publicKey").get_string()) == identity_->publicKey()) {
      co_return *stored;
    }
  }
  throw StateError(kStoredChanged);
}

json::Object ProductionIdentitySession::enrollment() const {
  if (!identity_ || !recoveryVerified_) throw StateError(kEnrollmentNeedsVerified);
  json::Object out;
  out["schema"] = kEnrollmentSchema;
  out["chainProfile"] = json::productionChainProfile();
  out["origin"] = configuration_.marketOrigin;
  out["role"] = configuration_.role;
  out["publicKey"] = identity_->publicKey();
  out["recoveryVerifiedLocally"] = true;
  return out;
}

json::Object ProductionIdentitySession::recoveryBody(std::string_view backup,
                                                     const ProductionIdentity& identity) const {
  const std::optional<json::Value> decoded = json::read(backup);
  if (!decoded) throw FormatError(ProductionIdentity::kInvalid);
  json::Object body;
  body["schema"] = kRecoverySchema;
  body["purpose"] = kRecoveryPurpose;
  body["namespace"] = namespace_;
  body["publicKey"] = identity.publicKey();
  body["backupHash"] = json::digest(*decoded);
  return body;
}

async::Task<void> ProductionIdentitySession::rememberRecovery(std::string backup,
                                                              const ProductionIdentity& identity,
                                                              std::uint64_t g) {
  const json::Object body = recoveryBody(backup, identity);
  // Deterministic signing over fixed text: verifying again later writes the identical record,
  // which the write-once store accepts.
  const crypto::Hash256 hash = crypto::sha256(view(json::canonical(body)));
  json::Object proof;
  proof["body"] = body;
  proof["signature"] = base64Encode(crypto::sign(identity.key(), hash));
  const std::string record = json::compact(proof);
  current(g);
  std::optional<std::string> back;
  try {
    co_await keyStore_->write(recoveryNamespace_, record);
    back = co_await keyStore_->read(recoveryNamespace_);
  } catch (...) {
    storageFailure(IdentityProblem::write);
  }
  if (back != record) throw IdentityFailure(IdentityProblem::verifyWrite);
  current(g);
}

async::Task<bool> ProductionIdentitySession::rememberedRecovery(
    std::string backup, const ProductionIdentity& identity) {
  std::optional<std::string> record;
  try {
    record = co_await keyStore_->read(recoveryNamespace_);
  } catch (...) {
    storageFailure(IdentityProblem::read);
  }
  if (!record || utf16Length(*record) > kMaxRecoveryRecord) co_return false;
  bool proven = false;
  try {
    proven = provesRecovery(*record, recoveryBody(backup, identity), identity.key().publicKey());
  } catch (...) {
    proven = false;
  }
  co_return proven;
}

}  // namespace kiv
