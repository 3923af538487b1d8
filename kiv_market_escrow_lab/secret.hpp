#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kiv {

// The one owner of secret bytes: guarded memory that is overwritten when the owner is wiped,
// moved from or destroyed, on every path including exceptions. Not copyable, so a secret is
// never duplicated by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  // Copies; the caller wipes its source.
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  // Text typed or handed over as text (a passphrase), copied the moment it arrives.
  static SecretBytes fromText(std::string_view text);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  // The bytes read as text, for code that takes text; valid while the owner holds them.
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  // Overwrites and releases the bytes now.
  void wipe() noexcept;

  // For tests: sees every buffer released, after it was overwritten and before the memory goes
  // back, so a test can check what was left in it. Null (the default) watches nothing.
  using ReleaseWatch = void (*)(std::span<const std::uint8_t> released) noexcept;
  static void watchReleases(ReleaseWatch watch) noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Overwrites memory that does not live in a SecretBytes (buffers of outside libraries).
void cleanse(void* data, std::size_t size) noexcept;

}  // namespace kiv
