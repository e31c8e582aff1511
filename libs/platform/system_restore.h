#pragma once
// System Restore's point call (SRSetRestorePointW): a BEGIN_SYSTEM_CHANGE request opens a point and
// gets its sequence number; the END_SYSTEM_CHANGE request with that number closes it. Windows makes
// no new point when one was made within SystemRestorePointCreationFrequency minutes (machine value
// under the System Restore key; 1440 when absent): the call still succeeds. A refused call reports
// its status (1058 when System Restore is off) and the thread's last error, which may be 0.
// Thread-safe.

#include <cstdint>
#include <string>

namespace vexa::platform {

namespace restore_point {
inline constexpr std::uint32_t kBeginSystemChange = 100;
inline constexpr std::uint32_t kEndSystemChange = 101;
inline constexpr std::uint32_t kApplicationInstall = 0;
// The description field holds 256 UTF-16 units, NUL included.
inline constexpr std::size_t kDescriptionUnits = 256;
}  // namespace restore_point

// RESTOREPOINTINFOW.
struct RestorePointRequest {
  std::uint32_t event_type = restore_point::kBeginSystemChange;
  std::uint32_t restore_point_type = restore_point::kApplicationInstall;
  std::int64_t sequence_number = 0;
  std::u16string description;  // at most 255 units reach the point
};

// STATEMGRSTATUS, and the thread's last error when the call returned FALSE.
struct RestorePointResult {
  bool succeeded = false;
  std::uint32_t status = 0;
  std::int64_t sequence_number = 0;
  std::uint32_t last_error = 0;
};

class SystemRestore {
 public:
  virtual ~SystemRestore() = default;
  [[nodiscard]] virtual RestorePointResult set_restore_point(const RestorePointRequest& request) = 0;
};

}  // namespace vexa::platform
