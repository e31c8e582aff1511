/*
 * Feeds single fake vendor readings through `map_sensor_labels` and checks two results: the
 * returned flag, which says whether the sensor index stays in the polling table, and the changes
 * left in the system record, the display names and the coverage sets. The fixture's state carries
 * over from one call to the next within a test, so many expectations depend on the readings that
 * came before. GoogleTest builds a new fixture for each `TEST_F`, so nothing carries over between
 * tests. The adapter tests also call `apply_adapter_reading` directly, to supply their own record,
 * name list and interface table.
 */
#include "service/sensor-worker/src/live/label_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/sensor-worker/src/live/device_records.h"
#include "service/sensor-worker/src/live/telemetry_collector.h"
#include "service/sensor-worker/tests/fake_vendor.h"

namespace vexa::sensor_worker {
namespace {

using testing::FakeVendor;
using testing::Reading;

// One sensor's readings mapped through `map_sensor_labels`, as the collector would.
class LabelMappingTest : public ::testing::Test {
 protected:
  // Builds a new pass context on each call, so a test may replace `system` or `coverage` between
  // calls and the next mapping sees the new contents. The initializer is positional: `prune` and
  // the temperature flag are both bools in different places, and exchanging them would still
  // compile.
  bool map(std::int32_t sensor, std::int32_t index, ReadingKind type, bool prune = false) {
    ReadingPassContext context{vendor,     type,          sensor,    prune,    system,
                               disk_names, adapter_names, gpu_names, coverage, type == ReadingKind::Temp,
                               adapters};
    return map_sensor_labels(context, index);
  }
  // Uses index 0 for each reading, and the tests rely on a later reading for the same sensor
  // taking the place of the earlier one. Pruning is on by default here, unlike in `map`, because
  // only a pruning pass returns false for a label that matches nothing; without it the result
  // would be true either way.
  bool put_and_map(std::int32_t sensor, const Reading& reading, bool prune = true) {
    vendor.add(sensor, 0, reading);
    return map(sensor, 0, reading.type, prune);
  }

  FakeVendor vendor;
  system::System system = new_worker_system();
  std::vector<std::string> disk_names, adapter_names, gpu_names;
  VendorCoverage coverage;
  // An empty table, so an adapter reading finds no interface to take an alias or a link speed
  // from.
  LazyAdapterTable adapters{AdapterTable{}};
};

// A normal pass keeps an index whatever the vendor returns, while a pruning pass drops one that is
// missing or invalid. An invalid temperature is the exception and survives pruning.
TEST_F(LabelMappingTest, MissingOrInvalidReadingsStayUnlessPruned) {
  struct Case {
    std::string_view name;
    bool present;
    // An integer flag as the vendor reports it, where 0 means the reading exists but its value
    // must not be used. It has no effect in rows where `present` is false.
    std::int32_t is_valid;
    ReadingKind type;
    bool prune;
    bool stays;
  };
  const Case cases[] = {
      {"missing, normal pass", false, 1, ReadingKind::Volt, false, true},
      {"missing, pruning pass", false, 1, ReadingKind::Volt, true, false},
      {"invalid, normal pass", true, 0, ReadingKind::Volt, false, true},
      {"invalid, pruning pass", true, 0, ReadingKind::Volt, true, false},
      {"invalid temperature, pruning pass", true, 0, ReadingKind::Temp, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Each row starts from an empty vendor, so a reading added by one row can't turn a "missing"
    // row into a present one if the rows are reordered.
    vendor.readings.clear();
    if (c.present) {
      vendor.add(0, 3,
                 {.sensor_location = kSensorLocSystem,
                  .label = "Physical Memory Used",
                  .type = c.type,
                  .value = 5,
                  .is_valid = c.is_valid});
    }
    EXPECT_EQ(map(0, 3, c.type, c.prune), c.stays);
    // The label is a known one and the value is 5, so a 0 here shows that the invalid reading was
    // not applied, even in the rows where its index stays.
    EXPECT_EQ(system.ram.used, 0.0);
  }
}

// A NaN or infinite value under a known label keeps its index even while pruning, since the label
// is still worth polling later. The value itself must not reach the record, where it would spoil
// sums and averages.
TEST_F(LabelMappingTest, NonFiniteValuesStayAndChangeNothing) {
  EXPECT_TRUE(
      put_and_map(0, {.label = "Physical Memory Used", .value = std::numeric_limits<double>::quiet_NaN()}, true));
  EXPECT_TRUE(
      put_and_map(0, {.label = "Physical Memory Used", .value = std::numeric_limits<double>::infinity()}, true));
  EXPECT_EQ(system.ram.used, 0.0);
}

TEST_F(LabelMappingTest, SystemLabelsMatchExactly) {
  EXPECT_TRUE(put_and_map(0, {.label = "Physical Memory Load", .value = 42}, true));
  EXPECT_TRUE(coverage.ram_usage_from_vendor);
  EXPECT_EQ(system.ram.usage, 42.0);
  // The trailing space makes this a different label: it is dropped by the pruning pass, and the 50
  // doesn't replace the 42 stored before.
  EXPECT_FALSE(put_and_map(0, {.label = "Physical Memory Load ", .value = 50}, true));
  EXPECT_EQ(system.ram.usage, 42.0);
  EXPECT_TRUE(put_and_map(0, {.label = "Total Errors", .value = 3}, true));
  EXPECT_EQ(system.system_errors, 3.0);
}

// The CPU's identity comes from the sensor name and not from the label, so even a reading with an
// unknown label fills in the name fields. The results of the mapping calls are ignored here for
// that reason.
TEST_F(LabelMappingTest, FirstCpuReadingNamesTheCpu) {
  put_and_map(0, {.sensor_location = kSensorLocCpu,
                  .sensor_name = "AMD Ryzen 7 5800X3D 8-Core Processor",
                  .label = "Something",
                  .type = ReadingKind::Power,
                  .reading_location = kReadingLocPackage});
  EXPECT_EQ(system.cpu.name, "AMD Ryzen 7 5800X3D 8-Core Processor");
  EXPECT_EQ(system.cpu.short_name, "Ryzen 7 5800X3D");
  EXPECT_EQ(system.cpu.manufacturer, "AMD");

  system::System other = new_worker_system();
  other.cpu.manufacturer = "Before";
  // The mapping works on the fixture's `system`, so the prepared record is swapped in. It has no
  // CPU name yet, which lets the next reading name the CPU again.
  std::swap(system, other);
  put_and_map(1, {.sensor_location = kSensorLocCpu,
                  .sensor_name = "Mystery CPU",
                  .label = "x",
                  .type = ReadingKind::Power,
                  .reading_location = kReadingLocPackage});
  // "Mystery CPU" contains no known maker, so the manufacturer set beforehand is left alone and
  // not cleared, and no short name is produced.
  EXPECT_EQ(system.cpu.manufacturer, "Before");
  EXPECT_FALSE(system.cpu.short_name.has_value());
}

// For the values 40, 55, 30 the current power follows each reading, while the maximum goes 40, 55,
// 55 and doesn't fall with the last one.
TEST_F(LabelMappingTest, PackagePowerKeepsMaximumAndWindowLength) {
  const Reading base{.sensor_location = kSensorLocCpu,
                     .sensor_name = "CPU",
                     .label = "CPU Package Power",
                     .type = ReadingKind::Power,
                     .reading_location = kReadingLocPackage};
  const double values[] = {40, 55, 30};
  const double maxima[] = {40, 55, 55};
  for (int i = 0; i < 3; ++i) {
    auto reading = base;
    reading.value = values[i];
    EXPECT_TRUE(put_and_map(0, reading));
    EXPECT_EQ(system.cpu.maximum_power, maxima[i]);
    EXPECT_EQ(system.cpu.current_power, values[i]);
  }
  const auto& window = system.cpu.power_history.samples();
  // Three pushes leave the length at 64, so each push drops the oldest sample. The newest sample
  // comes first: 30, 55, 40, then a 0 from the initial fill.
  ASSERT_EQ(window.size(), 64u);
  EXPECT_EQ(window[0], 30);
  EXPECT_EQ(window[1], 55);
  EXPECT_EQ(window[2], 40);
  EXPECT_EQ(window[3], 0);

  // An emptied history grows to one sample on the first push and then stays at one. The push keeps
  // the length the window already has and doesn't refill it to 64, so whoever creates the record
  // decides the window length.
  system.cpu.power_history.clear();
  put_and_map(0, base);
  EXPECT_EQ(system.cpu.power_history.size(), 1u);
  put_and_map(0, base);
  EXPECT_EQ(system.cpu.power_history.size(), 1u);
}

// Utility can be reported above 100, so the load is limited to the range 0 to 100: 120 is stored
// as 100 and -5 as 0. The coverage flag records that the vendor supplied the load.
TEST_F(LabelMappingTest, TotalCpuUtilityIsClamped) {
  Reading reading{.sensor_location = kSensorLocCpu,
                  .sensor_name = "CPU",
                  .label = "Total CPU Utility",
                  .type = ReadingKind::Usage,
                  .value = 120,
                  .reading_location = kReadingLocPackage};
  EXPECT_TRUE(put_and_map(0, reading));
  EXPECT_EQ(system.cpu.current_load, 100.0);
  EXPECT_TRUE(coverage.cpu_load_from_vendor);
  reading.value = -5;
  put_and_map(0, reading);
  EXPECT_EQ(system.cpu.current_load, 0.0);
}

// The label decides both the target, package or core, and the state number used as an index into
// the residency array. C10 is accepted and C11 is not. Each row reports 150, which must be stored
// as 100.
TEST_F(LabelMappingTest, CStateLabelsPickTheirState) {
  struct Case {
    std::string_view label;
    std::int32_t core;
    bool matched;
    bool package;
    // Index into the residency array; it has no meaning in rows where `matched` is false.
    std::size_t state;
  };
  const Case cases[] = {
      {"Package C6 Residency", 0, true, true, 6},
      {"Core C6 Residency", 0, true, false, 6},
      {"Core C11 Residency", 0, false, false, 0},
      {"C10", 0, true, false, 10},
      {"CPU C1", 0, true, false, 1},
      {"Core C3 Residency", 1, false, false, 0},
      {"Core C3 Residency", 5, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    // A fresh system has no cores, so core 0 is the only one that can be added. That is why the
    // rows for cores 1 and 5 fail; a core left over from an earlier row would let core 1 match.
    system = new_worker_system();
    const bool matched = put_and_map(0,
                                     {.sensor_location = kSensorLocCpu,
                                      .sensor_name = "CPU",
                                      .label = std::string(c.label),
                                      .type = ReadingKind::Other,
                                      .value = 150,
                                      .reading_location = kReadingLocUnknown,
                                      .core = c.core},
                                     true);
    EXPECT_EQ(matched, c.matched);
    if (!c.matched) continue;
    if (c.package) {
      EXPECT_EQ(system.cpu.package_c_state_residency[c.state], 100.0);
    } else {
      // An assertion and not an expectation, because the next line indexes `cores` and would read
      // out of bounds if the core had not been created.
      ASSERT_GT(system.cpu.cores.size(), static_cast<std::size_t>(c.core));
      EXPECT_EQ(system.cpu.cores[static_cast<std::size_t>(c.core)].c_state_residency[c.state], 100.0);
    }
  }
}

// A reading may address an existing core or thread, or the one directly after the last. Anything
// further on is refused, so the vectors never contain gaps and a stray large number can't make
// them grow.
TEST_F(LabelMappingTest, CoreThreadReadingsGrowCoresAndThreadsOneAtATime) {
  const auto thread_clock = [&](std::int32_t core, std::int32_t thread, double value) {
    return put_and_map(0, {.sensor_location = kSensorLocCpu,
                           .sensor_name = "CPU",
                           .label = "Core Clock",
                           .type = ReadingKind::Clock,
                           .value = value,
                           .reading_location = kReadingLocCoreThread,
                           .core = core,
                           .thread = thread});
  };
  EXPECT_TRUE(thread_clock(0, 0, 4000));
  EXPECT_TRUE(thread_clock(0, 1, 4100));
  EXPECT_TRUE(thread_clock(1, 0, 3900));
  EXPECT_TRUE(thread_clock(2, 0, 3800));
  // Three cores exist, so only core 3 could be added and core 4 is refused. On the next line core
  // 2 has one thread, so thread 1 could be added but thread 2 is refused.
  EXPECT_FALSE(thread_clock(4, 0, 1));
  EXPECT_FALSE(thread_clock(2, 2, 1));
  ASSERT_EQ(system.cpu.cores.size(), 3u);
  EXPECT_EQ(system.cpu.cores[0].threads.size(), 2u);
  // Counts threads over all cores: 2 + 1 + 1 = 4. The two refused readings add nothing.
  EXPECT_EQ(system.cpu.logical_processor_count, 4u);
  EXPECT_EQ(system.cpu.cores[0].threads[1].frequency, 4100);
  EXPECT_EQ(system.cpu.cores[0].threads[1].frequency_history.samples().front(), 4100);
}

// Temperature matches with subtype 0 and not with 3, while voltage matches even with subtype 7.
// Usage is told apart by its label, "Core Utility" but not "Core Usage", and power isn't accepted
// for a thread at all. The "Effective Clock" row differs in both label and subtype, so it doesn't
// show which of them causes the refusal.
TEST_F(LabelMappingTest, ThreadReadingsFollowTypeAndSubType) {
  struct Case {
    std::string_view label;
    ReadingKind type;
    std::int32_t sub_type;
    bool matched;
  };
  const Case cases[] = {
      {"Core Temperature", ReadingKind::Temp, 0, true}, {"Core Temperature", ReadingKind::Temp, 3, false},
      {"Core Clock", ReadingKind::Clock, 0, true},      {"Effective Clock", ReadingKind::Clock, 1, false},
      {"Core VID", ReadingKind::Volt, 7, true},         {"Core Usage", ReadingKind::Usage, 0, false},
      {"Core Utility", ReadingKind::Usage, 0, true},    {"Core Power", ReadingKind::Power, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    EXPECT_EQ(put_and_map(0,
                          {.sensor_location = kSensorLocCpu,
                           .sensor_name = "CPU",
                           .label = std::string(c.label),
                           .type = c.type,
                           .value = 50,
                           .sub_type = c.sub_type,
                           .reading_location = kReadingLocCoreThread},
                          true),
              c.matched);
  }
}

TEST_F(LabelMappingTest, ThreadHistoryStaysAt64) {
  // The values 0 to 64 make 65 pushes, one more than the window holds. The 0 falls out, leaving 64
  // at the front and 1 at the back.
  for (int i = 0; i < 65; ++i) {
    put_and_map(0, {.sensor_location = kSensorLocCpu,
                    .sensor_name = "CPU",
                    .label = "Core Clock",
                    .type = ReadingKind::Clock,
                    .value = static_cast<double>(i),
                    .reading_location = kReadingLocCoreThread});
  }
  const auto& history = system.cpu.cores[0].threads[0].frequency_history.samples();
  ASSERT_EQ(history.size(), 64u);
  EXPECT_EQ(history.front(), 64);
  EXPECT_EQ(history.back(), 1);
}

// Motherboard readings serve only to name the board, so a pruning pass drops them after the name
// has been taken. The first name stays: "Other" doesn't replace it. The true result of the second
// call comes from pruning being off, not from a match.
TEST_F(LabelMappingTest, MotherboardReadingsNameTheBoardAndNeverMatch) {
  EXPECT_FALSE(put_and_map(0,
                           {.sensor_location = kSensorLocMobo,
                            .sensor_name = "Board Z790 (chipset)",
                            .label = "Temp",
                            .type = ReadingKind::Temp},
                           true));
  EXPECT_EQ(system.motherboard.name, "Board Z790 (chipset)");
  EXPECT_EQ(system.motherboard.short_name, "Board Z790");
  EXPECT_TRUE(put_and_map(
      0, {.sensor_location = kSensorLocMobo, .sensor_name = "Other", .label = "Temp", .type = ReadingKind::Temp},
      false));
  EXPECT_EQ(system.motherboard.name, "Board Z790 (chipset)");
}

// Temperatures from memory sensors are appended to a list, without regard to the label. The
// voltage reading is refused and leaves the list at its single entry.
TEST_F(LabelMappingTest, MemoryTemperaturesAppend) {
  EXPECT_TRUE(put_and_map(
      0, {.sensor_location = kSensorLocMemory, .label = "DIMM", .type = ReadingKind::Temp, .value = 41}, true));
  EXPECT_FALSE(put_and_map(
      0, {.sensor_location = kSensorLocMemory, .label = "DIMM", .type = ReadingKind::Volt, .value = 1.2}, true));
  EXPECT_EQ(system.ram.temperatures, (std::vector<double>{41}));
}

TEST_F(LabelMappingTest, GpuReadingsFillTheirRecord) {
  const Reading gpu{.sensor_location = kSensorLocGpu, .sensor_name = "GeForce RTX 4080 SUPER"};
  auto reading = [&](std::string label, ReadingKind type, double value, std::int32_t sub_type = 0) {
    auto s = gpu;
    s.label = std::move(label);
    s.type = type;
    s.value = value;
    s.sub_type = sub_type;
    return s;
  };
  EXPECT_TRUE(put_and_map(2, reading("GPU Core Load", ReadingKind::Usage, 77)));
  ASSERT_EQ(system.gpus.size(), 1u);
  // This reference is used to the end of the test. All later readings come from sensor 2 and
  // update the same record, so no second GPU is appended while it is held.
  const auto& g = system.gpus[0];
  // The index is the sensor number, not the position in `gpus`, which is 0 here.
  EXPECT_EQ(g.index, 2u);
  EXPECT_EQ(g.name, "GeForce RTX 4080 SUPER");
  EXPECT_EQ(g.short_name, "RTX 4080 SUPER");
  EXPECT_EQ(g.load.core, 77);
  EXPECT_TRUE(coverage.gpu_load_sensors.contains(2));
  EXPECT_EQ(g.temperature_history.size(), 64u);

  EXPECT_TRUE(put_and_map(2, reading("GPU Memory Junction Temperature", ReadingKind::Temp, 80)));
  // Extra temperatures are keyed by label, so the 82 replaces the 80 and doesn't become a second
  // entry.
  EXPECT_TRUE(put_and_map(2, reading("GPU Memory Junction Temperature", ReadingKind::Temp, 82)));
  EXPECT_EQ(g.extra_temperatures.at("GPU Memory Junction Temperature"), 82);
  // A fan reading with subtype 3 counts as matched and keeps its index, yet adds no speed. Only
  // the same label with subtype 0 fills the list.
  EXPECT_TRUE(put_and_map(2, reading("GPU Fan1", ReadingKind::Fan, 1200, 3)));
  EXPECT_TRUE(g.fan_speeds.empty());
  EXPECT_TRUE(put_and_map(2, reading("GPU Fan1", ReadingKind::Fan, 1200, 0)));
  EXPECT_EQ(g.fan_speeds, (std::vector<double>{1200}));
  // A limit reading acts as an on/off flag. At 0 it doesn't match and names no reason; at 1 it
  // stores its label, and a later active limit overwrites an earlier one.
  EXPECT_FALSE(put_and_map(2, reading("Power Limit", ReadingKind::Other, 0, 9)));
  EXPECT_TRUE(put_and_map(2, reading("Power Limit", ReadingKind::Other, 1, 9)));
  EXPECT_TRUE(put_and_map(2, reading("Thermal Limit", ReadingKind::Other, 1, 9)));
  EXPECT_EQ(g.perf_limiting_reason, "Thermal Limit");
  EXPECT_TRUE(put_and_map(2, reading("GPU Core Voltage (SOC)", ReadingKind::Volt, 0.9)));
  EXPECT_EQ(g.core_voltage, 0.9);
  // Matched, so it stays in the table, but it must not overwrite the core voltage of 0.9.
  EXPECT_TRUE(put_and_map(2, reading("GPU Memory Voltage", ReadingKind::Volt, 1.3)));
  EXPECT_EQ(g.core_voltage, 0.9);
  EXPECT_FALSE(put_and_map(2, reading("GPU Clock Effective", ReadingKind::Clock, 1.3)));
}

// Follows one disk sensor through changes of name and serial, where each step builds on the record
// left by the previous one. A changed identity asks for a drive refresh; readings collected before
// it are discarded only when another serial or another name replaces a known one.
TEST_F(LabelMappingTest, DiskIdentityFollowsNameAndSerial) {
  const auto disk = [&](std::string name, std::string serial, ReadingKind type = ReadingKind::Temp,
                        std::int32_t sub_type = 0) {
    return Reading{.sensor_location = kSensorLocDisk,
                   .sensor_name = std::move(name),
                   .label = "Drive",
                   .type = type,
                   .value = 30,
                   .sub_type = sub_type,
                   .sensor_text2 = std::move(serial)};
  };
  disk_names = {"Other Disk"};
  // A serial made of zeros and spaces counts as none, so the serial stays absent. A disk seen for
  // the first time doesn't ask for a refresh through this flag.
  EXPECT_TRUE(put_and_map(4, disk("Vendor SSD 980 PRO", "0000 0000")));
  ASSERT_EQ(system.disks.size(), 1u);
  EXPECT_EQ(system.disks[0].name, "Vendor 980 PRO");
  EXPECT_FALSE(system.disks[0].serial_number.has_value());
  EXPECT_FALSE(coverage.drive_refresh_requested);

  // No serial before, one now: stored, no reset, an identity change.
  system.disks[0].temperatures.push_back(1);
  put_and_map(4, disk("Vendor SSD 980 PRO", " S1 "));
  // Surrounding spaces are removed before the serial is stored. The temperature list then holds
  // three entries: the first reading, the 1 added by hand and this reading, which shows that
  // nothing was reset.
  EXPECT_EQ(system.disks[0].serial_number, "S1");
  EXPECT_EQ(system.disks[0].temperatures.size(), 3u);
  EXPECT_TRUE(coverage.drive_refresh_requested);

  // Other case only: the same drive.
  coverage = {};
  put_and_map(4, disk("Vendor SSD 980 PRO", "s1"));
  EXPECT_FALSE(coverage.drive_refresh_requested);

  // Another serial: reset, display name kept.
  put_and_map(4, disk("Vendor SSD 980 PRO", "S2"));
  EXPECT_TRUE(coverage.drive_refresh_requested);
  EXPECT_EQ(system.disks[0].serial_number, "S2");
  EXPECT_EQ(system.disks[0].name, "Vendor 980 PRO");
  // Only the reading that brought the new serial is left, so the reset happens before that reading
  // is applied.
  EXPECT_EQ(system.disks[0].temperatures.size(), 1u);

  // Another name: reset and named afresh.
  put_and_map(4, disk("New Drive", "S2"));
  EXPECT_EQ(system.disks[0].name, "New Drive");
  EXPECT_EQ(system.disks[0].true_name, "New Drive");

  // An identity change removes the activity coverage even when the same reading adds it back.
  coverage = {};
  coverage.disk_activity_sensors.insert(4);
  // The serial changes to S3 and the same reading reports activity. Removal has to come before the
  // reading is applied, or the fresh coverage would be lost with the old.
  EXPECT_TRUE(put_and_map(4, disk("New Drive", "S3", ReadingKind::Usage, 6)));
  EXPECT_TRUE(coverage.disk_activity_sensors.contains(4));
  coverage.disk_activity_sensors.insert(4);
  // A temperature reading adds no activity coverage, so here the removal caused by S4 stays
  // visible.
  put_and_map(4, disk("New Drive", "S4", ReadingKind::Temp));
  EXPECT_FALSE(coverage.disk_activity_sensors.contains(4));
}

TEST_F(LabelMappingTest, AdaptersTakeTheMostSimilarInterface) {
  // "Intel Ethernet Controller" shares the words "ethernet" and "controller" with the first entry
  // and none with the second, so the first is chosen. "Intel(R)" doesn't count as the word
  // "Intel".
  LazyAdapterTable table{AdapterTable{
      {"Intel(R) Ethernet Controller I225-V",
       {std::pair<std::uint64_t, std::uint64_t>{2'500'000'000, 2'500'000'000}, "Ethernet"}},
      {"Realtek Wireless", {std::nullopt, "Wi-Fi"}},
  }};
  ReadingPassContext context{vendor,        ReadingKind::Other, 0,        false, system, disk_names,
                             adapter_names, gpu_names,          coverage, false, table};
  vendor.add(0, 0,
             {.sensor_location = kSensorLocNetwork,
              .sensor_name = "Network: Intel Ethernet Controller",
              .label = "Current DL rate",
              .type = ReadingKind::Usage,
              .value = 12,
              .sub_type = 21});
  // The context was built for OTHER readings, while the stored reading is a usage one. The type
  // has to be switched before mapping, or the lookup would be for the wrong type.
  context.reading_type = ReadingKind::Usage;
  EXPECT_TRUE(map_sensor_labels(context, 0));
  ASSERT_EQ(system.network_adapters.size(), 1u);
  const auto& adapter = system.network_adapters[0];
  // The display name is the alias of the matched interface, while the true name keeps the sensor's
  // own text without its "Network: " prefix.
  EXPECT_EQ(adapter.name, "Ethernet");
  EXPECT_EQ(adapter.true_name, "Intel Ethernet Controller");
  EXPECT_EQ(adapter.link_speed->first, 2'500'000'000u);
  EXPECT_EQ(adapter.download_speed, 12);
  // Coverage counts OTHER readings only.
  EXPECT_FALSE(coverage.download_rate_sensors.contains(0));

  // Nothing in common: the later entry wins the tie.
  std::vector<std::string> names;
  system::NetworkAdapter fresh = new_adapter_record();
  apply_adapter_reading(fresh, testing::make_reading(1, {.sensor_name = "Bluetooth PAN", .sub_type = 20}), 1, names,
                        table);
  EXPECT_EQ(fresh.name, "Wi-Fi");
  EXPECT_FALSE(fresh.link_speed.has_value());
}

// Without an interface to match, the name is the sensor name without its prefix. Both calls share
// one `names` list, yet the second adapter is also "LAN": this path adds no counting suffix.
TEST_F(LabelMappingTest, AdaptersWithoutATableUseTheirBaseName) {
  std::vector<std::string> names;
  system::NetworkAdapter a = new_adapter_record();
  system::NetworkAdapter b = new_adapter_record();
  apply_adapter_reading(a, testing::make_reading(1, {.sensor_name = "Network: LAN"}), 1, names, adapters);
  apply_adapter_reading(b, testing::make_reading(2, {.sensor_name = "Network: LAN"}), 2, names, adapters);
  EXPECT_EQ(a.name, "LAN");
  EXPECT_EQ(b.name, "LAN");
}

}  // namespace
}  // namespace vexa::sensor_worker
