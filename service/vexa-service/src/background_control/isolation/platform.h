#pragma once
// The machine as background isolation's plan sees it (`IsolationPlatform`): the Windows services
// with their host processes, a process's current CPU binding, a process's CPU placement, the
// physical cores as CPU sets, and the named CPU layouts that can be written as CPU sets. The plan
// computation (plan.h) reaches Windows through nothing else, so tests give it a fake.
//
// WindowsIsolationPlatform reads two values other parts of the service own and build once per
// run: the CPU-set map (the process monitor's `CpuSetMapCell`) and the named masks of the CPU
// information, which it only takes once they have been loaded (it never waits for the load). It
// keeps one flag of its own, for the topology warning written at most once per service run (the
// service makes one instance). Every call blocks in Windows: blocking-pool threads only. Shared
// by reference count and called from any thread; immutable apart from that flag.
//
// Log lines are WARN under vexa_service::background_control::isolation::platform::platform_impl.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/cpu_sets.h"
#include "libs/platform/service_control.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"

namespace vexa::service::background_control::isolation {

inline constexpr std::string_view kIsolationLogTarget = "vexa_service::background_control::isolation";
inline constexpr std::string_view kIsolationPlatformLogTarget =
    "vexa_service::background_control::isolation::platform::platform_impl";

// One CPU set in one 64-bit word: id in bits 0-31, processor group in 32-47, logical processor
// index within the group in 48-55, zero above.
class CpuSetMember {
 public:
  constexpr CpuSetMember() = default;
  constexpr CpuSetMember(std::uint32_t id, std::uint16_t group, std::uint8_t logical_processor)
      : word_(static_cast<std::uint64_t>(id) | static_cast<std::uint64_t>(group) << 32 |
              static_cast<std::uint64_t>(logical_processor) << 48) {}
  [[nodiscard]] constexpr std::uint32_t id() const { return static_cast<std::uint32_t>(word_); }
  [[nodiscard]] constexpr std::uint16_t group() const { return static_cast<std::uint16_t>(word_ >> 32); }
  [[nodiscard]] constexpr std::uint8_t logical_processor() const { return static_cast<std::uint8_t>(word_ >> 48); }
  [[nodiscard]] constexpr std::uint64_t word() const { return word_; }
  // Member order: (group, logical processor, id), each unsigned, as one number.
  [[nodiscard]] constexpr std::uint64_t order_key() const {
    return static_cast<std::uint64_t>(group()) << 40 | static_cast<std::uint64_t>(logical_processor()) << 32 | id();
  }
  friend constexpr bool operator==(CpuSetMember, CpuSetMember) = default;

 private:
  std::uint64_t word_ = 0;
};

// The CPU sets of one physical core (same group, same core index), in member order; never empty.
using PhysicalCore = std::vector<CpuSetMember>;
// Every physical core, ordered by first member.
using CoreTopology = std::vector<PhysicalCore>;

// A named CPU mask of the CPU information written as CPU-set ids (ascending).
struct IsolationLayout {
  std::string name;
  std::vector<std::uint32_t> cpu_set_ids;
  friend bool operator==(const IsolationLayout&, const IsolationLayout&) = default;
};

// Where a process may run.
namespace placement {
struct CpuSets {  // default CPU sets (ascending, unique, never empty)
  std::vector<std::uint32_t> cpu_set_ids;
  friend bool operator==(const CpuSets&, const CpuSets&) = default;
};
struct GroupAffinity {  // an affinity narrower than the system's, within one processor group
  std::uint16_t group = 0;
  std::uint64_t affinity_mask = 0;
  std::vector<std::uint32_t> cpu_set_ids;  // its default CPU sets as for CpuSets, possibly none
  friend bool operator==(const GroupAffinity&, const GroupAffinity&) = default;
};
struct Unrestricted {
  friend bool operator==(const Unrestricted&, const Unrestricted&) = default;
};
struct Gone {  // ended, or the id names no process
  friend bool operator==(const Gone&, const Gone&) = default;
};
struct IdentityMismatch {  // the id now belongs to a process with another creation time
  friend bool operator==(const IdentityMismatch&, const IdentityMismatch&) = default;
};
struct QueryFailed {
  friend bool operator==(const QueryFailed&, const QueryFailed&) = default;
};
}  // namespace placement
using ProcessCpuPlacement = std::variant<placement::CpuSets, placement::GroupAffinity, placement::Unrestricted,
                                         placement::Gone, placement::IdentityMismatch, placement::QueryFailed>;

// A process's current binding, as the process-mask coordinator reads it (Unreadable: neither its
// CPU sets nor its affinity could be read).
using ProcessMaskStatus = process_monitor::ObservedCpuBinding;

class IsolationPlatform {
 public:
  virtual ~IsolationPlatform() = default;
  // Every Win32 service of every state with its host process (0 when not running), in the order
  // Windows lists them; nothing when listing failed.
  [[nodiscard]] virtual std::optional<std::vector<platform::ServiceProcessEntry>> list_services_with_pid() const = 0;
  // `expected_creation_time` 0 compares no identity.
  [[nodiscard]] virtual ProcessMaskStatus process_cpu_set_mask(std::uint32_t pid,
                                                               std::uint64_t expected_creation_time) const = 0;
  [[nodiscard]] virtual ProcessCpuPlacement process_cpu_placement(std::uint32_t pid,
                                                                  std::uint64_t expected_creation_time) const = 0;
  // Nothing when the CPU-set map is unavailable or inconsistent.
  [[nodiscard]] virtual std::optional<CoreTopology> physical_cores() const = 0;
  // Empty until the CPU information has been loaded.
  [[nodiscard]] virtual std::vector<IsolationLayout> isolation_layouts() const = 0;
};

// The core topology of CPU-set records: grouped by (group, core index), members and cores in member
// order; nothing when there is no record, or two records share an id or a (group, logical
// processor) pair.
[[nodiscard]] std::optional<CoreTopology> core_topology_of(std::span<const platform::CpuSetRecord> records);

using NamedMask = std::pair<std::string, std::uint64_t>;  // name, bit n = logical processor n of group 0
// The named masks that group 0's CPU sets cover exactly, in mask order.
[[nodiscard]] std::vector<IsolationLayout> isolation_layouts_of(const CoreTopology& cores,
                                                                std::span<const NamedMask> named_masks);

// How a placement is told from the three reads of a process (after its identity matched).
struct PlacementReads {
  std::optional<std::vector<std::uint32_t>> cpu_set_ids;  // nothing: the query failed
  std::optional<platform::AffinityMasks> affinity;        // nothing: the query failed
  std::optional<std::uint16_t> single_group;              // the only group the process runs in
};
[[nodiscard]] ProcessCpuPlacement classify_placement(PlacementReads reads);

class WindowsIsolationPlatform final : public IsolationPlatform {
 public:
  // The named masks once the CPU information is loaded, else nullptr; must never block.
  using NamedMasksSource = std::function<const std::vector<NamedMask>*()>;

  WindowsIsolationPlatform(process_monitor::ProcessApi api, std::shared_ptr<platform::ServiceControlManager> scm,
                           NamedMasksSource named_masks)
      : api_(std::move(api)), scm_(std::move(scm)), named_masks_(std::move(named_masks)) {}

  std::optional<std::vector<platform::ServiceProcessEntry>> list_services_with_pid() const override;
  ProcessMaskStatus process_cpu_set_mask(std::uint32_t pid, std::uint64_t expected_creation_time) const override;
  ProcessCpuPlacement process_cpu_placement(std::uint32_t pid, std::uint64_t expected_creation_time) const override;
  std::optional<CoreTopology> physical_cores() const override;
  std::vector<IsolationLayout> isolation_layouts() const override;

 private:
  process_monitor::ProcessApi api_;
  std::shared_ptr<platform::ServiceControlManager> scm_;
  NamedMasksSource named_masks_;
  mutable std::atomic<bool> topology_warned_{false};
};

}  // namespace vexa::service::background_control::isolation
