#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "macos/system_calls.hpp"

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
  // Where the item lives, for the user to find it (a file's path); empty when there is no such
  // place to name.
  virtual std::string location(const ItemQuery& query) const;
  // A line for the user on a failing status of this implementation's own: what is wrong, where,
  // and how to fix it; empty when there is nothing to add to the status.
  virtual std::string explain(std::int32_t status, const ItemQuery& query) const;
};

// One file per account in <folder>/<service>/, folders 0700 and files 0600. A record appears
// atomically (written to a temporary file, flushed, then hard-linked to its name, which fails
// when the name exists) and is never replaced or deleted, so it is either absent or complete,
// even when a writer is killed half way. A folder or record that others may read or change, that
// belongs to someone else, or a link in a folder's place is refused, never repaired; temporary
// files that killed writers left behind are removed when a service's folder is first used.
// Statuses of its own: kRefusedName for a service or account that cannot be a plain file name,
// kExposed for such a refused folder or record, kNoHome when no home folder is known,
// kSystemBase - errno for a failing system call.
class FileKeychainServices final : public KeychainServices {
 public:
  static constexpr std::int32_t kRefusedName = -70000;
  static constexpr std::int32_t kExposed = -69999;
  static constexpr std::int32_t kNoHome = -69998;
  static constexpr std::int32_t kSystemBase = -70000;
  // Larger files are not handed out as values (the store refuses them anyway).
  static constexpr std::size_t kMaxValueBytes = 65536;
  // A temporary file is removed once its writer process is gone and it has not changed for
  // kIdleSeconds, or whatever its writer once it has not changed for kAbandonedSeconds.
  static constexpr long kIdleSeconds = 60;
  static constexpr long kAbandonedSeconds = 24 * 60 * 60;

  explicit FileKeychainServices(std::string folder,
                                std::shared_ptr<SystemCalls> calls = systemCalls());
  // Services that refuse every call with kNoHome.
  static std::shared_ptr<FileKeychainServices> withoutHome();

  // The per-user folder under the XDG data home, from the values of XDG_DATA_HOME and HOME
  // (either may be null): XDG_DATA_HOME when it is absolute, otherwise HOME/.local/share; nothing
  // when that needs a HOME that is unset, empty or relative.
  static std::optional<std::string> defaultFolder(const char* dataHome, const char* home);

  const std::string& folder() const noexcept { return folder_; }
  CopyResult copyMatching(const ItemQuery& query) override;
  std::int32_t add(const ItemQuery& query, ByteView value) override;
  std::string location(const ItemQuery& query) const override;
  std::string explain(std::int32_t status, const ItemQuery& query) const override;

 private:
  // Opens the service's folder into `fd` once it and the folder above passed the checks,
  // creating what is missing first when `create`; 0 or a status.
  std::int32_t openService(const std::string& service, bool create, int& fd);
  void removeStaleTemporaries(const std::string& service, int folder);
  // The record's value read from the open service folder, as copyMatching gives it.
  CopyResult readRecord(int folder, const std::string& account) const;

  std::string folder_;
  std::shared_ptr<SystemCalls> calls_;
  bool homeless_ = false;
  std::mutex tidiedMutex_;
  std::set<std::string> tidied_;  // services whose folder was cleared of stale temporaries
};

// The platform's keychain services: the Security framework on Apple platforms, the
// file-backed store in the default folder elsewhere.
std::shared_ptr<KeychainServices> platformKeychainServices();

}  // namespace kiv::keychain
