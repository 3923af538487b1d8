#include "kiv_escrow_rehearsal/readable_amount.hpp"

#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

constexpr std::int64_t kSatsPerBitcoin = 100000000;
constexpr std::int64_t kCeiling = 2100000000000000;

// The digits of a non-negative value, a space before every group of three from the right.
std::string grouped(std::int64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string readableSats(std::int64_t sats) {
  if (sats < 0 || sats > kCeiling) throw StateError("Amount out of range");
  std::string fraction = std::to_string(sats % kSatsPerBitcoin);
  fraction.insert(0, 8 - fraction.size(), '0');
  return grouped(sats) + " sats = " + grouped(sats / kSatsPerBitcoin) + "." + fraction + " BTC";
}

}  // namespace kiv
