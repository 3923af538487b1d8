#include "macos/identity_channel_handler.hpp"

#include <string>

#include "kiv_escrow_desktop/identity_channel.hpp"

namespace kiv::host {
namespace {

using channel::MethodReply;
using channel::Value;

MethodReply invalidRequest() {
  return MethodReply::error(kInvalidCode, kInvalidMessage);
}

// The error details carry the store's line for the user when it has one, null otherwise.
Value detailOf(const std::string& detail) {
  return detail.empty() ? Value() : Value::text(detail);
}

bool hasOnlyTextKeys(const Value& map) {
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (!map.key(i).isText()) return false;
  }
  return true;
}

}  // namespace

MethodReply answerIdentityCall(const ImmutableKeychain& keychain, const channel::MethodCall& call) {
  const Value& argument = call.argument;
  // Checked before the method name, whatever the method.
  if (argument.kind() != Value::Kind::map || argument.size() == 0 || !hasOnlyTextKeys(argument)) {
    return invalidRequest();
  }
  const Value* name = argument.find(identity_channel::kNamespaceKey);
  if (name == nullptr || !name->isText()) return invalidRequest();

  try {
    if (call.method == identity_channel::kRead) {
      if (argument.size() != 1) throw IdentityStorageError(IdentityStorageError::Case::invalid);
      std::optional<std::string> record = keychain.read(name->asText());
      return MethodReply::success(record ? Value::text(std::move(*record)) : Value());
    }
    if (call.method == identity_channel::kWrite) {
      const Value* record = argument.find(identity_channel::kRecordKey);
      if (argument.size() != 2 || record == nullptr || !record->isText()) {
        throw IdentityStorageError(IdentityStorageError::Case::invalid);
      }
      keychain.write(name->asText(), record->asText());
      return MethodReply::success(Value::boolean(true));
    }
    if (call.method == identity_channel::kLocate) {
      if (argument.size() != 1) throw IdentityStorageError(IdentityStorageError::Case::invalid);
      std::string where = keychain.location(name->asText());
      return MethodReply::success(where.empty() ? Value() : Value::text(std::move(where)));
    }
    return MethodReply::notImplemented();
  } catch (const KeychainStatusError& e) {
    return MethodReply::error(kKeychainCodePrefix + std::to_string(e.status()), kStorageMessage,
                              detailOf(e.detail()));
  } catch (const IdentityStorageError& e) {
    return MethodReply::error(kStorageCode, kStorageMessage, detailOf(e.detail()));
  } catch (...) {
    return MethodReply::error(kStorageCode, kStorageMessage);
  }
}

void installIdentityChannel(channel::MethodChannel& channel,
                            std::shared_ptr<const ImmutableKeychain> keychain) {
  channel.setMethodCallHandler(
      [keychain = std::move(keychain)](const channel::MethodCall& call) {
        return answerIdentityCall(*keychain, call);
      },
      invalidRequest());
}

}  // namespace kiv::host
