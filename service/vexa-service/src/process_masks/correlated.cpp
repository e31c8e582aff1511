#include "service/vexa-service/src/process_masks/correlated.h"

#include <algorithm>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_masks/emission.h"
#include "service/vexa-service/src/process_masks/reconcile.h"

namespace vexa::service::process_masks {

void raise_highest_completed(CompletedOperations& c, std::uint64_t epoch, std::uint64_t operation_id) {
  auto [it, inserted] = c.highest_completed.try_emplace(epoch, operation_id);
  if (!inserted) it->second = std::max(it->second, operation_id);
}

void remember_completed_operation(CompletedOperations& c, OperationPayload payload, OperationAnswer answer) {
  const auto operation_id = operation_id_of(payload);
  if (operation_id == 0) return;
  raise_highest_completed(c, connection_epoch_of(payload), operation_id);
  auto it = std::find_if(c.results.begin(), c.results.end(), [&](const auto& e) { return e.first == payload; });
  if (it != c.results.end()) {
    it->second = std::move(answer);
    return;
  }
  c.results.emplace_back(std::move(payload), std::move(answer));
  while (c.results.size() > kCompletedOperationsLimit) c.results.pop_front();
}

bool check_correlation(CoordinatorState& s, const OperationPayload& payload, std::uint32_t pid) {
  const auto operation_id = operation_id_of(payload);
  if (operation_id == 0) return false;
  const auto epoch = connection_epoch_of(payload);
  auto& c = s.completed_operations;
  // Replay of an answered request: the same answer again.
  if (auto it = std::find_if(c.results.begin(), c.results.end(), [&](const auto& e) { return e.first == payload; });
      it != c.results.end()) {
    emit_operation_result(s, operation_id, it->second.status, it->second.error);
    return true;
  }
  // Duplicate of the operation in progress.
  if (auto it = s.pending_operations.find(pid); it != s.pending_operations.end() &&
                                                connection_epoch_of(it->second) == epoch &&
                                                operation_id_of(it->second) == operation_id) {
    if (it->second == payload) {
      (void)reconcile_process(s, pid);
    } else {
      log::warn(kCorrelatedLogTarget,
                "process-mask coordinator: same-epoch operation ID {} collision with different payload for pid={}; "
                "dropping",
                operation_id, pid);
    }
    return true;
  }
  // Overtaken by a newer operation of the same connection.
  if (auto h = c.highest_completed.find(epoch); h != c.highest_completed.end()) {
    const bool answered_same_id =
        operation_id == h->second && std::any_of(c.results.begin(), c.results.end(), [&](const auto& e) {
          return connection_epoch_of(e.first) == epoch && operation_id_of(e.first) == operation_id;
        });
    if (operation_id < h->second || answered_same_id) {
      log::warn(kCorrelatedLogTarget,
                "process-mask coordinator: same-epoch operation ID {} superseded by a newer accepted or completed "
                "operation for pid={}; dropping stale replay",
                operation_id, pid);
      return true;
    }
  }
  raise_highest_completed(c, epoch, operation_id);
  return false;
}

void forget_older_epochs(CoordinatorState& s, std::uint64_t epoch) {
  auto& c = s.completed_operations;
  std::erase_if(c.results, [&](const auto& e) { return connection_epoch_of(e.first) < epoch; });
  std::erase_if(c.highest_completed, [&](const auto& e) { return e.first < epoch; });
}

}  // namespace vexa::service::process_masks
