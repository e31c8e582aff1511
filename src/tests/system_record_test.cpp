/*
 * Compares the JSON text that system_json produces with expected output for a hand-filled machine
 * and for an empty one. small_machine mixes set, absent and NaN values, and the byte-exact test
 * pins how each of them is written, together with member names and member order. The second test
 * parses the pretty and compact forms of that same machine and requires equal values. The last one
 * starts from a default System and checks that members stay present, with fixed counts, when
 * nothing has been measured.
 */
#include "src/contract/system_record.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "libs/json/reader.h"

namespace vexa::app::contract {
namespace {

// JSON has no NaN, so wherever this value is stored the expected text reads null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One small machine: one core of one thread, one GPU, one disk, one adapter, a driver, one event of
// each kind; NaN where a sensor failed, absent values, and rings that have wrapped.
system::System small_machine() {
  system::System s;
  s.motherboard.name = "B650";
  s.motherboard.slots = {"M.2_1"};
  s.motherboard.pcie_version = 4.0f;
  s.cpu.name = "Eight Core";
  s.cpu.cores.resize(1);
  s.cpu.cores[0].threads.resize(1);
  // The thread's temperature and voltage stay unset on purpose: the expected text shows the first
  // as null and the second as 0.0, so the two kinds of default are told apart.
  s.cpu.cores[0].threads[0].frequency = 4200.0;
  s.cpu.cores[0].threads[0].load = kNaN;
  // The fill must come before the assignment to index 1, or it would wipe out 12.5. The result is
  // written as null, 12.5 and nine more nulls, eleven entries in all.
  s.cpu.cores[0].c_state_residency.fill(kNaN);
  s.cpu.cores[0].c_state_residency[1] = 12.5;
  s.cpu.current_load = kNaN;
  s.cpu.current_temperature = 61.25;
  s.cpu.logical_processor_count = 16;
  s.cpu.l2_cache_size = 1024;
  s.cpu.virtualization_enabled = true;
  // An absent sample and a NaN sample are both written as null, giving [1.0,null,null]. Neither is
  // skipped, so the later samples keep their positions.
  s.cpu.load_history = {1.0, std::nullopt, kNaN};
  s.cpu.thermal_design_power = 105.0f;
  s.cpu.package_power_tracking = {88.5f, std::nullopt};
  // The order is data here: 3 before 0 must come out as [3,0], not sorted.
  s.cpu.core_performance_order = std::vector<std::uint32_t>{3, 0};
  // The expected text has no power_history member, so the exact comparison fails if this value
  // ever reaches the output.
  s.cpu.power_history.push(5.0);  // kept in memory, never written

  system::Gpu gpu;
  gpu.name = "Graphics";
  gpu.index = 1;
  gpu.fan_speeds = {1200.0, kNaN};
  // A NaN reading keeps its key: the expected object is {"memory":null}, not an empty one.
  gpu.extra_temperatures = {{"memory", kNaN}};
  gpu.temperature_history = {70.0};
  gpu.load_history = {0.5};
  gpu.resizable_bar_support = true;
  s.gpus.push_back(gpu);

  s.ram.channels = 2;
  s.ram.type = "DDR5";
  s.ram.temperatures = {kNaN};

  system::Storage disk;
  disk.index = 0;
  disk.read_rate = kNaN;
  // Used capacity is known while the total is not, so the record must show 512 beside a null
  // capacity.
  disk.used_capacity = 512;
  // 1.4 has no exact float form; the nearest float is about 1.39999998 when widened to double. The
  // expected text says 1.4, so the digits must be chosen for the float and not for the widened
  // value.
  disk.nvme_version = 1.4f;
  s.disks.push_back(disk);

  system::NetworkAdapter adapter;
  adapter.index = 2;
  // A pair becomes a two-element array, [1000,100], in the order first, second.
  adapter.link_speed = std::pair<std::uint64_t, std::uint64_t>{1000, 100};
  s.network_adapters.push_back(adapter);

  s.details.operating_system = "Windows 11 Pro";
  // A driver entry turns into an object member: the first string is the key and the other two
  // become version and date.
  s.details.drivers = {{"Graphics", {"31.0.1", "2024-05-01"}}};
  s.details.crash_events = {{41, std::nullopt, "20240501120000.000000+060"}};
  // These initialisers are positional. The nullopt lands in source_name and the second "App" in
  // product_name, so swapping them would move the null in the expected text.
  s.details.reliability_events = {{"App", {{1000, "stopped", std::nullopt, "App", "20240502"}}}};
  s.system_errors = 0.0;
  // A ring that has wrapped: oldest first after pops at the front.
  s.history_timestamps_ms = {1, 2, 3};
  // Dropping 1 and appending 4 turns {1, 2, 3} into the expected [2,3,4].
  s.history_timestamps_ms.pop_front();
  s.history_timestamps_ms.push_back(4);
  return s;
}

TEST(SystemRecord, CompactFormIsByteExact) {
  // The adjacent raw literals join into one string without separators, so commas between members
  // have to be inside the pieces. Whole floating-point values keep their ".0" (4.0, 105.0) while
  // integers such as 16 do not. Adding, renaming or moving a member in the serialiser means
  // editing this text too.
  const std::string expected =
      R"({"motherboard":{"name":"B650","short_name":null,"slots":["M.2_1"],"bios_manufacturer":null,"chipset":null,)"
      R"("pcie_version":4.0,"usb_version":null,"tpm":null,"super_io":null},)"
      R"("cpu":{"name":"Eight Core","short_name":null,"manufacturer":null,)"
      R"("cores":[{"threads":[{"temperature":null,"frequency":4200.0,"load":null,"voltage":0.0}],)"
      R"("c_state_residency":[null,12.5,null,null,null,null,null,null,null,null,null]}],)"
      R"("current_temperature":61.25,"current_frequency":0.0,"current_load":null,"current_voltage":0.0,)"
      R"("current_power":null,"maximum_temperature":null,"maximum_power":null,"maximum_frequency":0.0,)"
      R"("maximum_load":0.0,"average_temperature":null,"average_frequency":0.0,"average_power":null,)"
      R"("average_load":0.0,"current_maximum_temperature":null,"current_maximum_load":0.0,)"
      R"("current_maximum_frequency":0.0,"logical_processor_count":16,"base_frequency":0,"l2_cache_size":1024,)"
      R"("l3_cache_size":0,"virtualization_enabled":true,"load_history":[1.0,null,null],"temperature_history":[],)"
      R"("package_c_state_residency":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
      R"("thermal_design_power":105.0,"thermal_throttle_limit":null,"thermal_trip_limit":null,)"
      R"("htc_temp_limit":null,"precision_boost_clock_limit":null,"boost_max_frequency":null,)"
      R"("minimum_frequency":null,"pbo_scalar":null,"package_power_tracking":[88.5,null],)"
      R"("electrical_design_current":[null,null],"thermal_design_current":[null,null],)"
      R"("core_performance_order":[3,0]},)"
      R"("gpus":[{"name":"Graphics","true_name":null,"short_name":null,"index":1,"temperature":null,)"
      R"("hotspot_temperature":null,"average_temperature":null,"average_hotspot_temperature":null,)"
      R"("average_load":0.0,"average_power":0.0,"fan_speeds":[1200.0,null],"power":0.0,)"
      R"("load":{"core":0.0,"memory":0.0,"video_engine":0.0,"bus_interface":0.0},)"
      R"("memory":{"free":0.0,"used":0.0,"total":0.0},"clock":{"core":0.0,"memory":0.0},"core_voltage":0.0,)"
      R"("extra_temperatures":{"memory":null},"perf_limiting_reason":null,"pcie_link_speed":0.0,"pcie_errors":{},)"
      R"("temperature_history":[70.0],"load_history":[0.5],"number_of_rops":null,"number_of_unified_shaders":null,)"
      R"("number_of_ray_tracing_cores":null,"number_of_tensor_cores":null,"number_of_tmus":null,)"
      R"("resizable_bar_support":true,"bios_version":null,"gpu_type":null}],)"
      R"("ram":{"name":null,"usage":0.0,"maximum_usage":0.0,"used":0.0,"available":0.0,"total":0.0,"channels":2,)"
      R"("speed":0,"configured_speed":0,"type":"DDR5","overclock_detected":false,"cached":0.0,"load_history":[],)"
      R"("temperatures":[null],"current_temperature":null,"average_temperature":null},)"
      R"("disks":[{"name":null,"true_name":null,"serial_number":null,"index":0,"read_rate":null,"write_rate":0.0,)"
      R"("temperatures":[],"average_temperature":null,"max_temperature":null,"average_activity":0.0,)"
      R"("used_capacity":512,"activity":0.0,"data_read":0.0,"data_written":0.0,"activity_history":[],)"
      R"("capacity":null,"nvme_version":1.4,"warning_temp_threshold":null,"critical_temp_threshold":null,)"
      R"("time_above_warning_temp":null,"time_above_critical_temp":null,"device_health":null,"power_cycles":null,)"
      R"("power_on_hours":null,"unsafe_shutdowns":null,"media_errors":null,"total_host_reads":null,)"
      R"("total_host_writes":null}],)"
      R"("network_adapters":[{"name":null,"true_name":null,"index":2,"utilization":0.0,"average_utilization":0.0,)"
      R"("download_speed":0.0,"upload_speed":0.0,"downloaded":0.0,"uploaded":0.0,"utilization_history":[],)"
      R"("link_speed":[1000,100],"maximum_link_speed":null,"transmit_buffer_size":null,"receive_buffer_size":null,)"
      R"("driver_manufacturer":null,"driver_version":null,"driver_date":null}],)"
      R"("details":{"operating_system":"Windows 11 Pro","bios_version":null,"bios_release":null,)"
      R"("display_version":null,"name":null,"drivers":{"Graphics":{"version":"31.0.1","date":"2024-05-01"}},)"
      R"("microcode_version":null,"crash_events":[{"event_code":41,"message":null,)"
      R"("time_generated":"20240501120000.000000+060"}],"reliability_events":{"App":[{"event_identifier":1000,)"
      R"("message":"stopped","source_name":null,"product_name":"App","time_generated":"20240502"}]},)"
      R"("system_up_time":null},)"
      R"("system_errors":0.0,"history_timestamps_ms":[2,3,4]})";
  EXPECT_EQ(system_json(small_machine()), expected);
}

TEST(SystemRecord, PrettyAndCompactFormsReadBackEqual) {
  const auto compact = system_json(small_machine());
  const auto pretty = system_json(small_machine(), json::Style::Pretty);
  // Pins the layout at two levels: a line break before each member, two spaces per level and a
  // space after the colon. A failure prints the first 200 characters instead of the whole record.
  EXPECT_NE(pretty.find("\n  \"motherboard\": {\n    \"name\": \"B650\",\n"), std::string::npos)
      << pretty.substr(0, 200);
  auto a = json::parse(compact);
  auto b = json::parse(pretty);
  // Both results are dereferenced next, so a parse failure has to end the test here.
  ASSERT_TRUE(a && b);
  // Compares parsed values, so whitespace plays no part. The NaN inputs are already null in both
  // texts and therefore compare equal, which NaN itself would not.
  EXPECT_EQ(*a, *b);
}

TEST(SystemRecord, AnEmptyMachineKeepsEveryMemberAndElevenResidencies) {
  auto parsed = json::parse(system_json(system::System{}));
  ASSERT_TRUE(parsed);
  const auto& v = *parsed;
  // The nine are motherboard, cpu, gpus, ram, disks, network_adapters, details, system_errors and
  // history_timestamps_ms.
  EXPECT_EQ(v.size(), 9u);
  EXPECT_TRUE(v["gpus"].is_array() && v["gpus"].empty());
  EXPECT_TRUE(v["disks"].is_array() && v["disks"].empty());
  EXPECT_TRUE(v["cpu"]["cores"].is_array() && v["cpu"]["cores"].empty());
  // The residencies form a fixed-size array, so eleven entries are written even with no cores,
  // whereas the lists above are empty.
  EXPECT_EQ(v["cpu"]["package_c_state_residency"].size(), 11u);
  // An absent optional list is null, which readers must tell apart from an empty list written as
  // [].
  EXPECT_TRUE(v["cpu"]["core_performance_order"].is_null());
  // Counts catch a member that is left out when its value is absent; a new cpu or details member
  // changes them along with the exact text above.
  EXPECT_EQ(v["cpu"].size(), 40u);
  EXPECT_EQ(v["details"].size(), 10u);
  // Drivers are keyed by name, so having none gives {} and not [].
  EXPECT_TRUE(v["details"]["drivers"].is_object() && v["details"]["drivers"].empty());
  EXPECT_TRUE(v["details"]["crash_events"].is_array());
}

}  // namespace
}  // namespace vexa::app::contract
