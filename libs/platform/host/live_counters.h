#pragma once
// The live-counter facilities on this machine, read from real Linux data:
//  - PerfCounters: the memory-list counters from /proc/meminfo ("\Memory\Standby Cache Normal
//    Priority Bytes" = Inactive(file), "\Memory\Modified Page List Bytes" = Dirty + Writeback,
//    "\Memory\Cache Bytes" = Buffers + SReclaimable); any other path is PDH_CSTATUS_NO_COUNTER.
//  - Volumes: one volume per drive folder of the root ("<root>/drives/X"), named
//    "\\?\Volume{...}\" from the letter and the device; free space from statvfs of the folder;
//    disk extents from the block device that holds the folder (/sys/dev/block, partitions mapped
//    to their disk). A folder on a file system without a block device (tmpfs, overlay) has no
//    extents: ERROR_INVALID_FUNCTION, like a Windows volume that cannot answer. Drive roots ("D:\")
//    answer free space and volume information from the root's volume facts (host_environment.h).
//  - StorageDevices: physical drive n is the n-th disk of /sys/block in name order (loop, ram,
//    zram and device-mapper devices left out); the device descriptor carries the model, the serial
//    (device/serial, serial, or the unit serial page) and a bus type (nvme 17, sd 11, vd 14);
//    NVMe identify data carries device/serial; the length is size × 512.
//  - NetworkInterfaces: the interface table from getifaddrs, one row per interface name, the alias
//    being the Linux name and the description the driver's ("<driver> Network Adapter", " #2" ...
//    for repeats; "Software Loopback Interface 1" for lo), link speeds from
//    /sys/class/net/<if>/speed; the network-class devices are the interfaces with a device link.
// Injected faults (faults.h): perf.{open,add,collect}, volume.{enumerate,extents,space,information}
// (space and information of a drive root qualified by its letter: "volume.space.D" with 21 is a drive
// that is not ready),
// storage.{open,descriptor,identify,length}, netif.{table,devices}. Thread-safe.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/network_interfaces.h"
#include "libs/platform/perf_counters.h"
#include "libs/platform/storage_devices.h"
#include "libs/platform/volumes.h"

namespace vexa::platform::host {

// Where the Linux facts come from; tests point these at small trees of their own.
struct LinuxSources {
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path proc_root = "/proc";
};

// The physical disks of <sys_root>/block in name order (physical drive n is entry n): loop, ram,
// zram, device-mapper, md, optical, floppy and network block devices left out.
[[nodiscard]] std::vector<std::string> physical_disks(const std::filesystem::path& sys_root);
// A disk's serial (device/serial, serial, or the unit serial page), from its /sys/block folder.
[[nodiscard]] std::optional<std::string> disk_serial(const std::filesystem::path& disk);

// One row of the interface table: the Linux name (the alias), the description Windows would show
// and the link speed of /sys/class/net/<if>/speed (0 when unknown).
struct LinuxInterface {
  std::string name;
  bool has_device = false;
  std::string description;
  std::uint64_t speed_bps = 0;
};
// The interfaces of getifaddrs, one per name, described from <sys_root>/class/net.
[[nodiscard]] std::vector<LinuxInterface> linux_interfaces(const std::filesystem::path& sys_root);

[[nodiscard]] std::unique_ptr<PerfCounters> make_perf_counters(const std::filesystem::path& root,
                                                               LinuxSources sources = {});
[[nodiscard]] std::unique_ptr<Volumes> make_volumes(const std::filesystem::path& root, LinuxSources sources = {});
[[nodiscard]] std::unique_ptr<StorageDevices> make_storage_devices(const std::filesystem::path& root,
                                                                   LinuxSources sources = {});
[[nodiscard]] std::unique_ptr<NetworkInterfaces> make_network_interfaces(const std::filesystem::path& root,
                                                                         LinuxSources sources = {});

}  // namespace vexa::platform::host
