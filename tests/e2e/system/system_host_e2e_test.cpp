/*
 * Runs the CPU reader and the system details reader over the host implementations of the
 * processor, registry and WMI interfaces, with the machine state of each test kept in a temporary
 * folder of its own. A test writes what it needs into that folder (a topology file, registry keys,
 * WMI classes or faults), opens the host object on it and reads through the product code. Details
 * arrive through a callback whose return value says whether to go on, so the tests steer a run by
 * it and count or collect the updates. The registry update comes first, then the WMI connection,
 * then an update for each section whose query works, while failed sections are gathered in the
 * returned error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/machine_seed.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/wmi.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/system/cpu_info_reader.h"
#include "libs/system/system_details.h"
#include "tests/support/temp_folder.h"

namespace vexa::system {
namespace {

namespace fs = std::filesystem;

// The expected values are taken from the running machine (its thread count, its own CPUID answer),
// so no processor model is written into the test.
TEST(SystemOnThisMachine, CpuInfoDescribesTheRealProcessor) {
  TempFolder root;  // no topology file: the real machine
  auto processor = platform::host::HostProcessorInformation::open(root.path());
  ASSERT_TRUE(processor.has_value());
  auto info = read_cpu_info(**processor);
  ASSERT_TRUE(info.has_value()) << vexa::debug::debug_string(info.error());
  EXPECT_GE(info->logical_processor_names.size(), 1u);
  // hardware_concurrency may return 0 where the count is unknown, so this comparison needs a
  // platform that knows it.
  EXPECT_EQ(info->logical_processor_names.size(), std::thread::hardware_concurrency());
  // A value-initialised vendor would mean that leaf 0 gave none. Without this check the comparison
  // below could hold for two empty answers.
  EXPECT_NE(platform::cpuid_vendor_bytes((*processor)->cpuid(0, 0)), platform::CpuVendorBytes{});
  EXPECT_EQ(info->manufacturer,
            manufacturer_from_vendor(platform::cpuid_vendor_bytes(platform::host::execute_cpuid(0, 0))));

  auto cache_buffer = read_processor_information(**processor, platform::kRelationCache);
  ASSERT_TRUE(cache_buffer.has_value());
  const auto caches = parse_cache_records(*cache_buffer);
  // An empty list would let the loop below pass without checking a single cache.
  ASSERT_FALSE(caches.empty());
  for (const auto& c : caches) {
    EXPECT_GE(c.level, 1);
    EXPECT_GT(c.size, 0u);
  }
}

TEST(SystemOnThisMachine, TopologyFileLetsTheHostPoseAsATwoCcdPart) {
  TempFolder root;
  platform::ProcessorTopologyModel model;
  model.vendor = platform::vendor_bytes_of("AuthenticAMD");
  // Core i owns the two logical processors 2i and 2i+1: core 0 has mask 0x3, core 7 has 3 << 14 =
  // 0xC000, and the eight cores together cover 0xFFFF.
  for (unsigned i = 0; i < 8; ++i) model.cores.push_back({{{3ULL << (2 * i), 0}}, true, 0});
  // The two level 3 caches of 32 MiB split the 16 logical processors into cores 0 to 3 (0x00FF)
  // and cores 4 to 7 (0xFF00). The reader is expected to report one CCD for each of them.
  model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0x00FF, 0}}});
  model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0xFF00, 0}}});
  // The file has to be there before open, which otherwise takes the real machine.
  ASSERT_TRUE(platform::host::write_topology_file(root.path(), model).has_value());
  auto processor = platform::host::HostProcessorInformation::open(root.path());
  ASSERT_TRUE(processor.has_value());
  auto info = read_cpu_info(**processor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->manufacturer, Manufacturer::Amd);
  // A "no SMT" mask keeps the lower thread of each core: bits 0, 2, 4 and 6 of CCD 0 give 0x55,
  // and all eight cores give 0x5555. Comparing whole vectors also fixes the order, each CCD before
  // its own reduced mask and the total last.
  EXPECT_EQ(info->cpu_masks, (std::vector<std::pair<std::string, std::uint64_t>>{{"CCD 0", 0xFF},
                                                                                 {"CCD 0 no SMT", 0x55},
                                                                                 {"CCD 1", 0xFF00},
                                                                                 {"CCD 1 no SMT", 0x5500},
                                                                                 {"All no SMT", 0x5555}}));
}

using Json = nlohmann::ordered_json;

TEST(SystemDetailsOnThisMachine, RegistryFirstThenEveryWorkingQueryWhileFailingOnesAreReported) {
  TempFolder root;
  {
    // The block ends this registry handle before the root is seeded and the registry is opened
    // again for the read.
    auto registry = platform::host::HostRegistry::open(root.path());
    ASSERT_TRUE(registry.has_value());
    const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
    auto version =
        (*registry)->create_key(hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", platform::reg::kKeyAllAccess);
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE((*registry)
                    ->set_value(version->key, "ProductName", platform::RegistryValue::string("Windows 10 Pro"))
                    .has_value());
    ASSERT_TRUE((*registry)
                    ->set_value(version->key, "CurrentBuildNumber", platform::RegistryValue::string("22631"))
                    .has_value());
  }
  ASSERT_TRUE(platform::host::seed_host_root(root.path()).has_value());  // the rest from this machine

  platform::host::HostWmi wmi(root.path());
  ASSERT_TRUE(wmi.set_class(platform::host::kCimv2Namespace, {"Win32_OperatingSystem",
                                                              {{"LastBootUpTime", platform::cim::kDateTime}},
                                                              {Json{{"LastBootUpTime", "20240501081530.500000+120"}}}})
                  .has_value());
  // The two faults strike at different points: the driver query fails when it is issued, the event
  // log query when its rows are fetched. Both codes must come back in the error below.
  ASSERT_TRUE(wmi.add_fault({"ExecQuery", "Win32_PnPSignedDriver", 0x80041010}).has_value());
  ASSERT_TRUE(wmi.add_fault({"Next", "Win32_NTLogEvent", 0x80041015}).has_value());

  auto registry = platform::host::HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  std::vector<SystemDetailsUpdate> updates;
  auto result = read_system_details(**registry, wmi, [&](SystemDetailsUpdate u) {
    updates.push_back(std::move(u));
    return true;
  });
  // The run ends in an error although five sections were delivered: a failing section is recorded
  // and the others still go out.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(vexa::debug::debug_string(result.error()),
            "Sections([SectionFailure { section: Drivers, status: Call(HRESULT(0x80041010)) }, "
            "SectionFailure { section: Crashes, status: Call(HRESULT(0x80041015)) }])");

  // Asserted, since the lines below index as far as updates[4]. The two failed sections send no
  // update.
  ASSERT_EQ(updates.size(), 5u);  // registry, uptime, memory, cpu, reliability
  // std::get throws when the update holds another alternative, so these lines check the order of
  // delivery too.
  const auto& registry_details = std::get<details_update::RegistryDetails>(updates[0]);
  // The stored ProductName says Windows 10 Pro. With build number 22631 beside it the reader
  // reports Windows 11 Pro.
  EXPECT_EQ(registry_details.operating_system, "Windows 11 Pro");
  // The offset of a CIM time is in minutes, so +120 becomes +02:00, and the six fraction digits
  // 500000 are cut to .500.
  EXPECT_EQ(std::get<details_update::Uptime>(updates[1]).boot_time, "2024-05-01T08:15:30.500+02:00");
  EXPECT_EQ(std::get<details_update::Memory>(updates[2]).channels, 1u);  // no module known here
  EXPECT_TRUE(std::holds_alternative<details_update::Cpu>(updates[3]));
  EXPECT_TRUE(std::get<details_update::Reliability>(updates[4]).events.empty());
}

TEST(SystemDetailsOnThisMachine, GoneReceiverStopsBeforeWmiAndUnavailableWmiFollowsTheRegistry) {
  TempFolder root;
  ASSERT_TRUE(platform::host::seed_host_root(root.path()).has_value());
  auto registry = platform::host::HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  platform::host::HostWmi wmi(root.path());
  // The fault covers every namespace, so a run that gets as far as connecting ends with a Wmi
  // error. The first run below must end with Send instead, which shows that the refusal was
  // noticed earlier.
  ASSERT_TRUE(wmi.add_fault({"ConnectServer", "*", 0x800706BA}).has_value());

  auto gone = read_system_details(**registry, wmi, [](SystemDetailsUpdate) { return false; });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, SystemDetailsError::Kind::Send);

  int delivered = 0;
  // The comma expression counts the delivery and then yields true, so this receiver never stops
  // the run. The one delivery is the registry update, sent before the connection fails.
  auto no_wmi = read_system_details(**registry, wmi, [&](SystemDetailsUpdate) { return ++delivered, true; });
  ASSERT_FALSE(no_wmi.has_value());
  EXPECT_EQ(no_wmi.error().kind, SystemDetailsError::Kind::Wmi);
  EXPECT_EQ(delivered, 1);
}

// Counts connection attempts and then answers as the host's WMI does.
class CountingLocator final : public platform::WmiLocator {
 public:
  // Keeps a reference, so the wrapped locator must outlive this one.
  explicit CountingLocator(platform::WmiLocator& inner) : inner_(inner) {}
  platform::HResultOr<std::unique_ptr<platform::WmiServices>> connect_server(std::string_view ns) override {
    // Counted before the call is passed on, so an attempt that fails counts as well.
    ++connects;
    return inner_.connect_server(ns);
  }
  int connects = 0;

 private:
  platform::WmiLocator& inner_;
};

// A file that cannot be opened gives an empty string, which makes the search for a log line fail
// rather than throw.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SystemDetailsOnThisMachine, RegistryValuesAreSentAsStoredAndAMissingVersionKeyIsLoggedOnce) {
  TempFolder root;  // not seeded: only the keys written here exist
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  {
    auto registry = platform::host::HostRegistry::open(root.path());
    ASSERT_TRUE(registry.has_value());
    auto& r = **registry;
    auto bios = r.create_key(hklm, "HARDWARE\\DESCRIPTION\\System\\BIOS", platform::reg::kKeyAllAccess);
    ASSERT_TRUE(bios.has_value());
    ASSERT_TRUE(r.set_value(bios->key, "BIOSReleaseDate", platform::RegistryValue::string("05/23/2023")).has_value());
    ASSERT_TRUE(r.set_value(bios->key, "BIOSVersion", platform::RegistryValue::string("F12")).has_value());
    auto name = r.create_key(hklm, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                             platform::reg::kKeyAllAccess);
    ASSERT_TRUE(name.has_value());
    const std::string parts[] = {"A", "B"};
    // A multi-string is expected back as one text with its parts joined by a line feed: "A" and
    // "B" become "A\nB".
    ASSERT_TRUE(r.set_value(name->key, "ComputerName", platform::RegistryValue::multi_string(parts)).has_value());
    auto cpu = r.create_key(hklm, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", platform::reg::kKeyAllAccess);
    ASSERT_TRUE(cpu.has_value());
    const std::uint8_t revision[] = {0, 0, 0, 0, 0x2B, 0x01, 0, 0};
    ASSERT_TRUE(r.set_value(cpu->key, "Update Revision", platform::RegistryValue::binary(revision)).has_value());
  }

  auto registry = platform::host::HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  const fs::path log_file = root.path() / "details.log";
  log::init({.file = log_file});
  const auto details = read_registry_details(**registry);
  // The logger is shut down before its file is read, so that lines still on their way to the file
  // are not missed.
  log::shutdown();

  EXPECT_EQ(details.operating_system, std::nullopt);
  EXPECT_EQ(details.display_version, std::nullopt);
  EXPECT_EQ(details.bios_release, "05/23/2023");
  EXPECT_EQ(details.bios_version, "F12");
  EXPECT_EQ(details.name, "A\nB");
  // Of the eight bytes only the one at index 4 shows in the text. The 0x01 after it would make
  // 0x12B if the upper four bytes were read as one little-endian number.
  EXPECT_EQ(details.microcode_version, "0x2B");

  const std::string log_text = read_all(log_file);
  const std::string line = "ERROR [vexa_system::system_details] failed to open CurrentVersion registry key: ";
  EXPECT_NE(log_text.find(line), std::string::npos) << log_text;
  // The first and the last match being the same place means one occurrence. The check before it is
  // needed because both searches give npos when the line is absent.
  EXPECT_EQ(log_text.find(line), log_text.rfind(line)) << log_text;
  // The BIOS key was written above, so no complaint about it may appear.
  EXPECT_EQ(log_text.find("BIOS registry key"), std::string::npos) << log_text;

  // A computer name that is not text is no name.
  auto name = (*registry)->create_key(hklm, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                                      platform::reg::kKeyAllAccess);
  ASSERT_TRUE(name.has_value());
  // Replaces the multi-string stored under the same value name with a number.
  ASSERT_TRUE((*registry)->set_value(name->key, "ComputerName", platform::RegistryValue::dword(7)).has_value());
  EXPECT_EQ(read_registry_details(**registry).name, std::nullopt);
}

TEST(SystemDetailsOnThisMachine, GoneReceiverNeverConnectsToWmi) {
  TempFolder root;
  ASSERT_TRUE(platform::host::seed_host_root(root.path()).has_value());
  auto registry = platform::host::HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  platform::host::HostWmi host_wmi(root.path());
  // No fault is set here, so a connection would go through to the host. A count of 0 therefore
  // means that none was tried.
  CountingLocator wmi(host_wmi);

  auto gone = read_system_details(**registry, wmi, [](SystemDetailsUpdate) { return false; });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, SystemDetailsError::Kind::Send);
  EXPECT_EQ(wmi.connects, 0);

  // A receiver that goes away after the registry update stops the run at the next delivery.
  int delivered = 0;
  // The first delivery gives 1 < 2 and goes on, the second gives 2 < 2 and stops. The run thus
  // gets past the registry update, connects once and ends at its second delivery.
  auto later = read_system_details(**registry, wmi, [&](SystemDetailsUpdate) { return ++delivered < 2; });
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind, SystemDetailsError::Kind::Send);
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(wmi.connects, 1);
}

}  // namespace
}  // namespace vexa::system
