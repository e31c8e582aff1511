#pragma once
// The inventory library's texts kept scrambled in the program file: the four registry key paths
// of the system details and the three WMI query texts of the memory, driver and processor
// queries. They are scrambled at compile time and turned back into text just before use.
//
// The routine: byte 0 is combined (exclusive or) with the first-byte constant; byte i >= 1 with
// table entry k, k running 2, 4, ..., 62, 1, 3, ..., 63, 0 and again from 2. The table and the
// constant are this library's own. Pure; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "libs/runtime/log.h"

namespace vexa::system {

struct ScrambleKey {
  std::uint8_t first = 0;
  std::array<std::uint8_t, 64> table{};
};

inline constexpr ScrambleKey kInventoryScrambleKey{
    0xA7,
    {0x3C, 0x91, 0x5E, 0x0B, 0xD4, 0x67, 0xF2, 0x18, 0x8D, 0x4A, 0xE3, 0x76, 0x2F, 0xB9, 0x05, 0xC8,
     0x61, 0x1E, 0x9B, 0x54, 0xAF, 0x33, 0xEC, 0x87, 0x40, 0xDA, 0x15, 0x6E, 0xB2, 0x29, 0xF7, 0x8C,
     0x03, 0x5B, 0xC6, 0x7D, 0x1A, 0xE9, 0x94, 0x2C, 0xBF, 0x48, 0x71, 0xD0, 0x0E, 0xA5, 0x36, 0xFB,
     0x62, 0x99, 0x24, 0xCD, 0x57, 0x8A, 0xE0, 0x13, 0x7F, 0xB6, 0x4D, 0x08, 0xF1, 0x6A, 0x9E, 0x35}};

// The table entry that byte `position` (1 or more) is combined with.
[[nodiscard]] constexpr std::size_t scramble_table_index(std::size_t position) {
  const std::size_t step = (position - 1) % 64;
  if (step < 31) return 2 * (step + 1);         // 2, 4, ..., 62
  if (step < 63) return 2 * (step - 31) + 1;    // 1, 3, ..., 63
  return 0;
}

template <std::size_t N>
struct ScrambledText {
  std::array<std::uint8_t, N> bytes{};
};

// Scrambles a literal at compile time (the terminating NUL not included).
template <std::size_t N>
[[nodiscard]] consteval ScrambledText<N - 1> scramble(const ScrambleKey& key, const char (&text)[N]) {
  ScrambledText<N - 1> out;
  for (std::size_t i = 0; i + 1 < N; ++i)
    out.bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ (i == 0 ? key.first : key.table[scramble_table_index(i)]));
  return out;
}

namespace detail {
[[nodiscard]] inline bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}
}  // namespace detail

// The text of stored bytes. Bytes that do not unscramble to UTF-8 are a defect of the built-in
// data: logged and fatal.
[[nodiscard]] inline std::string unscramble_str(const ScrambleKey& key, std::span<const std::uint8_t> stored) {
  std::string out(stored.size(), '\0');
  for (std::size_t i = 0; i < stored.size(); ++i)
    out[i] = static_cast<char>(stored[i] ^ (i == 0 ? key.first : key.table[scramble_table_index(i)]));
  if (!detail::valid_utf8(out)) {
    log::error("vexa_system", "built-in scrambled text does not decode to UTF-8");
    log::flush_sync();
    std::abort();
  }
  return out;
}

template <std::size_t N>
[[nodiscard]] std::string unscramble_str(const ScrambledText<N>& stored) {
  return unscramble_str(kInventoryScrambleKey, std::span<const std::uint8_t>(stored.bytes));
}

namespace scrambled {
inline constexpr auto kWindowsVersionKey = scramble(kInventoryScrambleKey, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
inline constexpr auto kBiosKey = scramble(kInventoryScrambleKey, "HARDWARE\\DESCRIPTION\\System\\BIOS");
inline constexpr auto kComputerNameKey =
    scramble(kInventoryScrambleKey, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName");
inline constexpr auto kProcessorKey = scramble(kInventoryScrambleKey, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
inline constexpr auto kMemoryQuery = scramble(kInventoryScrambleKey,
    "SELECT BankLabel, InterleavePosition, InterleaveDataDepth, ConfiguredClockSpeed, Speed, SMBIOSMemoryType FROM "
    "Win32_PhysicalMemory");
inline constexpr auto kDriversQuery =
    scramble(kInventoryScrambleKey, "SELECT DeviceName, FriendlyName, DriverVersion, DriverDate FROM Win32_PnPSignedDriver");
inline constexpr auto kCpuQuery = scramble(kInventoryScrambleKey,
    "SELECT MaxClockSpeed, L2CacheSize, L3CacheSize, VirtualizationFirmwareEnabled FROM Win32_Processor");
}  // namespace scrambled

}  // namespace vexa::system
