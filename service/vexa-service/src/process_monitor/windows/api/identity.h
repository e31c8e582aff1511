#pragma once
// Process identity and CPU binding queries, the two inventories, and the only routines of the
// service that change another process's CPU binding (apply and restore).
//
// Process ids are reused, so nothing here acts on a bare id: a process is identified by its
// process key, image path and creation time, and a change opens the process only when it still
// has the expected key and creation time. Every call opens its own handle with the least rights
// needed and closes it before returning (open_process_for_change hands its handle to the caller).
// All calls block on the system: run them on the blocking pool or on a task that may block.
// Nothing here logs but the two inventory routines (DEBUG, target
// vexa_service::process_monitor::windows::api::identity).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/cpu_sets.h"
#include "libs/platform/processes.h"
#include "libs/runtime/timer.h"
#include "libs/system/desired_mask.h"
#include "service/vexa-service/src/process_masks/ledger.h"
#include "service/vexa-service/src/process_masks/platform.h"
#include "service/vexa-service/src/process_monitor/cpu_set_topology.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/process_monitor/windows/api/cpu_maps.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kIdentityLogTarget = "vexa_service::process_monitor::windows::api::identity";

using process_masks::ProcessIdentityKey;

// The facilities the process queries use: processes, and the CPU-set map cell (whose CpuSets
// facility also serves affinity, group and time queries).
struct ProcessApi {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<CpuSetMapCell> cpu_map;
  [[nodiscard]] platform::CpuSets& cpu_sets() const { return cpu_map->cpu_sets(); }
};

[[nodiscard]] std::expected<ProcessIdentity, WindowsError> read_process_identity(const platform::ProcessHandle& process,
                                                                                 std::uint32_t pid);

using IdentityQuery = std::variant<ProcessIdentity, ProcessGone, WindowsError>;
[[nodiscard]] IdentityQuery query_process_identity(const ProcessApi& api, std::uint32_t pid);

struct OpenedProcess {
  std::unique_ptr<platform::ProcessHandle> handle;
  ProcessIdentity identity;
};
// NotOpened: the identity found at that id (it did not match), or the error that prevented it.
using NotOpened = std::variant<ProcessIdentity, WindowsError>;
using OpenForChange = std::variant<OpenedProcess, NotOpened>;
// `expected_creation_time` 0 accepts any creation time.
[[nodiscard]] OpenForChange open_process_for_change(const ProcessApi& api, std::uint32_t pid,
                                                    std::string_view expected_key, FileTime expected_creation_time,
                                                    bool affinity_change);

[[nodiscard]] std::expected<std::vector<std::uint32_t>, WindowsError> read_default_cpu_sets(
    const ProcessApi& api, const platform::ProcessHandle& process);
[[nodiscard]] std::expected<std::vector<std::uint32_t>, WindowsError> query_process_cpu_sets(const ProcessApi& api,
                                                                                             std::uint32_t pid);
[[nodiscard]] std::expected<platform::AffinityMasks, WindowsError> query_process_affinity(const ProcessApi& api,
                                                                                          std::uint32_t pid);

// The current binding of a process: its default CPU sets as a global mask and its affinity when
// it is narrower than the system's.
namespace binding {
struct Bound {
  std::optional<u128> cpu_set_mask;
  std::optional<std::uint64_t> affinity_mask;
  friend bool operator==(const Bound&, const Bound&) = default;
};
struct Unbound {
  friend bool operator==(const Unbound&, const Unbound&) = default;
};
struct Gone {
  friend bool operator==(const Gone&, const Gone&) = default;
};
struct IdentityChanged {
  friend bool operator==(const IdentityChanged&, const IdentityChanged&) = default;
};
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace binding
using ObservedCpuBinding =
    std::variant<binding::Bound, binding::Unbound, binding::Gone, binding::IdentityChanged, binding::Unreadable>;
[[nodiscard]] ObservedCpuBinding read_process_cpu_binding(const ProcessApi& api, std::uint32_t pid,
                                                          FileTime expected_creation_time);

namespace probe = process_masks::probe;
using process_masks::IdentityProbe;
[[nodiscard]] IdentityProbe probe_process_identity(const ProcessApi& api, std::uint32_t pid,
                                                   std::string_view expected_key);

// Apply and restore ------------------------------------------------------------------------------

namespace outcome = process_masks::outcome;
using process_masks::ApplyOutcome;
using process_masks::RestoreOutcome;

// Gives the process default CPU sets or an affinity mask (the process-mask coordinator's call).
[[nodiscard]] ApplyOutcome apply_process_cpu_mask(const ProcessApi& api, const ProcessIdentityKey& target,
                                                  const system::DesiredMask& desired);
// Puts the process back to the system defaults, only while its binding is still one of the two
// ownership tokens the caller applied (no token: unconditionally).
[[nodiscard]] RestoreOutcome restore_process_cpu_mask(const ProcessApi& api, const ProcessIdentityKey& target,
                                                      bool affinity, const std::optional<system::DesiredMask>& first,
                                                      const std::optional<system::DesiredMask>& second);

// Inventories -------------------------------------------------------------------------------------

// Every process of a snapshot with its identity where it can be read, and a parent link only when
// it provably names the parent's own instance. The error is the Windows error's display text.
[[nodiscard]] std::expected<std::vector<InventoryEntry>, std::string> enumerate_process_identities(
    const ProcessApi& api);

// One sampled process of the snapshot the desktop asks for.
struct SampledProcess {
  std::string name;  // process key of the executable name
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> working_set_bytes;
  std::optional<std::string> executable_path;
  std::optional<FileTime> creation_time;
  std::optional<std::uint64_t> cpu_time;  // kernel + user, 100-ns units
  std::chrono::steady_clock::time_point sampled_at;
};
// Samples every running process; `clock` stamps each sample.
[[nodiscard]] std::expected<std::vector<SampledProcess>, WindowsError> enumerate_process_observations(
    const ProcessApi& api, const runtime::TimeSource& clock);

}  // namespace vexa::service::process_monitor
