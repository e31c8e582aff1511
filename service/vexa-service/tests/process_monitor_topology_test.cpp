// CPU-set map, mask conversion and isolation layouts.

#include <gtest/gtest.h>

#include "service/vexa-service/src/process_monitor/cpu_set_topology.h"
#include "service/vexa-service/src/process_monitor/isolation_layout.h"
#include "service/vexa-service/tests/process_monitor_fakes.h"

namespace vexa::service::process_monitor {
namespace {

using testing::FakeCpuSets;
using testing::group_records;

CpuSetMapCell cell_of(std::vector<platform::CpuSetRecord> records) {
  return CpuSetMapCell(std::make_shared<FakeCpuSets>(std::move(records)));
}

std::vector<std::uint32_t> ids_of(const system::DesiredMask& m) { return std::get<system::CpuSetIds>(m).ids; }

TEST(CpuSetMap, IsBuiltOnceAndKeepsEveryRecord) {
  auto records = group_records(0, 0, 8, 256);
  records.push_back(platform::CpuSetRecord{900, 0, 3, 2, 0, 0, 0});  // same location as id 259
  auto fake = std::make_shared<FakeCpuSets>(records);
  CpuSetMapCell cell(fake);
  const auto& map = cell.get();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->records.size(), 9u);
  EXPECT_EQ(map->id_by_logical.size(), 8u);
  EXPECT_EQ(map->id_by_logical.at(logical_location(0, 3)), 900u);  // the later record wins
  const int calls = fake->system_calls;
  (void)cell.get();
  EXPECT_EQ(fake->system_calls, calls);
}

TEST(CpuSetMap, AFailedBuildIsKept) {
  auto fake = std::make_shared<FakeCpuSets>(group_records(0, 0, 4, 256));
  fake->fail_fill = platform::WinError{platform::win::kAccessDenied};
  CpuSetMapCell cell(fake);
  ASSERT_FALSE(cell.get());
  EXPECT_EQ(cell.get().error().hresult, 0x80070005u);
  fake->fail_fill.reset();
  EXPECT_FALSE(cell.get());
  EXPECT_EQ(cell_of({}).get()->records.size(), 0u);
  EXPECT_EQ(global_mask_to_cpu_set_ids(cell, 1, system::MaskKind::CpuSet).error(), "cpu-set topology unavailable");
}

TEST(CpuSetTopology, GlobalIndicesConcatenateGroups) {
  // Group 0: 64 processors (ids 256..), group 1: 16 (ids 1000..).
  auto records = group_records(0, 0, 64, 256);
  auto g1 = group_records(1, 0, 16, 1000);
  records.insert(records.begin(), g1.begin(), g1.end());  // system order need not be sorted
  auto cell = cell_of(records);
  auto resolved = global_mask_to_cpu_set_ids(cell, u128{1} << 70, system::MaskKind::CpuSet);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(ids_of(*resolved), std::vector<std::uint32_t>{1006});
  const std::uint32_t back[] = {1006, 256};
  EXPECT_EQ(cpu_set_ids_to_global_mask(cell, back), (u128{1} << 70) | 1);

  // Groups 0 and 2 only: group 2's base is group 0's size.
  auto sparse = group_records(0, 0, 4, 256);
  auto g2 = group_records(2, 0, 4, 300);
  sparse.insert(sparse.end(), g2.begin(), g2.end());
  const std::uint32_t g2_first[] = {300};
  EXPECT_EQ(cpu_set_ids_to_global_mask(cell_of(sparse), g2_first), u128{1} << 4);
}

TEST(CpuSetTopology, ResolvesMasksAndReportsFailures) {
  // Group 0 with indices 0..7 and 10..11: size 12, bits 8 and 9 unmapped.
  auto records = group_records(0, 0, 8, 256);
  auto high = group_records(0, 10, 2, 264);
  records.insert(records.end(), high.begin(), high.end());
  auto cell = cell_of(records);
  struct Case {
    std::string_view name;
    u128 mask;
    system::MaskKind kind;
    std::variant<std::vector<std::uint32_t>, system::Mask, std::string> want;
  };
  const Case cases[] = {
      {"upper half sorted by id", 0xF0, system::MaskKind::CpuSet, std::vector<std::uint32_t>{260, 261, 262, 263}},
      {"unmapped bits skipped", 0x700, system::MaskKind::CpuSet, std::vector<std::uint32_t>{264}},
      {"only unmapped bits", 0x300, system::MaskKind::CpuSet,
       std::string("cpu-set mask resolves to no logical processors")},
      {"zero cpu-set mask", 0, system::MaskKind::CpuSet, std::string("cpu-set mask resolves to no logical processors")},
      {"affinity", 0x3, system::MaskKind::Affinity, system::Mask{system::MaskKind::Affinity, 0x3}},
      {"zero affinity", 0, system::MaskKind::Affinity, system::Mask{system::MaskKind::Affinity, 0}},
      {"affinity past group 0", u128{1} << 64, system::MaskKind::Affinity,
       std::string("affinity mask exceeds one processor group")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = global_mask_to_cpu_set_ids(cell, c.mask, c.kind);
    if (const auto* ids = std::get_if<std::vector<std::uint32_t>>(&c.want)) {
      ASSERT_TRUE(got);
      EXPECT_EQ(ids_of(*got), *ids);
    } else if (const auto* mask = std::get_if<system::Mask>(&c.want)) {
      ASSERT_TRUE(got);
      EXPECT_EQ(std::get<system::Mask>(*got), *mask);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.want));
    }
  }
}

TEST(CpuSetTopology, DuplicateLocationsOrIdsMakeItUnavailable) {
  auto records = group_records(0, 0, 4, 256);
  records.push_back(platform::CpuSetRecord{256, 0, 9, 0, 0, 0, 0});
  auto cell = cell_of(records);
  const std::uint32_t ids[] = {256};
  EXPECT_FALSE(cpu_set_ids_to_global_mask(cell, ids));
  EXPECT_FALSE(cpu_set_status_mask(cell, ids));
  EXPECT_EQ(global_mask_to_cpu_set_ids(cell, 1, system::MaskKind::CpuSet).error(), "cpu-set topology unavailable");
}

TEST(CpuSetTopology, IdsPastTheMaskWidthOnlyReachTheStatusMask) {
  auto records = group_records(0, 0, 64, 256);
  auto g1 = group_records(1, 0, 64, 1000);
  auto g2 = group_records(2, 0, 8, 2000);
  records.insert(records.end(), g1.begin(), g1.end());
  records.insert(records.end(), g2.begin(), g2.end());
  auto cell = cell_of(records);
  const std::uint32_t ids[] = {2001, 256, 4242};
  EXPECT_EQ(cpu_set_ids_to_global_mask(cell, ids), u128{1});
  auto status = cpu_set_status_mask(cell, ids);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->test(129));
  EXPECT_TRUE(status->test(0));
  EXPECT_FALSE(status->test(128));
}

TEST(CpuSetTopology, GroupZeroMasksKeepBitOrder) {
  // Processor 2 has a smaller id than processor 0.
  std::vector<platform::CpuSetRecord> records = {{300, 0, 0, 0, 0, 0, 0}, {100, 0, 2, 2, 0, 0, 0}};
  auto cell = cell_of(records);
  auto ids = mask_to_cpu_set_ids(*cell.get(), 0x5);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{300, 100}));
  EXPECT_EQ(mask_to_cpu_set_ids(*cell.get(), 0).error().text(), "cpu-set mask must not be zero (0x80070057)");
  EXPECT_EQ(mask_to_cpu_set_ids(*cell.get(), 0x2).error().message, "cpu-set mask resolved to no cpu-set ids");

  EXPECT_EQ(*desired_mask_cpu_set_ids(cell, system::CpuSetIds{{7, 3}}), (std::vector<std::uint32_t>{7, 3}));
  EXPECT_TRUE(desired_mask_cpu_set_ids(cell, system::Mask{system::MaskKind::CpuSet, 0})->empty());
  EXPECT_EQ(*desired_mask_cpu_set_ids(cell, system::Mask{system::MaskKind::CpuSet, 0x5}),
            (std::vector<std::uint32_t>{100, 300}));
  EXPECT_EQ(desired_mask_cpu_set_ids(cell, system::Mask{system::MaskKind::Affinity, 1}).error(),
            "affinity ownership token used for CPU-set reset");
}

std::vector<NamedLayout> layouts(std::initializer_list<std::string_view> names) {
  std::vector<NamedLayout> out;
  std::uint16_t n = 0;
  for (auto name : names) out.push_back(NamedLayout{std::string(name), {GroupMask{n++, 1}}});
  return out;
}

TEST(IsolationLayout, ChoosesByFamilyThenIndex) {
  struct Case {
    std::string_view name;
    std::vector<NamedLayout> layouts;
    std::optional<std::uint16_t> want;  // the chosen layout's position
  };
  const Case cases[] = {
      {"frequency ccd first", layouts({"CCD 0", "CCD 1", "Frequency CCD 1", "Frequency CCD 1 no SMT"}), 2},
      {"ccd before package", layouts({"E-Cores", "Package 0", "CCD 0", "CCD 1"}), 3},
      {"package", layouts({"Package 0", "Package 1", "E-Cores"}), 1},
      {"e-cores", layouts({"E-Cores no SMT", "E-Cores"}), 1},
      {"no smt only", layouts({"E-Cores no SMT"}), std::nullopt},
      {"ties go to the later", layouts({"CCD 1", "CCD 1"}), 1},
      {"numeric order", layouts({"CCD 10", "CCD 2"}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = select_isolation_layout(c.layouts);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ((*got)[0].group, *c.want);
    }
  }
  EXPECT_EQ(parse_layout_index("CCD +3"), 3u);
  EXPECT_EQ(parse_layout_index("CCD -3"), 0u);
  EXPECT_EQ(parse_layout_index("CCD 99999999999999999999"), 0u);
  EXPECT_EQ(parse_layout_index("CCD 2 no HT"), 2u);
  EXPECT_EQ(parse_layout_index("E-Cores"), 0u);
  EXPECT_TRUE(is_layout_name("CCD", "CCD"));
  EXPECT_FALSE(is_layout_name("CCD1", "CCD"));
  EXPECT_FALSE(is_layout_name("CCD 1a", "CCD"));
  EXPECT_FALSE(is_layout_name("CCD ", "CCD"));
  EXPECT_FALSE(is_layout_name("Frequency CCD 1", "CCD"));
}

TEST(IsolationLayout, ResolvesIdsOnlyWhenEveryBitHasACpuSet) {
  const auto records = group_records(0, 0, 32, 256);
  EXPECT_EQ(collect_group_cpu_set_ids(records, 0, 0x6), (std::vector<std::uint32_t>{257, 258}));
  EXPECT_FALSE(collect_group_cpu_set_ids(records, 0, std::uint64_t{1} << 40));
  const GroupMask bad[] = {{0, std::uint64_t{1} << 40}};
  EXPECT_FALSE(resolve_cpu_set_ids(records, {}, bad));
  const std::uint32_t explicit_ids[] = {260, 256};
  EXPECT_EQ(resolve_cpu_set_ids(records, explicit_ids, {}), (std::set<std::uint32_t>{256, 260}));
  const std::uint32_t unknown[] = {9};
  EXPECT_FALSE(resolve_cpu_set_ids(records, unknown, {}));
  EXPECT_EQ(sort_dedup_ids({5, 3, 5, 1}), (std::vector<std::uint32_t>{1, 3, 5}));
}

}  // namespace
}  // namespace vexa::service::process_monitor
