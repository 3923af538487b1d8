#include "kiv_escrow_desktop/public_transfer.hpp"

#include <algorithm>
#include <array>

#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {
namespace {

constexpr std::array<std::string_view, 6> kApprovalSchemas = {
    "kiv-signer-selection-v1",         "kiv-production-contract-proof-v1",
    "kiv-production-funding-proof-v1", "kiv-production-resolution-proof-v1",
    "kiv-production-spend-signed-v2",  "kiv-order-withdrawal-signed-v1",
};

constexpr std::string_view kReturnSchema = "kiv-signer-return-v1";

bool isText(const json::Value* value, std::string_view expected) {
  return value != nullptr && value->is_string() && json::textOf(value->get_string()) == expected;
}

bool stays(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
         c == ')';
}

}  // namespace

json::Object DesktopPublicTransfer::object(std::string_view text, std::size_t maximum) {
  if (text.size() > maximum) throw FormatError("Public file too large");
  std::optional<json::Value> value = json::read(text);
  if (!value) throw FormatError("Invalid JSON text.");
  if (!value->is_object()) throw TypeError("Expected a JSON object");
  return std::move(value->get_object());
}

std::string DesktopPublicTransfer::request(std::string_view text) const {
  const json::Object envelope = object(text, kRequestBytes);
  const json::Value* inner = envelope.if_contains("request");
  if (envelope.size() != 4 || !isText(envelope.if_contains("schema"), "kiv-signer-transfer-v1") ||
      !isText(envelope.if_contains("origin"), configuration_.marketOrigin) ||
      !isText(envelope.if_contains("role"), configuration_.role) || inner == nullptr ||
      !inner->is_object()) {
    throw FormatError("Wrong public request");
  }
  return std::string(text);
}

std::string DesktopPublicTransfer::approval(std::string_view text) {
  const json::Object document = object(text, kApprovalBytes);
  const json::Value* schema = document.if_contains("schema");
  if (schema == nullptr || !schema->is_string() ||
      std::find(kApprovalSchemas.begin(), kApprovalSchemas.end(),
                json::textOf(schema->get_string())) == kApprovalSchemas.end()) {
    throw FormatError("Not a public approval");
  }
  return std::string(text);
}

std::string DesktopPublicTransfer::returnEnvelope(std::string_view approval,
                                                  const json::Value& sellerId) {
  const json::Object envelope{
      {"schema", kReturnSchema},
      {"result", object(approval, kApprovalBytes)},
      {"sellerId", sellerId},
  };
  return json::compact(envelope);
}

std::string DesktopPublicTransfer::returnUri(std::string_view text) const {
  const json::Object envelope = object(text, kApprovalBytes);
  const json::Value* result = envelope.if_contains("result");
  const json::Value* sellerId = envelope.if_contains("sellerId");
  // The three keys are the three the envelope defines; a stranger in sellerId's place fails.
  if (envelope.size() != 3 || !isText(envelope.if_contains("schema"), kReturnSchema) ||
      result == nullptr || !result->is_object() || sellerId == nullptr ||
      !(sellerId->is_null() || sellerId->is_string())) {
    throw FormatError("Wrong return envelope");
  }
  approval(json::compact(*result));
  std::string link = configuration_.marketOrigin + "/market/signer-return#" + percentEncode(text);
  if (utf16Length(link) > kReturnLinkCharacters) throw FormatError("Return too large");
  return link;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (stays(c)) {
      out += byte;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace kiv
