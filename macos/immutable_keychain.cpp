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

IdentityStorageError::IdentityStorageError(Case which)
    : std::runtime_error(std::string("IdentityStorageError.") + caseName(which)), case_(which) {}

KeychainStatusError::KeychainStatusError(std::int32_t status)
    : std::runtime_error(std::string(kDomain) + " " + std::to_string(status)), status_(status) {}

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
  const keychain::CopyResult result = services_->copyMatching(query(account));
  if (result.status == keychain::kItemNotFound) return std::nullopt;
  if (result.status != keychain::kSuccess) throw KeychainStatusError(result.status);
  // A stored item that is not a record is reported, never repaired or removed.
  if (!result.data) raise(IdentityStorageError::Case::unavailable);
  std::string text(result.data->begin(), result.data->end());
  if (!identity_channel::isRecord(text)) raise(IdentityStorageError::Case::unavailable);
  return text;
}

void ImmutableKeychain::write(std::string_view account, std::string_view record) const {
  if (!identity_channel::isRecord(record)) raise(IdentityStorageError::Case::invalid);
  const keychain::ItemQuery base = query(account);
  const std::int32_t status = services_->add(base, view(record));
  if (status != keychain::kSuccess && status != keychain::kDuplicateItem) {
    throw KeychainStatusError(status);
  }
  const std::optional<std::string> stored = read(account);
  if (!stored || *stored != record) raise(IdentityStorageError::Case::replacement);
}

}  // namespace kiv
