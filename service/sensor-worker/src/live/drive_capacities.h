#pragma once
// Disk capacities from the operating system: the vendor library knows disks by its own index and
// serial number, sizes and free space belong to physical drives and volumes. The refresh joins them
// by serial number and sets a disk's `capacity` and `used_capacity` only when the join is
// unambiguous and every volume could be placed on its drives. Every failure is absorbed; nothing
// is logged. Runs inside the collector's cycle with the `System` record to itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/system/inventory.h"

namespace vexa::platform {
class Volumes;
class StorageDevices;
}  // namespace vexa::platform

namespace vexa::sensor_worker {

struct DriveQueryResult {
  std::uint32_t disk_number = 0;
  std::optional<std::uint64_t> length;  // bytes
  std::vector<std::string> serials;     // descriptor serial, then the NVMe controller's serial
};

// One physical drive; nothing when it cannot be opened or described.
[[nodiscard]] std::optional<DriveQueryResult> query_physical_drive(platform::StorageDevices& storage,
                                                                   std::uint32_t disk_number);

void refresh_drive_capacities(system::System& system, platform::Volumes& volumes, platform::StorageDevices& storage);

}  // namespace vexa::sensor_worker
