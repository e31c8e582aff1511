#pragma once
// CPU sets and affinity on this machine.
//
// - CPU sets are simulated: the system's records come from the processor topology of the root
//   (the topology file <root>/cpu_topology.json when present, else /sys), one per logical
//   processor in (group, index) order, with ids 256 + ordinal so that an id is never mistaken for
//   a processor number. A process's default CPU sets are kept per process instance, pid and
//   creation time, in <root>/cpu_sets/<pid>-<creation FILETIME>, so every program of a run sees
//   them and a later process that reuses the id starts without any.
// - Affinity is real: sched_getaffinity / sched_setaffinity over every thread of the process.
//   Linux processor n is number n % 64 of group n / 64; masks here are group 0's.
// - CPU times come from /proc/<pid>/stat.
// The host does not check the access rights a handle was opened with.
// Fault names: cpu_sets.{system_information,get_default,set_default,get_affinity,set_affinity,
// group_affinity,times}; set_default and set_affinity also honour "hold-after" (faults.h).

#include <filesystem>
#include <memory>

#include "libs/platform/cpu_sets.h"
#include "libs/platform/host/faults.h"

namespace vexa::platform::host {

class HostCpuSets final : public CpuSets {
 public:
  explicit HostCpuSets(std::filesystem::path root);

  WinResult<void> get_system_cpu_set_information(std::span<std::uint8_t> buffer,
                                                 std::uint32_t& returned_length) override;
  WinResult<void> get_process_default_cpu_sets(const ProcessHandle& process, std::span<std::uint32_t> ids,
                                               std::uint32_t& required_count) override;
  WinResult<void> set_process_default_cpu_sets(const ProcessHandle& process,
                                               std::span<const std::uint32_t> ids) override;
  WinResult<AffinityMasks> get_process_affinity_mask(const ProcessHandle& process) override;
  WinResult<void> set_process_affinity_mask(const ProcessHandle& process, std::uint64_t mask) override;
  WinResult<std::vector<std::uint16_t>> get_process_group_affinity(const ProcessHandle& process) override;
  WinResult<ProcessCpuTimes> get_process_times(const ProcessHandle& process) override;
  std::uint32_t active_processor_count() override;

 private:
  [[nodiscard]] WinResult<std::vector<CpuSetRecord>> system_records() const;
  [[nodiscard]] WinResult<std::filesystem::path> store_file(const ProcessHandle& process) const;

  std::filesystem::path root_;
  FaultTable faults_;
};

// The CPU-set records this host reports for the topology of `root`.
[[nodiscard]] WinResult<std::vector<CpuSetRecord>> host_cpu_set_records(const std::filesystem::path& root);

[[nodiscard]] std::unique_ptr<CpuSets> make_cpu_sets(const std::filesystem::path& root);

}  // namespace vexa::platform::host
