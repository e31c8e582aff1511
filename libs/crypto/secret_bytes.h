#pragma once
// Fixed-size secret bytes (shared secrets, pseudo-random keys) that are wiped when they go away.
// Copies are allowed and each copy wipes itself; there is deliberately no text form, so a secret
// cannot end up in a log line by accident.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexa::crypto {

// Overwrites bytes in a way the optimiser may not remove (OPENSSL_cleanse).
void wipe(std::span<std::uint8_t> bytes) noexcept;

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() noexcept { bytes_.fill(0); }
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) noexcept {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  SecretBytes(const SecretBytes&) noexcept = default;
  SecretBytes& operator=(const SecretBytes&) noexcept = default;
  ~SecretBytes() { wipe(bytes_); }

  [[nodiscard]] std::span<const std::uint8_t, N> bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t, N> mutable_bytes() noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return N; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace vexa::crypto
