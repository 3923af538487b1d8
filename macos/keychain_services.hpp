#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kiv_market_escrow_lab/encoding.hpp"

// The small slice of the keychain services that the write-once store uses: add an item, and
// copy one item's value. Two implementations answer with the same status values, so the store
// above is one piece of code: the system keychain on Apple platforms, and elsewhere a
// file-backed store with the same write-once behaviour.
namespace kiv::keychain {

inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kItemNotFound = -25300;
inline constexpr std::int32_t kDuplicateItem = -25299;

// The attributes an item is stored and found by, and no others: the generic password class,
// the service, the account and "not synchronizable".
struct ItemQuery {
  enum class ItemClass : std::uint8_t { genericPassword };
  ItemClass itemClass = ItemClass::genericPassword;
  std::string service;
  std::string account;
  bool synchronizable = false;
};

struct CopyResult {
  std::int32_t status = kItemNotFound;
  // With status 0: the item's value, or nothing when the item exists but its value could not be
  // given as bytes.
  std::optional<Bytes> data;
};

class KeychainServices {
 public:
  virtual ~KeychainServices() = default;
  // The value of the one item matching the query (return data, match limit one).
  virtual CopyResult copyMatching(const ItemQuery& query) = 0;
  // Adds an item; never replaces one: an item already stored for the query gives
  // kDuplicateItem and stays as it was.
  virtual std::int32_t add(const ItemQuery& query, ByteView value) = 0;
};

// One file per account in <folder>/<service>/, folders 0700 and files 0600. A record appears
// atomically (written to a temporary file, flushed, then hard-linked to its name, which fails
// when the name exists) and is never replaced or deleted, so it is either absent or complete,
// even when a writer is killed half way. Statuses of its own: kRefusedName for a service or
// account that cannot be a plain file name, kSystemBase - errno for a failing system call.
class FileKeychainServices final : public KeychainServices {
 public:
  static constexpr std::int32_t kRefusedName = -70000;
  static constexpr std::int32_t kSystemBase = -70000;
  // Larger files are not handed out as values (the store refuses them anyway).
  static constexpr std::size_t kMaxValueBytes = 65536;

  explicit FileKeychainServices(std::string folder);

  // The per-user folder under the platform's application data location.
  static std::string defaultFolder();

  const std::string& folder() const noexcept { return folder_; }
  CopyResult copyMatching(const ItemQuery& query) override;
  std::int32_t add(const ItemQuery& query, ByteView value) override;

 private:
  std::string folder_;
};

// The platform's keychain services: the Security framework on Apple platforms, the
// file-backed store in the default folder elsewhere.
std::shared_ptr<KeychainServices> platformKeychainServices();

}  // namespace kiv::keychain
