#pragma once
// The inventory library's texts kept scrambled in the program file: the four registry key paths
// of the system details and the three WMI query texts of the memory, driver and processor
// queries. They are scrambled at compile time with this library's own key and turned back into
// text just before use. Pure; any thread.

#include <cstddef>
#include <string>

#include "libs/runtime/unscramble.h"

namespace vexa::system {

inline constexpr ScrambleKey kInventoryScrambleKey{
    0xA7, {0x3C, 0x91, 0x5E, 0x0B, 0xD4, 0x67, 0xF2, 0x18, 0x8D, 0x4A, 0xE3, 0x76, 0x2F, 0xB9, 0x05, 0xC8,
           0x61, 0x1E, 0x9B, 0x54, 0xAF, 0x33, 0xEC, 0x87, 0x40, 0xDA, 0x15, 0x6E, 0xB2, 0x29, 0xF7, 0x8C,
           0x03, 0x5B, 0xC6, 0x7D, 0x1A, 0xE9, 0x94, 0x2C, 0xBF, 0x48, 0x71, 0xD0, 0x0E, 0xA5, 0x36, 0xFB,
           0x62, 0x99, 0x24, 0xCD, 0x57, 0x8A, 0xE0, 0x13, 0x7F, 0xB6, 0x4D, 0x08, 0xF1, 0x6A, 0x9E, 0x35}};

template <std::size_t N>
[[nodiscard]] std::string unscramble_str(const ScrambledText<N>& stored) {
  return vexa::unscramble_str(kInventoryScrambleKey, stored);
}

namespace scrambled {
inline constexpr auto kWindowsVersionKey =
    scramble(kInventoryScrambleKey, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
inline constexpr auto kBiosKey = scramble(kInventoryScrambleKey, "HARDWARE\\DESCRIPTION\\System\\BIOS");
inline constexpr auto kComputerNameKey =
    scramble(kInventoryScrambleKey, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName");
inline constexpr auto kProcessorKey =
    scramble(kInventoryScrambleKey, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
inline constexpr auto kMemoryQuery = scramble(
    kInventoryScrambleKey,
    "SELECT BankLabel, InterleavePosition, InterleaveDataDepth, ConfiguredClockSpeed, Speed, SMBIOSMemoryType FROM "
    "Win32_PhysicalMemory");
inline constexpr auto kDriversQuery = scramble(
    kInventoryScrambleKey, "SELECT DeviceName, FriendlyName, DriverVersion, DriverDate FROM Win32_PnPSignedDriver");
inline constexpr auto kCpuQuery =
    scramble(kInventoryScrambleKey,
             "SELECT MaxClockSpeed, L2CacheSize, L3CacheSize, VirtualizationFirmwareEnabled FROM Win32_Processor");
}  // namespace scrambled

}  // namespace vexa::system
