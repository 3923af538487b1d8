// The recovery-check record read at unlock: any text only answers true or false, and true only
// for a record whose body is the expected one. Besides the text as given, the genuine record
// with a slice replaced by the input keeps the search close to records that nearly prove.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_escrow_rehearsal/production_identity_session.hpp"
#include "kiv_market_escrow_lab/crypto.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"

using namespace kiv;

namespace {

struct Expected {
  Expected() {
    body["schema"] = "kiv-local-recovery-check-v1";
    body["purpose"] = "remember-local-backup-check-not-payment";
    body["namespace"] = "kiv_production_identity_v1_" + std::string(64, 'a');
    body["publicKey"] = key.publicKey().hex();
    body["backupHash"] = std::string(64, 'b');
    json::Object record;
    record["body"] = body;
    record["signature"] =
        base64Encode(crypto::sign(key, crypto::sha256(view(json::canonical(body)))));
    genuine = json::compact(record);
  }
  crypto::PrivateKey key = crypto::PrivateKey::fromBytes(Bytes(32, 0x31));
  json::Object body;
  std::string genuine;
};

void check(const Expected& expected, std::string_view record) {
  if (!ProductionIdentitySession::recordProvesRecovery(record, expected.body,
                                                       expected.key.publicKey())) {
    return;
  }
  const std::optional<json::Value> value = json::read(record);
  if (!value || !value->is_object() || !value->get_object().contains("body") ||
      json::digest(value->get_object().at("body")) != json::digest(expected.body)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Expected expected;
  static const bool genuineProves = ProductionIdentitySession::recordProvesRecovery(
      expected.genuine, expected.body, expected.key.publicKey());
  if (!genuineProves) std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(expected, input);
  if (size >= 2) {
    const std::size_t at = data[0] % expected.genuine.size();
    const std::size_t length = data[1] % 8;
    std::string near = expected.genuine;
    near.replace(at, std::min(length, near.size() - at), input.substr(2));
    check(expected, near);
  }
  return 0;
}
