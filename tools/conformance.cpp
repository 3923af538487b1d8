#include "tools/conformance.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <iostream>

#include "kiv_escrow_rehearsal/production_identity.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv::conformance {
namespace {

// Requests wrap documents in a level or two of their own.
constexpr std::size_t kRequestDepth = json::kMaxDepth + 2;

json::Object failure(const json::Value* id, std::string_view kind, std::string_view message) {
  json::Object out;
  if (id != nullptr) out["id"] = *id;
  out["ok"] = false;
  out["kind"] = kind;
  out["error"] = message;
  return out;
}

Configuration effectiveConfiguration(const json::Object& members, const Configuration& defaults) {
  Configuration configuration = defaults;
  const auto setting = [&](std::string_view key, std::string& field) {
    if (const json::Value* value = members.if_contains(key)) {
      if (!value->is_string()) throw UsageError("Setting " + std::string(key) + " must be text");
      field = json::textOf(value->get_string());
    }
  };
  setting("origin", configuration.marketOrigin);
  setting("marketPublicKey", configuration.marketPublicKey);
  setting("role", configuration.role);
  return configuration;
}

}  // namespace

const json::Value& Request::value(std::string_view key) const {
  if (const json::Value* member = members_.if_contains(key)) return *member;
  throw UsageError("Missing member " + std::string(key));
}

std::string_view Request::text(std::string_view key) const {
  const json::Value& member = value(key);
  if (!member.is_string()) throw UsageError("Member " + std::string(key) + " must be text");
  return json::textOf(member.get_string());
}

const json::Object& Request::object(std::string_view key) const {
  const json::Value& member = value(key);
  if (!member.is_object()) throw UsageError("Member " + std::string(key) + " must be an object");
  return member.get_object();
}

const json::Array& Request::array(std::string_view key) const {
  const json::Value& member = value(key);
  if (!member.is_array()) throw UsageError("Member " + std::string(key) + " must be an array");
  return member.get_array();
}

std::int64_t Request::integer(std::string_view key) const {
  const json::Value& member = value(key);
  if (!member.is_int64()) throw UsageError("Member " + std::string(key) + " must be an integer");
  return member.get_int64();
}

bool Request::flag(std::string_view key, bool fallback) const {
  if (!has(key)) return fallback;
  const json::Value& member = value(key);
  if (!member.is_bool()) throw UsageError("Member " + std::string(key) + " must be a boolean");
  return member.get_bool();
}

SecretBytes Request::privateKey(std::string_view key) const {
  const std::string_view hex = text(key);
  if (hex.size() != 64) throw UsageError("Member " + std::string(key) + " must be 64 hex");
  SecretBytes secret(32);
  for (std::size_t i = 0; i < 32; ++i) {
    const auto nibble = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw UsageError("Member " + std::string(key) + " must be 64 hex");
    };
    secret.data()[i] = std::uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return secret;
}

std::string answer(const Registry& registry, std::string_view line, const Configuration& defaults) {
  const std::optional<json::Value> parsed = json::read(line, kRequestDepth);
  if (!parsed || !parsed->is_object()) {
    return json::compact(failure(nullptr, "usage", "Request must be a JSON object"));
  }
  const json::Object& members = parsed->get_object();
  const json::Value* id = members.if_contains("id");
  try {
    const json::Value* op = members.if_contains("op");
    if (op == nullptr || !op->is_string()) throw UsageError("Missing member op");
    const auto found = registry.find(json::textOf(op->get_string()));
    if (found == registry.end()) {
      throw UsageError("Unknown op " + std::string(json::textOf(op->get_string())));
    }
    const Request request(members, effectiveConfiguration(members, defaults));
    json::Value result = found->second(request);
    json::Object out;
    if (id != nullptr) out["id"] = *id;
    out["ok"] = true;
    out["result"] = std::move(result);
    return json::compact(out);
  } catch (const UsageError& e) {
    return json::compact(failure(id, "usage", e.what()));
  } catch (const FormatError& e) {
    return json::compact(failure(id, "format", e.what()));
  } catch (const StateError& e) {
    return json::compact(failure(id, "state", e.what()));
  } catch (const ArgumentError& e) {
    return json::compact(failure(id, "argument", e.what()));
  } catch (const IdentityFailure& e) {
    return json::compact(failure(id, "identity", name(e.problem())));
  } catch (const TypeError& e) {
    return json::compact(failure(id, "type", e.what()));
  } catch (const std::exception& e) {
    return json::compact(failure(id, "other", e.what()));
  }
}

int serve(const Configuration& defaults) {
  std::ios::sync_with_stdio(false);
  Registry registry;
  addFoundationOps(registry);
  addIdentityOps(registry);
  addEnvelopeOps(registry);
  addEscrowOps(registry);
  addAgreementOps(registry);
  addSpendOps(registry);
  addTransferOps(registry);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << answer(registry, line, defaults) << '\n' << std::flush;
  }
  // Session ops derive keys on pool workers; they exit before the process does.
  if (QCoreApplication::instance() != nullptr) QThreadPool::globalInstance()->waitForDone();
  return 0;
}

}  // namespace kiv::conformance
