#pragma once
// System Restore on this machine: the points are rows of "<root>/system_restore.db" (sequence,
// description, BEGIN time, whether the END came). A BEGIN makes a point unless the last point was
// made within the creation frequency (the registry's SystemRestorePointCreationFrequency under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore, minutes, 1440 when absent or not
// a DWORD); then it succeeds with the last point's number, as Windows does. An END needs the number
// of a point still open (else 87). With System Restore off every call fails with status 1058.
// Faults: "restore.set" (the call fails with that last error, 0 included; status 1627).
// Test handles below seed points, switch System Restore off and read back what a program did.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/system_restore.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<SystemRestore> make_system_restore(const std::filesystem::path& root);

struct StoredRestorePoint {
  std::int64_t sequence_number = 0;
  std::string description;
  std::chrono::system_clock::time_point created_at;
  bool ended = false;
  friend bool operator==(const StoredRestorePoint&, const StoredRestorePoint&) = default;
};

// Every point, oldest first.
[[nodiscard]] WinResult<std::vector<StoredRestorePoint>> list_restore_points(const std::filesystem::path& root);
// Adds a closed point made at `created_at`; returns its number.
[[nodiscard]] WinResult<std::int64_t> add_restore_point(const std::filesystem::path& root, std::string description,
                                                        std::chrono::system_clock::time_point created_at);
[[nodiscard]] WinResult<void> set_system_restore_enabled(const std::filesystem::path& root, bool enabled);
// How many times set_restore_point was called (refused calls included).
[[nodiscard]] WinResult<std::int64_t> restore_point_call_count(const std::filesystem::path& root);

}  // namespace vexa::platform::host
