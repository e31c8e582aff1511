#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "libs/platform/host/cpu_topology.h"
#include "libs/runtime/debug_text.h"
#include "libs/system/cpu_info_reader.h"

namespace vexa::system {
namespace {

namespace fs = std::filesystem;

class TempRoot {
 public:
  TempRoot() : path_(fs::temp_directory_path() / ("vexa-system-e2e-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(SystemOnThisMachine, CpuInfoDescribesTheRealProcessor) {
  TempRoot root;  // no topology file: the real machine
  auto processor = platform::host::HostProcessorInformation::open(root.path());
  ASSERT_TRUE(processor.has_value());
  auto info = read_cpu_info(**processor);
  ASSERT_TRUE(info.has_value()) << vexa::debug::debug_string(info.error());
  EXPECT_GE(info->logical_processor_names.size(), 1u);
  EXPECT_EQ(info->logical_processor_names.size(), std::thread::hardware_concurrency());
  EXPECT_NE(platform::cpuid_vendor_bytes((*processor)->cpuid(0, 0)), platform::CpuVendorBytes{});
  EXPECT_EQ(info->manufacturer, manufacturer_from_vendor(platform::cpuid_vendor_bytes(platform::host::execute_cpuid(0, 0))));

  auto cache_buffer = read_processor_information(**processor, platform::kRelationCache);
  ASSERT_TRUE(cache_buffer.has_value());
  const auto caches = parse_cache_records(*cache_buffer);
  ASSERT_FALSE(caches.empty());
  for (const auto& c : caches) {
    EXPECT_GE(c.level, 1);
    EXPECT_GT(c.size, 0u);
  }
}

TEST(SystemOnThisMachine, TopologyFileLetsTheHostPoseAsATwoCcdPart) {
  TempRoot root;
  platform::ProcessorTopologyModel model;
  model.vendor = platform::vendor_bytes_of("AuthenticAMD");
  for (unsigned i = 0; i < 8; ++i) model.cores.push_back({{{3ULL << (2 * i), 0}}, true, 0});
  model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0x00FF, 0}}});
  model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0xFF00, 0}}});
  ASSERT_TRUE(platform::host::write_topology_file(root.path(), model).has_value());
  auto processor = platform::host::HostProcessorInformation::open(root.path());
  ASSERT_TRUE(processor.has_value());
  auto info = read_cpu_info(**processor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->manufacturer, Manufacturer::Amd);
  EXPECT_EQ(info->cpu_masks, (std::vector<std::pair<std::string, std::uint64_t>>{
                                 {"CCD 0", 0xFF}, {"CCD 0 no SMT", 0x55}, {"CCD 1", 0xFF00}, {"CCD 1 no SMT", 0x5500},
                                 {"All no SMT", 0x5555}}));
}

}  // namespace
}  // namespace vexa::system

#include "libs/platform/host/machine_seed.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/wmi.h"
#include "libs/system/system_details.h"

namespace vexa::system {
namespace {

using Json = nlohmann::ordered_json;

TEST(SystemDetailsOnThisMachine, RegistryFirstThenEveryWorkingQueryWhileFailingOnesAreReported) {
  TempRoot root;
  {
    auto registry = platform::host::HostRegistry::open(root.path());
    ASSERT_TRUE(registry.has_value());
    const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
    auto version = (*registry)->create_key(hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", platform::reg::kKeyAllAccess);
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE((*registry)->set_value(version->key, "ProductName", platform::RegistryValue::string("Windows 10 Pro")).has_value());
    ASSERT_TRUE((*registry)->set_value(version->key, "CurrentBuildNumber", platform::RegistryValue::string("22631")).has_value());
  }
  ASSERT_TRUE(platform::host::seed_host_root(root.path()).has_value());  // the rest from this machine

  platform::host::HostWmi wmi(root.path());
  ASSERT_TRUE(wmi.set_class(platform::host::kCimv2Namespace,
                            {"Win32_OperatingSystem", {{"LastBootUpTime", platform::cim::kDateTime}},
                             {Json{{"LastBootUpTime", "20240501081530.500000+120"}}}})
                  .has_value());
  ASSERT_TRUE(wmi.add_fault({"ExecQuery", "Win32_PnPSignedDriver", 0x80041010}).has_value());
  ASSERT_TRUE(wmi.add_fault({"Next", "Win32_NTLogEvent", 0x80041015}).has_value());

  auto registry = platform::host::HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  std::vector<SystemDetailsUpdate> updates;
  auto result = read_system_details(**registry, wmi, [&](SystemDetailsUpdate u) {
    updates.push_back(std::move(u));
    return true;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(vexa::debug::debug_string(result.error()),
            "Sections([SectionFailure { section: Drivers, status: Call(HRESULT(0x80041010)) }, "
            "SectionFailure { section: Crashes, status: Call(HRESULT(0x80041015)) }])");

  ASSERT_EQ(updates.size(), 5u);  // registry, uptime, memory, cpu, reliability
  const auto& registry_details = std::get<details_update::RegistryDetails>(updates[0]);
  EXPECT_EQ(registry_details.operating_system, "Windows 11 Pro");
  EXPECT_EQ(std::get<details_update::Uptime>(updates[1]).boot_time, "2024-05-01T08:15:30.500+02:00");
  EXPECT_EQ(std::get<details_update::Memory>(updates[2]).channels, 1u);  // no module known here
  EXPECT_TRUE(std::holds_alternative<details_update::Cpu>(updates[3]));
  EXPECT_TRUE(std::get<details_update::Reliability>(updates[4]).events.empty());
}

TEST(SystemDetailsOnThisMachine, GoneReceiverStopsBeforeWmiAndUnavailableWmiFollowsTheRegistry) {
  TempRoot root;
  ASSERT_TRUE(platform::host::seed_host_root(root.path()).has_value());
  auto registry = platform::host::HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  platform::host::HostWmi wmi(root.path());
  ASSERT_TRUE(wmi.add_fault({"ConnectServer", "*", 0x800706BA}).has_value());

  auto gone = read_system_details(**registry, wmi, [](SystemDetailsUpdate) { return false; });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, SystemDetailsError::Kind::Send);

  int delivered = 0;
  auto no_wmi = read_system_details(**registry, wmi, [&](SystemDetailsUpdate) { return ++delivered, true; });
  ASSERT_FALSE(no_wmi.has_value());
  EXPECT_EQ(no_wmi.error().kind, SystemDetailsError::Kind::Wmi);
  EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace vexa::system
