/*
 * Allocates, moves and releases secret buffers on libsodium's guarded heap. The constructors lead
 * to one allocation, and the destructor and move assignment both release through wipe, so
 * overwriting happens in one place. A null data_ marks an object that owns nothing.
 */
#include "kiv_market_escrow_lab/secret.hpp"

#include <openssl/crypto.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <new>

namespace kiv {
namespace {

std::atomic<SecretBytes::ReleaseWatch> releaseWatch{nullptr};

void ensureSodium() {
  // Runs once, on first use; a failed result is kept, so every later call throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::bad_alloc();
}

}  // namespace

SecretBytes::SecretBytes(std::size_t size) {
  if (size == 0) return;
  ensureSodium();
  data_ = static_cast<std::uint8_t*>(sodium_malloc(size));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memset(data_, 0, size);
  size_ = size;
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecretBytes SecretBytes::fromText(std::string_view text) {
  return SecretBytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes::~SecretBytes() {
  wipe();
}

// Clearing the source leaves a single owner, so the buffer is not freed twice.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this check, a self-move would wipe the very bytes being kept.
  if (this != &other) {
    wipe();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  if (data_ == nullptr) return;
  OPENSSL_cleanse(data_, size_);
  // Must run between the overwrite and sodium_free, while the memory is still readable.
  if (const ReleaseWatch watch = releaseWatch.load()) watch({data_, size_});
  sodium_free(data_);  // zeroes again and unmaps the guarded pages
  data_ = nullptr;
  size_ = 0;
}

void cleanse(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void SecretBytes::watchReleases(ReleaseWatch watch) noexcept {
  releaseWatch.store(watch);
}

}  // namespace kiv
