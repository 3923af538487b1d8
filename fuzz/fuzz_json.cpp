// The reader and the writers agree: what a writer emits reads back to an equal value and
// writes to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_escrow_rehearsal/shared_order.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<json::Value> value = json::read(text);
  if (!value) return 0;
  const std::string compact = json::compact(*value);
  const std::optional<json::Value> again = json::read(compact);
  if (!again || *again != *value || json::compact(*again) != compact) std::abort();
  const std::string canonical = json::canonical(*value);
  if (json::compact(json::sortedJson(*value)) != canonical) std::abort();
  const std::optional<json::Value> sorted = json::read(canonical);
  if (!sorted || json::canonical(*sorted) != canonical) std::abort();
  const std::optional<json::Value> displayed = json::read(json::display(*value));
  if (!displayed || json::compact(*displayed) != compact) std::abort();
  return 0;
}
