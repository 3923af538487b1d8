#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv {

// The one owner of secret bytes: guarded memory that is overwritten when the owner is wiped,
// moved from or destroyed, on every path including exceptions. Not copyable, so a secret is
// never duplicated by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(std::span<const std::uint8_t> bytes);  // copies, the caller wipes its source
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

  // Overwrites and releases the bytes now.
  void wipe() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Overwrites memory that does not live in a SecretBytes (buffers of outside libraries).
void cleanse(void* data, std::size_t size) noexcept;

}  // namespace kiv
