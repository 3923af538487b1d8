// The conformance tool's request dispatcher: every line gets one answer, a JSON object whose
// "ok" is true with a result or false with a kind and an error. Ops that write to a folder the
// request names, or derive keys with scrypt, are left out: the first would let the fuzzer write
// anywhere, the second would make each run take a tenth of a second.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tools/conformance.hpp"

using namespace kiv;

namespace {

conformance::Registry registry() {
  conformance::Registry all;
  conformance::addFoundationOps(all);
  conformance::addIdentityOps(all);
  conformance::addEnvelopeOps(all);
  conformance::addEscrowOps(all);
  conformance::addAgreementOps(all);
  conformance::addSpendOps(all);
  for (const char* op : {"identity.backup", "identity.checkRecovery", "identity.restore", "channel",
                         "keyStore.read", "keyStore.write", "session.enrollment"}) {
    all.erase(op);
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const conformance::Registry ops = registry();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<json::Value> answer = json::read(conformance::answer(ops, line));
  if (!answer || !answer->is_object()) std::abort();
  const json::Object& object = answer->get_object();
  const json::Value* ok = object.if_contains("ok");
  if (ok == nullptr || !ok->is_bool()) std::abort();
  if (ok->get_bool() ? !object.contains("result")
                     : !object.contains("kind") || !object.contains("error")) {
    std::abort();
  }
  return 0;
}
