#pragma once
// Background isolation's machine for tests: a core topology, named layouts, services with their
// hosts, and each process's placement and binding as a table; and the process inventory and games
// that go with it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/vexa-service/src/background_control/isolation/plan.h"

namespace vexa::service::background_control::isolation::testing {

// `cores` physical cores of `threads` logical processors each in group 0, CPU-set ids from 256 in
// logical processor order; core n holds logical processors n*threads ... n*threads+threads-1.
inline CoreTopology smt_cores(std::uint32_t cores, std::uint32_t threads) {
  CoreTopology topology;
  for (std::uint32_t c = 0; c < cores; ++c) {
    PhysicalCore core;
    for (std::uint32_t t = 0; t < threads; ++t) {
      const std::uint32_t lp = c * threads + t;
      core.emplace_back(256 + lp, 0, static_cast<std::uint8_t>(lp));
    }
    topology.push_back(std::move(core));
  }
  return topology;
}

// CPU-set ids 256+first ... 256+last.
inline std::vector<std::uint32_t> ids_of_processors(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t lp = first; lp <= last; ++lp) ids.push_back(256 + lp);
  return ids;
}

class FakeIsolationPlatform final : public IsolationPlatform {
 public:
  std::optional<std::vector<platform::ServiceProcessEntry>> services = std::vector<platform::ServiceProcessEntry>{};
  std::map<std::uint32_t, ProcessCpuPlacement> placements;  // absent: Unrestricted
  std::set<std::uint32_t> unreadable;                       // pids whose binding cannot be read
  std::optional<CoreTopology> cores = smt_cores(8, 2);
  std::vector<IsolationLayout> layouts;

  std::optional<std::vector<platform::ServiceProcessEntry>> list_services_with_pid() const override { return services; }
  ProcessMaskStatus process_cpu_set_mask(std::uint32_t pid, std::uint64_t) const override {
    if (unreadable.contains(pid)) return process_monitor::binding::Unreadable{};
    return process_monitor::binding::Unbound{};
  }
  ProcessCpuPlacement process_cpu_placement(std::uint32_t pid, std::uint64_t) const override {
    auto it = placements.find(pid);
    return it == placements.end() ? ProcessCpuPlacement{placement::Unrestricted{}} : it->second;
  }
  std::optional<CoreTopology> physical_cores() const override { return cores; }
  std::vector<IsolationLayout> isolation_layouts() const override { return layouts; }
};

// A snapshot entry with an identity; creation time 1000 + pid unless given.
inline process_monitor::InventoryEntry observed(std::uint32_t pid, std::string key,
                                                std::optional<std::uint64_t> sequence = std::nullopt,
                                                std::uint64_t creation_time = 0) {
  process_monitor::Observation o;
  o.identity.pid = pid;
  o.identity.key = std::move(key);
  o.identity.image_path = "C:\\x\\" + o.identity.key + ".exe";
  o.identity.creation_time = creation_time != 0 ? creation_time : 1000 + pid;
  o.sequence_number = sequence;
  return o;
}

inline process_monitor::ProcessInventory inventory(std::vector<process_monitor::InventoryEntry> entries) {
  return std::make_shared<const std::vector<process_monitor::InventoryEntry>>(std::move(entries));
}

// A game as the games watch lists it, matching `observed(pid, key)`.
inline process_monitor::GameProcess game(std::uint32_t pid, std::string key, bool inherited = false) {
  return process_monitor::GameProcess{pid, std::move(key), 1000 + pid, inherited};
}

}  // namespace vexa::service::background_control::isolation::testing
