#pragma once
// The core director's front-end commands that read the CPU: `get_cpu_topologies`,
// `get_recommended_masks` {"game"} and `get_recommended_profiles_batch` {"games"}, each run as a
// task of the runtime (arguments that do not read are refused before it starts); the synchronous
// `get_cpu_thread_status` is in thread_status/parser.h. They keep no state and read the CPU
// information the service last sent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libs/codec/encoder.h"
#include "libs/shell/invocation.h"
#include "libs/system/cpu_info.h"
#include "src/core_director/cpu_facts.h"

namespace vexa::app::core_director {

// The machine's thread count for the topology list: the hint when not 0; else 0 for no masks;
// else the bit length of the first non-zero "All", else of the first non-zero "All no SMT", else
// the largest bit length of any mask.
[[nodiscard]] std::uint64_t topology_thread_count(std::span<const system::NamedCpuMask> named_masks,
                                                  std::uint64_t hint);
// {"topologies": [{"name","mask","threadCount"}...], "threadCount"}
[[nodiscard]] std::string cpu_topologies_text(const GameMasks& masks);

void get_cpu_topologies_command(shell::Invocation inv);
void get_recommended_masks_command(shell::Invocation inv);
void get_recommended_profiles_batch_command(shell::Invocation inv);

}  // namespace vexa::app::core_director
