#include "macos/immutable_keychain.hpp"

#include "kiv_escrow_desktop/identity_channel.hpp"

namespace kiv {
namespace {

const char* caseName(IdentityStorageError::Case which) {
  switch (which) {
    case IdentityStorageError::Case::invalid:
      return "invalid";
    case IdentityStorageError::Case::unavailable:
      return "unavailable";
    case IdentityStorageError::Case::replacement:
      return "replacement";
  }
  return "invalid";
}

[[noreturn]] void raise(IdentityStorageError::Case which) {
  throw IdentityStorageError(which);
}

}  // namespace

IdentityStorageError::IdentityStorageError(Case which, std::string detail)
    : std::runtime_error(std::string("IdentityStorageError.") + caseName(which)),
      case_(which),
      detail_(std::move(detail)) {}

KeychainStatusError::KeychainStatusError(std::int32_t status, std::string detail)
    : std::runtime_error(std::string(kDomain) + " " + std::to_string(status)),
      status_(status),
      detail_(std::move(detail)) {}

ImmutableKeychain::ImmutableKeychain(std::string service,
                                     std::shared_ptr<keychain::KeychainServices> services)
    : service_(std::move(service)), services_(std::move(services)) {}

keychain::ItemQuery ImmutableKeychain::query(std::string_view account) const {
  if (!identity_channel::isNamespace(account)) raise(IdentityStorageError::Case::invalid);
  keychain::ItemQuery query;
  query.service = service_;
  query.account = std::string(account);
  return query;
}

std::optional<std::string> ImmutableKeychain::read(std::string_view account) const {
  const keychain::ItemQuery item = query(account);
  const keychain::CopyResult result = services_->copyMatching(item);
  if (result.status == keychain::kItemNotFound) return std::nullopt;
  if (result.status != keychain::kSuccess) {
    throw KeychainStatusError(result.status, services_->explain(result.status, item));
  }
  // A stored item that is not a record is reported, never repaired or removed: the user is told
  // where it is, since only moving it away by hand frees the account.
  if (!result.data ||
      !identity_channel::isRecord(std::string_view(
          reinterpret_cast<const char*>(result.data->data()), result.data->size()))) {
    throw IdentityStorageError(IdentityStorageError::Case::unavailable,
                               identity_channel::damagedRecordDetail(services_->location(item)));
  }
  return std::string(result.data->begin(), result.data->end());
}

void ImmutableKeychain::write(std::string_view account, std::string_view record) const {
  if (!identity_channel::isRecord(record)) raise(IdentityStorageError::Case::invalid);
  const keychain::ItemQuery base = query(account);
  const std::int32_t status = services_->add(base, view(record));
  if (status != keychain::kSuccess && status != keychain::kDuplicateItem) {
    throw KeychainStatusError(status, services_->explain(status, base));
  }
  const std::optional<std::string> stored = read(account);
  if (!stored || *stored != record) raise(IdentityStorageError::Case::replacement);
}

std::string ImmutableKeychain::location(std::string_view account) const {
  return services_->location(query(account));
}

}  // namespace kiv
