#include "src/core_director/thread_status/parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/process_events.h"
#include "libs/platform/win_error.h"

namespace vexa::app::core_director {
namespace {

using platform::CpuSetRecord;

// A CPU-set interface that answers the size query and the read from a prepared buffer.
class FakeCpuSets final : public platform::CpuSetRecordsOnly {
 public:
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> reported_length;  // the size query's length; default bytes.size()
  std::optional<std::uint32_t> returned_length;  // the read's length; default bytes.size()
  std::optional<platform::WinError> size_query_error = platform::WinError{platform::win::kInsufficientBuffer};
  std::optional<platform::WinError> read_error;
  std::vector<std::size_t> buffer_sizes;  // what each call was given

  platform::WinResult<void> get_system_cpu_set_information(std::span<std::uint8_t> buffer,
                                                           std::uint32_t& length) override {
    buffer_sizes.push_back(buffer.size());
    if (buffer.empty()) {
      length = reported_length.value_or(static_cast<std::uint32_t>(bytes.size()));
      if (size_query_error) return std::unexpected(*size_query_error);
      return {};
    }
    if (read_error) return std::unexpected(*read_error);
    std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
    length = returned_length.value_or(static_cast<std::uint32_t>(bytes.size()));
    return {};
  }
};

CpuSetRecord record(std::uint16_t group, std::uint8_t index, std::uint8_t core, std::uint8_t cache,
                    std::uint8_t efficiency = 0, std::uint8_t flags = 0) {
  CpuSetRecord r;
  r.id = 256 + index;
  r.group = group;
  r.logical_processor_index = index;
  r.core_index = core;
  r.last_level_cache_index = cache;
  r.efficiency_class = efficiency;
  r.all_flags = flags;
  return r;
}

std::vector<std::uint8_t> buffer_of(const std::vector<CpuSetRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& r : records) platform::append_cpu_set_record(out, r);
  return out;
}

// One group of 16 processors in SMT pairs sharing one cache.
std::vector<CpuSetRecord> sixteen_threads() {
  std::vector<CpuSetRecord> out;
  for (std::uint8_t i = 0; i < 16; ++i) out.push_back(record(0, i, static_cast<std::uint8_t>(i & ~1), 0));
  return out;
}

TEST(CpuThreadStatus, OneGroupNumbersProcessorsCoresAndCachesFromZero) {
  auto records = sixteen_threads();
  for (auto& r : records) r.last_level_cache_index = r.logical_processor_index < 8 ? 0 : 8;
  auto got = parse_cpu_set_buffer(buffer_of(records));
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->size(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ((*got)[i].logical_processor, i);
    EXPECT_EQ((*got)[i].core, i / 2);
    EXPECT_EQ((*got)[i].last_level_cache, i < 8 ? 0u : 1u);
  }
}

TEST(CpuThreadStatus, GroupsFollowOneAnotherAndKeepTheirCoresApart) {
  struct Case {
    const char* name;
    int group0_highest;
    std::uint32_t group1_base;
  };
  for (const Case c : {Case{"full first group", 63, 64}, Case{"first group up to 35", 35, 36}}) {
    SCOPED_TRACE(c.name);
    std::vector<CpuSetRecord> records;
    // Group 1 listed first: numbering follows group numbers, not buffer order.
    for (int i = 0; i < 32; ++i) records.push_back(record(1, static_cast<std::uint8_t>(i), 0, 0));
    for (int i = 0; i <= c.group0_highest; ++i)
      records.push_back(record(0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0));
    auto got = parse_cpu_set_buffer(buffer_of(records));
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->size(), records.size());
    const auto& first_of_group1 = (*got)[static_cast<std::size_t>(c.group0_highest) + 1];
    EXPECT_EQ(first_of_group1.logical_processor, c.group1_base);
    EXPECT_EQ(first_of_group1.core, static_cast<std::uint32_t>(c.group0_highest) + 1)
        << "core 0 of group 1 follows group 0's last core";
    EXPECT_EQ(first_of_group1.last_level_cache, 1u);
    EXPECT_EQ(got->back().logical_processor, c.group1_base + 31);
  }
}

TEST(CpuThreadStatus, ResultIsSortedAndCopiesEfficiencyAndTheParkedBit) {
  const std::vector<CpuSetRecord> records = {record(0, 2, 1, 0, 1, 0x03), record(0, 0, 0, 0, 0, 0x02),
                                             record(0, 1, 0, 0, 0, 0x01)};
  auto got = parse_cpu_set_buffer(buffer_of(records));
  ASSERT_TRUE(got) << got.error().text;
  const std::vector<CpuThreadStatus> want = {{0, 0, 0, 0, false}, {1, 0, 0, 0, true}, {2, 1, 0, 1, true}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(cpu_thread_status_text(*got),
            R"([{"logicalProcessor":0,"core":0,"lastLevelCache":0,"efficiencyClass":0,"parked":false},)"
            R"({"logicalProcessor":1,"core":0,"lastLevelCache":0,"efficiencyClass":0,"parked":true},)"
            R"({"logicalProcessor":2,"core":1,"lastLevelCache":0,"efficiencyClass":1,"parked":true}])");
}

TEST(CpuThreadStatus, RecordsOfOtherTypesAndLongerRecordsAreWalkedOver) {
  auto bytes = buffer_of({record(0, 0, 0, 0)});
  // A 40-byte record of type 1, then a 20-byte record of type 0 (the least size).
  std::vector<std::uint8_t> other(40, 0);
  platform::write_le_u32(other, 0, 40);
  platform::write_le_u32(other, 4, 1);
  bytes.insert(bytes.end(), other.begin(), other.end());
  auto short_record = buffer_of({record(0, 1, 1, 0)});
  short_record.resize(20);
  platform::write_le_u32(short_record, 0, 20);
  bytes.insert(bytes.end(), short_record.begin(), short_record.end());
  auto got = parse_cpu_set_buffer(bytes);
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].core, 1u);
}

std::vector<std::uint8_t> with_u32(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  platform::write_le_u32(bytes, at, value);
  return bytes;
}

TEST(CpuThreadStatus, MalformedBuffersAreRefusedWithTheirTexts) {
  const auto four = buffer_of({record(0, 0, 0, 0), record(0, 1, 0, 0), record(0, 2, 1, 0), record(0, 3, 1, 0)});
  auto hundred = four;
  hundred.resize(100);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    CpuSetQueryErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"first record of size 16", with_u32(four, 0, 16), CpuSetQueryErrorKind::RecordTooSmall,
       "CPU-set record at byte 0 is too small: 16"},
      {"returned length 100 with 32-byte records", hundred, CpuSetQueryErrorKind::TruncatedHeader,
       "CPU-set record header is truncated at byte 96"},
      {"second record reaches past the end", with_u32(four, 32, 200), CpuSetQueryErrorKind::RecordPastEnd,
       "CPU-set record at byte 32 extends past the returned buffer"},
      {"only records of a non-zero type", with_u32(with_u32(with_u32(with_u32(four, 4, 1), 36, 1), 68, 2), 100, 7),
       CpuSetQueryErrorKind::NoRecords, "Windows returned no CPU-set records"},
      {"two records of one processor", buffer_of({record(0, 1, 0, 0), record(0, 1, 1, 0)}),
       CpuSetQueryErrorKind::DuplicateIndices, "Windows returned duplicate logical processor indices"},
      {"seven bytes", std::vector<std::uint8_t>(7, 0), CpuSetQueryErrorKind::TruncatedHeader,
       "CPU-set record header is truncated at byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_cpu_set_buffer(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (CpuSetQueryError{c.kind, c.text}));
  }
}

TEST(CpuThreadStatus, TheQueryChecksTheLengthsWindowsReports) {
  const std::string denied = platform::windows_error_text(platform::WinError{platform::win::kAccessDenied});
  const std::string success = platform::windows_error_text(platform::WinError{platform::win::kSuccess});
  struct Case {
    const char* name;
    std::function<void(FakeCpuSets&)> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"size query fails without a length",
       [&](FakeCpuSets& f) {
         f.reported_length = 0;
         f.size_query_error = platform::WinError{platform::win::kAccessDenied};
       },
       "failed to determine CPU-set buffer size: " + denied},
      {"size query succeeds", [](FakeCpuSets& f) { f.size_query_error.reset(); },
       "failed to determine CPU-set buffer size: " + success},
      {"over 1 MiB", [](FakeCpuSets& f) { f.reported_length = 1048577; }, "CPU-set buffer exceeds 1048576 bytes"},
      {"read fails", [](FakeCpuSets& f) { f.read_error = platform::WinError{platform::win::kAccessDenied}; },
       "failed to query CPU-set information: " + denied},
      {"returned length 0", [](FakeCpuSets& f) { f.returned_length = 0; },
       "Windows returned invalid CPU-set buffer length 0 (allocated 512)"},
      {"returned length above the reported one", [](FakeCpuSets& f) { f.returned_length = 513; },
       "Windows returned invalid CPU-set buffer length 513 (allocated 512)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpuSets fake;
    fake.bytes = buffer_of(sixteen_threads());
    c.arrange(fake);
    auto got = query_cpu_thread_status(fake);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.text);
  }
}

TEST(CpuThreadStatus, TheReadIsGivenTheReportedLengthInAPaddedBuffer) {
  FakeCpuSets fake;
  fake.bytes = buffer_of(sixteen_threads());
  fake.bytes.resize(fake.bytes.size() + 3, 0);  // 515 bytes: 16 records and 3 bytes that are never walked
  fake.returned_length = 512;
  auto got = query_cpu_thread_status(fake);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->size(), 16u);
  EXPECT_EQ(fake.buffer_sizes, (std::vector<std::size_t>{0, 515}));

  // Exactly 1 MiB is queried: the records fill its start, the rest is zero (a size of 0 fails).
  FakeCpuSets limit;
  limit.bytes = buffer_of(sixteen_threads());
  limit.reported_length = 1048576;
  auto at_limit = query_cpu_thread_status(limit);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_EQ(limit.buffer_sizes.back(), 1048576u);
}

TEST(CpuThreadStatus, TheHostReportsTheTopologyFileAndItsFaults) {
  const auto root =
      std::filesystem::temp_directory_path() / ("vexa-thread-status-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(root);
  platform::ProcessorTopologyModel model;
  model.vendor = platform::vendor_bytes_of("AuthenticAMD");
  for (int core = 0; core < 4; ++core) model.cores.push_back({{{std::uint64_t{3} << (2 * core), 0}}, true, 0});
  model.parked = {{std::uint64_t{1} << 5, 0}};
  ASSERT_TRUE(platform::host::write_topology_file(root, model));
  platform::host::HostCpuSets host(root);
  auto got = query_cpu_thread_status(host);
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->size(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*got)[i].core, i / 2);
    EXPECT_EQ((*got)[i].parked, i == 5);
  }

  ASSERT_TRUE(platform::host::FaultTable(root).set("cpu_sets", "system_information", platform::win::kAccessDenied));
  auto failed = query_cpu_thread_status(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "failed to determine CPU-set buffer size: " +
                                     platform::windows_error_text(platform::WinError{platform::win::kAccessDenied}));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace vexa::app::core_director
