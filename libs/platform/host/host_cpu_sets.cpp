/*
 * Answers Windows-style CPU set, affinity, group and CPU time calls with Linux data. CPU set
 * records are built afresh from the topology model under the root. A process's default CPU sets
 * are only a list of ids kept in a file under that root, whereas affinity is read from and applied
 * to the kernel's scheduler. Except for the processor count, the calls on the class consult the
 * fault table before doing any work, and those that take a process then confirm through its handle
 * that it still runs. The three calls that change something or park afterwards do so through the
 * same table, once they have succeeded.
 */
#include "libs/platform/host/host_cpu_sets.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/processes.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kFirstCpuSetId = 256;
// Equals the width of the 64-bit masks, so a bit position below it can be shifted without
// undefined behaviour.
constexpr int kGroupSize = 64;

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// Processors named by a sysfs list such as "0-3,8,10-11".
std::set<int> parse_cpu_list(const std::string& text) {
  // "0-3,8,10-11" gives {0,1,2,3,8,10,11}. A part that is not a number makes std::stoi throw and
  // is skipped, while the other parts still count. Empty text gives an empty set.
  std::set<int> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part.empty() || part == "\n") continue;
    const auto dash = part.find('-');
    try {
      if (dash == std::string::npos) {
        out.insert(std::stoi(part));
      } else {
        const int first = std::stoi(part.substr(0, dash));
        const int last = std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) out.insert(cpu);
      }
    } catch (const std::exception&) {}
  }
  return out;
}

// Bit n stands for online processor n. Processors from 64 up are left out, as they have no bit in
// this mask.
std::uint64_t online_group0_mask() {
  std::ifstream in("/sys/devices/system/cpu/online");
  std::string text;
  std::getline(in, text);
  std::uint64_t mask = 0;
  for (int cpu : parse_cpu_list(text))
    if (cpu < kGroupSize) mask |= std::uint64_t{1} << cpu;
  // Reached when the sysfs file is missing or names no processor below 64. The count is then taken
  // as processors 0 to n-1, so 4 gives 0xF; a failed sysconf returns -1 and leaves the mask 0.
  if (mask == 0) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < std::min<long>(n, kGroupSize); ++cpu) mask |= std::uint64_t{1} << cpu;
  }
  return mask;
}

// The process must still run: its creation time is read through the handle (87 once it ended).
WinResult<FileTime> live_creation_time(const ProcessHandle& process) { return process.creation_time(); }

// On Linux the call reads one thread, the one whose thread id equals the process id. A process
// that has vanished gives the same error as an ended one does in the creation time check.
WinResult<cpu_set_t> main_thread_affinity(std::uint32_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(static_cast<pid_t>(pid), sizeof(set), &set) != 0) {
    if (errno == ESRCH) return fail(win::kInvalidParameter);
    return std::unexpected(win_error_from_errno(errno));
  }
  return set;
}

}  // namespace

// Works in three passes: cores create the processor entries, last-level caches annotate them, and
// the sorted entries become records. Ids come from position in that order, so they stay the same
// between calls only while the model lists the same processors.
WinResult<std::vector<CpuSetRecord>> host_cpu_set_records(const std::filesystem::path& root) {
  auto info = HostProcessorInformation::open(root);
  if (!info) return std::unexpected(info.error());
  const ProcessorTopologyModel& model = (*info)->model().model();

  struct Processor {
    std::uint8_t core_index = 0;
    std::uint8_t efficiency_class = 0;
    std::uint8_t cache_index = 0;
  };
  // The ordered key sorts by group and then by bit, which fixes the order in which ids are handed
  // out below.
  std::map<std::pair<std::uint16_t, int>, Processor> processors;  // (group, index) -> facts
  for (const auto& core : model.cores) {
    for (const auto& gm : core.group_masks) {
      if (gm.mask == 0) continue;
      // A core is named by its lowest processor: mask 0b1100 gives both processors 2 and 3 core
      // index 2. The zero check above matters because countr_zero of 0 is 64, which is no valid
      // index.
      const int first = std::countr_zero(gm.mask);
      for (int bit = 0; bit < kGroupSize; ++bit) {
        if ((gm.mask >> bit & 1) == 0) continue;
        auto& p = processors[{gm.group, bit}];
        p.core_index = static_cast<std::uint8_t>(first);
        p.efficiency_class = core.efficiency_class;
      }
    }
  }
  std::uint8_t last_level = 0;
  for (const auto& cache : model.caches) last_level = std::max(last_level, cache.level);
  for (const auto& cache : model.caches) {
    // With levels 1, 2 and 3 in the model, only level 3 caches pass. Instruction caches are left
    // out even at that level.
    if (cache.level != last_level || cache.type == CacheType::Instruction) continue;
    for (const auto& gm : cache.group_masks) {
      if (gm.mask == 0) continue;
      const int first = std::countr_zero(gm.mask);
      for (int bit = 0; bit < kGroupSize; ++bit) {
        if ((gm.mask >> bit & 1) == 0) continue;
        // Looked up with find, not operator[], so a cache mask naming a processor that no core has
        // cannot add a record. A processor that no such cache covers keeps cache index 0.
        auto it = processors.find({gm.group, bit});
        if (it != processors.end()) it->second.cache_index = static_cast<std::uint8_t>(first);
      }
    }
  }
  std::vector<CpuSetRecord> records;
  records.reserve(processors.size());
  std::uint32_t ordinal = 0;
  for (const auto& [location, p] : processors) {
    CpuSetRecord r;
    // Ids are consecutive across groups: after a group 0 with 8 processors (256 to 263), the first
    // processor of group 1 gets 264.
    r.id = kFirstCpuSetId + ordinal++;
    r.group = location.first;
    r.logical_processor_index = static_cast<std::uint8_t>(location.second);
    r.core_index = p.core_index;
    r.last_level_cache_index = p.cache_index;
    r.efficiency_class = p.efficiency_class;
    const bool parked = std::any_of(model.parked.begin(), model.parked.end(), [&](const GroupMask& gm) {
      return gm.group == location.first && (gm.mask >> location.second & 1) != 0;
    });
    if (parked) r.all_flags |= kCpuSetParked;
    records.push_back(r);
  }
  return records;
}

// The parameter has been moved from by the time the fault table is built, so the table takes
// `root_`; this needs `root_` to be declared before `faults_` in the class.
HostCpuSets::HostCpuSets(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

WinResult<std::vector<CpuSetRecord>> HostCpuSets::system_records() const { return host_cpu_set_records(root_); }

WinResult<void> HostCpuSets::get_system_cpu_set_information(std::span<std::uint8_t> buffer,
                                                            std::uint32_t& returned_length) {
  if (auto fault = faults_.take("cpu_sets", "system_information")) return std::unexpected(*fault);
  auto records = system_records();
  if (!records) return std::unexpected(records.error());
  std::vector<std::uint8_t> bytes;
  for (const auto& r : *records) append_cpu_set_record(bytes, r);
  // Set before the size check, so a caller can pass an empty buffer, learn the length from the
  // failed call and try again.
  returned_length = static_cast<std::uint32_t>(bytes.size());
  if (buffer.size() < bytes.size()) return fail(win::kInsufficientBuffer);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return {};
}

// The creation time is part of the name, so a later process that gets the same pid does not
// inherit the earlier one's sets. Fails once the process has ended.
WinResult<std::filesystem::path> HostCpuSets::store_file(const ProcessHandle& process) const {
  auto created = live_creation_time(process);
  if (!created) return std::unexpected(created.error());
  return root_ / "cpu_sets" / fmt::format("{}-{}", process.pid(), *created);
}

WinResult<void> HostCpuSets::get_process_default_cpu_sets(const ProcessHandle& process, std::span<std::uint32_t> ids,
                                                          std::uint32_t& required_count) {
  if (auto fault = faults_.take("cpu_sets", "get_default")) return std::unexpected(*fault);
  auto file = store_file(process);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint32_t> stored;
  // A missing file reads as an empty list, so a process with nothing stored succeeds with a count
  // of 0.
  std::ifstream in(*file);
  std::uint32_t id = 0;
  while (in >> id) stored.push_back(id);
  required_count = static_cast<std::uint32_t>(stored.size());
  if (ids.size() < stored.size()) return fail(win::kInsufficientBuffer);
  std::copy(stored.begin(), stored.end(), ids.begin());
  return {};
}

WinResult<void> HostCpuSets::set_process_default_cpu_sets(const ProcessHandle& process,
                                                          std::span<const std::uint32_t> ids) {
  if (auto fault = faults_.take("cpu_sets", "set_default")) return std::unexpected(*fault);
  auto file = store_file(process);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  const auto folder = file->parent_path();
  // Records of earlier processes with this id go: their processes have ended.
  const std::string prefix = fmt::format("{}-", process.pid());
  // The dash in the prefix keeps pid 12 from matching files of pid 123. If the folder does not
  // exist yet, the error code overload yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.path() != *file) std::filesystem::remove(entry.path(), ec);
  }
  // An empty list clears the defaults by removing the file, which the getter then reports as no
  // sets.
  if (ids.empty()) {
    std::filesystem::remove(*file, ec);
    faults_.hold_after("cpu_sets", "set_default");
    return {};
  }
  auto records = system_records();
  if (!records) return std::unexpected(records.error());
  // Every id is checked before anything is written, so one unknown id refuses the whole list and
  // leaves the stored one as it was.
  for (std::uint32_t id : ids) {
    const bool known = std::any_of(records->begin(), records->end(), [&](const CpuSetRecord& r) { return r.id == id; });
    if (!known) return fail(win::kInvalidParameter);
  }
  std::filesystem::create_directories(folder, ec);
  // Placed in the same folder so that the rename stays within one file system and replaces the old
  // list in one step; a reader opens either the old list or the new.
  const auto temporary = folder / (file->filename().string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (std::uint32_t id : ids) out << id << '\n';
    if (!out) return std::unexpected(win_error_from_errno(errno));
  }
  std::filesystem::rename(temporary, *file, ec);
  if (ec) return std::unexpected(win_error_from_errno(ec.value()));
  faults_.hold_after("cpu_sets", "set_default");
  return {};
}

WinResult<AffinityMasks> HostCpuSets::get_process_affinity_mask(const ProcessHandle& process) {
  if (auto fault = faults_.take("cpu_sets", "get_affinity")) return std::unexpected(*fault);
  if (auto alive = live_creation_time(process); !alive) return std::unexpected(alive.error());
  auto set = main_thread_affinity(process.pid());
  if (!set) return std::unexpected(set.error());
  AffinityMasks out;
  // Only processors 0 to 63 fit the mask; others the main thread may use are not reported.
  for (int cpu = 0; cpu < kGroupSize; ++cpu)
    if (CPU_ISSET(cpu, &*set)) out.process_mask |= std::uint64_t{1} << cpu;
  out.system_mask = online_group0_mask();
  return out;
}

WinResult<void> HostCpuSets::set_process_affinity_mask(const ProcessHandle& process, std::uint64_t mask) {
  if (auto fault = faults_.take("cpu_sets", "set_affinity")) return std::unexpected(*fault);
  if (auto alive = live_creation_time(process); !alive) return std::unexpected(alive.error());
  // With processors 0 to 3 online (0xF), 0x3 is accepted, while 0x30 or 0x13 is refused for naming
  // an offline one.
  if (mask == 0 || (mask & ~online_group0_mask()) != 0) return fail(win::kInvalidParameter);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < kGroupSize; ++cpu)
    if (mask >> cpu & 1) CPU_SET(cpu, &set);
  // Affinity is per thread on Linux; the process's mask is every thread's.
  std::error_code ec;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", process.pid()), ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long tid = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0') continue;
    if (::sched_setaffinity(static_cast<pid_t>(tid), sizeof(set), &set) != 0) {
      if (errno == ESRCH) continue;  // that thread ended meanwhile
      if (errno == EPERM) return fail(win::kAccessDenied);
      return std::unexpected(win_error_from_errno(errno));
    }
    any = true;
  }
  // No thread took the mask, as when the process ended after the check above and its task folder
  // is gone or empty.
  if (!any) return fail(win::kInvalidParameter);
  faults_.hold_after("cpu_sets", "set_affinity");
  return {};
}

WinResult<std::vector<std::uint16_t>> HostCpuSets::get_process_group_affinity(const ProcessHandle& process) {
  if (auto fault = faults_.take("cpu_sets", "group_affinity")) return std::unexpected(*fault);
  if (auto alive = live_creation_time(process); !alive) return std::unexpected(alive.error());
  auto set = main_thread_affinity(process.pid());
  if (!set) return std::unexpected(set.error());
  std::set<std::uint16_t> groups;
  // Scans the whole cpu_set_t, not just the first 64: processors 3 and 70 give groups 0 and 1. The
  // set removes duplicates and returns the groups in ascending order.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &*set)) groups.insert(static_cast<std::uint16_t>(cpu / kGroupSize));
  return std::vector<std::uint16_t>(groups.begin(), groups.end());
}

WinResult<ProcessCpuTimes> HostCpuSets::get_process_times(const ProcessHandle& process) {
  if (auto fault = faults_.take("cpu_sets", "times")) return std::unexpected(*fault);
  auto created = live_creation_time(process);
  if (!created) return std::unexpected(created.error());
  auto fields = proc_stat_fields(process.pid());
  // Indexes 11 and 12 are user and kernel ticks when the list starts at the state field of
  // /proc/<pid>/stat; both must be present.
  if (!fields || fields->size() < 13) return fail(win::kInvalidParameter);
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  // Multiplies before dividing to keep the fraction of a second: 250 ticks at 100 per second
  // become 25,000,000 units of 100 ns, or 2.5 s.
  auto to_100ns = [&](const std::string& ticks) { return std::stoull(ticks) * 10'000'000 / hz; };
  ProcessCpuTimes out;
  out.creation_time = *created;
  out.user_time = to_100ns((*fields)[11]);
  out.kernel_time = to_100ns((*fields)[12]);
  return out;
}

// Counts online processors of all groups, so it can exceed the 64 that the affinity mask covers. A
// failed query gives 0.
std::uint32_t HostCpuSets::active_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::unique_ptr<CpuSets> make_cpu_sets(const std::filesystem::path& root) {
  return std::make_unique<HostCpuSets>(root);
}

}  // namespace vexa::platform::host
