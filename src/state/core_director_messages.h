#pragma once
// What the pipe client hands the core director actor on its bounded channel: the service's
// observation of one game process, a CPU-mask error about one process, and the result of one mask
// operation the director asked for. The pipe client builds them from `ServerMessage` 13, 11 and
// 23 (`core_director_message_of`) and waits for room in the channel.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/ipc/mask_results.h"
#include "common/ipc/server_message.h"

namespace vexa::app::core_director {

// One observation of a process of a detected game.
struct GameMaskObservation {
  std::uint32_t pid = 0;
  std::string game_key;
  std::string display_name;
  std::string process_name;  // the process key the service compares
  std::optional<ipc::ProcessMaskSnapshot> readback;
  std::uint64_t identity = 0;  // the process's creation time; 0 when none is known
  bool listed = false;         // shown under the game as one of its child processes
  bool untrack = false;        // the observation ends the tracking of the process
  bool alive = true;           // the process still runs
  friend bool operator==(const GameMaskObservation&, const GameMaskObservation&) = default;
};

struct CoreDirectorMessage : std::variant<GameMaskObservation, ipc::CpuMaskError, ipc::MaskOperationResult> {
  using variant::variant;
};

// The service's game-mask record as an observation: a child the game started is listed under it;
// an end record untracks the process, which still runs when tracking ended for another reason
// than its exit (the override key was removed, the process it was inherited from ended).
[[nodiscard]] GameMaskObservation observation_of(const ipc::GameMaskUpdate& update);

// The message for the core director, when `message` is one of its three kinds.
[[nodiscard]] std::optional<CoreDirectorMessage> core_director_message_of(const ipc::ServerMessage& message);

}  // namespace vexa::app::core_director
