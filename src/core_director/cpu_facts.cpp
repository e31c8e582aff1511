#include "src/core_director/cpu_facts.h"

#include <mutex>

namespace vexa::app::core_director {

GameMasks game_masks_of(const system::CpuInfo& info) {
  GameMasks out;
  if (info.group_aware_topology) {
    out.named_masks = info.group_aware_topology->named_masks;
    out.thread_count_hint = info.group_aware_topology->logical_processor_count;
    return out;
  }
  out.named_masks.reserve(info.cpu_masks.size());
  for (const auto& [name, mask] : info.cpu_masks) out.named_masks.push_back(system::NamedCpuMask{name, mask});
  out.thread_count_hint = info.logical_processor_names.size();
  return out;
}

CpuFacts cpu_facts_of(const system::System* system) {
  CpuFacts facts;
  if (system == nullptr) return facts;
  facts.name = system->cpu.name.value_or("");
  for (char& c : facts.name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  facts.cores = system->cpu.cores.size();
  facts.threads = system->cpu.logical_processor_count;
  return facts;
}

GameMasks resolve_game_masks(CpuInfoSlot& slot) {
  std::lock_guard lock(slot.mu);
  return slot.cpu ? game_masks_of(*slot.cpu) : GameMasks{};
}

CpuFacts read_cpu_facts(LastSystemSnapshot& slot) {
  std::shared_ptr<const system::System> system;
  {
    std::lock_guard lock(slot.mu);
    system = slot.system;
  }
  return cpu_facts_of(system.get());
}

}  // namespace vexa::app::core_director
