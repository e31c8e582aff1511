#include "service/vexa-service/src/process_masks/emission.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_masks/correlated.h"

namespace vexa::service::process_masks {
namespace {

// Encodes and queues one message; `failure` is the log line for a message whose loss must be told.
void send(CoordinatorState& s, const ipc::ServerMessage& message, std::string_view failure) {
  auto frame = ipc::encode_server_message(s.encode_buffer, message);
  if (!frame) {
    if (!failure.empty()) log::error(kEmissionLogTarget, "{}: {}", failure, frame.error().text());
    return;
  }
  s.outbound_frames.push_back(std::move(*frame));
  flush_outbound(s);
}

}  // namespace

void flush_outbound(CoordinatorState& s) {
  while (!s.outbound_frames.empty()) {
    // try_send leaves the frame with us when the queue is full or gone.
    auto sent = s.loopback.try_send(std::move(s.outbound_frames.front()));
    if (!sent) return;
    s.outbound_frames.pop_front();
  }
}

void emit_cpu_mask_error(CoordinatorState& s, ipc::CpuMaskError error) {
  send(s, ipc::ServerMessage{ipc::server::MaskError{std::move(error)}},
       "process-mask coordinator failed to encode CpuMaskError");
}

void emit_operation_result(CoordinatorState& s, std::uint64_t operation_id, ipc::MaskOperationStatus status,
                           std::optional<ipc::CpuMaskError> error) {
  if (operation_id == 0) {
    if (error) emit_cpu_mask_error(s, std::move(*error));
    return;
  }
  send(s,
       ipc::ServerMessage{
           ipc::server::MaskOperationResult{ipc::MaskOperationResult{operation_id, status, std::move(error)}}},
       "process-mask coordinator failed to encode MaskOperationResult");
}

void emit_isolation_status(CoordinatorState& s, bool cleared) {
  ipc::BackgroundIsolationUpdatePayload status;
  std::set<std::string> isolated;
  for (const auto& [pid, r] : s.records) {
    if (!std::holds_alternative<owner::BackgroundIsolation>(r.owner)) continue;
    if (r.applied || has_restore_flag(r)) isolated.insert(r.identity.executable);
  }
  status.isolated.assign(isolated.begin(), isolated.end());
  if (s.isolation_active && s.ledger_store && !s.startup_pending) {
    std::set<StatusMask> ordinary;
    std::set<StatusMask> hosts;
    for (const auto& [pid, r] : s.records) {
      if (!std::holds_alternative<owner::BackgroundIsolation>(r.owner) || r.phase != OperationPhase::Applied ||
          has_restore_flag(r) || s.release_failures.contains(pid) || !r.applied ||
          kind_of(*r.applied) != MaskKind::CpuSet)
        continue;
      std::optional<StatusMask> mask;
      if (const auto* ids = std::get_if<system::CpuSetIds>(&*r.applied)) {
        mask = s.platform.cpu->cpu_set_status_mask(ids->ids);
      } else {
        StatusMask m;
        m.words.push_back(std::get<system::Mask>(*r.applied).mask);
        mask = m;
      }
      if (!mask || mask->is_zero()) continue;
      const bool host = std::find(s.service_host_identities.begin(), s.service_host_identities.end(), r.identity) !=
                        s.service_host_identities.end();
      (host ? hosts : ordinary).insert(std::move(*mask));
    }
    for (const auto& m : ordinary) status.cpu_set_masks.push_back(m.hex());
    for (const auto& m : hosts) status.service_cpu_set_masks.push_back(m.hex());
  }
  for (const auto& [pid, confirmed] : s.release_failures)
    ++(confirmed ? status.cleared_failed : status.unresolved_count);
  status.active = s.isolation_active;
  status.cleared = cleared;
  status.preset = s.isolation_preset;
  status.layout_constraint = s.layout_constraint;
  send(s, ipc::ServerMessage{ipc::server::BackgroundIsolationUpdate{std::move(status)}}, {});
}

void emit_clear_result(CoordinatorState& s, std::uint64_t request_id, ipc::BackgroundIsolationClearStatus status,
                       std::uint64_t failed_count) {
  send(s,
       ipc::ServerMessage{ipc::server::BackgroundIsolationClearResult{
           ipc::BackgroundIsolationClearResult{request_id, status, failed_count}}},
       {});
}

ipc::CpuMaskError make_mask_error(std::uint32_t pid, const std::string& executable, MaskKind kind,
                                  ipc::CpuMaskErrorReason reason, std::optional<std::string> found,
                                  std::string message) {
  return ipc::CpuMaskError{executable, pid, kind, reason, std::move(found), std::move(message)};
}

void report_mask_error(CoordinatorState& s, std::uint32_t pid, const std::string& executable, MaskKind kind,
                       std::string message) {
  auto error =
      make_mask_error(pid, executable, kind, ipc::CpuMaskErrorReason::ApplyFailed, std::nullopt, std::move(message));
  if (s.deferring) {
    s.deferred_errors.push_back(std::move(error));
    return;
  }
  emit_cpu_mask_error(s, std::move(error));
}

void send_mask_error_now(CoordinatorState& s, std::uint32_t pid, const std::string& executable, MaskKind kind,
                         ipc::CpuMaskErrorReason reason, std::optional<std::string> found, std::string message) {
  emit_cpu_mask_error(s, make_mask_error(pid, executable, kind, reason, std::move(found), std::move(message)));
}

void complete_operation(CoordinatorState& s, std::uint32_t pid, ipc::MaskOperationStatus status,
                        std::optional<ipc::CpuMaskError> error) {
  auto it = s.pending_operations.find(pid);
  if (it == s.pending_operations.end()) return;
  OperationPayload operation = it->second;
  if (s.deferring) {
    const bool held = std::any_of(s.deferred_results.begin(), s.deferred_results.end(),
                                  [&](const DeferredResult& d) { return d.pid == pid; });
    if (!held) s.deferred_results.push_back(DeferredResult{std::move(operation), status, std::move(error), pid});
    return;
  }
  const auto operation_id = operation_id_of(operation);
  remember_completed_operation(s.completed_operations, std::move(operation), OperationAnswer{status, error});
  s.pending_operations.erase(it);
  emit_operation_result(s, operation_id, status, std::move(error));
}

void answer_operation(CoordinatorState& s, std::uint64_t operation_id, ipc::MaskOperationStatus status,
                      std::uint32_t pid, const std::string& executable, MaskKind kind, std::string message,
                      std::optional<std::string> found, ipc::CpuMaskErrorReason reason) {
  auto error = make_mask_error(pid, executable, kind, reason, std::move(found), std::move(message));
  if (status == ipc::MaskOperationStatus::Failed && operation_id != 0) {
    if (auto it = s.pending_operations.find(pid); it != s.pending_operations.end())
      remember_completed_operation(s.completed_operations, it->second, OperationAnswer{status, error});
  }
  emit_operation_result(s, operation_id, status, std::move(error));
}

void flush_deferred_results(CoordinatorState& s) {
  auto held = std::exchange(s.deferred_results, {});
  for (auto& d : held) {
    const auto operation_id = operation_id_of(d.operation);
    remember_completed_operation(s.completed_operations, std::move(d.operation), OperationAnswer{d.status, d.error});
    s.pending_operations.erase(d.pid);
    emit_operation_result(s, operation_id, d.status, std::move(d.error));
  }
}

}  // namespace vexa::service::process_masks
