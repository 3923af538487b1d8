#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kiv {

// The three parties of an order. Inside the code a role is this value; its text appears only
// where it is read or written: the build settings, the documents' "role" members and keys, the
// window title and file names.
enum class Role { buyer, seller, market };

// The roles in the order in which they are always processed.
inline constexpr std::array<Role, 3> kRoles = {Role::buyer, Role::seller, Role::market};

constexpr std::string_view roleName(Role role) noexcept {
  switch (role) {
    case Role::buyer:
      return "buyer";
    case Role::seller:
      return "seller";
    case Role::market:
      return "market";
  }
  return {};
}

// The role a text names exactly; nothing for any other text (another case, blanks, "admin").
constexpr std::optional<Role> parseRole(std::string_view text) noexcept {
  for (const Role role : kRoles) {
    if (text == roleName(role)) return role;
  }
  return std::nullopt;
}

// The order's buyer or seller, as opposed to the market that mediates it.
constexpr bool isParticipant(Role role) noexcept {
  return role == Role::buyer || role == Role::seller;
}

// Whether a text names a participant's role.
constexpr bool namesParticipant(std::string_view text) noexcept {
  const std::optional<Role> role = parseRole(text);
  return role && isParticipant(*role);
}

constexpr std::size_t roleIndex(Role role) noexcept {
  return static_cast<std::size_t>(role);
}

}  // namespace kiv
