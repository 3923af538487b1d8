// Compiled on Apple platforms only: the Security framework's two calls and nothing else; what
// their answers mean is decided in security_keychain_services.cpp.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <utility>

#include "macos/security_keychain_services.hpp"

namespace kiv::keychain {
namespace {

// Releases a Core Foundation object when it goes out of scope.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T ref) : ref_(ref) {}
  ~Owned() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  Owned(Owned&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  Owned& operator=(Owned&&) = delete;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T get() const { return ref_; }
  T* out() { return &ref_; }

 private:
  T ref_ = nullptr;
};

Owned<CFStringRef> text(const std::string& value) {
  return Owned<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(value.data()),
                              CFIndex(value.size()), kCFStringEncodingUTF8, false));
}

// Exactly the four attributes of every item: class, service, account, not synchronizable.
Owned<CFMutableDictionaryRef> baseQuery(const ItemQuery& query) {
  Owned<CFStringRef> service = text(query.service);
  Owned<CFStringRef> account = text(query.account);
  if (service.get() == nullptr || account.get() == nullptr) return {};
  Owned<CFMutableDictionaryRef> dictionary(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  if (dictionary.get() == nullptr) return {};
  CFDictionarySetValue(dictionary.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(dictionary.get(), kSecAttrService, service.get());
  CFDictionarySetValue(dictionary.get(), kSecAttrAccount, account.get());
  CFDictionarySetValue(dictionary.get(), kSecAttrSynchronizable,
                       query.synchronizable ? kCFBooleanTrue : kCFBooleanFalse);
  return dictionary;
}

// The Security framework's generic-password items, with the four attributes of ItemQuery and
// nothing else: no accessibility class, access group, access control, label, comment or
// data-protection flag.
class AppleSecurityCalls final : public SecurityCalls {
 public:
  CopyResult copyMatching(const ItemQuery& query) override;
  std::int32_t add(const ItemQuery& query, ByteView value) override;
};

CopyResult AppleSecurityCalls::copyMatching(const ItemQuery& query) {
  Owned<CFMutableDictionaryRef> search = baseQuery(query);
  if (search.get() == nullptr) return {errSecParam, std::nullopt};
  CFDictionarySetValue(search.get(), kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(search.get(), kSecMatchLimit, kSecMatchLimitOne);
  Owned<CFTypeRef> result;
  const OSStatus status = SecItemCopyMatching(search.get(), result.out());
  CopyResult out{std::int32_t(status), std::nullopt};
  if (result.get() != nullptr && CFGetTypeID(result.get()) == CFDataGetTypeID()) {
    const auto data = static_cast<CFDataRef>(result.get());
    const UInt8* bytes = CFDataGetBytePtr(data);
    const CFIndex length = CFDataGetLength(data);
    out.data = (bytes != nullptr && length > 0) ? Bytes(bytes, bytes + length) : Bytes();
  }
  return out;
}

std::int32_t AppleSecurityCalls::add(const ItemQuery& query, ByteView value) {
  Owned<CFMutableDictionaryRef> item = baseQuery(query);
  if (item.get() == nullptr) return errSecParam;
  Owned<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, value.data(), CFIndex(value.size())));
  if (data.get() == nullptr) return errSecAllocate;
  CFDictionarySetValue(item.get(), kSecValueData, data.get());
  return std::int32_t(SecItemAdd(item.get(), nullptr));
}

}  // namespace

std::shared_ptr<SecurityCalls> appleSecurityCalls() {
  return std::make_shared<AppleSecurityCalls>();
}

}  // namespace kiv::keychain
