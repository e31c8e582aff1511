// The one-line debug forms of the inventory records.

#include <string>

#include <gtest/gtest.h>

#include "libs/codec/record.h"
#include "libs/system/cpu_info.h"
#include "libs/system/inventory.h"
#include "libs/system/telemetry.h"

namespace vexa::system {
namespace {

using debug::debug_string;

TEST(InventoryDebugText, SmallRecordsAndHistories) {
  EXPECT_EQ(debug_string(Clock{1.5, 2.0}), "Clock { core: 1.5, memory: 2.0 }");

  SamplerHistory<std::optional<double>> history;
  history.push(42.5);
  history.push(std::nullopt);
  history.push(41.0);
  // A history renders newest first: 41.0 was pushed last and leads the list. An absent sample
  // keeps its place as None.
  EXPECT_EQ(debug_string(history), "SamplerHistory([Some(41.0), None, Some(42.5)])");

  CpuThread t;
  // Pushing a sample fills only the history; the current frequency beside it stays 0.0 in the
  // expected text.
  t.frequency_history.push(3.0);
  EXPECT_EQ(debug_string(t),
            "CpuThread { temperature: None, frequency_history: SamplerHistory([3.0]), frequency: 0.0, "
            "load_history: SamplerHistory([]), load: 0.0, voltage_history: SamplerHistory([]), voltage: 0.0 }");

  // The message is present but empty, so it must render as Some("") and not as None. The quotes
  // and the line break in the time text come out as escapes, which the raw string spells with
  // literal backslashes.
  CrashEvent e{41, std::string(), "say \"hi\"\n"};
  EXPECT_EQ(debug_string(e), R"(CrashEvent { event_code: 41, message: Some(""), time_generated: "say \"hi\"\n" })");

  NetworkAdapter a;
  a.link_speed = std::pair<std::uint64_t, std::uint64_t>{1000, 100};
  // The pair renders as a tuple with parentheses of its own inside those of Some. Searching for
  // this piece keeps the check independent of the adapter's other fields.
  EXPECT_NE(debug_string(a).find("link_speed: Some((1000, 100))"), std::string::npos);
}

TEST(InventoryDebugText, EmptySystemListsAndTheIncomingVariants) {
  const std::string text = debug_string(System{});
  EXPECT_TRUE(text.starts_with("System { motherboard: Motherboard { name: None, short_name: None, slots: [], "));
  EXPECT_NE(text.find("gpus: [], ram: Ram { "), std::string::npos);
  EXPECT_NE(text.find("disks: [], network_adapters: [], details: Details { "), std::string::npos);
  EXPECT_TRUE(text.ends_with("system_errors: 0.0, history_timestamps_ms: [] }"));

  // A variant adds just its name and parentheses around the record, so the text of the plain
  // System is reused here.
  EXPECT_EQ(debug_string(IncomingSystem{System{}}), "Snapshot(" + text + ")");
  EXPECT_TRUE(
      debug_string(IncomingSystem{IncomingTelemetry{}}).starts_with("Telemetry(IncomingTelemetry { live: System {"));
  EXPECT_TRUE(debug_string(IncomingTelemetry{}).ends_with("inventory: None, details: None }"));
}

TEST(InventoryDebugText, MapsRenderEntryByEntry) {
  SystemInventory inv;
  // Key 1 is inserted before key 0, yet the output must list 0 first: this map renders in key
  // order, not in order of insertion.
  inv.gpus[1] = {GpuInventory{}};
  inv.gpus[0] = {GpuInventory{}, GpuInventory{}};
  const std::string text = debug_string(inv);
  EXPECT_NE(text.find("gpus: {0: [GpuInventory { name: None"), std::string::npos);
  // The closing bracket ends the list of key 0, which shows that both of its adapters stay under
  // that key before key 1 begins.
  EXPECT_NE(text.find("}], 1: [GpuInventory {"), std::string::npos);

  // A text map renders in its own iteration order: either order of two entries is right.
  Gpu g;
  g.extra_temperatures = {{"mem", 70.0}, {"vrm", 60.5}};
  const std::string gpu = debug_string(g);
  EXPECT_TRUE(gpu.find(R"(extra_temperatures: {"mem": 70.0, "vrm": 60.5})") != std::string::npos ||
              gpu.find(R"(extra_temperatures: {"vrm": 60.5, "mem": 70.0})") != std::string::npos)
      << gpu;
}

TEST(InventoryDebugText, FloatsFollowTheDiagnosticRuleAtBothWidths) {
  struct Case {
    const char* name;
    std::string got;
    std::string_view want;
  };
  StorageInventory nvme;
  // The value must be formatted as a 32-bit float, whose shortest form is 1.4; widened to double
  // first, it would print as 1.399999976158142.
  nvme.nvme_version = 1.4f;
  // The cases sit on both sides of the switch to exponents: 1e15 is written out with a trailing .0
  // while 1e16 is not, and 0.0001 stays plain while 0.00001 becomes 1e-5. Negative zero keeps its
  // sign.
  const Case cases[] = {
      {"whole", debug_string(Clock{1.5, 2.0}), "Clock { core: 1.5, memory: 2.0 }"},
      {"exponent", debug_string(Clock{1e16, 0.00001}), "Clock { core: 1e16, memory: 1e-5 }"},
      {"negative_zero", debug_string(Clock{-0.0, 0.000015}), "Clock { core: -0.0, memory: 1.5e-5 }"},
      {"below_1e16", debug_string(Clock{1e15, 0.0001}), "Clock { core: 1000000000000000.0, memory: 0.0001 }"},
      {"f32_shortest", debug_string(nvme.nvme_version), "Some(1.4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(InventoryDebugText, EmptyDetailsAndAbsentTexts) {
  const std::string text = debug_string(Details{});
  // Empty maps render as {} and empty lists as [], so drivers and crash_events differ although
  // both hold nothing.
  EXPECT_EQ(text,
            "Details { operating_system: None, bios_version: None, bios_release: None, display_version: None, "
            "name: None, drivers: {}, microcode_version: None, crash_events: [], reliability_events: {}, "
            "system_up_time: None }");
  // The counterpart of the empty message above: a missing text renders as None, without quotes.
  EXPECT_EQ(debug_string(CrashEvent{41, std::nullopt, "t"}),
            R"(CrashEvent { event_code: 41, message: None, time_generated: "t" })");
  EXPECT_TRUE(debug_string(SystemInventory{}).ends_with("gpus: {}, disks: {}, network: {} }"));
}

TEST(InventoryDebugText, CpuInformation) {
  CpuInfo info;
  info.manufacturer = Manufacturer::Intel;
  // The mask prints in decimal, 12 for processors 2 and 3, and each named mask renders as a tuple
  // inside the list.
  info.cpu_masks = {{"E-Cores", 12}};
  EXPECT_EQ(debug_string(info),
            R"(CpuInfo { manufacturer: Intel, logical_processor_names: [], cpu_masks: [("E-Cores", 12)], )"
            "two_efficiency_classes: false, three_efficiency_classes: false, group_aware_topology: None }");
}

}  // namespace
}  // namespace vexa::system
