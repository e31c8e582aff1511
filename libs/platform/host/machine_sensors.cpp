#include "libs/platform/host/machine_sensors.h"

#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

#include <fmt/core.h>
#include <pugixml.hpp>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/sensor_library.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
namespace vendor = sensor_vendor;

// Sensor and reading location values of the vendor's tables.
constexpr std::int32_t kSensorLocSystem = 10;
constexpr std::int32_t kSensorLocCpu = 11;
constexpr std::int32_t kSensorLocMobo = 12;
constexpr std::int32_t kSensorLocGpu = 13;
constexpr std::int32_t kSensorLocDisk = 15;
constexpr std::int32_t kSensorLocNetwork = 16;
constexpr std::int32_t kReadingLocPackage = 10;
constexpr std::int32_t kReadingLocCore = 11;
constexpr std::int32_t kReadingLocCoreThread = 13;
constexpr std::int32_t kReadingLocMemory = 32;
constexpr std::int32_t kReadingLocFan = 900;

// Reading sub-types the worker acts on.
constexpr std::int32_t kSubTypeActivity = 6;
constexpr std::int32_t kSubTypeWritten = 19;    // network: uploaded
constexpr std::int32_t kSubTypeRead = 20;       // network: downloaded
constexpr std::int32_t kSubTypeReadRate = 21;   // network: download rate
constexpr std::int32_t kSubTypeWriteRate = 22;  // network: upload rate

constexpr double kSectorBytes = 512.0;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::optional<double> read_number(const fs::path& path) {
  const auto text = trim(read_text(path));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

std::string host_name() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// The report's layout: every element on a line of its own, the content of a section starting on
// the next line, a property with its entry and description on one line. The line breaks are text
// nodes of their own, written out raw.
void line_break(pugi::xml_node parent) { parent.append_child(pugi::node_pcdata).set_value("\n"); }

pugi::xml_node section(pugi::xml_node parent, const char* name) {
  auto node = parent.append_child(name);
  line_break(node);
  line_break(parent);
  return node;
}

void text_line(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
  line_break(parent);
}

void property(pugi::xml_node parent, const char* entry, const std::string& description) {
  auto node = parent.append_child("Property");
  node.append_child("Entry").text().set(entry);
  node.append_child("Description").text().set(description.c_str());
  line_break(parent);
}

// A named section: "<SubNode>", its "<NodeName>" line, then what `fill` adds.
template <typename Fill>
void sub_node(pugi::xml_node parent, const std::string& name, Fill fill) {
  auto node = section(parent, "SubNode");
  text_line(node, "NodeName", name);
  fill(node);
}

// Next index of a reading type within one sensor.
void push(MachineSensor& sensor, MachineReading reading) {
  reading.index = static_cast<std::int32_t>(std::count_if(sensor.readings.begin(), sensor.readings.end(),
                                                          [&](const auto& r) { return r.type == reading.type; }));
  sensor.readings.push_back(std::move(reading));
}

struct CpuInfo {
  std::string model;
  std::string vendor;
  std::vector<double> mhz_by_processor;
};

CpuInfo read_cpuinfo(const fs::path& proc_root) {
  CpuInfo info;
  std::istringstream cpuinfo(read_text(proc_root / "cpuinfo"));
  std::string line;
  while (std::getline(cpuinfo, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto key = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (key == "model name" && info.model.empty()) info.model = value;
    if (key == "vendor_id" && info.vendor.empty()) info.vendor = value;
    if (key == "cpu MHz") info.mhz_by_processor.push_back(std::atof(value.c_str()));
  }
  return info;
}

// Busy and total jiffies of each "cpu..." line of /proc/stat.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> read_proc_stat(const fs::path& proc_root) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
  std::istringstream stat(read_text(proc_root / "stat"));
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::vector<std::uint64_t> v;
    std::uint64_t n = 0;
    while (fields >> n) v.push_back(n);
    if (v.size() < 4) continue;
    // user nice system idle iowait irq softirq steal (guest time is already in user and nice)
    const std::uint64_t idle = v[3] + (v.size() > 4 ? v[4] : 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < v.size() && i < 8; ++i) total += v[i];
    out[name] = {total - idle, total};
  }
  return out;
}

}  // namespace

std::optional<ProcessorTopologyModel> processor_description(const fs::path& root, const fs::path& sys_root) {
  if (auto posed = read_topology_file(root)) return *posed;
  if (auto real = read_sysfs_topology(sys_root)) return *real;
  return std::nullopt;
}

std::string processor_name(const std::optional<ProcessorTopologyModel>& description, std::string_view posed_name,
                           std::string_view machine_model, std::string_view machine_vendor) {
  if (!description) return std::string(machine_model);
  if (!posed_name.empty()) return std::string(posed_name);
  const auto end = std::find(description->vendor.begin(), description->vendor.end(), std::uint8_t{0});
  const std::string vendor(description->vendor.begin(), end);
  if (vendor.empty() || machine_vendor.empty() || vendor == machine_vendor) return std::string(machine_model);
  if (vendor == "AuthenticAMD") return "AMD Processor";
  if (vendor == "GenuineIntel") return "Intel(R) Processor";
  return vendor + " Processor";
}

std::vector<std::vector<std::uint32_t>> processors_by_core(const ProcessorTopologyModel& model) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const auto& core : model.cores) {
    std::vector<std::uint32_t> processors;
    for (const auto& gm : core.group_masks) {
      for (std::uint32_t bit = 0; bit < 64; ++bit) {
        if ((gm.mask >> bit) & 1u) processors.push_back(gm.group * 64u + bit);
      }
    }
    std::sort(processors.begin(), processors.end());
    if (!processors.empty()) out.push_back(std::move(processors));
  }
  return out;
}

MachineSensors::MachineSensors(LinuxSources sources, std::optional<ProcessorTopologyModel> processors,
                               std::string posed_name)
    : sources_(std::move(sources)), processors_(std::move(processors)), posed_name_(std::move(posed_name)) {}

void MachineSensors::add_cpu(std::vector<MachineSensor>& out, std::map<std::string, CpuTimes>& times) {
  const CpuInfo info = read_cpuinfo(sources_.proc_root);
  const std::string model = processor_name(processors_, posed_name_, info.model, info.vendor);
  MachineSensor cpu;
  cpu.name = model.empty() ? "CPU [#0]" : "CPU [#0]: " + model;
  cpu.location = kSensorLocCpu;

  const auto stat = read_proc_stat(sources_.proc_root);
  // The load of one /proc/stat line over the time since the previous sample (since boot at first).
  const auto load_of = [&](const std::string& name) -> std::optional<double> {
    const auto it = stat.find(name);
    if (it == stat.end()) return std::nullopt;
    CpuTimes now{it->second.first, it->second.second};
    CpuTimes before;
    if (const auto prev = cpu_times_.find(name); prev != cpu_times_.end() && prev->second.total <= now.total) {
      before = prev->second;
    }
    times[name] = now;
    const std::uint64_t total = now.total - before.total;
    if (total == 0) {
      if (now.total == 0) return std::nullopt;
      return 100.0 * static_cast<double>(now.busy) / static_cast<double>(now.total);
    }
    const std::uint64_t busy = now.busy >= before.busy ? now.busy - before.busy : 0;
    return std::clamp(100.0 * static_cast<double>(busy) / static_cast<double>(total), 0.0, 100.0);
  };
  const auto total_load = load_of("cpu");
  if (total_load) {
    push(cpu, {vendor::kReadingUsage, 0, 0, "Total CPU Utility", kReadingLocPackage, 0, 0, *total_load, 1});
  }

  const auto clock_of = [&](std::uint32_t processor) -> std::optional<double> {
    if (auto khz = read_number(sources_.sys_root / "devices/system/cpu" / fmt::format("cpu{}", processor) /
                               "cpufreq/scaling_cur_freq")) {
      return *khz / 1000.0;
    }
    if (processor < info.mhz_by_processor.size()) return info.mhz_by_processor[processor];
    return std::nullopt;
  };
  std::optional<double> mean_clock;
  if (!info.mhz_by_processor.empty()) {
    mean_clock = std::accumulate(info.mhz_by_processor.begin(), info.mhz_by_processor.end(), 0.0) /
                 static_cast<double>(info.mhz_by_processor.size());
  }

  std::vector<std::vector<std::uint32_t>> cores;
  if (processors_) cores = processors_by_core(*processors_);
  if (cores.empty()) {
    for (std::uint32_t p = 0; p < info.mhz_by_processor.size(); ++p) cores.push_back({p});
  }
  // A posed processor that this machine lacks takes the machine's overall figures.
  std::vector<MachineReading> loads;
  std::vector<MachineReading> clocks;
  for (std::size_t c = 0; c < cores.size(); ++c) {
    for (std::size_t t = 0; t < cores[c].size(); ++t) {
      const std::uint32_t p = cores[c][t];
      const auto ci = static_cast<std::int32_t>(c);
      const auto ti = static_cast<std::int32_t>(t);
      const auto load = stat.contains(fmt::format("cpu{}", p)) ? load_of(fmt::format("cpu{}", p)) : total_load;
      if (load) {
        loads.push_back({vendor::kReadingUsage, 0, 0, fmt::format("Core {} T{} Utility", c, t), kReadingLocCoreThread,
                         ci, ti, *load, 1});
      }
      auto clock = clock_of(p);
      if (!clock) clock = mean_clock;
      if (clock) {
        clocks.push_back({vendor::kReadingClock, 0, 0, fmt::format("Core {} T{} Clock", c, t), kReadingLocCoreThread,
                          ci, ti, *clock, 1});
      }
    }
  }
  for (auto& r : loads) push(cpu, std::move(r));
  for (auto& r : clocks) push(cpu, std::move(r));
  if (!cpu.readings.empty()) out.push_back(std::move(cpu));
}

void MachineSensors::add_disks(std::vector<MachineSensor>& out, double seconds) {
  for (const auto& name : physical_disks(sources_.sys_root)) {
    const fs::path disk = sources_.sys_root / "block" / name;
    MachineSensor sensor;
    auto model = trim(read_text(disk / "device" / "model"));
    sensor.name = model.empty() ? name : model;
    sensor.name2 = trim(disk_serial(disk).value_or(""));
    sensor.location = kSensorLocDisk;
    // /sys/block/<disk>/stat: reads, merged, sectors read, ms, writes, merged, sectors written,
    // ms, in flight, io ms, ...
    std::istringstream stat(read_text(disk / "stat"));
    std::vector<std::uint64_t> v;
    std::uint64_t n = 0;
    while (stat >> n) v.push_back(n);
    if (v.size() < 10) continue;
    const Counters now{v[2], v[6], v[9]};
    const auto prev = disk_counters_.find(name);
    const bool have_prev = prev != disk_counters_.end() && seconds > 0.0 && prev->second.a <= now.a &&
                           prev->second.b <= now.b && prev->second.c <= now.c;
    const double read_rate = have_prev ? static_cast<double>(now.a - prev->second.a) * kSectorBytes / seconds : 0.0;
    const double write_rate = have_prev ? static_cast<double>(now.b - prev->second.b) * kSectorBytes / seconds : 0.0;
    const double activity =
        have_prev ? std::clamp(static_cast<double>(now.c - prev->second.c) / (10.0 * seconds), 0.0, 100.0) : 0.0;
    disk_counters_[name] = now;
    push(sensor, {vendor::kReadingUsage, kSubTypeActivity, 0, "Total Activity", 0, 0, 0, activity, 1});
    push(sensor, {vendor::kReadingOther, kSubTypeReadRate, 0, "Read Rate", 0, 0, 0, read_rate, 1});
    push(sensor, {vendor::kReadingOther, kSubTypeWriteRate, 0, "Write Rate", 0, 0, 0, write_rate, 1});
    push(sensor, {vendor::kReadingOther, kSubTypeRead, 0, "Total Host Reads", 0, 0, 0,
                  static_cast<double>(now.a) * kSectorBytes, 1});
    push(sensor, {vendor::kReadingOther, kSubTypeWritten, 0, "Total Host Writes", 0, 0, 0,
                  static_cast<double>(now.b) * kSectorBytes, 1});
    out.push_back(std::move(sensor));
  }
}

void MachineSensors::add_network(std::vector<MachineSensor>& out, double seconds) {
  for (const auto& itf : network_adapters(linux_interfaces(sources_.sys_root))) {
    const Counters now{itf.received_bytes, itf.sent_bytes, 0};
    const auto prev = network_counters_.find(itf.name);
    const bool have_prev =
        prev != network_counters_.end() && seconds > 0.0 && prev->second.a <= now.a && prev->second.b <= now.b;
    // The deltas are taken before the new counters replace the previous ones `prev` points at.
    const auto kilobytes_per_s = [&](std::uint64_t delta) { return static_cast<double>(delta) / 1000.0 / seconds; };
    const double download = have_prev ? kilobytes_per_s(now.a - prev->second.a) : 0.0;
    const double upload = have_prev ? kilobytes_per_s(now.b - prev->second.b) : 0.0;
    network_counters_[itf.name] = now;
    MachineSensor sensor;
    sensor.name = "Network: " + itf.description;
    sensor.location = kSensorLocNetwork;
    push(sensor, {vendor::kReadingOther, kSubTypeReadRate, 0, "Current DL rate", 0, 0, 0, download, 1});
    push(sensor, {vendor::kReadingOther, kSubTypeWriteRate, 0, "Current UP rate", 0, 0, 0, upload, 1});
    // The totals in MB of 2^20 bytes, as the pages count them (1,024 MB to the GB).
    const auto megabytes = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
    push(sensor, {vendor::kReadingOther, kSubTypeRead, 0, "Total DL", 0, 0, 0, megabytes(now.a), 1});
    push(sensor, {vendor::kReadingOther, kSubTypeWritten, 0, "Total UP", 0, 0, 0, megabytes(now.b), 1});
    out.push_back(std::move(sensor));
  }
}

std::vector<MachineSensor> MachineSensors::sample(std::chrono::steady_clock::time_point now) {
  const double seconds = last_sample_ ? std::chrono::duration<double>(now - *last_sample_).count() : 0.0;
  last_sample_ = now;
  std::vector<MachineSensor> sensors;

  std::map<std::string, CpuTimes> times;
  add_cpu(sensors, times);
  cpu_times_ = std::move(times);

  // hwmon chips: temperatures, fans, voltages.
  std::error_code ec;
  std::vector<fs::path> chips;
  for (const auto& entry : fs::directory_iterator(sources_.sys_root / "class/hwmon", ec)) chips.push_back(entry.path());
  std::sort(chips.begin(), chips.end());
  for (const auto& chip : chips) {
    MachineSensor sensor;
    sensor.name = trim(read_text(chip / "name"));
    if (sensor.name.empty()) continue;
    const bool cpu = sensor.name == "coretemp" || sensor.name == "k10temp" || sensor.name == "zenpower";
    const bool gpu = sensor.name == "amdgpu" || sensor.name == "nouveau" || sensor.name == "radeon";
    const bool disk = sensor.name == "nvme" || sensor.name == "drivetemp";
    const bool nic = sensor.name.find("phy") != std::string::npos;
    sensor.location = cpu    ? kSensorLocCpu
                      : gpu  ? kSensorLocGpu
                      : disk ? kSensorLocDisk
                      : nic  ? kSensorLocNetwork
                             : kSensorLocMobo;
    for (int n = 0; n <= 64; ++n) {
      const auto label_of = [&](std::string_view kind, std::string_view fallback) {
        auto label = trim(read_text(chip / fmt::format("{}{}_label", kind, n)));
        return label.empty() ? fmt::format("{} {}", fallback, n) : label;
      };
      if (auto temp = read_number(chip / fmt::format("temp{}_input", n))) {
        push(sensor, {vendor::kReadingTemp, 0, 0, label_of("temp", "Temperature"), 0, 0, 0, *temp / 1000.0, 1});
      }
      if (auto fan = read_number(chip / fmt::format("fan{}_input", n))) {
        push(sensor,
             {vendor::kReadingFan, 0, 0, label_of("fan", "Fan"), kReadingLocFan, n > 0 ? n - 1 : 0, 0, *fan, 1});
      }
      if (auto volt = read_number(chip / fmt::format("in{}_input", n))) {
        push(sensor, {vendor::kReadingVolt, 0, 0, label_of("in", "Voltage"), 0, 0, 0, *volt / 1000.0, 1});
      }
    }
    if (!sensor.readings.empty()) sensors.push_back(std::move(sensor));
  }

  // ACPI thermal zones.
  MachineSensor zones;
  zones.name = "ACPI: Thermal Zones";
  zones.location = kSensorLocMobo;
  std::vector<fs::path> zone_paths;
  for (const auto& entry : fs::directory_iterator(sources_.sys_root / "class/thermal", ec)) {
    if (entry.path().filename().string().rfind("thermal_zone", 0) == 0) zone_paths.push_back(entry.path());
  }
  std::sort(zone_paths.begin(), zone_paths.end());
  for (const auto& zone : zone_paths) {
    if (auto temp = read_number(zone / "temp")) {
      auto label = trim(read_text(zone / "type"));
      push(zones,
           {vendor::kReadingTemp, 0, 0, label.empty() ? zone.filename().string() : label, 0, 0, 0, *temp / 1000.0, 1});
    }
  }
  if (!zones.readings.empty()) sensors.push_back(std::move(zones));

  // Physical memory.
  std::map<std::string, double> meminfo_kib;
  std::istringstream meminfo(read_text(sources_.proc_root / "meminfo"));
  std::string line;
  while (std::getline(meminfo, line)) {
    const auto colon = line.find(':');
    if (colon != std::string::npos) meminfo_kib[line.substr(0, colon)] = std::atof(line.c_str() + colon + 1);
  }
  if (meminfo_kib.contains("MemTotal") && meminfo_kib.contains("MemAvailable")) {
    const double total_mb = meminfo_kib["MemTotal"] / 1024.0;
    const double available_mb = meminfo_kib["MemAvailable"] / 1024.0;
    MachineSensor memory;
    memory.name = "System: " + host_name();
    memory.location = kSensorLocSystem;
    push(memory,
         {vendor::kReadingOther, 0, 0, "Physical Memory Used", kReadingLocMemory, 0, 0, total_mb - available_mb, 1});
    push(memory, {vendor::kReadingOther, 0, 0, "Physical Memory Available", kReadingLocMemory, 0, 0, available_mb, 1});
    push(memory, {vendor::kReadingUsage, 0, 0, "Physical Memory Load", kReadingLocMemory, 0, 0,
                  total_mb > 0 ? 100.0 * (total_mb - available_mb) / total_mb : 0.0, 1});
    sensors.push_back(std::move(memory));
  }

  add_disks(sensors, seconds);
  add_network(sensors, seconds);

  // GPUs of /sys/class/drm: cards with a device, load and video memory where the driver tells.
  std::vector<fs::path> cards;
  for (const auto& entry : fs::directory_iterator(sources_.sys_root / "class/drm", ec)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(entry.path());
  }
  std::sort(cards.begin(), cards.end());
  int gpu_number = 0;
  for (const auto& card : cards) {
    const fs::path device = card / "device";
    if (!fs::exists(device, ec)) continue;
    MachineSensor gpu;
    const auto vendor_id = trim(read_text(device / "vendor"));
    const auto device_id = trim(read_text(device / "device"));
    gpu.name = fmt::format("GPU [#{}]: PCI {}:{}", gpu_number++, vendor_id, device_id);
    gpu.location = kSensorLocGpu;
    if (auto busy = read_number(device / "gpu_busy_percent")) {
      push(gpu, {vendor::kReadingUsage, 0, 0, "GPU Core Load", 0, 0, 0, *busy, 1});
    }
    const auto total = read_number(device / "mem_info_vram_total");
    const auto used = read_number(device / "mem_info_vram_used");
    if (total && used) {
      push(gpu, {vendor::kReadingOther, 0, 0, "GPU Memory Allocated", 0, 0, 0, *used / 1048576.0, 1});
      push(gpu, {vendor::kReadingOther, 0, 0, "GPU Memory Available", 0, 0, 0, (*total - *used) / 1048576.0, 1});
    }
    if (!gpu.readings.empty()) sensors.push_back(std::move(gpu));
  }

  // Batteries.
  for (const auto& entry : fs::directory_iterator(sources_.sys_root / "class/power_supply", ec)) {
    if (trim(read_text(entry.path() / "type")) != "Battery") continue;
    MachineSensor battery;
    battery.name = "Battery: " + entry.path().filename().string();
    battery.location = kSensorLocSystem;
    if (auto level = read_number(entry.path() / "capacity")) {
      push(battery, {vendor::kReadingOther, 0, 0, "Charge Level", 0, 0, 0, *level, 1});
    }
    if (auto microvolts = read_number(entry.path() / "voltage_now")) {
      push(battery, {vendor::kReadingVolt, 0, 0, "Battery Voltage", 0, 0, 0, *microvolts / 1e6, 1});
    }
    if (!battery.readings.empty()) sensors.push_back(std::move(battery));
  }
  return sensors;
}

std::string MachineSensors::report() {
  const CpuInfo info = read_cpuinfo(sources_.proc_root);
  std::size_t cores = 0;
  std::size_t threads = 0;
  if (processors_) {
    for (const auto& core : processors_by_core(*processors_)) {
      ++cores;
      threads += core.size();
    }
  }
  if (threads == 0) threads = cores = info.mhz_by_processor.size();

  pugi::xml_document document;
  auto declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  line_break(document);
  auto computer = section(section(document, "HWINFO"), "COMPUTER");
  text_line(computer, "NodeName", host_name());
  property(computer, "Computer Name:", host_name());
  auto sub_nodes = section(computer, "SubNodes");

  auto cpu = section(sub_nodes, "CPU");
  text_line(cpu, "NodeName", "Central Processor(s)");
  property(cpu, "Number Of Processor Packages (Physical)", "1");
  const std::string model = processor_name(processors_, posed_name_, info.model, info.vendor);
  sub_node(cpu, model.empty() ? "CPU" : model, [&](pugi::xml_node node) {
    property(node, "Number Of Processor Cores", std::to_string(cores));
    property(node, "Number Of Logical Processors", std::to_string(threads));
  });

  const fs::path dmi = sources_.sys_root / "class/dmi/id";
  const auto board = trim(read_text(dmi / "board_name"));
  auto mobo = section(sub_nodes, "MOBO");
  text_line(mobo, "NodeName", board.empty() ? "Motherboard" : board);
  if (auto vendor = trim(read_text(dmi / "bios_vendor")); !vendor.empty()) property(mobo, "BIOS Manufacturer", vendor);
  if (auto version = trim(read_text(dmi / "bios_version")); !version.empty()) property(mobo, "BIOS Version", version);

  auto drives = section(sub_nodes, "DRIVES");
  text_line(drives, "NodeName", "Drives");
  sub_node(drives, "(S)ATA/ATAPI Drives", [&](pugi::xml_node list) {
    for (const auto& name : physical_disks(sources_.sys_root)) {
      const fs::path disk = sources_.sys_root / "block" / name;
      auto model = trim(read_text(disk / "device" / "model"));
      sub_node(list, model.empty() ? name : model, [&](pugi::xml_node node) {
        if (auto serial = disk_serial(disk)) property(node, "Drive Serial Number", trim(*serial));
        if (auto sectors = read_number(disk / "size")) {
          property(node, "Drive Capacity", fmt::format("{} MBytes", static_cast<std::uint64_t>(*sectors * 512 / 1e6)));
        }
      });
    }
  });

  auto network = section(sub_nodes, "NETWORK");
  text_line(network, "NodeName", "Network");
  for (const auto& itf : network_adapters(linux_interfaces(sources_.sys_root))) {
    sub_node(network, itf.description, [&](pugi::xml_node node) {
      if (itf.speed_bps > 0) property(node, "Maximum Link Speed", fmt::format("{} Mbps", itf.speed_bps / 1'000'000));
    });
  }

  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
  return out.str();
}

}  // namespace vexa::platform::host
