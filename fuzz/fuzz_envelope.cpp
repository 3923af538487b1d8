// The three envelope checks end in a format or type failure or return their input unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_escrow_desktop/public_transfer.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Configuration configuration{"seller", "https://market.kiv.example", "", true, true,
                                           false};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DesktopPublicTransfer transfer(configuration);
  try {
    if (transfer.request(text) != text) std::abort();
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  }
  try {
    if (DesktopPublicTransfer::approval(text) != text) std::abort();
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  }
  try {
    (void)transfer.returnUri(text);
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  }
  return 0;
}
