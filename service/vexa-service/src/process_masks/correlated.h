#pragma once
// Correlation of desktop operations: each game-mask request carries its connection's epoch and an
// operation id the desktop chose (0: none, never correlated). A replay of an answered request gets
// its answer again, a duplicate of one in progress reconciles its pid, and one that reuses an id
// with another payload or that a newer operation of its connection overtook is dropped with a
// warning. The memory behind it keeps the highest id per epoch and the last 256 answers; a newer
// connection makes it forget older epochs. Coordinator task only.

#include <cstdint>

#include "service/vexa-service/src/process_masks/state.h"

namespace vexa::service::process_masks {

// True when the request was dealt with here and its handler stops.
[[nodiscard]] bool check_correlation(CoordinatorState& s, const OperationPayload& payload, std::uint32_t pid);
void forget_older_epochs(CoordinatorState& s, std::uint64_t epoch);
void raise_highest_completed(CompletedOperations& c, std::uint64_t epoch, std::uint64_t operation_id);
void remember_completed_operation(CompletedOperations& c, OperationPayload payload, OperationAnswer answer);

}  // namespace vexa::service::process_masks
