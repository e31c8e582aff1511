/*
 * Builds processor layouts by hand and checks what read_cpu_info makes of them: processor names,
 * named affinity masks, class flags and the group-aware topology, or the error it returns. The
 * helpers assemble a ProcessorTopologyModel from cores, L3 caches and a vendor text, and read()
 * wraps it in a ModelProcessorInformation and runs the reader. Bit n of a mask stands for
 * processor n of its group, so the expected masks follow directly from the positions given to
 * add_cores. The last test checks the vendor mapping on its own, without a model.
 */
#include "libs/system/cpu_info_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace vexa::system {
namespace {

using platform::CacheType;
using platform::GroupMask;
using platform::LogicalProcessorCache;
using platform::LogicalProcessorCore;
using platform::ModelProcessorInformation;
using platform::ProcessorTopologyModel;
using Masks = std::vector<std::pair<std::string, std::uint64_t>>;

// Cache sizes are 32-bit byte counts, so a product with this must stay below 4096 MiB; the largest
// used here is 96 MiB.
constexpr std::uint32_t kMiB = 1024 * 1024;

// The SMT flag follows from the mask: 0x3 has two bits and sets it, 0x1 does not. A core whose
// flag disagrees with its mask has to be built directly.
LogicalProcessorCore core(std::uint64_t mask, std::uint8_t efficiency_class = 0, std::uint16_t group = 0) {
  return LogicalProcessorCore{{GroupMask{mask, group}}, std::popcount(mask) > 1, efficiency_class};
}
LogicalProcessorCache l3(std::uint64_t mask, std::uint32_t size, std::uint16_t group = 0) {
  return LogicalProcessorCache{3, 16, 64, size, CacheType::Unified, {GroupMask{mask, group}}};
}

// `count` cores of `threads` processors each from processor `first` on, all of one class.
void add_cores(ProcessorTopologyModel& m, unsigned first, unsigned count, unsigned threads, std::uint8_t cls = 0,
               std::uint16_t group = 0) {
  // The shift first + i * threads must stay below 64, because a mask covers one group; more
  // processors need another call with a different group.
  for (unsigned i = 0; i < count; ++i) {
    // Only 1 and 2 are meaningful for threads, since any value but 1 yields a two-bit core. With
    // first 0 and threads 2, core 3 gets 3 << 6 = 0xC0, processors 6 and 7.
    const std::uint64_t bits = threads == 1 ? 1 : 3;
    m.cores.push_back(core(bits << (first + i * threads), cls, group));
  }
}

// Eight two-thread cores fill processors 0 to 15, and the L3 masks split them into cores 0 to 3
// and cores 4 to 7. The two sizes decide whether the halves are named by number or as cache and
// frequency CCDs.
ProcessorTopologyModel amd_two_ccds(std::uint32_t first_l3, std::uint32_t second_l3) {
  ProcessorTopologyModel m;
  m.vendor = platform::vendor_bytes_of("AuthenticAMD");
  add_cores(m, 0, 8, 2);
  m.caches = {l3(0x00FF, first_l3), l3(0xFF00, second_l3)};
  return m;
}

ProcessorTopologyModel intel_hybrid() {
  ProcessorTopologyModel m;
  m.vendor = platform::vendor_bytes_of("GenuineIntel");
  // The higher class number marks the P-cores, so they get 1 and the E-cores 0.
  add_cores(m, 0, 8, 2, 1);    // P-cores with Hyper-Threading: processors 0..15
  add_cores(m, 16, 16, 1, 0);  // E-cores: 16..31
  m.caches = {l3(0xFFFFFFFF, 36 * kMiB)};
  return m;
}

// The information object lives only for this call; a test that must set a fault before reading
// builds its own.
std::expected<CpuInfo, CpuTopologyError> read(const ProcessorTopologyModel& m) {
  ModelProcessorInformation info(m);
  return read_cpu_info(info);
}

struct MaskCase {
  std::string_view name;
  ProcessorTopologyModel model;
  Masks want;
};

TEST(CpuInfo, NamedMasksFollowVendorClassesAndCcds) {
  ProcessorTopologyModel amd_reversed = amd_two_ccds(32 * kMiB, 32 * kMiB);
  // With equal sizes the CCD numbers must follow the processor masks, not the order of the
  // records, so the swap must leave the result unchanged.
  std::swap(amd_reversed.caches[0], amd_reversed.caches[1]);

  ProcessorTopologyModel three_classes;
  three_classes.vendor = platform::vendor_bytes_of("GenuineIntel");
  add_cores(three_classes, 0, 2, 2, 2);  // P 0..3
  add_cores(three_classes, 4, 4, 1, 1);  // E 4..7
  add_cores(three_classes, 8, 2, 1, 0);  // LPE 8..9

  // The hybrid layout under another vendor text: the class names must vanish and only the mask
  // without SMT siblings remain.
  ProcessorTopologyModel hygon = intel_hybrid();
  hygon.vendor = platform::vendor_bytes_of("HygonGenuine");

  ProcessorTopologyModel intel_plain;
  intel_plain.vendor = platform::vendor_bytes_of("GenuineIntel");
  add_cores(intel_plain, 0, 4, 2);
  intel_plain.caches = {l3(0xFF, 12 * kMiB)};

  ProcessorTopologyModel amd_one_l3 = amd_two_ccds(32 * kMiB, 32 * kMiB);
  // Two records with the same mask describe one shared cache, so no CCD entries may appear.
  amd_one_l3.caches = {l3(0xFFFF, 32 * kMiB), l3(0xFFFF, 32 * kMiB)};

  // Classes 2 and 1 are in use but no core has class 0. The LPE entry is still listed, with mask
  // 0, and since no core has a second thread there are no "no HT" entries.
  ProcessorTopologyModel lpe_empty;
  lpe_empty.vendor = platform::vendor_bytes_of("GenuineIntel");
  add_cores(lpe_empty, 0, 2, 1, 2);
  add_cores(lpe_empty, 2, 2, 1, 1);

  // The "no SMT" and "no HT" masks keep the lowest processor of each core, so 0xFF becomes 0x55.
  // For three classes, P gives 0x5, E 0xF0 and LPE 0x300, which together make 0x3F5. The order of
  // the entries is part of the expectation.
  const MaskCase cases[] = {
      {"amd two equal ccds with smt",
       amd_two_ccds(32 * kMiB, 32 * kMiB),
       {{"CCD 0", 0xFF}, {"CCD 0 no SMT", 0x55}, {"CCD 1", 0xFF00}, {"CCD 1 no SMT", 0x5500}, {"All no SMT", 0x5555}}},
      {"amd cache and frequency ccds",
       amd_two_ccds(96 * kMiB, 32 * kMiB),
       {{"Cache CCD", 0xFF},
        {"Cache CCD no SMT", 0x55},
        {"Frequency CCD", 0xFF00},
        {"Frequency CCD no SMT", 0x5500},
        {"All no SMT", 0x5555}}},
      {"amd l3 records in reverse order",
       amd_reversed,
       {{"CCD 0", 0xFF}, {"CCD 0 no SMT", 0x55}, {"CCD 1", 0xFF00}, {"CCD 1 no SMT", 0x5500}, {"All no SMT", 0x5555}}},
      {"amd one l3 reported twice", amd_one_l3, {{"All no SMT", 0x5555}}},
      {"intel hybrid",
       intel_hybrid(),
       {{"P-Cores", 0xFFFF}, {"P-Cores no HT", 0x5555}, {"E-Cores", 0xFFFF0000}, {"All no HT", 0xFFFF5555}}},
      {"intel three classes",
       three_classes,
       {{"P-Cores", 0xF}, {"P-Cores no HT", 0x5}, {"E-Cores", 0xF0}, {"LPE-Cores", 0x300}, {"All no HT", 0x3F5}}},
      {"intel lpe class empty", lpe_empty, {{"P-Cores", 0x3}, {"E-Cores", 0xC}, {"LPE-Cores", 0}}},
      {"intel without classes", intel_plain, {{"All no HT", 0x55}}},
      {"other vendor ignores classes", hygon, {{"All no SMT", 0xFFFF5555}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read(c.model);
    ASSERT_TRUE(info.has_value()) << debug_text(info.error());
    EXPECT_EQ(info->cpu_masks, c.want);
  }
}

TEST(CpuInfo, NamesCarryClassPrefixesAndThreadNumbers) {
  auto hybrid = read(intel_hybrid());
  ASSERT_TRUE(hybrid.has_value());
  EXPECT_EQ(hybrid->manufacturer, Manufacturer::Intel);
  ASSERT_EQ(hybrid->logical_processor_names.size(), 32u);
  EXPECT_EQ(hybrid->logical_processor_names[0], "P-Core 0 T0");
  EXPECT_EQ(hybrid->logical_processor_names[1], "P-Core 0 T1");
  EXPECT_EQ(hybrid->logical_processor_names[15], "P-Core 7 T1");
  // Core numbers run on across classes, so the first E-core is 8, after P-cores 0 to 7. A core
  // with one thread gets no T suffix.
  EXPECT_EQ(hybrid->logical_processor_names[16], "E-Core 8");
  EXPECT_TRUE(hybrid->two_efficiency_classes);
  EXPECT_FALSE(hybrid->three_efficiency_classes);
  EXPECT_FALSE(hybrid->group_aware_topology.has_value());

  auto amd = read(amd_two_ccds(32 * kMiB, 32 * kMiB));
  ASSERT_TRUE(amd.has_value());
  EXPECT_EQ(amd->manufacturer, Manufacturer::Amd);
  // Processor 3 is the second thread of core 1, as each core takes two processors.
  EXPECT_EQ(amd->logical_processor_names[3], "Core 1 T1");

  ProcessorTopologyModel three;
  three.vendor = platform::vendor_bytes_of("GenuineIntel");
  add_cores(three, 0, 1, 1, 2);
  add_cores(three, 1, 1, 1, 1);
  add_cores(three, 2, 1, 1, 0);
  auto classes = read(three);
  ASSERT_TRUE(classes.has_value());
  EXPECT_EQ(classes->logical_processor_names, (std::vector<std::string>{"P-Core 0", "E-Core 1", "LPE-Core 2"}));
  EXPECT_TRUE(classes->three_efficiency_classes);

  // A two-bit core without the SMT flag: both processors share the core's name.
  ProcessorTopologyModel no_flag;
  no_flag.vendor = platform::vendor_bytes_of("AuthenticAMD");
  // Built directly because core() would set the SMT flag for a two-bit mask.
  no_flag.cores.push_back(LogicalProcessorCore{{GroupMask{0x3, 0}}, false, 0});
  auto plain = read(no_flag);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->logical_processor_names, (std::vector<std::string>{"Core 0", "Core 0"}));
}

TEST(CpuInfo, ProcessorGroupsUpTo128ProcessorsAreAcceptedBeyondThatUnrepresentable) {
  ProcessorTopologyModel two;
  two.vendor = platform::vendor_bytes_of("AuthenticAMD");
  add_cores(two, 0, 64, 1, 0, 0);
  // Processor numbers restart at 0 in the second group, so the same masks appear twice and only
  // the group tells them apart.
  add_cores(two, 0, 64, 1, 0, 1);
  auto info = read(two);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->logical_processor_names.size(), 128u);
  EXPECT_TRUE(info->cpu_masks.empty());
  ASSERT_TRUE(info->group_aware_topology.has_value());
  EXPECT_EQ(info->group_aware_topology->logical_processor_count, 128u);

  ProcessorTopologyModel three = two;
  // The third group raises the total to 3 × 64 = 192, past the 128 that fit, and the error reports
  // that span.
  add_cores(three, 0, 64, 1, 0, 2);
  auto error = read(three);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), CpuTopologyError::unrepresentable_affinity(192));
  EXPECT_EQ(debug_text(error.error()), "UnrepresentableAffinity { span: 192 }");
  // The second argument selects the multi-line form, with four spaces of indent and a comma after
  // the last field.
  EXPECT_EQ(debug_text(error.error(), true), "UnrepresentableAffinity {\n    span: 192,\n}");
}

TEST(CpuInfo, BrokenCoreLayoutsAreInvalidTopology) {
  struct Case {
    std::string_view name;
    std::vector<LogicalProcessorCore> cores;
    std::string_view want;
  };
  // An empty mask is reported with the same text as an overlap. In the shared-bit case, 0x3 and
  // 0x2 both claim processor 1.
  const Case cases[] = {
      {"two group affinities",
       {LogicalProcessorCore{{GroupMask{0x1, 0}, GroupMask{0x1, 1}}, false, 0}},
       kCoreInSeveralGroups},
      {"zero mask", {core(0x1), core(0x0)}, kOverlappingAffinity},
      {"shared bit", {core(0x3), core(0x2)}, kOverlappingAffinity},
      {"no cores", {}, kNoLogicalProcessors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessorTopologyModel m;
    m.vendor = platform::vendor_bytes_of("AuthenticAMD");
    m.cores = c.cores;
    auto info = read(m);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), CpuTopologyError::invalid_topology(std::string(c.want)));
  }
  EXPECT_EQ(debug_text(CpuTopologyError::invalid_topology("A \"b\"")), R"(InvalidTopology("A \"b\""))");
}

TEST(CpuInfo, FailedCacheQueryIsAWindowsError) {
  ModelProcessorInformation info(amd_two_ccds(32 * kMiB, 32 * kMiB));
  // The fault must be set before the read. The same model reads successfully in the mask test, so
  // the failure here comes from the cache query alone.
  info.set_fault(platform::kRelationCache, platform::win::kAccessDenied);
  auto result = read_cpu_info(info);
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().kind, CpuTopologyError::Kind::Windows);
  // The HRESULT carries Win32 error 5, access denied, in its low 16 bits under the 0x8007 prefix.
  EXPECT_EQ(result.error().windows.hresult, 0x80070005u);
  EXPECT_EQ(debug_text(result.error()),
            R"(Windows(Error { code: HRESULT(0x80070005), message: "Access is denied." }))");
}

TEST(CpuInfo, VendorTextsMapToManufacturers) {
  EXPECT_EQ(manufacturer_from_vendor(platform::vendor_bytes_of("AuthenticAMD")), Manufacturer::Amd);
  EXPECT_EQ(manufacturer_from_vendor(platform::vendor_bytes_of("GenuineIntel")), Manufacturer::Intel);
  EXPECT_EQ(manufacturer_from_vendor(platform::vendor_bytes_of("CentaurHauls")), Manufacturer::Other);
  platform::CpuVendorBytes broken = platform::vendor_bytes_of("GenuineIntel");
  // 0xFF cannot occur in valid UTF-8, so the vendor bytes no longer form a text. The result must
  // be Other, even though the remaining bytes still match Intel.
  broken[0] = 0xFF;
  EXPECT_EQ(manufacturer_from_vendor(broken), Manufacturer::Other);
}

}  // namespace
}  // namespace vexa::system
