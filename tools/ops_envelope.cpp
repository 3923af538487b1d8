// Public envelope checks and the return link.
#include "kiv_escrow_desktop/public_transfer.hpp"
#include "tools/conformance.hpp"

namespace kiv::conformance {

void addEnvelopeOps(Registry& registry) {
  registry["envelope.request"] = [](const Request& r) -> json::Value {
    return json::Value(DesktopPublicTransfer(r.configuration()).request(r.text("text")));
  };
  registry["envelope.approval"] = [](const Request& r) -> json::Value {
    return json::Value(DesktopPublicTransfer::approval(r.text("text")));
  };
  registry["envelope.returnUri"] = [](const Request& r) -> json::Value {
    return json::Value(DesktopPublicTransfer(r.configuration()).returnUri(r.text("text")));
  };
}

}  // namespace kiv::conformance
