#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kiv_escrow_desktop/method_channel.hpp"
#include "kiv_escrow_rehearsal/async_task.hpp"

namespace kiv {

// The application side of the identity key store: the only code that talks to the host's
// keychain store, and only over the identity channel. It checks every request before anything
// is sent and every reply before it is believed; it never looks inside a record. Used only from
// the application's event loop.
class MacOSKeyStore {
 public:
  static constexpr const char* kInvalidNamespace = "Invalid storage namespace";
  static constexpr const char* kInvalidRecord = "Invalid identity record";
  static constexpr const char* kInvalidStored =
      "Invalid stored identity; existing record preserved";
  static constexpr const char* kNotConfirmed = "Identity write not confirmed";
  static constexpr const char* kInvalidPlace = "Invalid identity record location";
  static constexpr std::size_t kMaxLineBytes = 4096;

  // Whether a text from the host can be shown to the user as it is: one line of UTF-8 of a
  // bounded size (a record's place, or the line an error reply's details carry).
  static bool isShownLine(std::string_view text);

  explicit MacOSKeyStore(channel::Messenger& messenger);

  // The stored record, or nothing when the namespace holds none. ArgumentError for a malformed
  // namespace (no call is made); StateError for a reply that is not a record; error replies and
  // channel failures pass unchanged.
  async::Task<std::optional<std::string>> read(std::string ns) const;
  // ArgumentError for a malformed namespace or record (no call is made); StateError unless the
  // host confirms with true; error replies and channel failures pass unchanged.
  async::Task<void> write(std::string ns, std::string record) const;
  // Where the host keeps the namespace's record, for the user; nothing when it names no place.
  // ArgumentError for a malformed namespace; StateError for a reply that is not such a text.
  async::Task<std::optional<std::string>> locate(std::string ns) const;

 private:
  static void check(std::string_view ns);

  channel::MethodChannel channel_;
};

}  // namespace kiv
