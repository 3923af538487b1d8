#include "kiv_escrow_desktop/macos_key_store.hpp"

#include "kiv_escrow_desktop/identity_channel.hpp"
#include "kiv_market_escrow_lab/errors.hpp"

namespace kiv {

using channel::Value;

namespace {

// Built outside the coroutines: brace lists inside them trip the compiler.
Value readArguments(const std::string& ns) {
  return Value::textMap({{std::string(identity_channel::kNamespaceKey), ns}});
}

Value writeArguments(const std::string& ns, const std::string& record) {
  return Value::textMap({{std::string(identity_channel::kNamespaceKey), ns},
                         {std::string(identity_channel::kRecordKey), record}});
}

}  // namespace

MacOSKeyStore::MacOSKeyStore(channel::Messenger& messenger)
    : channel_(std::string(identity_channel::kName), messenger) {}

bool MacOSKeyStore::isShownLine(std::string_view text) {
  return !text.empty() && text.size() <= kMaxLineBytes && isUtf8(text) &&
         text.find_first_of("\n\r") == std::string_view::npos;
}

void MacOSKeyStore::check(std::string_view ns) {
  if (!identity_channel::isNamespace(ns)) throw ArgumentError(kInvalidNamespace);
}

async::Task<std::optional<std::string>> MacOSKeyStore::read(std::string ns) const {
  check(ns);
  const Value result =
      co_await channel_.invoke(std::string(identity_channel::kRead), readArguments(ns));
  if (result.isNull()) co_return std::nullopt;
  if (!result.isText()) throw TypeError("The stored identity is not text");
  if (!identity_channel::isRecord(result.asText())) throw StateError(kInvalidStored);
  co_return result.asText();
}

async::Task<void> MacOSKeyStore::write(std::string ns, std::string record) const {
  check(ns);
  if (!identity_channel::isRecord(record)) throw ArgumentError(kInvalidRecord);
  const Value result =
      co_await channel_.invoke(std::string(identity_channel::kWrite), writeArguments(ns, record));
  if (result != Value::boolean(true)) throw StateError(kNotConfirmed);
}

async::Task<std::optional<std::string>> MacOSKeyStore::locate(std::string ns) const {
  check(ns);
  const Value result =
      co_await channel_.invoke(std::string(identity_channel::kLocate), readArguments(ns));
  if (result.isNull()) co_return std::nullopt;
  if (!result.isText() || !isShownLine(result.asText())) throw StateError(kInvalidPlace);
  co_return result.asText();
}

}  // namespace kiv
