#pragma once
// Everything the coordinator tells the desktop: an error about one process (ServerMessage 11), the
// answer to one desktop operation (23), the background isolation status (20) and the answer to a
// clear request (22). Each is encoded in the state's buffer, queued in its outbound frames and
// handed to the pipe server's loopback queue only while that queue has room: the coordinator never
// waits for room and never drops a frame. Inside a transaction completions and errors are held
// back until its save succeeded. Coordinator task only.

#include <cstdint>
#include <optional>
#include <string>

#include "service/vexa-service/src/process_masks/state.h"

namespace vexa::service::process_masks {

void emit_cpu_mask_error(CoordinatorState& s, ipc::CpuMaskError error);
// Operation id 0: only the error, if there is one, as message 11.
void emit_operation_result(CoordinatorState& s, std::uint64_t operation_id, ipc::MaskOperationStatus status,
                           std::optional<ipc::CpuMaskError> error);
void emit_isolation_status(CoordinatorState& s, bool cleared);
void emit_clear_result(CoordinatorState& s, std::uint64_t request_id, ipc::BackgroundIsolationClearStatus status,
                       std::uint64_t failed_count);

[[nodiscard]] ipc::CpuMaskError make_mask_error(std::uint32_t pid, const std::string& executable, MaskKind kind,
                                                ipc::CpuMaskErrorReason reason, std::optional<std::string> found,
                                                std::string message);
// A `failed` error: held back while a transaction is open, else sent.
void report_mask_error(CoordinatorState& s, std::uint32_t pid, const std::string& executable, MaskKind kind,
                       std::string message);
// Sent at once, also inside a transaction.
void send_mask_error_now(CoordinatorState& s, std::uint32_t pid, const std::string& executable, MaskKind kind,
                         ipc::CpuMaskErrorReason reason, std::optional<std::string> found, std::string message);
// Completes the pid's pending operation (nothing without one); held back inside a transaction,
// where the first completion of a pid wins.
void complete_operation(CoordinatorState& s, std::uint32_t pid, ipc::MaskOperationStatus status,
                        std::optional<ipc::CpuMaskError> error = std::nullopt);
// The request-level answer: a `failed` answer of a pending operation is remembered for replays.
void answer_operation(CoordinatorState& s, std::uint64_t operation_id, ipc::MaskOperationStatus status,
                      std::uint32_t pid, const std::string& executable, MaskKind kind, std::string message,
                      std::optional<std::string> found = std::nullopt,
                      ipc::CpuMaskErrorReason reason = ipc::CpuMaskErrorReason::ApplyFailed);
void flush_deferred_results(CoordinatorState& s);
// Moves queued frames into the loopback queue while it has room; never waits.
void flush_outbound(CoordinatorState& s);

}  // namespace vexa::service::process_masks
