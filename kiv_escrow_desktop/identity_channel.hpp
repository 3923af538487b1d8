#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kiv_market_escrow_lab/encoding.hpp"

// The wire contract of the identity channel that both ends check on their own side.
namespace kiv::identity_channel {

inline constexpr std::string_view kName = "kivmarket/macos-identity";
inline constexpr std::string_view kRead = "read";
inline constexpr std::string_view kWrite = "write";
// Where the namespace's record lives (a text, or null when the store has no place to name), so
// that a damaged record can be pointed at.
inline constexpr std::string_view kLocate = "locate";
inline constexpr std::string_view kNamespaceKey = "namespace";
inline constexpr std::string_view kRecordKey = "record";
// A record is 1 to 8192 bytes of UTF-8 text.
inline constexpr std::size_t kMaxRecordBytes = 8192;

// The whole name is "kiv_production_identity_v1_", 64 lowercase hex digits and optionally
// "_recovery_check_v1"; nothing may precede or follow, not even a line break.
[[nodiscard]] inline bool isNamespace(std::string_view name) {
  constexpr std::string_view prefix = "kiv_production_identity_v1_";
  constexpr std::string_view suffix = "_recovery_check_v1";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.size() < 64 || !isLowerHex(name.substr(0, 64), 64)) return false;
  name.remove_prefix(64);
  return name.empty() || name == suffix;
}

[[nodiscard]] inline bool isRecord(std::string_view record) {
  return !record.empty() && record.size() <= kMaxRecordBytes && isUtf8(record);
}

// The line shown under a failure for a stored record that cannot be used: it stays (records are
// write-once), so only moving it away by hand frees the namespace for a restore.
[[nodiscard]] inline std::string damagedRecordDetail(std::string_view where) {
  std::string line =
      "The saved identity record is damaged and is kept as it is; reopening the app does not "
      "repair it. To restore your backup instead, first move the record away by hand";
  if (where.empty()) return line + ".";
  return line + ": '" + std::string(where) + "'";
}

}  // namespace kiv::identity_channel
