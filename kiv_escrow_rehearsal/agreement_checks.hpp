#pragma once

// Small exact predicates shared by the agreement documents (contract and funding reviews).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kiv_escrow_rehearsal/shared_order.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

namespace kiv::agreement {

// JSON text equal to `expected`; any other kind is simply unequal.
[[nodiscard]] inline bool isText(const json::Value& value, std::string_view expected) {
  const auto* text = value.if_string();
  return text != nullptr && json::textOf(*text) == expected;
}

// The JSON literal false.
[[nodiscard]] inline bool isFalse(const json::Value& value) {
  const bool* flag = value.if_bool();
  return flag != nullptr && !*flag;
}

// A JSON integer (never a floating value, even an integral one) that fits 64 bits.
[[nodiscard]] inline std::optional<std::int64_t> integerOf(const json::Value& value) {
  if (const auto* integer = value.if_int64()) return *integer;
  if (const auto* big = value.if_uint64()) {
    if (*big <= std::uint64_t(INT64_MAX)) return std::int64_t(*big);
  }
  return std::nullopt;
}

[[nodiscard]] inline bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$
[[nodiscard]] inline bool isIdentifier(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return false;
  }
  return isLowerHex(text.substr(0, 8), 8) && isLowerHex(text.substr(9, 4), 4) &&
         isLowerHex(text.substr(14, 4), 4) && isLowerHex(text.substr(19, 4), 4) &&
         isLowerHex(text.substr(24), 12);
}

// A challenge's time members: integers, 0 <= issuedAt, expiresAt <= maxTime, expiresAt exactly
// issuedAt + lifetime, and issuedAt <= now < expiresAt.
[[nodiscard]] inline bool withinWindow(const json::Object& challenge, std::int64_t lifetime,
                                       std::int64_t maxTime, std::int64_t now) {
  const json::Value* issuedValue = challenge.if_contains("issuedAt");
  const json::Value* expiresValue = challenge.if_contains("expiresAt");
  if (issuedValue == nullptr || expiresValue == nullptr) return false;
  const std::optional<std::int64_t> issuedAt = integerOf(*issuedValue);
  const std::optional<std::int64_t> expiresAt = integerOf(*expiresValue);
  if (!issuedAt || !expiresAt || *issuedAt < 0 || *expiresAt > maxTime) return false;
  // expiresAt >= lifetime first, so the subtraction cannot overflow.
  if (*expiresAt < lifetime || *expiresAt - lifetime != *issuedAt) return false;
  return *issuedAt <= now && now < *expiresAt;
}

}  // namespace kiv::agreement
