/*
 * Runs complete collection cycles against a fake vendor and fake system facilities, then checks
 * the polling table, the aggregates, the histories and the work that is done only in some cycles.
 * The system record, the collector state and the sample count live in the fixture and persist
 * between `cycle()` calls, so tests can count cycles and see what is carried over. The tests at
 * the end skip the collector and exercise the history, drive capacity and adapter table helpers on
 * their own.
 */
#include "service/sensor-worker/src/live/telemetry_collector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "service/sensor-worker/src/live/adapter_table.h"
#include "service/sensor-worker/src/live/drive_capacities.h"
#include "service/sensor-worker/src/live/histories.h"
#include "service/sensor-worker/tests/fake_facilities.h"
#include "service/sensor-worker/tests/fake_vendor.h"

namespace vexa::sensor_worker {
namespace {

using testing::FakeVendor;

class LiveCollectorTest : public ::testing::Test {
 protected:
  void cycle() { collect_system_telemetry(system, vendor, state, sample_count, facilities); }

  FakeVendor vendor;
  testing::FakePerfCounters perf;
  testing::FakeVolumes volumes;
  testing::FakeStorage storage;
  LazyAdapterTable adapters{AdapterTable{}};
  // Has to be declared after the fakes and the adapter table it is built from, because members are
  // initialized in order of declaration.
  LiveFacilities facilities{perf, volumes, storage, adapters};
  system::System system = new_worker_system();
  TelemetryCollectorState state;
  std::uint64_t sample_count = 0;
};

// The first cycle finds no table for the current sensor count and probes every slot: 3 sensors, 7
// types and 256 indexes give 5376 reads. Pruning then leaves the single index that matched, so the
// next cycle makes one read. A count of 4 starts a full probe again, with 7168 reads.
TEST_F(LiveCollectorTest, ANewSensorCountRebuildsThePollingTableAndPrunes) {
  vendor.add(2, 7, {.label = "Physical Memory Used", .type = ReadingKind::Other, .value = 8});
  cycle();
  EXPECT_EQ(vendor.reads.size(), 3u * 7u * 256u);
  EXPECT_EQ(system.ram.used, 8);
  EXPECT_EQ(sensors_with_readings(state), std::vector<std::int32_t>{2});
  ASSERT_EQ(state.sensors[2][6], std::vector<std::int32_t>{7});  // OTHER is the seventh type

  vendor.reads.clear();
  cycle();
  EXPECT_EQ(vendor.reads.size(), 1u);

  vendor.count = 4;
  vendor.reads.clear();
  cycle();
  EXPECT_EQ(vendor.reads.size(), 4u * 7u * 256u);
}

// A thread reporting 0 is left out of the average: (4000 + 2000) / 2 = 3000, where dividing by all
// three would give 2000. It still counts as a logical processor.
TEST_F(LiveCollectorTest, CpuAggregatesOverThreads) {
  const double frequencies[] = {4000, 0, 2000};
  for (int t = 0; t < 3; ++t) {
    vendor.add(0, t,
               {.sensor_location = kSensorLocCpu,
                .sensor_name = "CPU",
                .label = "Core Clock",
                .type = ReadingKind::Clock,
                .value = frequencies[t],
                .reading_location = kReadingLocCoreThread,
                .core = t,
                .thread = 0});
  }
  cycle();
  EXPECT_EQ(system.cpu.current_frequency, 3000);
  EXPECT_EQ(system.cpu.current_maximum_frequency, 4000);
  EXPECT_EQ(system.cpu.maximum_frequency, 4000);
  EXPECT_EQ(system.cpu.average_frequency, 3000);
  EXPECT_EQ(system.cpu.logical_processor_count, 3u);
}

// The values of 5 are leftovers that a cycle must overwrite with 0 when there are no cores.
// Temperatures become absent instead, since 0 would look like a real measurement. The temperature
// history still has its full window of 64.
TEST_F(LiveCollectorTest, ACpuWithoutCoresHasZeroAggregates) {
  system.cpu.current_frequency = 5;
  system.cpu.average_load = 5;
  cycle();
  EXPECT_EQ(system.cpu.current_frequency, 0);
  EXPECT_EQ(system.cpu.average_load, 0);
  EXPECT_EQ(system.cpu.current_maximum_load, 0);
  EXPECT_FALSE(system.cpu.current_temperature.has_value());
  EXPECT_FALSE(system.cpu.average_temperature.has_value());
  EXPECT_EQ(system.cpu.temperature_history.size(), 64u);
}

TEST_F(LiveCollectorTest, CpuTemperatureFallsBackToTheThreads) {
  vendor.add(0, 0,
             {.sensor_location = kSensorLocCpu,
              .sensor_name = "CPU",
              .label = "Core Temp",
              .type = ReadingKind::Temp,
              .value = 60,
              .reading_location = kReadingLocCoreThread});
  vendor.add(0, 1,
             {.sensor_location = kSensorLocCpu,
              .sensor_name = "CPU",
              .label = "Core Temp",
              .type = ReadingKind::Temp,
              .value = 70,
              .reading_location = kReadingLocCoreThread,
              .core = 1});
  cycle();
  // With no package temperature the current value is the mean of the threads, (60 + 70) / 2 = 65,
  // while the maximum is the hottest thread.
  EXPECT_EQ(system.cpu.current_temperature, 65);
  EXPECT_EQ(system.cpu.current_maximum_temperature, 70);
  EXPECT_EQ(system.cpu.maximum_temperature, 70);
  EXPECT_EQ(system.cpu.average_temperature, 65);

  vendor.add(0, 2,
             {.sensor_location = kSensorLocCpu,
              .sensor_name = "CPU",
              .label = "CPU Die (average)",
              .type = ReadingKind::Temp,
              .value = 80,
              .reading_location = kReadingLocPackage});
  // The first cycle pruned index 2 because nothing was there yet. Without rebuilding the table the
  // new package reading would never be polled, as the sensor count has not changed.
  rebuild_sensor_table(state, vendor.count);
  cycle();
  EXPECT_EQ(system.cpu.current_temperature, 80);
  EXPECT_TRUE(system.cpu.has_average_temperature);
  EXPECT_EQ(system.cpu.current_maximum_temperature, 80);
  // The average runs over the two cycles: (65 + 80) / 2 = 72.5. The package value is now used in
  // place of the thread mean.
  EXPECT_EQ(system.cpu.average_temperature, 72.5);
}

TEST_F(LiveCollectorTest, RamWithoutTemperaturesPushesAnAbsentEntry) {
  vendor.add(0, 0, {.label = "Physical Memory Used", .value = 10});
  vendor.add(0, 1, {.label = "Physical Memory Available", .value = 22});
  vendor.add(0, 2, {.label = "Physical Memory Load", .value = 31});
  cycle();
  // The total isn't reported by the vendor here but derived as used plus available: 10 + 22 = 32.
  EXPECT_EQ(system.ram.total, 32);
  EXPECT_EQ(system.ram.maximum_usage, 31);
  EXPECT_FALSE(system.ram.current_temperature.has_value());
  // A cycle without a temperature still adds an entry, an absent one, so this history advances
  // with the load history. Both start empty here, unlike the CPU's prefilled temperature window.
  ASSERT_EQ(system.ram.temperature_history.size(), 1u);
  EXPECT_FALSE(system.ram.temperature_history.samples().front().has_value());
  ASSERT_EQ(system.ram.load_history.size(), 1u);
  EXPECT_EQ(system.ram.load_history.front(), 31);
}

// The query is opened once and reused for later reads. When a read can't be used, the query is
// dropped and the last good cached size stays; the next due cycle, five cycles later, opens a new
// one.
TEST_F(LiveCollectorTest, MemoryCountersAreReadEveryFifthCycleAndReopenedAfterAFailure) {
  for (int i = 0; i < 6; ++i) cycle();
  EXPECT_EQ(perf.collected, 2);  // cycles 1 and 6
  EXPECT_EQ(perf.opened, 1);
  EXPECT_DOUBLE_EQ(system.ram.cached, 1.75);

  perf.fail_collect = true;
  for (int i = 0; i < 5; ++i) cycle();  // cycle 11 fails
  EXPECT_DOUBLE_EQ(system.ram.cached, 1.75);
  EXPECT_FALSE(state.pdh_query.has_value());
  perf.fail_collect = false;
  perf.values = {1, 2, -3};
  for (int i = 0; i < 5; ++i) cycle();  // cycle 16: a negative value does not count
  // The count of 2 comes from reopening after the failure in cycle 11. The negative value read in
  // cycle 16 also discards the query, which is why the count below reaches 3 in cycle 21.
  EXPECT_EQ(perf.opened, 2);
  EXPECT_DOUBLE_EQ(system.ram.cached, 1.75);
  perf.values = {2'000'000'000, 0, 0};
  for (int i = 0; i < 5; ++i) cycle();
  EXPECT_EQ(perf.opened, 3);
  // The counter value of 2,000,000,000 is stored divided by 10^9.
  EXPECT_DOUBLE_EQ(system.ram.cached, 2.0);
}

// "Small" is found first but listed second, since GPUs are ordered by total memory, largest first.
// Only available memory is reported, so the total of 8 is that value with nothing used.
TEST_F(LiveCollectorTest, GpusAreAveragedAndOrderedByMemory) {
  const auto gpu_memory = [&](std::int32_t sensor, std::string name, double free) {
    vendor.add(sensor, 0,
               {.sensor_location = kSensorLocGpu,
                .sensor_name = std::move(name),
                .label = "GPU Memory Available",
                .type = ReadingKind::Other,
                .value = free,
                .sub_type = 1});
  };
  gpu_memory(0, "Small", 8);
  gpu_memory(1, "Large", 24);
  vendor.add(0, 1,
             {.sensor_location = kSensorLocGpu,
              .sensor_name = "Small",
              .label = "GPU Power",
              .type = ReadingKind::Power,
              .value = 30});
  cycle();
  ASSERT_EQ(system.gpus.size(), 2u);
  EXPECT_EQ(system.gpus[0].name, "Large");
  EXPECT_EQ(system.gpus[1].memory.total, 8);
  // The power window has 64 entries but only one real sample. The average is 30, so the entries
  // that were there from the start don't count.
  EXPECT_EQ(system.gpus[1].average_power, 30);
  EXPECT_EQ(system.gpus[1].power_history.size(), 64u);
  EXPECT_EQ(system.gpus[1].average_load, 0);
  // After the first cycle "Small" sits at position 1 although it is sensor 0. Later readings must
  // find their record by sensor index, or the two GPUs would mix their samples.
  cycle();
  vendor.readings[{5u, 0, 1}].value = 60;
  cycle();
  EXPECT_EQ(system.gpus[1].average_power, 40);  // (30 + 30 + 60) / 3
}

TEST_F(LiveCollectorTest, AdapterUtilizationNeedsBothRatesAndALinkSpeed) {
  // The adapter is placed by hand with index 0 so that the readings of sensor 0 reach it. The
  // fixture's interface table is empty and could not supply a link speed.
  system.network_adapters.push_back(system::NetworkAdapter{});
  auto& adapter = system.network_adapters[0];
  adapter.name = "LAN";
  adapter.index = 0;
  adapter.link_speed = std::pair<std::uint64_t, std::uint64_t>{1'000'000'000, 1'000'000'000};
  vendor.add(0, 0,
             {.sensor_location = kSensorLocNetwork,
              .sensor_name = "LAN",
              .label = "DL",
              .type = ReadingKind::Other,
              .value = 50,
              .sub_type = 21});
  vendor.add(0, 1,
             {.sensor_location = kSensorLocNetwork,
              .sensor_name = "LAN",
              .label = "UP",
              .type = ReadingKind::Other,
              .value = 150,
              .sub_type = 22});
  cycle();
  // Both directions are added up: 50 + 150 = 200, against two link speeds of 1000 each when
  // counted in millions, gives 200 / 2000 = 0.1.
  EXPECT_DOUBLE_EQ(system.network_adapters[0].utilization, 0.1);
  EXPECT_DOUBLE_EQ(system.network_adapters[0].average_utilization, 0.1);

  // A link speed of zero can't be divided by. The last utilization stays in place, but the history
  // gets an absent entry, so the gap is visible there.
  system.network_adapters[0].link_speed = std::pair<std::uint64_t, std::uint64_t>{0, 0};
  cycle();
  EXPECT_DOUBLE_EQ(system.network_adapters[0].utilization, 0.1);
  ASSERT_EQ(system.network_adapters[0].utilization_history.size(), 2u);
  EXPECT_FALSE(system.network_adapters[0].utilization_history.front().has_value());
}

TEST_F(LiveCollectorTest, DrivesAreRefreshedWhenDueOrWhenDisksChange) {
  volumes.volumes = {{.name = "\\\\?\\Volume{1}\\", .disks = {0}, .total = 100, .free = 40}};
  storage.drives[0] = {.descriptor_serial = "SER1", .length = 1000};
  vendor.add(0, 0,
             {.sensor_location = kSensorLocDisk,
              .sensor_name = "Disk",
              .label = "T",
              .type = ReadingKind::Temp,
              .value = 30,
              .sensor_text2 = "SER1"});
  cycle();
  ASSERT_EQ(system.disks.size(), 1u);
  EXPECT_EQ(system.disks[0].capacity, 1000u);
  // Used space is the volume's total minus its free space, 100 - 40 = 60, while the capacity of
  // 1000 is the length of the drive itself.
  EXPECT_EQ(system.disks[0].used_capacity, 60u);
  EXPECT_EQ(volumes.extent_calls, 1);
  // Cycles 2 to 64 reuse the result of the first one, as the disk's identity doesn't change. Cycle
  // 65 is the next one due and asks for the volume extents again.
  for (int i = 0; i < 63; ++i) cycle();
  EXPECT_EQ(volumes.extent_calls, 1);
  cycle();
  EXPECT_EQ(volumes.extent_calls, 2);
}

// The average covers only finite samples that are present, so it stays at 10 after a NaN and an
// infinity. With the flag set to false the 1.0 is ignored, and a history without a usable sample
// has no average at all.
TEST(HistorySamples, PushKeepsAtMost64AndAveragesThePresent) {
  system::Deque<std::optional<double>> history = absent_window();
  EXPECT_EQ(push_history_sample(history, true, 10.0), 10.0);
  EXPECT_EQ(history.size(), 64u);
  EXPECT_EQ(push_history_sample(history, true, std::nan("")), 10.0);
  EXPECT_EQ(push_history_sample(history, true, INFINITY), 10.0);
  system::Deque<std::optional<double>> empty;
  EXPECT_FALSE(push_history_sample(empty, false, 1.0).has_value());
}

struct DriveCase {
  std::string_view name;
  std::vector<testing::FakeVolume> volumes;
  std::map<std::uint32_t, testing::FakeDrive> drives;
  std::vector<std::optional<std::string>> serials;  // one disk each, index = position
  // Expected capacity for each disk, in the order of `serials`. An absent value means that no
  // drive could be assigned, and used space must then be 0.
  std::vector<std::optional<std::uint64_t>> want;
};

// A disk gets a capacity only if its serial points to exactly one drive and the volumes on that
// drive can be accounted for. In every doubtful case the capacity is left absent, so that no wrong
// number is shown.
TEST(DriveCapacities, JoinsDisksToDrivesOnlyWhenUnambiguous) {
  using testing::FakeDrive;
  using testing::FakeVolume;
  // Serials are compared without case or surrounding spaces, so " S1 " fits "s1", and for the same
  // reason "S0" and "s0" are duplicates. One volume whose extents can't be read blocks the result
  // even for another volume's drive, but a CD-ROM is skipped before that matters. For an NVMe
  // drive its own serial is used and not the one in the descriptor. Volumes totalling 600 on a
  // drive of 500 are contradictory, so that drive is refused.
  const DriveCase cases[] = {
      {"one volume per drive",
       {{.name = "A", .disks = {0}, .total = 100, .free = 10}, {.name = "B", .disks = {1}, .total = 50, .free = 0}},
       {{0, {.descriptor_serial = "S0", .length = 500}}, {1, {.descriptor_serial = " S1 ", .length = 50}}},
       {"S0", "s1"},
       {500, 50}},
      {"spanned volume",
       {{.name = "A", .disks = {0, 1}, .total = 100}},
       {{0, {.descriptor_serial = "S0", .length = 500}}, {1, {.descriptor_serial = "S1", .length = 500}}},
       {"S0", "S1"},
       {std::nullopt, std::nullopt}},
      {"unplaceable volume",
       {{.name = "A", .disks = {0}, .total = 100}, {.name = "R", .extents_fail = true}},
       {{0, {.descriptor_serial = "S0", .length = 500}}},
       {"S0"},
       {std::nullopt}},
      {"cd-rom ignored",
       {{.name = "A", .disks = {0}, .total = 100},
        {.name = "D", .type = platform::DriveType::CdRom, .extents_fail = true}},
       {{0, {.descriptor_serial = "S0", .length = 500}}},
       {"S0"},
       {500}},
      {"duplicate serials",
       {{.name = "A", .disks = {0}, .total = 100}},
       {{0, {.descriptor_serial = "S0", .length = 500}}},
       {"S0", "s0"},
       {std::nullopt, std::nullopt}},
      {"zero serial",
       {{.name = "A", .disks = {0}, .total = 100}},
       {{0, {.descriptor_serial = "00 00", .length = 500}}},
       {"00 00"},
       {std::nullopt}},
      {"nvme serial",
       {{.name = "A", .disks = {0}, .total = 100}},
       {{0,
         {.descriptor_serial = "DESC", .bus_type = platform::kBusTypeNvme, .nvme_serial = "  NVME1", .length = 500}}},
       {"nvme1"},
       {500}},
      {"no volumes on the drive",
       {{.name = "A", .disks = {1}, .total = 100}},
       {{0, {.descriptor_serial = "S0", .length = 500}}, {1, {.descriptor_serial = "S1", .length = 500}}},
       {"S0"},
       {std::nullopt}},
      {"volumes larger than the drive",
       {{.name = "A", .disks = {0}, .total = 600}},
       {{0, {.descriptor_serial = "S0", .length = 500}}},
       {"S0"},
       {std::nullopt}},
      {"same volume twice",
       {{.name = "\\\\?\\Volume{A}\\", .disks = {0}, .total = 100},
        {.name = "\\\\?\\volume{a}\\", .disks = {0}, .total = 100}},
       {{0, {.descriptor_serial = "S0", .length = 500}}},
       {"S0"},
       {500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    testing::FakeVolumes volumes;
    volumes.volumes = c.volumes;
    testing::FakeStorage storage;
    storage.drives = c.drives;
    system::System system;
    for (std::size_t i = 0; i < c.serials.size(); ++i) {
      system::Storage disk;
      disk.index = i;
      disk.serial_number = c.serials[i];
      // A leftover value, so the check for 0 below proves that a refused disk is actively cleared.
      disk.used_capacity = 9;
      system.disks.push_back(disk);
    }
    refresh_drive_capacities(system, volumes, storage);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(system.disks[i].capacity, c.want[i]) << "disk " << i;
      if (!c.want[i]) {
        EXPECT_EQ(system.disks[i].used_capacity, 0u);
      }
    }
  }
}

// If the volumes can't be listed, old capacities must not survive, so the 5 is removed. No drive
// is opened either, since without volumes there is nothing to join it with.
TEST(DriveCapacities, NoVolumeInformationClearsEveryDisk) {
  testing::FakeVolumes volumes;
  volumes.enumerate_fails = true;
  testing::FakeStorage storage;
  system::System system;
  system.disks.resize(1);
  system.disks[0].capacity = 5;
  refresh_drive_capacities(system, volumes, storage);
  EXPECT_FALSE(system.disks[0].capacity.has_value());
  EXPECT_TRUE(storage.opened.empty());
}

TEST(AdapterTable, JoinsDevicesWithInterfaceRowsByDescription) {
  testing::FakeInterfaces interfaces;
  // "NIC" has two rows and the later one wins, giving the alias "Ethernet" and the speeds 100 and
  // 200. "Loop" has a row but no device, so it is left out.
  interfaces.rows = {
      {"NIC", "Old", 1, 1}, {"NIC", "Ethernet", 100, 200}, {"Loop", "lo", 0, 0}, {"Idle", "Idle NIC", 0, 0}};
  // The five devices shrink to two entries: the one without a description and "Unknown", which has
  // no row, are skipped, and the second "NIC" adds nothing.
  interfaces.devices = {"NIC", std::nullopt, "Unknown", "Idle", "NIC"};
  LazyAdapterTable lazy(&interfaces);
  const auto& table = lazy.get();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].description, "NIC");
  EXPECT_EQ(table[0].info.alias, "Ethernet");
  EXPECT_EQ(table[0].info.link_speed, (std::pair<std::uint64_t, std::uint64_t>{100, 200}));
  // Speeds of 0 in both directions are stored as an absent link speed, so the utilization code
  // doesn't have to treat them as a real one.
  EXPECT_FALSE(table[1].info.link_speed.has_value());
  (void)lazy.get();
  // The interfaces are queried on the first `get()` only; the second returns the table already
  // built.
  EXPECT_EQ(interfaces.calls, 1);

  testing::FakeInterfaces failing;
  failing.rows = interfaces.rows;
  // The rows alone are not enough: when the device list fails, the table is empty.
  failing.devices_fail = true;
  EXPECT_TRUE(enumerate_network_adapters(failing).empty());
}

}  // namespace
}  // namespace vexa::sensor_worker
