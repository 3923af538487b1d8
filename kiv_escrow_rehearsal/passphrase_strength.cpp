/*
 * Measures a passphrase with the zxcvbn library and maps its figure in bits to a level with a
 * display label.
 */
#include "kiv_escrow_rehearsal/passphrase_strength.hpp"

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kiv_market_escrow_lab/secret.hpp"

namespace kiv {

const char* PassphraseStrength::label() const noexcept {
  switch (level) {
    case Level::veryWeak:
      return "Very weak";
    case Level::weak:
      return "Weak";
    case Level::fair:
      return "Fair";
    case Level::strong:
      return "Strong";
    case Level::veryStrong:
      return "Very strong";
  }
  // Reached only when the level holds a value outside the enumerators, so a caller still gets a
  // text.
  return "Very weak";
}

PassphraseStrength PassphraseStrength::estimate(std::string_view passphrase) {
  // Without a NUL, find() gives npos, the largest size, and the minimum is the full size; "ab",
  // NUL, "cd" gives 2.
  const std::size_t length = std::min(passphrase.size(), passphrase.find('\0'));
  // The estimator wants a terminated string; the copy lives in wiped memory like the original.
  SecretBytes terminated(length + 1);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(passphrase.data()), length, terminated.data());
  terminated.data()[length] = 0;

  PassphraseStrength result;
  const double bits =
      ZxcvbnMatch(reinterpret_cast<const char*>(terminated.data()), nullptr, nullptr);
  // A NaN, infinite or negative figure counts as 0 bits, so an unusable estimate ends as the
  // lowest level.
  result.bits = std::isfinite(bits) && bits > 0 ? bits : 0;
  // Tested from the top down, with each limit included: 60 bits is strong, 59.9 is fair.
  result.level = result.bits >= kVeryStrong ? Level::veryStrong
                 : result.bits >= kStrong   ? Level::strong
                 : result.bits >= kFair     ? Level::fair
                 : result.bits >= kWeak     ? Level::weak
                                            : Level::veryWeak;
  return result;
}

}  // namespace kiv
