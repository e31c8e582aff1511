// This computer's sensors as the vendor library serves them, read from a small /proc and /sys tree.

#include "libs/platform/host/machine_sensors.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/sensor_library.h"
#include "tests/support/temp_folder.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
namespace vendor = sensor_vendor;
using namespace std::chrono_literals;

class MachineSensorsTest : public ::testing::Test {
 protected:
  void write(const fs::path& relative, const std::string& text) {
    const fs::path path = tree_.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  LinuxSources sources() const { return {tree_.path() / "sys", tree_.path() / "proc"}; }

  // Two processors; `busy` and `total` jiffies for the whole machine, cpu0 and cpu1.
  void write_stat(std::uint64_t busy0, std::uint64_t idle0, std::uint64_t busy1, std::uint64_t idle1) {
    write("proc/stat", "cpu  " + std::to_string(busy0 + busy1) + " 0 0 " + std::to_string(idle0 + idle1) +
                           " 0 0 0 0 0 0\ncpu0 " + std::to_string(busy0) + " 0 0 " + std::to_string(idle0) +
                           " 0 0 0 0 0 0\ncpu1 " + std::to_string(busy1) + " 0 0 " + std::to_string(idle1) +
                           " 0 0 0 0 0 0\nintr 1\n");
  }

  TempFolder tree_{"vexa-machine-sensors"};
};

const MachineSensor* find_sensor(const std::vector<MachineSensor>& sensors, std::int32_t location) {
  for (const auto& s : sensors) {
    if (s.location == location) return &s;
  }
  return nullptr;
}

const MachineReading* find_reading(const MachineSensor& sensor, std::string_view label) {
  for (const auto& r : sensor.readings) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

TEST_F(MachineSensorsTest, CpuLoadIsTheProcStatDeltaBetweenSamples) {
  write("proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 3000.0\n\n"
        "processor\t: 1\nmodel name\t: Test CPU\ncpu MHz\t\t: 3100.0\n");
  write_stat(100, 900, 500, 500);
  MachineSensors machine(sources(), std::nullopt);
  const auto t0 = std::chrono::steady_clock::time_point{};
  auto first = machine.sample(t0);
  const MachineSensor* cpu = find_sensor(first, 11);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->name, "CPU [#0]: Test CPU");
  ASSERT_NE(find_reading(*cpu, "Total CPU Utility"), nullptr);
  EXPECT_DOUBLE_EQ(find_reading(*cpu, "Total CPU Utility")->value, 30.0) << "since boot at the first sample";

  // cpu0 fully busy for 100 jiffies, cpu1 idle.
  write_stat(200, 900, 500, 600);
  auto second = machine.sample(t0 + 1s);
  cpu = find_sensor(second, 11);
  ASSERT_NE(cpu, nullptr);
  const auto* total = find_reading(*cpu, "Total CPU Utility");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->type, vendor::kReadingUsage);
  EXPECT_EQ(total->location, 10) << "package location";
  EXPECT_DOUBLE_EQ(total->value, 50.0);
  const auto* core0 = find_reading(*cpu, "Core 0 T0 Utility");
  const auto* core1 = find_reading(*cpu, "Core 1 T0 Utility");
  ASSERT_NE(core0, nullptr);
  ASSERT_NE(core1, nullptr);
  EXPECT_DOUBLE_EQ(core0->value, 100.0);
  EXPECT_DOUBLE_EQ(core1->value, 0.0);
  EXPECT_EQ(core1->location, 13);
  EXPECT_EQ(core1->location_index, 1);
  const auto* clock1 = find_reading(*cpu, "Core 1 T0 Clock");
  ASSERT_NE(clock1, nullptr);
  EXPECT_EQ(clock1->type, vendor::kReadingClock);
  EXPECT_EQ(clock1->sub_type, 0);
  EXPECT_DOUBLE_EQ(clock1->value, 3100.0);
}

TEST_F(MachineSensorsTest, PosedTopologyGivesEveryCoreAndThreadItsReadings) {
  write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 3000.0\n\nprocessor\t: 1\ncpu MHz\t\t: 3000.0\n");
  write_stat(100, 900, 500, 500);
  ProcessorTopologyModel posed;
  for (int c = 0; c < 8; ++c) posed.cores.push_back({{{std::uint64_t{3} << (2 * c), 0}}, true, 0});
  MachineSensors machine(sources(), posed);
  const auto sensors = machine.sample(std::chrono::steady_clock::time_point{});
  const MachineSensor* cpu = find_sensor(sensors, 11);
  ASSERT_NE(cpu, nullptr);
  int loads = 0;
  int clocks = 0;
  for (const auto& r : cpu->readings) {
    if (r.location != 13) continue;
    (r.type == vendor::kReadingUsage ? loads : clocks) += 1;
    EXPECT_LT(r.location_index, 8);
    EXPECT_LT(r.location_index2, 2);
  }
  EXPECT_EQ(loads, 16);
  EXPECT_EQ(clocks, 16);
  ASSERT_NE(find_reading(*cpu, "Core 7 T1 Utility"), nullptr);
  EXPECT_EQ(find_reading(*cpu, "Core 7 T1 Utility")->location_index, 7);
  EXPECT_EQ(find_reading(*cpu, "Core 7 T1 Utility")->location_index2, 1);
  EXPECT_NE(machine.report().find("<Entry>Number Of Logical Processors</Entry><Description>16</Description>"),
            std::string::npos);
}

// A posed processor is named as posed: its own name, else its vendor's plain name where the
// vendor is not this machine's (a rule keyed on the maker must see the posed part, not this one).
TEST_F(MachineSensorsTest, APosedProcessorCarriesItsNameIntoTheSensorAndTheReport) {
  write("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) Processor\n"
        "cpu MHz\t\t: 3000.0\n");
  write_stat(100, 900, 100, 900);
  struct Case {
    const char* vendor;  // posed vendor text, "" for no pose
    const char* name;    // posed name
    const char* shown;   // the name every facility reports
  };
  const Case cases[] = {
      {"", "", "Intel(R) Xeon(R) Processor"},
      {"GenuineIntel", "", "Intel(R) Xeon(R) Processor"},
      {"AuthenticAMD", "", "AMD Processor"},
      {"AuthenticAMD", "AMD Ryzen 7 5800X 8-Core Processor", "AMD Ryzen 7 5800X 8-Core Processor"},
      {"GenuineIntel", "12th Gen Intel(R) Core(TM) i7-12700K", "12th Gen Intel(R) Core(TM) i7-12700K"},
  };
  for (const auto& c : cases) {
    std::optional<ProcessorTopologyModel> posed;
    if (*c.vendor != 0) {
      posed.emplace();
      posed->vendor = vendor_bytes_of(c.vendor);
      for (int core = 0; core < 8; ++core) posed->cores.push_back({{{std::uint64_t{3} << (2 * core), 0}}, true, 0});
    }
    EXPECT_EQ(processor_name(posed, c.name, "Intel(R) Xeon(R) Processor", "GenuineIntel"), c.shown)
        << c.vendor << c.name;
    MachineSensors machine(sources(), posed, c.name);
    const auto sensors = machine.sample(std::chrono::steady_clock::time_point{});
    const MachineSensor* cpu = find_sensor(sensors, 11);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->name, std::string("CPU [#0]: ") + c.shown);
    EXPECT_NE(machine.report().find(std::string("<NodeName>") + c.shown + "</NodeName>"), std::string::npos)
        << machine.report();
  }
}

// The name travels with the rest of the topology file.
TEST(TopologyFile, TheNameIsKeptAndOptional) {
  TempFolder root{"vexa-topology-name"};
  ProcessorTopologyModel model;
  model.vendor = vendor_bytes_of("AuthenticAMD");
  model.cores.push_back({{{0x3, 0}}, true, 0});
  ASSERT_TRUE(write_topology_file(root.path(), model, "AMD Ryzen 7 5800X 8-Core Processor").has_value());
  EXPECT_TRUE(read_topology_file(root.path()).has_value());
  EXPECT_EQ(read_topology_name(root.path()), "AMD Ryzen 7 5800X 8-Core Processor");
  ASSERT_TRUE(write_topology_file(root.path(), model).has_value());
  EXPECT_EQ(read_topology_name(root.path()), "");
  std::ofstream(root.path() / kTopologyFileName) << "{";
  EXPECT_EQ(read_topology_name(root.path()), "");
}

TEST_F(MachineSensorsTest, DisksCarryModelSerialRatesAndTotals) {
  write("sys/block/sda/device/model", "Test Disk 1TB\n");
  write("sys/block/sda/device/serial", "SER123\n");
  write("sys/block/sda/size", "2000000\n");
  write("sys/block/sda/stat", "10 0 2000 5 20 0 4000 7 0 100 12\n");
  write("sys/block/loop0/stat", "1 0 1 1 1 0 1 1 0 1 1\n");
  MachineSensors machine(sources(), std::nullopt);
  const auto t0 = std::chrono::steady_clock::time_point{};
  (void)machine.sample(t0);
  write("sys/block/sda/stat", "10 0 4048 5 20 0 8096 7 0 600 12\n");
  const auto sensors = machine.sample(t0 + 2s);
  int disks = 0;
  for (const auto& s : sensors) disks += s.location == 15 ? 1 : 0;
  EXPECT_EQ(disks, 1) << "loop devices are not physical disks";
  const MachineSensor* disk = find_sensor(sensors, 15);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->name, "Test Disk 1TB");
  EXPECT_EQ(disk->name2, "SER123");
  struct Want {
    std::string_view label;
    std::int32_t type;
    std::int32_t sub_type;
    double value;
  };
  const Want wants[] = {
      {"Total Activity", vendor::kReadingUsage, 6, 25.0},  // 500 ms busy in 2 s
      {"Read Rate", vendor::kReadingOther, 21, 2048.0 * 512 / 2},
      {"Write Rate", vendor::kReadingOther, 22, 4096.0 * 512 / 2},
      {"Total Host Reads", vendor::kReadingOther, 20, 4048.0 * 512},
      {"Total Host Writes", vendor::kReadingOther, 19, 8096.0 * 512},
  };
  for (const auto& want : wants) {
    SCOPED_TRACE(want.label);
    const auto* r = find_reading(*disk, want.label);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, want.type);
    EXPECT_EQ(r->sub_type, want.sub_type);
    EXPECT_DOUBLE_EQ(r->value, want.value);
  }
  const auto report = machine.report();
  EXPECT_NE(report.find("<NodeName>Test Disk 1TB</NodeName>\n<Property><Entry>Drive Serial Number</Entry>"
                        "<Description>SER123</Description></Property>"),
            std::string::npos)
      << report;
}

// Each network adapter's rates are the byte counters' deltas over the time between two samples
// in kB/s, its totals the counters in MB; links that are no adapter (a down ifb0, loopback) have
// no sensor.
TEST_F(MachineSensorsTest, NetworkAdaptersCarryRatesAndTotalsOfTheirCounters) {
  const auto link = [&](const std::string& name, std::string_view operstate, bool device, std::uint64_t rx,
                        std::uint64_t tx) {
    write("sys/class/net/" + name + "/operstate", std::string(operstate) + "\n");
    write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
    write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
    if (device) fs::create_directories(tree_.path() / "sys/class/net" / name / "device");
  };
  link("lo", "unknown", false, 3267, 3267);
  link("ifb0", "down", false, 0, 0);
  link("eth0", "up", true, 605'000'000, 650'000);
  MachineSensors machine(sources(), std::nullopt);
  const auto t0 = std::chrono::steady_clock::time_point{};
  const auto first = machine.sample(t0);
  link("eth0", "up", true, 605'250'000, 690'000);
  const auto sensors = machine.sample(t0 + 2s);
  int adapters = 0;
  for (const auto& s : sensors) adapters += s.location == 16 ? 1 : 0;
  EXPECT_EQ(adapters, 1);
  const MachineSensor* eth0 = find_sensor(sensors, 16);
  ASSERT_NE(eth0, nullptr);
  EXPECT_EQ(eth0->name, "Network: Generic Network Adapter");
  struct Want {
    std::string_view label;
    std::int32_t sub_type;
    double first, second;
  };
  const Want wants[] = {
      {"Current DL rate", 21, 0.0, 125.0},  // 250 000 bytes in 2 s
      {"Current UP rate", 22, 0.0, 20.0},
      {"Total DL", 20, 605'000'000 / 1048576.0, 605'250'000 / 1048576.0},  // MB of 2^20 bytes
      {"Total UP", 19, 650'000 / 1048576.0, 690'000 / 1048576.0},
  };
  const MachineSensor* before = find_sensor(first, 16);
  ASSERT_NE(before, nullptr);
  for (const auto& want : wants) {
    SCOPED_TRACE(want.label);
    const auto* r = find_reading(*eth0, want.label);
    const auto* r0 = find_reading(*before, want.label);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(r->type, vendor::kReadingOther);
    EXPECT_EQ(r->sub_type, want.sub_type);
    EXPECT_DOUBLE_EQ(r0->value, want.first) << "the first sample has no rate";
    EXPECT_DOUBLE_EQ(r->value, want.second);
  }
}

// The report keeps its layout line for line, and names with markup characters come back as they
// were when the report is read.
TEST_F(MachineSensorsTest, ReportLayoutAndNamesWithMarkupCharacters) {
  write("proc/cpuinfo", "model name\t: Test <CPU> & \"Co\"\ncpu MHz\t\t: 3000.0\n\nmodel name\t: x\ncpu MHz\t: 3000\n");
  write("sys/class/dmi/id/board_name", "B<&\"oard\n");
  write("sys/class/dmi/id/bios_vendor", "Vendor & Sons\n");
  write("sys/block/sda/device/model", "Disk <&\"> 1TB\n");
  write("sys/block/sda/device/serial", "S&N\n");
  write("sys/block/sda/size", "2000000\n");
  MachineSensors machine(sources(), std::nullopt);
  const auto report = machine.report();
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string expected_start =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HWINFO>\n<COMPUTER>\n<NodeName>") + host +
      "</NodeName>\n<Property><Entry>Computer Name:</Entry><Description>" + host +
      "</Description></Property>\n<SubNodes>\n"
      "<CPU>\n<NodeName>Central Processor(s)</NodeName>\n"
      "<Property><Entry>Number Of Processor Packages (Physical)</Entry><Description>1</Description></Property>\n"
      "<SubNode>\n<NodeName>Test &lt;CPU&gt; &amp; \"Co\"</NodeName>\n"
      "<Property><Entry>Number Of Processor Cores</Entry><Description>2</Description></Property>\n"
      "<Property><Entry>Number Of Logical Processors</Entry><Description>2</Description></Property>\n"
      "</SubNode>\n</CPU>\n"
      "<MOBO>\n<NodeName>B&lt;&amp;\"oard</NodeName>\n"
      "<Property><Entry>BIOS Manufacturer</Entry><Description>Vendor &amp; Sons</Description></Property>\n"
      "</MOBO>\n"
      "<DRIVES>\n<NodeName>Drives</NodeName>\n<SubNode>\n<NodeName>(S)ATA/ATAPI Drives</NodeName>\n"
      "<SubNode>\n<NodeName>Disk &lt;&amp;\"&gt; 1TB</NodeName>\n"
      "<Property><Entry>Drive Serial Number</Entry><Description>S&amp;N</Description></Property>\n"
      "<Property><Entry>Drive Capacity</Entry><Description>1024 MBytes</Description></Property>\n"
      "</SubNode>\n</SubNode>\n</DRIVES>\n<NETWORK>\n<NodeName>Network</NodeName>\n";
  EXPECT_EQ(report.substr(0, expected_start.size()), expected_start);
  EXPECT_TRUE(report.ends_with("</NETWORK>\n</SubNodes>\n</COMPUTER>\n</HWINFO>\n")) << report;

  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(report.c_str())) << report;
  const auto sub_nodes = parsed.child("HWINFO").child("COMPUTER").child("SubNodes");
  EXPECT_STREQ(sub_nodes.child("CPU").child("SubNode").child_value("NodeName"), "Test <CPU> & \"Co\"");
  EXPECT_STREQ(sub_nodes.child("MOBO").child_value("NodeName"), "B<&\"oard");
  const auto disk = sub_nodes.child("DRIVES").child("SubNode").child("SubNode");
  EXPECT_STREQ(disk.child_value("NodeName"), "Disk <&\"> 1TB");
  EXPECT_STREQ(disk.child("Property").child_value("Description"), "S&N");
}

TEST_F(MachineSensorsTest, HwmonThermalZonesAndBatteriesAreServedAndNothingElseIsMadeUp) {
  write("sys/class/hwmon/hwmon0/name", "k10temp\n");
  write("sys/class/hwmon/hwmon0/temp1_input", "45500\n");
  write("sys/class/hwmon/hwmon0/temp1_label", "Tctl\n");
  write("sys/class/hwmon/hwmon1/name", "nct6798\n");
  write("sys/class/hwmon/hwmon1/fan2_input", "1200\n");
  write("sys/class/hwmon/hwmon1/in0_input", "1104\n");
  write("sys/class/thermal/thermal_zone0/temp", "38000\n");
  write("sys/class/thermal/thermal_zone0/type", "acpitz\n");
  write("sys/class/power_supply/BAT0/type", "Battery\n");
  write("sys/class/power_supply/BAT0/capacity", "87\n");
  MachineSensors machine(sources(), std::nullopt);
  const auto sensors = machine.sample(std::chrono::steady_clock::time_point{});
  EXPECT_EQ(find_sensor(sensors, 11)->name, "k10temp");
  EXPECT_DOUBLE_EQ(find_reading(*find_sensor(sensors, 11), "Tctl")->value, 45.5);
  bool fan = false, volt = false, zone = false, battery = false;
  for (const auto& s : sensors) {
    for (const auto& r : s.readings) {
      fan |= r.type == vendor::kReadingFan && r.value == 1200.0 && r.location_index == 1;
      volt |= r.type == vendor::kReadingVolt && r.value == 1.104;
      zone |= r.label == "acpitz" && r.value == 38.0;
      battery |= s.name == "Battery: BAT0" && r.value == 87.0;
    }
    EXPECT_NE(s.location, 13) << "no GPU without a card in /sys/class/drm";
    EXPECT_NE(s.location, 15) << "no disk without /sys/block";
  }
  EXPECT_TRUE(fan);
  EXPECT_TRUE(volt);
  EXPECT_TRUE(zone);
  EXPECT_TRUE(battery);
}

}  // namespace
}  // namespace vexa::platform::host
