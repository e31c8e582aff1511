#pragma once
// This computer's sensors in the vendor sensor library's terms: what the simulated library
// (sensor_library.h) serves when no test file replaces it. Every figure is read from Linux; what
// Linux does not expose is left out, never made up.
//
//   CPU [#0]: <model>      total load ("Total CPU Utility", /proc/stat deltas between samples,
//                          since boot at the first), per thread load ("Core c T t Utility") and
//                          clock ("Core c T t Clock": cpufreq scaling_cur_freq, else the MHz of
//                          /proc/cpuinfo), cores and threads as the processor description has them
//                          (the posed topology of the root, else /sys/devices/system/cpu)
//   hwmon chips            temperatures, fans and voltages (/sys/class/hwmon)
//   ACPI thermal zones     temperatures (/sys/class/thermal)
//   System: <host>         physical memory used, available, load (/proc/meminfo)
//   <disk model>           one per physical disk of /sys/block (live_counters.h order), its serial
//                          as the second name: activity, read and write rates (bytes/s) and
//                          totals (bytes) from the disk's stat file
//   Network: <description> one per network adapter (live_counters.h): download and upload rates
//                          (kB/s, 1000 bytes) and totals (MB, 10^6 bytes) from the interface's
//                          statistics/rx_bytes and tx_bytes
//   GPU [#n]: <name>       one per /sys/class/drm card with a device: load and video memory where
//                          the driver exposes them (amdgpu, i915 ...); none is a valid answer
//   Battery: <name>        charge level and voltage of /sys/class/power_supply batteries
//
// Readings carry the vendor's reading types and sub-types (0 for temperatures and clocks, 6 for
// disk activity, 19..22 for written/read totals and rates). Rates are over the time between two
// samples; the first sample has none and answers 0. Not thread-safe: one owner samples.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/cpu_topology.h"
#include "libs/platform/host/live_counters.h"

namespace vexa::platform::host {

struct MachineReading {
  std::int32_t type = 0;
  std::int32_t sub_type = 0;
  std::int32_t index = 0;  // per sensor and type, from 0
  std::string label;
  std::int32_t location = 0;
  std::int32_t location_index = 0;
  std::int32_t location_index2 = 0;
  double value = 0.0;
  std::int32_t valid = 1;
};

struct MachineSensor {
  std::string name;
  std::string name2;
  std::int32_t location = 0;
  std::int32_t location2 = 0;
  std::vector<MachineReading> readings;
};

// The processor description every facility uses: the root's posed topology file when there is
// one, else this machine's. Nothing when neither can be read.
[[nodiscard]] std::optional<ProcessorTopologyModel> processor_description(const std::filesystem::path& root,
                                                                          const std::filesystem::path& sys_root);

// The processor's name every facility reports: the posed name (read_topology_name); else, where the
// description poses a vendor other than this machine's (`machine_vendor`, /proc/cpuinfo's
// vendor_id), that vendor's plain name ("AMD Processor", "Intel(R) Processor"); else this
// machine's `machine_model`.
[[nodiscard]] std::string processor_name(const std::optional<ProcessorTopologyModel>& description,
                                         std::string_view posed_name, std::string_view machine_model,
                                         std::string_view machine_vendor);

// The logical processor numbers (group * 64 + bit) of each core, in core order.
[[nodiscard]] std::vector<std::vector<std::uint32_t>> processors_by_core(const ProcessorTopologyModel& model);

class MachineSensors {
 public:
  // `posed_name`: the posed processor's name, if the root poses one.
  MachineSensors(LinuxSources sources, std::optional<ProcessorTopologyModel> processors, std::string posed_name = {});

  // A fresh reading of every sensor; rates over the time since the previous call.
  [[nodiscard]] std::vector<MachineSensor> sample(std::chrono::steady_clock::time_point now);
  [[nodiscard]] std::vector<MachineSensor> sample() { return sample(std::chrono::steady_clock::now()); }

  // The hardware report in the vendor's XML layout: CPU, motherboard, drives (with their serial
  // numbers) and network adapters, named as the sensors are.
  [[nodiscard]] std::string report();

 private:
  struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  struct Counters {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;
  };

  void add_cpu(std::vector<MachineSensor>& out, std::map<std::string, CpuTimes>& times);
  void add_disks(std::vector<MachineSensor>& out, double seconds);
  void add_network(std::vector<MachineSensor>& out, double seconds);

  LinuxSources sources_;
  std::optional<ProcessorTopologyModel> processors_;
  std::string posed_name_;
  std::optional<std::chrono::steady_clock::time_point> last_sample_;
  std::map<std::string, CpuTimes> cpu_times_;         // "cpu", "cpu0", ... -> times of the last sample
  std::map<std::string, Counters> disk_counters_;     // disk name -> sectors read, written, io ms
  std::map<std::string, Counters> network_counters_;  // interface -> bytes received, sent
};

}  // namespace vexa::platform::host
