#include "libs/system/topology.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "libs/platform/cpu_topology.h"

namespace vexa::system {
namespace {

using Named = std::vector<std::pair<std::string, codec::u128>>;
constexpr std::uint32_t kMiB = 1024 * 1024;

ProcessorCoreRecord core(std::uint64_t mask, std::uint16_t group = 0, std::uint8_t cls = 0) {
  return ProcessorCoreRecord{{GroupAffinity{mask, group}}, std::popcount(mask) > 1, cls};
}
CacheRecord l3(std::uint64_t mask, std::uint32_t size, std::uint16_t group = 0) {
  return CacheRecord{{GroupAffinity{mask, group}}, size, 3};
}
// `count` single-thread cores on processors first.. of `group`.
void add_cores(std::vector<ProcessorCoreRecord>& cores, unsigned first, unsigned count, std::uint16_t group,
               unsigned threads = 1, std::uint8_t cls = 0) {
  for (unsigned i = 0; i < count; ++i)
    cores.push_back(core((threads == 1 ? 1ULL : 3ULL) << (first + i * threads), group, cls));
}
codec::u128 bits(unsigned from, unsigned count) {
  codec::u128 m = 0;
  for (unsigned i = 0; i < count; ++i) m |= codec::u128{1} << (from + i);
  return m;
}
Named named(const GroupAwareCpuTopology& t) {
  Named out;
  for (const auto& m : t.named_masks) out.emplace_back(m.name, m.mask);
  return out;
}

TEST(CcdNames, FollowCacheSizes) {
  struct Case {
    std::vector<std::uint32_t> sizes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{32 * kMiB, 32 * kMiB}, {"CCD 0", "CCD 1"}},
      {{96 * kMiB, 32 * kMiB}, {"Cache CCD", "Frequency CCD"}},
      {{32 * kMiB, 96 * kMiB, 96 * kMiB}, {"Frequency CCD", "Cache CCD 0", "Cache CCD 1"}},
      {{96 * kMiB, 32 * kMiB, 16 * kMiB}, {"Cache CCD", "Frequency CCD 0", "Frequency CCD 1"}},
      {{7}, {"CCD 0"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(name_ccds(c.sizes), c.want);
}

TEST(GroupAwareTopology, AbsentOnTrivialOrTooWideLayouts) {
  std::vector<ProcessorCoreRecord> eight;
  add_cores(eight, 0, 8, 0);
  EXPECT_FALSE(build_cpu_topology(Manufacturer::Amd, eight, {}).has_value());

  std::vector<ProcessorCoreRecord> full;
  add_cores(full, 0, 64, 0);
  EXPECT_FALSE(build_cpu_topology(Manufacturer::Amd, full, {}).has_value());

  std::vector<ProcessorCoreRecord> wide;
  for (std::uint16_t g = 0; g < 3; ++g) add_cores(wide, 0, 48, g);
  EXPECT_FALSE(build_cpu_topology(Manufacturer::Amd, wide, {}).has_value());

  const std::vector<ProcessorCoreRecord> broken = {core(0x3), core(0x1)};
  EXPECT_FALSE(build_cpu_topology(Manufacturer::Amd, broken, {}).has_value());
}

TEST(GroupAwareTopology, GapsInAGroupKeepTheirGlobalIndices) {
  const std::vector<ProcessorCoreRecord> cores = {core(0x1), core(0x2), core(0x8)};
  auto t = build_cpu_topology(Manufacturer::Amd, cores, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->logical_processor_count, 3u);
  EXPECT_EQ(t->processors, (std::vector<GroupProcessor>{{0, 0}, {0, 1}, {0, 3}}));
  EXPECT_EQ(named(*t), (Named{{"All", 0b1011}}));
}

TEST(GroupAwareTopology, GroupsAreLaidEndToEndByWidth) {
  std::vector<ProcessorCoreRecord> two64;
  add_cores(two64, 0, 64, 0);
  add_cores(two64, 0, 64, 1);
  auto t = build_cpu_topology(Manufacturer::Amd, two64, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->logical_processor_count, 128u);
  EXPECT_EQ(named(*t), (Named{{"All", ~codec::u128{0}}}));
  EXPECT_EQ(t->processors[64], (GroupProcessor{1, 0}));

  std::vector<ProcessorCoreRecord> two36;
  add_cores(two36, 0, 36, 0);
  add_cores(two36, 0, 36, 1);
  t = build_cpu_topology(Manufacturer::Amd, two36, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"All", bits(0, 72)}}));  // processor 0 of group 1 is global index 36

  std::vector<ProcessorCoreRecord> skip;
  add_cores(skip, 0, 4, 0);
  add_cores(skip, 0, 4, 2);
  t = build_cpu_topology(Manufacturer::Amd, skip, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"All", bits(0, 8)}}));
}

TEST(GroupAwareTopology, NamedMasksInTheirOrderAcrossTwoGroups) {
  // Intel hybrid over two groups: 4 HT P-cores in group 0, 8 E-cores in group 1.
  std::vector<ProcessorCoreRecord> hybrid;
  add_cores(hybrid, 0, 4, 0, 2, 1);
  add_cores(hybrid, 0, 8, 1, 1, 0);
  auto t = build_cpu_topology(Manufacturer::Intel, hybrid, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"P-Cores", bits(0, 8)},
                              {"P-Cores no HT", 0x55},
                              {"E-Cores", bits(8, 8)},
                              {"All", bits(0, 16)},
                              {"All no HT", 0x55 | bits(8, 8)}}));

  // AMD with an L3 per group of different sizes, SMT.
  std::vector<ProcessorCoreRecord> amd;
  add_cores(amd, 0, 4, 0, 2);
  add_cores(amd, 0, 4, 1, 2);
  const std::vector<CacheRecord> caches = {l3(0xFF, 32 * kMiB, 1), l3(0xFF, 96 * kMiB, 0)};
  t = build_cpu_topology(Manufacturer::Amd, amd, caches);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"Cache CCD", bits(0, 8)},
                              {"Cache CCD no SMT", 0x55},
                              {"Frequency CCD", bits(8, 8)},
                              {"Frequency CCD no SMT", codec::u128{0x55} << 8},
                              {"All", bits(0, 16)},
                              {"All no SMT", 0x5555}}));
}

TEST(GroupAwareTopology, CoreClassAndCacheEdgeCases) {
  // Highest class 2 without class-0 cores: LPE-Cores is still listed, empty, without a variant.
  std::vector<ProcessorCoreRecord> cores;
  add_cores(cores, 0, 2, 0, 1, 2);
  add_cores(cores, 0, 2, 1, 1, 1);
  auto t = build_cpu_topology(Manufacturer::Intel, cores, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"P-Cores", 0x3}, {"E-Cores", 0xC}, {"LPE-Cores", 0}, {"All", 0xF}}));

  // Intel without classes, HT, one L3: only All and All no HT.
  std::vector<ProcessorCoreRecord> plain;
  add_cores(plain, 0, 2, 0, 2);
  add_cores(plain, 0, 2, 1, 2);
  t = build_cpu_topology(Manufacturer::Intel, plain, std::vector<CacheRecord>{l3(0xF, 8 * kMiB)});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"All", 0xFF}, {"All no HT", 0x55}}));

  // One L3 record with affinities in two groups: two CCD entries.
  CacheRecord spanning{{GroupAffinity{0xF, 0}, GroupAffinity{0xF, 1}}, 32 * kMiB, 3};
  t = build_cpu_topology(Manufacturer::Amd, plain, std::vector<CacheRecord>{spanning});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(named(*t), (Named{{"CCD 0", 0xF},
                              {"CCD 0 no SMT", 0x5},
                              {"CCD 1", 0xF0},
                              {"CCD 1 no SMT", 0x50},
                              {"All", 0xFF},
                              {"All no SMT", 0x55}}));
}

TEST(ProcessorRecords, WalkSkipsMalformedRecordsAndStopsAtBrokenSizes) {
  std::vector<std::uint8_t> buffer;
  platform::append_core_record(buffer, platform::LogicalProcessorCore{{{0x3, 0}}, true, 1});
  platform::append_core_record(buffer,
                               platform::LogicalProcessorCore{{}, false, 0});  // GroupCount 0: 32 bytes, skipped
  platform::append_cache_record(
      buffer, platform::LogicalProcessorCache{3, 16, 64, 1u << 25, platform::CacheType::Unified, {{0xF, 0}}});
  platform::append_core_record(buffer,
                               platform::LogicalProcessorCore{{{0x4, 1}}, false, 0, platform::kRelationProcessorDie});
  auto cores = parse_core_records(buffer);
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_TRUE(cores[0].smt);
  EXPECT_EQ(cores[0].efficiency_class, 1);
  EXPECT_EQ(cores[1].group_affinities, (std::vector<GroupAffinity>{{0x4, 1}}));
  auto caches = parse_cache_records(buffer);
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(caches[0].size, 1u << 25);
  EXPECT_EQ(caches[0].level, 3);

  // A record claiming to run past the buffer ends the walk; so does a size below 8.
  auto truncated = buffer;
  truncated.resize(buffer.size() - 1);
  EXPECT_EQ(parse_core_records(truncated).size(), 1u);
  auto tiny = buffer;
  tiny[4] = 4;
  EXPECT_TRUE(parse_core_records(tiny).empty());
}

TEST(FirstThreadPerCore, KeepsTheLowestProcessorOfEachCore) {
  const std::vector<LogicalProcessorEntry> entries = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 2, 0, 2}, {1, 3, 0, 3}};
  EXPECT_EQ(first_thread_per_core_mask(entries, 0xF), 0x5);
  EXPECT_EQ(first_thread_per_core_mask(entries, 0xE), 0x6);
  EXPECT_EQ(first_thread_per_core_mask(entries, 0), 0);
}

}  // namespace
}  // namespace vexa::system
