#include "libs/platform/host/live_counters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace vexa::platform::host
