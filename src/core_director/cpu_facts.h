#pragma once
// What the core director knows of the machine's CPU, read from the two slots the pipe client
// fills from the service's messages (`CpuInfoSlot`, `LastSystemSnapshot`): the named CPU masks
// with their thread-count hint, and the few CPU facts that recommended-profile rules test.
// Readers hold a slot's lock only while they copy; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/system/cpu_info.h"
#include "libs/system/inventory.h"
#include "src/state/shared_state.h"

namespace vexa::app::core_director {

// The named masks in the order of the CPU information, widened to 128 bits.
struct GameMasks {
  std::vector<system::NamedCpuMask> named_masks;
  // The stated logical-processor count of the list used; absent without CPU information.
  std::optional<std::uint64_t> thread_count_hint;
  friend bool operator==(const GameMasks&, const GameMasks&) = default;
};

struct CpuFacts {
  std::string name;  // ASCII letters lower-cased, other characters kept
  std::uint64_t cores = 0;
  std::uint64_t threads = 0;
  friend bool operator==(const CpuFacts&, const CpuFacts&) = default;
};

// The 128-bit list of the group-aware topology (hint: its logical-processor count) when present,
// else the 64-bit list widened (hint: the number of logical-processor names).
[[nodiscard]] GameMasks game_masks_of(const system::CpuInfo& info);
// Empty name and zero counts without an inventory.
[[nodiscard]] CpuFacts cpu_facts_of(const system::System* system);

[[nodiscard]] GameMasks resolve_game_masks(CpuInfoSlot& slot);
[[nodiscard]] CpuFacts read_cpu_facts(LastSystemSnapshot& slot);

}  // namespace vexa::app::core_director
