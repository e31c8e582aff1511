#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/deferred_open.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << '\n';
}

// A sysfs tree: `cores` lists each core's processors as a cpu list text.
void fake_cpu(const fs::path& sys, unsigned cpu, std::string_view siblings) {
  write(sys / "devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology/thread_siblings_list", siblings);
}
void fake_cache(const fs::path& sys, unsigned cpu, unsigned index, unsigned level, std::string_view type,
                std::string_view size, std::string_view shared) {
  const fs::path dir =
      sys / "devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "cache" / ("index" + std::to_string(index));
  write(dir / "level", std::to_string(level));
  write(dir / "type", type);
  write(dir / "size", size);
  write(dir / "shared_cpu_list", shared);
  write(dir / "ways_of_associativity", "16");
  write(dir / "coherency_line_size", "64");
}

std::vector<std::uint8_t> records(ProcessorInformation& info, std::uint32_t relationship) {
  std::uint32_t length = 0;
  auto sized = info.get_logical_processor_information_ex(relationship, {}, length);
  EXPECT_FALSE(sized.has_value());
  std::vector<std::uint8_t> buffer(length);
  auto filled = info.get_logical_processor_information_ex(relationship, buffer, length);
  EXPECT_TRUE(filled.has_value());
  buffer.resize(length);
  return buffer;
}

TEST(HostCpuTopology, SysfsSmtCoresAndSharedCachesBecomeOneRecordEach) {
  TempFolder sys;
  write(sys.path() / "devices/system/cpu/online", "0-3");
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    const std::string siblings = cpu < 2 ? "0-1" : "2-3";
    fake_cpu(sys.path(), cpu, siblings);
    fake_cache(sys.path(), cpu, 0, 1, "Data", "32K", siblings);
    fake_cache(sys.path(), cpu, 1, 3, "Unified", "32768K", "0-3");
  }
  auto model = read_sysfs_topology(sys.path());
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ(model->cores.size(), 2u);
  EXPECT_EQ(model->cores[0].group_masks, (std::vector<GroupMask>{{0x3, 0}}));
  EXPECT_EQ(model->cores[1].group_masks, (std::vector<GroupMask>{{0xC, 0}}));
  EXPECT_TRUE(model->cores[0].smt);
  EXPECT_EQ(model->cores[0].efficiency_class, 0);
  ASSERT_EQ(model->caches.size(), 3u);  // two L1d, one L3
  EXPECT_EQ(model->caches[0].type, CacheType::Data);
  EXPECT_EQ(model->caches[0].size_bytes, 32u * 1024);
  const auto& l3 = model->caches[1].level == 3 ? model->caches[1] : model->caches[2];
  EXPECT_EQ(l3.size_bytes, 32u * 1024 * 1024);
  EXPECT_EQ(l3.group_masks, (std::vector<GroupMask>{{0xF, 0}}));
}

TEST(HostCpuTopology, SysfsHybridPartGivesPerformanceCoresClassOne) {
  TempFolder sys;
  write(sys.path() / "devices/system/cpu/online", "0-3");
  fake_cpu(sys.path(), 0, "0-1");
  fake_cpu(sys.path(), 1, "0-1");
  fake_cpu(sys.path(), 2, "2");
  fake_cpu(sys.path(), 3, "3");
  write(sys.path() / "devices/cpu_core/cpus", "0-1");
  write(sys.path() / "devices/cpu_atom/cpus", "2-3");
  auto model = read_sysfs_topology(sys.path());
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ(model->cores.size(), 3u);
  EXPECT_EQ(model->cores[0].efficiency_class, 1);
  EXPECT_EQ(model->cores[1].efficiency_class, 0);
  EXPECT_FALSE(model->cores[1].smt);
}

TEST(HostCpuTopology, ProcessorsPastSixtyFourGoToTheNextGroup) {
  TempFolder sys;
  write(sys.path() / "devices/system/cpu/online", "70");
  fake_cpu(sys.path(), 70, "70");
  auto model = read_sysfs_topology(sys.path());
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ(model->cores.size(), 1u);
  EXPECT_EQ(model->cores[0].group_masks, (std::vector<GroupMask>{{1ULL << 6, 1}}));
}

TEST(HostCpuTopology, TopologyFilePosesAsAnotherCpuIncludingTheVendor) {
  TempFolder root;
  ProcessorTopologyModel model;
  model.vendor = vendor_bytes_of("GenuineIntel");
  model.cores.push_back(LogicalProcessorCore{{{0x3, 0}}, true, 1});
  model.cores.push_back(LogicalProcessorCore{{{0x4, 0}}, false, 0});
  model.caches.push_back(LogicalProcessorCache{3, 12, 64, 30u << 20, CacheType::Unified, {{0x7, 0}}});
  ASSERT_TRUE(write_topology_file(root.path(), model).has_value());

  auto info = HostProcessorInformation::open(root.path());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(cpuid_vendor_bytes((*info)->cpuid(0, 0)), vendor_bytes_of("GenuineIntel"));

  std::vector<std::uint8_t> want_cores, want_caches;
  for (const auto& c : model.cores) append_core_record(want_cores, c);
  for (const auto& c : model.caches) append_cache_record(want_caches, c);
  EXPECT_EQ(records(**info, kRelationProcessorCore), want_cores);
  EXPECT_EQ(records(**info, kRelationCache), want_caches);
}

TEST(HostCpuTopology, MalformedTopologyFileIsInvalidDataNotAnotherMachine) {
  TempFolder root;
  write(root.path() / kTopologyFileName, R"({"vendor": "AuthenticAMD", "cores": [{"mask": "zz"}]})");
  auto info = HostProcessorInformation::open(root.path());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().code, win::kInvalidData);
}

// The bundle's processor facility: a topology file that does not parse fails each records call
// with 13 (CPUID stays the real instruction) until it is mended; then the model is read once and
// kept for the life of the facility.
TEST(HostCpuTopology, BundleProcessorFailsUntilTheFileParsesThenKeepsWhatItRead) {
  TempFolder root;
  write(root.path() / kTopologyFileName, R"({"vendor": "AuthenticAMD", "cores": [{"mask": "zz"}]})");
  auto info = make_processor_information(root.path());
  for (int call = 0; call < 2; ++call) {
    std::uint32_t length = 0;
    auto sized = info->get_logical_processor_information_ex(kRelationProcessorCore, {}, length);
    ASSERT_FALSE(sized.has_value());
    EXPECT_EQ(sized.error().code, win::kInvalidData);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cpuid_vendor_bytes(info->cpuid(0, 0)), cpuid_vendor_bytes(execute_cpuid(0, 0)));
  }

  ProcessorTopologyModel intel;
  intel.vendor = vendor_bytes_of("GenuineIntel");
  intel.cores.push_back(LogicalProcessorCore{{{0x3, 0}}, true, 1});
  ASSERT_TRUE(write_topology_file(root.path(), intel).has_value());
  std::vector<std::uint8_t> want;
  append_core_record(want, intel.cores[0]);
  EXPECT_EQ(records(*info, kRelationProcessorCore), want);
  EXPECT_EQ(cpuid_vendor_bytes(info->cpuid(0, 0)), vendor_bytes_of("GenuineIntel"));

  ProcessorTopologyModel amd = intel;
  amd.vendor = vendor_bytes_of("AuthenticAMD");
  amd.cores.push_back(LogicalProcessorCore{{{0xC, 0}}, true, 0});
  ASSERT_TRUE(write_topology_file(root.path(), amd).has_value());
  EXPECT_EQ(records(*info, kRelationProcessorCore), want);
  EXPECT_EQ(cpuid_vendor_bytes(info->cpuid(0, 0)), vendor_bytes_of("GenuineIntel"));
}

TEST(HostCpuTopology, ThisMachineHasAtLeastOneCoreAndAVendor) {
  TempFolder root;
  auto info = HostProcessorInformation::open(root.path());
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(records(**info, kRelationProcessorCore).empty());
  const auto vendor = cpuid_vendor_bytes((*info)->cpuid(0, 0));
  EXPECT_NE(vendor, CpuVendorBytes{});
}

TEST(ModelProcessorInformation, SmallBufferAsksForMoreAndFaultsHitTheFillingCall) {
  ProcessorTopologyModel model;
  model.cores.push_back(LogicalProcessorCore{{{0x1, 0}}, false, 0});
  model.caches.push_back(LogicalProcessorCache{2, 8, 64, 1u << 20, CacheType::Unified, {{0x1, 0}}});
  ModelProcessorInformation info(model);

  std::vector<std::uint8_t> small(10);
  std::uint32_t length = 10;
  auto r = info.get_logical_processor_information_ex(kRelationProcessorCore, small, length);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, win::kInsufficientBuffer);
  EXPECT_EQ(length, 48u);

  EXPECT_EQ(records(info, kRelationCache).size(), 56u);
  EXPECT_EQ(records(info, kRelationAll).size(), 104u);

  info.set_fault(kRelationCache, win::kAccessDenied, 1);
  std::uint32_t needed = 0;
  ASSERT_FALSE(info.get_logical_processor_information_ex(kRelationCache, {}, needed).has_value());
  std::vector<std::uint8_t> buffer(needed);
  auto failed = info.get_logical_processor_information_ex(kRelationCache, buffer, needed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, win::kAccessDenied);
  EXPECT_TRUE(info.get_logical_processor_information_ex(kRelationCache, buffer, needed).has_value());

  std::uint32_t other = 0;
  EXPECT_EQ(info.get_logical_processor_information_ex(kRelationNumaNode, {}, other).error().code,
            win::kInvalidParameter);
}

TEST(CoreRecordLayout, MatchesTheWindowsStructure) {
  std::vector<std::uint8_t> out;
  append_core_record(out, LogicalProcessorCore{{{0x0102030405060708ULL, 3}}, true, 2});
  ASSERT_EQ(out.size(), 48u);
  const std::vector<std::uint8_t> want = {0, 0, 0, 0, 48, 0, 0, 0,  // Relationship, Size
                                          1, 2, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0,  0,  // Flags, EfficiencyClass, Reserved
                                          1, 0,               // GroupCount
                                          8, 7, 6, 5, 4,  3, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0};  // Mask, Group, Reserved
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace vexa::platform::host
