#pragma once
// The live-counter facilities on this machine, read from real Linux data:
//  - PerfCounters: the memory-list counters from /proc/meminfo ("\Memory\Standby Cache Normal
//    Priority Bytes" = Inactive(file), "\Memory\Modified Page List Bytes" = Dirty + Writeback,
//    "\Memory\Cache Bytes" = Buffers + SReclaimable); any other path is PDH_CSTATUS_NO_COUNTER.
//  - Volumes: one volume per drive folder of the root ("<root>/drives/X"), named
//    "\\?\Volume{...}\" from the letter and the device; free space from statvfs of the folder
//    and the size of the partition it fills (volume_space_of);
//    disk extents from the block device that holds the folder (/sys/dev/block, partitions mapped
//    to their disk). A folder on a file system without a block device (tmpfs, overlay) has no
//    extents: ERROR_INVALID_FUNCTION, like a Windows volume that cannot answer. Drive roots ("D:\")
//    answer free space and volume information from the root's volume facts (host_environment.h).
//  - StorageDevices: physical drive n is the n-th disk of /sys/block in name order (loop, ram,
//    zram and device-mapper devices left out); the device descriptor carries the model, the serial
//    (device/serial, serial, or the unit serial page) and a bus type (nvme 17, sd 11, vd 14);
//    NVMe identify data carries device/serial; the length is size × 512.
//  - NetworkInterfaces: the interface table from /sys/class/net, one row per interface, the alias
//    being the Linux name and the description the driver's ("<driver> Network Adapter", " #2" ...
//    for repeats; "Software Loopback Interface 1" for lo), link speeds from
//    /sys/class/net/<if>/speed and operstate (reported_link_speed); the network-class devices are
//    the interfaces with a device link.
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

// One interface of <sys_root>/class/net: the Linux name (the alias), the description Windows
// would show, the link speed of speed (0 when the driver does not tell), whether it is connected
// (operstate "up") and its byte counters (statistics/rx_bytes, tx_bytes).
struct LinuxInterface {
  std::string name;
  bool has_device = false;
  std::string description;
  std::uint64_t speed_bps = 0;
  bool connected = false;
  std::uint64_t received_bytes = 0;
  std::uint64_t sent_bytes = 0;
};
// The interfaces of <sys_root>/class/net in interface-index order, one per name.
[[nodiscard]] std::vector<LinuxInterface> linux_interfaces(const std::filesystem::path& sys_root);
// The interfaces Windows would list as network adapters: those backed by a device; on a machine
// where none is (a container's virtual links), the connected ones but loopback.
[[nodiscard]] std::vector<LinuxInterface> network_adapters(const std::vector<LinuxInterface>& interfaces);

// Windows reports a link speed for every connected adapter, its virtual adapters 10 Gbps; a Linux
// driver of a virtual link (virtio, veth) may tell none (speed -1). A connected interface without
// a speed therefore reports this one, a disconnected one none.
inline constexpr std::uint64_t kUntoldLinkSpeedBps = 10'000'000'000;
// The link speed an interface row reports, in bits per second.
[[nodiscard]] std::uint64_t reported_link_speed(const LinuxInterface& interface);

// GetDiskFreeSpaceExW from statvfs: the volume's size, what the user can write (f_bavail, never
// more than f_bfree) and every free byte (f_bfree), blocks the file system keeps for the
// administrator included. The size is that of the partition the file system fills, as a Windows
// volume's is: Linux leaves the file system's own structures out of f_blocks, where NTFS counts
// its metadata as used, so the volume's size and the disk's agree on a disk of one partition. A
// file system without a block device (tmpfs, overlay) has its f_blocks as its size.
[[nodiscard]] VolumeSpace volume_space_of(std::uint64_t blocks, std::uint64_t free_blocks,
                                          std::uint64_t available_blocks, std::uint64_t block_size,
                                          std::optional<std::uint64_t> partition_bytes = std::nullopt);

[[nodiscard]] std::unique_ptr<PerfCounters> make_perf_counters(const std::filesystem::path& root,
                                                               LinuxSources sources = {});
[[nodiscard]] std::unique_ptr<Volumes> make_volumes(const std::filesystem::path& root, LinuxSources sources = {});
[[nodiscard]] std::unique_ptr<StorageDevices> make_storage_devices(const std::filesystem::path& root,
                                                                   LinuxSources sources = {});
[[nodiscard]] std::unique_ptr<NetworkInterfaces> make_network_interfaces(const std::filesystem::path& root,
                                                                         LinuxSources sources = {});

}  // namespace vexa::platform::host
