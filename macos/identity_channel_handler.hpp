#pragma once

#include <memory>

#include "kiv_escrow_desktop/method_channel.hpp"
#include "macos/immutable_keychain.hpp"

// The host's side of the identity channel: one handler that answers "read", "write" and
// "locate" from the write-once keychain store, synchronously, one call at a time. An error
// reply's details are null, or the store's line for the user (what is wrong where, and the fix).
namespace kiv::host {

inline constexpr const char* kInvalidCode = "invalid";
inline constexpr const char* kInvalidMessage = "Invalid identity request";
inline constexpr const char* kStorageCode = "storage";
inline constexpr const char* kKeychainCodePrefix = "keychain_";
inline constexpr const char* kStorageMessage =
    "Keychain unavailable or existing identity differs. Existing records preserved.";

// The reply to one call. Malformed requests are answered before the store is reached.
channel::MethodReply answerIdentityCall(const ImmutableKeychain& keychain,
                                        const channel::MethodCall& call);

// Installs the handler on the channel; it keeps the store for as long as the channel has it.
void installIdentityChannel(channel::MethodChannel& channel,
                            std::shared_ptr<const ImmutableKeychain> keychain);

}  // namespace kiv::host
