#pragma once
// The processor identification instruction (CPUID): the four registers a leaf and sub-leaf
// give, and the 12-byte vendor text of leaf 0 (EBX, EDX, ECX, each little-endian).

#include <array>
#include <cstdint>

namespace vexa::platform {

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  friend bool operator==(const CpuidRegisters&, const CpuidRegisters&) = default;
};

using CpuVendorBytes = std::array<std::uint8_t, 12>;

// The vendor bytes of a leaf-0 answer ("GenuineIntel", "AuthenticAMD", ...), not checked.
[[nodiscard]] constexpr CpuVendorBytes cpuid_vendor_bytes(const CpuidRegisters& leaf0) {
  CpuVendorBytes out{};
  const std::uint32_t regs[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 4; ++b)
      out[static_cast<std::size_t>(r * 4 + b)] = static_cast<std::uint8_t>(regs[r] >> (8 * b));
  return out;
}

// The leaf-0 answer that carries `vendor` (12 bytes; a shorter text is padded with NULs).
[[nodiscard]] constexpr CpuidRegisters cpuid_leaf0_for_vendor(const CpuVendorBytes& vendor,
                                                              std::uint32_t max_leaf = 0x16) {
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(vendor[at]) | static_cast<std::uint32_t>(vendor[at + 1]) << 8 |
           static_cast<std::uint32_t>(vendor[at + 2]) << 16 | static_cast<std::uint32_t>(vendor[at + 3]) << 24;
  };
  return CpuidRegisters{max_leaf, word(0), word(8), word(4)};
}

}  // namespace vexa::platform
