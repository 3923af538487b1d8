// Channel messages: a value, call or reply decodes or is refused (never throws), a decoded one
// encodes to bytes that decode again, and every decoded call gets an answer from the host
// handler over a real file store in a temporary folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kiv_escrow_desktop/method_codec.hpp"
#include "kiv_market_escrow_lab/encoding.hpp"
#include "macos/identity_channel_handler.hpp"
#include "macos/immutable_keychain.hpp"
#include "macos/keychain_services.hpp"

using namespace kiv;

namespace {

const ImmutableKeychain& fileStore() {
  static const ImmutableKeychain* store = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv-fuzz-channel-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string folder = pattern;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return new ImmutableKeychain(ImmutableKeychain::kService,
                                 std::make_shared<keychain::FileKeychainServices>(pattern));
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (std::optional<channel::Value> value = channel::decodeValue(bytes)) {
    const Bytes encoded = channel::encodeValue(*value);
    const std::optional<channel::Value> again = channel::decodeValue(ByteView(encoded));
    if (!again || channel::encodeValue(*again) != encoded) std::abort();
  }
  if (std::optional<channel::MethodReply> reply = channel::decodeReply(bytes)) {
    const Bytes encoded = channel::encodeReply(*reply);
    if (!channel::decodeReply(ByteView(encoded))) std::abort();
  }
  if (std::optional<channel::MethodCall> call = channel::decodeCall(bytes)) {
    const Bytes encoded = channel::encodeCall(*call);
    if (!channel::decodeCall(ByteView(encoded))) std::abort();
    // The handler answers every decoded call; a failure in it would escape and abort.
    const channel::MethodReply answer = host::answerIdentityCall(fileStore(), *call);
    (void)channel::encodeReply(answer);
  }
  return 0;
}
