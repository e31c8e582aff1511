#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "libs/platform/host/cpu_topology.h"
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
  ASSERT_TRUE(info.has_value()) << debug_text(info.error());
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
