// The strength estimate runs on whatever is typed into a new passphrase field (at most 1024
// UTF-16 units, so 3072 bytes of UTF-8): it always ends with a finite, non-negative figure and
// the level that figure belongs to.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_escrow_rehearsal/passphrase_strength.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 3072) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PassphraseStrength estimate = PassphraseStrength::estimate(text);
  if (!std::isfinite(estimate.bits) || estimate.bits < 0) std::abort();
  using Level = PassphraseStrength::Level;
  const Level expected = estimate.bits >= PassphraseStrength::kVeryStrong ? Level::veryStrong
                         : estimate.bits >= PassphraseStrength::kStrong   ? Level::strong
                         : estimate.bits >= PassphraseStrength::kFair     ? Level::fair
                         : estimate.bits >= PassphraseStrength::kWeak     ? Level::weak
                                                                          : Level::veryWeak;
  if (estimate.level != expected || estimate.label() == nullptr) std::abort();
  return 0;
}
