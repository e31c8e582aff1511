#include "libs/platform/host/live_counters.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class LiveCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vexa_live_counters_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    ASSERT_TRUE(prepare_host_root(root).has_value());
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  fs::path root;
};

TEST_F(LiveCountersTest, MemoryListCountersReadThisMachine) {
  auto perf = make_perf_counters(root);
  auto query = perf->open_query();
  ASSERT_TRUE(query.has_value());
  std::vector<PerfCounterId> ids;
  for (auto path : {"\\Memory\\Standby Cache Normal Priority Bytes", "\\Memory\\Modified Page List Bytes",
                    "\\Memory\\Cache Bytes"}) {
    auto id = (*query)->add_english_counter(path);
    ASSERT_TRUE(id.has_value()) << path;
    ids.push_back(*id);
  }
  EXPECT_EQ((*query)->add_english_counter("\\Memory\\Nonsense").error(), WinError{pdh::kCStatusNoCounter});
  EXPECT_EQ((*query)->formatted_large(ids[0])->status, pdh::kCStatusInvalidData) << "nothing collected yet";
  ASSERT_TRUE((*query)->collect().has_value());
  for (auto id : ids) {
    auto value = (*query)->formatted_large(id);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->status, pdh::kCStatusValidData);
    EXPECT_GE(value->value, 0);
    EXPECT_EQ(value->value % 1024, 0);
  }
  EXPECT_GT((*query)->formatted_large(ids[2])->value, 0);
}

TEST_F(LiveCountersTest, MemoryCountersComeFromMeminfoAndTakeFaults) {
  write(root / "proc" / "meminfo", "MemTotal: 100 kB\nInactive(file):  7 kB\nDirty: 1 kB\nWriteback: 2 kB\n");
  auto perf = make_perf_counters(root, {.sys_root = "/sys", .proc_root = root / "proc"});
  auto query = *perf->open_query();
  const auto standby = *query->add_english_counter("\\Memory\\Standby Cache Normal Priority Bytes");
  const auto modified = *query->add_english_counter("\\Memory\\Modified Page List Bytes");
  const auto cache = *query->add_english_counter("\\Memory\\Cache Bytes");
  ASSERT_TRUE(query->collect().has_value());
  EXPECT_EQ(query->formatted_large(standby)->value, 7 * 1024);
  EXPECT_EQ(query->formatted_large(modified)->value, 3 * 1024);
  EXPECT_EQ(query->formatted_large(cache)->status, pdh::kCStatusNoCounter);

  FaultTable faults(root);
  faults.set("perf", "collect", pdh::kNoData, 1);
  EXPECT_EQ(query->collect().error(), WinError{pdh::kNoData});
  faults.set("perf", "open", win::kAccessDenied, 1);
  EXPECT_EQ(perf->open_query().error(), WinError{win::kAccessDenied});
}

TEST_F(LiveCountersTest, VolumesAreTheRootsDrives) {
  fs::create_directories(root / "drives" / "D");
  auto volumes = make_volumes(root);
  auto names = volumes->enumerate();
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 2u);
  for (const auto& name : *names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind("\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(name.back(), '\\');
    EXPECT_EQ(volumes->drive_type(name), DriveType::Fixed);
    auto space = volumes->free_space(name);
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);
    std::string bare = name;
    bare.pop_back();
    auto extents = volumes->disk_extents(bare, 4096);
    // Folders on a file system without a block device (tmpfs, overlay) have no extents.
    if (extents) {
      ASSERT_EQ(extents->size(), 32u);
      EXPECT_EQ(le32(*extents, 0), 1u);
    } else {
      EXPECT_EQ(extents.error(), WinError{win::kInvalidFunction});
    }
  }
  EXPECT_EQ(volumes->drive_type("\\\\?\\Volume{nope}\\"), DriveType::NoRootDir);
  FaultTable(root).set("volume", "enumerate", win::kAccessDenied, 1);
  EXPECT_EQ(volumes->enumerate().error(), WinError{win::kAccessDenied});
}

TEST_F(LiveCountersTest, PhysicalDrivesComeFromSysBlock) {
  const fs::path sys = root / "sys";
  write(sys / "block" / "loop0" / "size", "8");
  write(sys / "block" / "nvme0n1" / "size", "2000");
  write(sys / "block" / "nvme0n1" / "device" / "serial", "S6B0NX0T123456  ");
  write(sys / "block" / "nvme0n1" / "device" / "model", "Vendor SSD 980 PRO 1TB");
  write(sys / "block" / "sda" / "size", "100");
  auto storage = make_storage_devices(root, {.sys_root = sys, .proc_root = "/proc"});

  auto nvme = storage->open_physical_drive(0);
  ASSERT_TRUE(nvme.has_value());
  auto descriptor = (*nvme)->device_descriptor(4096);
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ(le32(*descriptor, 28), kBusTypeNvme);
  const auto serial_at = le32(*descriptor, 24);
  ASSERT_GE(serial_at, 36u);
  EXPECT_STREQ(reinterpret_cast<const char*>(descriptor->data() + serial_at), "S6B0NX0T123456");
  auto identify = (*nvme)->nvme_identify_controller();
  ASSERT_TRUE(identify.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(identify->data() + 52), 20), "S6B0NX0T123456      ");
  auto length = (*nvme)->length_info();
  std::int64_t bytes = 0;
  std::memcpy(&bytes, length->data(), 8);
  EXPECT_EQ(bytes, 2000 * 512);

  auto sata = storage->open_physical_drive(1);
  ASSERT_TRUE(sata.has_value());
  EXPECT_EQ(le32(*(*sata)->device_descriptor(4096), 24), 0u) << "no serial";
  EXPECT_EQ((*sata)->nvme_identify_controller().error(), WinError{win::kNotSupported});
  EXPECT_EQ(storage->open_physical_drive(2).error(), WinError{win::kFileNotFound});
  FaultTable(root).set("storage", "open", win::kAccessDenied, 1, "0");
  EXPECT_EQ(storage->open_physical_drive(0).error(), WinError{win::kAccessDenied});
}

TEST_F(LiveCountersTest, ThisMachinesDrivesAnswer) {
  auto storage = make_storage_devices(root);
  for (std::uint32_t n = 0; n < 64; ++n) {
    auto drive = storage->open_physical_drive(n);
    if (!drive) {
      EXPECT_EQ(drive.error(), WinError{win::kFileNotFound});
      break;
    }
    auto descriptor = (*drive)->device_descriptor(4096);
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_GE(descriptor->size(), 36u);
    auto length = (*drive)->length_info();
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(length->size(), 8u);
  }
}

TEST_F(LiveCountersTest, InterfacesListThisMachinesAdapters) {
  auto interfaces = make_network_interfaces(root);
  auto rows = interfaces->interface_table();
  ASSERT_TRUE(rows.has_value());
  const auto lo = std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.alias == "lo"; });
  ASSERT_NE(lo, rows->end());
  EXPECT_EQ(lo->description, "Software Loopback Interface 1");
  auto devices = interfaces->network_device_descriptions();
  ASSERT_TRUE(devices.has_value());
  for (const auto& d : *devices) {
    ASSERT_TRUE(d.has_value());
    EXPECT_NE(*d, "Software Loopback Interface 1");
    EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const auto& r) { return r.description == *d; }));
  }
  FaultTable(root).set("netif", "table", win::kNotEnoughMemory, 1);
  EXPECT_EQ(interfaces->interface_table().error(), WinError{win::kNotEnoughMemory});
}

// Blocks the file system keeps for the administrator are not free to the user: free is what the
// user can write (f_bavail).
TEST_F(LiveCountersTest, ADrivesFreeSpaceIsWhatTheUserCanWriteThere) {
  fs::create_directories(root / "drives" / "D");
  auto volumes = make_volumes(root);
  const auto user_free = [&] {
    struct statvfs vfs {};
    EXPECT_EQ(::statvfs((root / "drives" / "D").c_str(), &vfs), 0);
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  };
  // Other programs write to the same file system meanwhile: the answer lies between two readings
  // taken around it, give or take what they write in that moment.
  constexpr std::uint64_t kSlack = 256ull << 20;
  const std::uint64_t before = user_free();
  auto space = volumes->free_space("D:\\");
  const std::uint64_t after = user_free();
  ASSERT_TRUE(space.has_value());
  EXPECT_GE(space->free_bytes + kSlack, std::min(before, after));
  EXPECT_LE(space->free_bytes, std::max(before, after) + kSlack);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  EXPECT_GE(space->total_free_bytes, space->free_bytes);
}

// The size is the file system's, free what the user can write, and the blocks kept for the
// administrator count among the total free ones only, so a page can show them apart.
TEST(VolumeSpaceOf, SizeIsTheFileSystemsAndFreeIsWhatTheUserCanWrite) {
  struct Case {
    std::string_view name;
    std::uint64_t blocks, free_blocks, available_blocks, block_size;
    std::optional<std::uint64_t> partition_bytes;
    VolumeSpace want;
  };
  const Case cases[] = {
      // df: 252 G size, 30 G used, 66 G available: 156 G kept for the administrator, on a 256 G
      // disk whose 4 G the file system's own structures take.
      {"reserved_blocks", 252, 222, 66, 1u << 30, 256ull << 30, {256ull << 30, 66ull << 30, 222ull << 30}},
      {"no_block_device", 252, 222, 66, 1u << 30, std::nullopt, {252ull << 30, 66ull << 30, 222ull << 30}},
      {"nothing_reserved", 100, 40, 40, 4096, std::nullopt, {100 * 4096, 40 * 4096, 40 * 4096}},
      {"full_for_the_user", 100, 5, 0, 4096, 100 * 4096, {100 * 4096, 0, 5 * 4096}},
      {"available_over_free_is_clamped", 100, 10, 20, 512, std::nullopt, {100 * 512, 10 * 512, 10 * 512}},
      {"free_over_blocks", 10, 20, 20, 512, std::nullopt, {10 * 512, 20 * 512, 20 * 512}},
      {"partition_smaller_than_its_file_system", 100, 40, 40, 4096, 4096, {100 * 4096, 40 * 4096, 40 * 4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = volume_space_of(c.blocks, c.free_blocks, c.available_blocks, c.block_size, c.partition_bytes);
    EXPECT_EQ(got.total_bytes, c.want.total_bytes);
    EXPECT_EQ(got.free_bytes, c.want.free_bytes);
    EXPECT_EQ(got.total_free_bytes, c.want.total_free_bytes);
  }
}

// A small /sys/class/net: a virtio link that is up but tells no speed, a wired adapter that is
// down, a wireless one that is up at 300 Mbps, a down virtual link and loopback.
class NetworkInterfacesTest : public LiveCountersTest {
 protected:
  void add(const std::string& name, int index, std::string_view operstate, std::string_view speed,
           std::optional<std::string> driver, std::uint64_t rx = 0, std::uint64_t tx = 0) {
    const fs::path net = sys() / "class/net" / name;
    write(net / "ifindex", std::to_string(index) + "\n");
    write(net / "operstate", std::string(operstate) + "\n");
    if (!speed.empty()) write(net / "speed", std::string(speed) + "\n");
    write(net / "statistics/rx_bytes", std::to_string(rx) + "\n");
    write(net / "statistics/tx_bytes", std::to_string(tx) + "\n");
    if (driver) {
      fs::create_directories(sys() / "drivers" / *driver);
      fs::create_directories(net / "device");
      fs::create_symlink(sys() / "drivers" / *driver, net / "device" / "driver");
    }
  }
  fs::path sys() const { return root / "fake-sys"; }
  LinuxSources sources() const { return {sys(), root / "fake-proc"}; }
};

TEST_F(NetworkInterfacesTest, StateSpeedAndCountersComeFromSysClassNet) {
  add("wlan0", 5, "up", "300", "iwlwifi");
  add("eth0", 2, "up", "-1", "virtio_net", 605'123'456, 650'124);
  add("lo", 1, "unknown", "", std::nullopt, 3267, 3267);
  add("enp3s0", 3, "down", "-1", "r8169");
  add("ifb0", 4, "down", "", std::nullopt);
  const auto interfaces = linux_interfaces(sys());
  struct Want {
    std::string_view name, description;
    bool has_device, connected;
    std::uint64_t speed_bps, reported_bps, rx, tx;
  };
  const Want wants[] = {
      {"lo", "Software Loopback Interface 1", false, false, 0, 0, 3267, 3267},
      {"eth0", "virtio_net Network Adapter", true, true, 0, kUntoldLinkSpeedBps, 605'123'456, 650'124},
      {"enp3s0", "r8169 Network Adapter", true, false, 0, 0, 0, 0},
      {"ifb0", "ifb0 Virtual Adapter", false, false, 0, 0, 0, 0},
      {"wlan0", "iwlwifi Network Adapter", true, true, 300'000'000, 300'000'000, 0, 0},
  };
  ASSERT_EQ(interfaces.size(), std::size(wants)) << "one per interface, in interface-index order";
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const auto& got = interfaces[i];
    const auto& want = wants[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.has_device, want.has_device);
    EXPECT_EQ(got.connected, want.connected);
    EXPECT_EQ(got.speed_bps, want.speed_bps);
    EXPECT_EQ(reported_link_speed(got), want.reported_bps);
    EXPECT_EQ(got.received_bytes, want.rx);
    EXPECT_EQ(got.sent_bytes, want.tx);
  }

  auto facility = make_network_interfaces(root, sources());
  auto rows = facility->interface_table();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[1].alias, "eth0");
  EXPECT_EQ((*rows)[1].receive_link_speed, kUntoldLinkSpeedBps) << "a connected link always has a speed";
  EXPECT_EQ((*rows)[2].receive_link_speed, 0u) << "a disconnected one has none";
  auto devices = facility->network_device_descriptions();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, (std::vector<std::optional<std::string>>{"virtio_net Network Adapter", "r8169 Network Adapter",
                                                               "iwlwifi Network Adapter"}))
      << "down virtual links such as ifb0 are no network adapters";
}

TEST_F(NetworkInterfacesTest, WithoutAnyDeviceTheConnectedVirtualLinksAreTheAdapters) {
  add("lo", 1, "unknown", "", std::nullopt);
  add("eth0", 7, "up", "10000", std::nullopt, 1000, 2000);
  add("docker0", 3, "down", "", std::nullopt);
  const auto adapters = network_adapters(linux_interfaces(sys()));
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].name, "eth0");
  EXPECT_EQ(adapters[0].description, "eth0 Virtual Adapter");
  auto devices = make_network_interfaces(root, sources())->network_device_descriptions();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, (std::vector<std::optional<std::string>>{"eth0 Virtual Adapter"}));
}

}  // namespace
}  // namespace vexa::platform::host
