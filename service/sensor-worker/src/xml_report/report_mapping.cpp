/*
 * Binds the labels of report properties to fields of the system records through one rule table per
 * record type. A mapper first picks the report node that belongs to a record, then hands that
 * node's properties and the table to apply_rules, where matching rules write the fields. The CPU
 * and the motherboard take a fixed node, GPUs and adapters go through map_by_true_name, and drives
 * are searched with find_drive_node. A record that finds no single node is left as it was.
 */
#include "service/sensor-worker/src/xml_report/report_mapping.h"

#include <functional>
#include <string_view>

#include "libs/runtime/white_space.h"
#include "service/sensor-worker/src/live/name_shortening.h"
#include "service/sensor-worker/src/xml_report/report_values.h"

namespace vexa::sensor_worker {
namespace {

template <typename Record>
struct Rule {
  std::string_view label;
  std::function<void(Record&, const std::string&)> apply;
};

// The member pointer is captured by value, so the rule works on whichever record it is given
// later. A description without a readable number stores nullopt, which also erases a value the
// field held before.
template <typename Record>
Rule<Record> number(std::string_view label, std::optional<float> Record::*field) {
  return {label, [field](Record& r, const std::string& d) { r.*field = parse_leading_number(d); }};
}
// Stores the description as it stands, neither trimmed nor checked, so an empty description gives
// an engaged but empty string.
template <typename Record>
Rule<Record> text(std::string_view label, std::optional<std::string> Record::*field) {
  return {label, [field](Record& r, const std::string& d) { r.*field = d; }};
}
// Splits at the first comma and reads a leading number from each side. "142 W, 95 W" gives 142 and
// 95; in "1, 2, 3" the second half is "2, 3", which reads as 2.
template <typename Record>
Rule<Record> pair(std::string_view label, system::OptionalF32Pair Record::*field) {
  return {label, [field](Record& r, const std::string& d) {
            const auto comma = d.find(',');
            if (comma == std::string::npos) {
              // A lone number is not taken as the first half: without a comma both halves are
              // cleared.
              r.*field = {std::nullopt, std::nullopt};
              return;
            }
            const std::string_view after = text::trim_white_space(std::string_view(d).substr(comma + 1));
            r.*field = {parse_leading_number(std::string_view(d).substr(0, comma)), parse_leading_number(after)};
          }};
}

// Properties in document order; the whole label must match; the last occurrence wins.
template <typename Record>
void apply_rules(Record& record, const std::vector<Property>& properties, const std::vector<Rule<Record>>& rules) {
  for (const auto& property : properties) {
    // A property whose label has no rule is ignored, and a field whose label does not occur keeps
    // its earlier value.
    for (const auto& rule : rules) {
      if (rule.label == property.Entry) rule.apply(record, property.Description);
    }
  }
}

// The subnode of `section` named `name`, when exactly one has that name.
const ReportNode* unique_subnode(const ReportNode& section, const std::string& name) {
  const ReportNode* found = nullptr;
  for (const auto& node : section.subnodes) {
    if (node.name != name) continue;
    // A second node of the same name makes the name ambiguous, so the answer is the same null as
    // for no node at all.
    if (found != nullptr) return nullptr;
    found = &node;
  }
  return found;
}

// The name is the only key here, so it has to be unique on both sides: among the records and among
// the subnodes of the section.
template <typename Record>
void map_by_true_name(std::vector<Record>& records, const ReportNode& section, const std::vector<Rule<Record>>& rules) {
  for (auto& record : records) {
    if (!record.true_name) continue;
    int same = 0;
    // The record counts itself, so 1 means unique. Two records of one name both reach 2 and both
    // are skipped, rather than receiving the same node's values.
    for (const auto& other : records) same += other.true_name == record.true_name ? 1 : 0;
    if (same != 1) continue;
    if (const ReportNode* node = unique_subnode(section, *record.true_name)) {
      apply_rules(record, node->properties, rules);
    }
  }
}

// The serial is trimmed because find_drive_node compares it with a trimmed description. A serial
// of white space alone counts as absent, which makes the drive match by name only.
std::optional<std::string> serial_key_of(const system::Storage& disk) {
  if (!disk.serial_number) return std::nullopt;
  const auto trimmed = text::trim_white_space(*disk.serial_number);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

void map_report_cpu(system::Cpu& cpu, const HardwareReport& report) {
  using system::Cpu;
  // Built on the first call and reused afterwards; the rules hold labels and member pointers but
  // no record. The core order is read whole or not at all: one unreadable piece in the list leaves
  // no list.
  static const std::vector<Rule<Cpu>> kRules = {
      number("CPU Thermal Design Power (TDP)", &Cpu::thermal_design_power),
      number("CPU Max. Junction Temperature (Tj,max)", &Cpu::thermal_throttle_limit),
      number("CPU Thermal Trip Limit", &Cpu::thermal_trip_limit),
      number("CPU HTC Temperature Limit", &Cpu::htc_temp_limit),
      number("Precision Boost Clock Limit", &Cpu::precision_boost_clock_limit),
      number("CPU Boost Max (Fmax)", &Cpu::boost_max_frequency),
      number("CPU Minimum", &Cpu::minimum_frequency),
      number("CPU PBO Scalar (Reliability Reduction)", &Cpu::pbo_scalar),
      pair("CPU Package Power Tracking (PPT)", &Cpu::package_power_tracking),
      pair("CPU Electrical Design Current (EDC)", &Cpu::electrical_design_current),
      pair("CPU Thermal Design Current (TDC)", &Cpu::thermal_design_current),
      Rule<Cpu>{"Core Performance Order",
                [](Cpu& c, const std::string& d) { c.core_performance_order = parse_u32_list(d); }},
  };
  // front() needs at least one subnode. The first one is taken without comparing names, and
  // further CPU nodes are not read.
  if (report.cpu.subnodes.empty()) return;
  apply_rules(cpu, report.cpu.subnodes.front().properties, kRules);
}

void map_report_gpus(std::vector<system::Gpu>& gpus, const HardwareReport& report) {
  using system::Gpu;
  // Resizable BAR is true for the exact text "Supported" and false for other text. When the report
  // lacks the property, the rule does not run and the field is untouched.
  static const std::vector<Rule<Gpu>> kRules = {
      text("GPU Type", &Gpu::gpu_type),
      text("Video BIOS Version", &Gpu::bios_version),
      number("Number Of ROPs", &Gpu::number_of_rops),
      number("Number Of Unified Shaders", &Gpu::number_of_unified_shaders),
      number("Number Of Ray Tracing Cores", &Gpu::number_of_ray_tracing_cores),
      number("Number Of Tensor Cores", &Gpu::number_of_tensor_cores),
      number("Number Of TMUs (Texture Mapping Units)", &Gpu::number_of_tmus),
      Rule<Gpu>{"Resizable BAR (ReBAR) Support",
                [](Gpu& g, const std::string& d) { g.resizable_bar_support = d == "Supported"; }},
  };
  map_by_true_name(gpus, report.video, kRules);
}

void map_report_adapters(std::vector<system::NetworkAdapter>& adapters, const HardwareReport& report) {
  using system::NetworkAdapter;
  // The number rules drop the unit, so a link speed of "1000 Mbps" is stored as 1000.
  static const std::vector<Rule<NetworkAdapter>> kRules = {
      number("Maximum Link Speed", &NetworkAdapter::maximum_link_speed),
      number("Transmit Buffer Size", &NetworkAdapter::transmit_buffer_size),
      number("Receive Buffer Size", &NetworkAdapter::receive_buffer_size),
      text("Driver Manufacturer", &NetworkAdapter::driver_manufacturer),
      text("Driver Version", &NetworkAdapter::driver_version),
      text("Driver Date", &NetworkAdapter::driver_date),
  };
  map_by_true_name(adapters, report.network, kRules);
}

void map_report_motherboard(system::Motherboard& motherboard, const HardwareReport& report) {
  using system::Motherboard;
  // These properties sit directly on the mobo node, so no subnode is chosen. Slots are split at
  // commas with empty pieces kept, so the list can hold empty strings.
  static const std::vector<Rule<Motherboard>> kRules = {
      Rule<Motherboard>{"Motherboard Slots", [](Motherboard& m, const std::string& d) { m.slots = split_trimmed(d); }},
      text("Super-IO/LPC Chip", &Motherboard::super_io),
      text("BIOS Manufacturer", &Motherboard::bios_manufacturer),
      text("Motherboard Chipset", &Motherboard::chipset),
      number("USB Version Supported", &Motherboard::usb_version),
      number("PCI Express Version Supported", &Motherboard::pcie_version),
      text("Trusted Platform Module (TPM) Chip", &Motherboard::tpm),
  };
  apply_rules(motherboard, report.mobo.properties, kRules);
}

void map_report_drives(std::vector<system::Storage>& disks, const HardwareReport& report) {
  using system::Storage;
  static const std::vector<Rule<Storage>> kRules = {
      number("NVMe Version Supported", &Storage::nvme_version),
      number("Warning Temperature Threshold", &Storage::warning_temp_threshold),
      number("Critical Temperature Threshold", &Storage::critical_temp_threshold),
      number("Time Above Warning Temperature Threshold", &Storage::time_above_warning_temp),
      number("Time Above Critical Temperature Threshold", &Storage::time_above_critical_temp),
      number("Device Health", &Storage::device_health),
      number("Power Cycles", &Storage::power_cycles),
      number("Power On Hours", &Storage::power_on_hours),
      number("Unsafe Shutdowns", &Storage::unsafe_shutdowns),
      number("Media Errors", &Storage::media_errors),
      number("Total Host Reads", &Storage::total_host_reads),
      number("Total Host Writes", &Storage::total_host_writes),
  };
  // Drive nodes lie two levels down, inside groups. The flat list points into the report, which
  // must stay unchanged while the pointers are in use.
  std::vector<const ReportNode*> nodes;
  for (const auto& group : report.drives.subnodes) {
    for (const auto& node : group.subnodes) nodes.push_back(&node);
  }
  for (auto& disk : disks) {
    const auto key = serial_key_of(disk);
    int same = 0;
    for (const auto& other : disks) {
      if (other.true_name != disk.true_name) continue;
      // With a serial, a drive competes only with drives of the same name and serial; without one,
      // with all drives of its name. If two drives share a name and one has a serial, that one
      // counts 1 and can be mapped, while the other counts 2 and is skipped.
      if (key) {
        same += serial_key_of(other) == key ? 1 : 0;
      } else {
        ++same;
      }
    }
    // Two unnamed drives compare equal above, but a single unnamed one still reaches a count of 1,
    // hence the separate name check.
    if (same != 1 || !disk.true_name) continue;
    std::size_t cursor = 0;
    const ReportNode* match = find_drive_node(disk.true_name, key, nodes, cursor);
    if (match == nullptr) continue;
    // The cursor stands just after the first match, so this looks for a second one. With nodes "X"
    // serial A1 and "X" serial B2, key A1 finds nothing more and is mapped; without a key the
    // second node matches too and the drive is skipped.
    if (find_drive_node(disk.true_name, key, nodes, cursor) != nullptr) continue;
    apply_rules(disk, match->properties, kRules);
  }
}

// The steps write separate parts of the system and only read the report. If one throws, the parts
// written before it stay.
void map_hardware_report(system::System& system, const HardwareReport& report) {
  map_report_cpu(system.cpu, report);
  map_report_gpus(system.gpus, report);
  map_report_adapters(system.network_adapters, report);
  map_report_motherboard(system.motherboard, report);
  map_report_drives(system.disks, report);
}

}  // namespace vexa::sensor_worker
