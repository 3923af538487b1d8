#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/shared_order.hpp"

namespace kiv {

// The contract review document. Its static helpers are the shared validators that every
// document parser calls.
class ProductionContractReview {
 public:
  static constexpr const char* kMismatch = "Production contract review mismatch.";

  // Canonical digest of any JSON value, 64 lowercase hex characters.
  static std::string digest(const json::Value& value) { return json::digest(value); }
  // Whether the value is text of exactly 64 characters 0-9 and a-f.
  static bool hex(const json::Value& value);
  // A satoshi amount written as decimal text: "0" or up to 16 digits without a leading zero, at
  // most 2100000000000000.
  static std::int64_t sats(const json::Value& value);
  // The object has exactly these member keys, in any order.
  static void exact(const json::Object& object, std::span<const std::string_view> keys);
  static void exact(const json::Object& object, std::initializer_list<std::string_view> keys) {
    exact(object, std::span<const std::string_view>(keys.begin(), keys.size()));
  }
  // The market origin setting is an https origin and nothing more.
  static void origin(std::string_view marketOrigin);
};

// Whether the text is exactly an https origin: lowercase host (or bracketed IPv6 literal), an
// optional port other than the default, no user information, path, query or fragment.
bool isMarketOrigin(std::string_view text);

}  // namespace kiv
