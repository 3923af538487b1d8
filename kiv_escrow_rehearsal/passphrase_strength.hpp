#pragma once

#include <string_view>

namespace kiv {

// An estimate of how hard a passphrase is to guess, from the pattern-matching estimator that
// password managers use (dictionary words, keyboard walks, repeats, sequences, dates). It is
// advice only: it never decides whether a passphrase is accepted.
struct PassphraseStrength {
  enum class Level { veryWeak, weak, fair, strong, veryStrong };

  double bits = 0;  // log2 of the estimated number of guesses
  Level level = Level::veryWeak;

  // "Very weak", "Weak", "Fair", "Strong" or "Very strong".
  const char* label() const noexcept;

  // Levels start at these estimates. The backup is open to offline guessing once copied, so
  // the scale is stricter than one for online logins.
  static constexpr double kWeak = 28;
  static constexpr double kFair = 40;
  static constexpr double kStrong = 60;
  static constexpr double kVeryStrong = 80;

  // The estimate for UTF-8 text; everything from a NUL character on is not looked at.
  static PassphraseStrength estimate(std::string_view passphrase);
};

}  // namespace kiv
