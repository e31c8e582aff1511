#pragma once
// Printable forms of the optimizer host: its task's failure (`Send(ReceiveClosed)`,
// `Encode(LimitExceeded)`), the failure to hand one answer to the desktop ("optimizer response
// send failed: ReceiveClosed"), and the line it writes when a run has been joined
// ("[Service][Optimizer] optimizer runner finished: Ok(Ok(Aborted { .. }))").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/ipc/optimizer_events.h"
#include "common/optimizer/errors.h"
#include "libs/codec/decode_error.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/task.h"

namespace vexa::service::optimizer_host {

// Why sending into the response channel failed.
enum class SendError : std::uint8_t { Closed, ReceiveClosed };
[[nodiscard]] std::string_view send_error_name(SendError e);
void debug_text(debug::DebugWriter& w, SendError e);

// The record codec's encode failure, in its structured form (`LimitExceeded`, `InvalidText`).
struct EncodeError {
  enum class Kind : std::uint8_t { LimitExceeded, InvalidText };
  Kind kind = Kind::LimitExceeded;
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};
void debug_text(debug::DebugWriter& w, const EncodeError& e);

// What the optimizer host's task ends with when it fails: `Send(Closed)`, `Encode(LimitExceeded)`.
struct OptimizerHostError {
  enum class Kind : std::uint8_t { Send, Encode };
  Kind kind = Kind::Send;
  SendError send = SendError::Closed;
  EncodeError encode;
  friend bool operator==(const OptimizerHostError&, const OptimizerHostError&) = default;
};
void debug_text(debug::DebugWriter& w, const OptimizerHostError& e);

// Failure to hand one optimizer answer to the desktop; its text is its display form.
struct OptimizerResponseError {
  enum class Kind : std::uint8_t { EncodingFailed, SendingFailed };
  Kind kind = Kind::SendingFailed;
  EncodeError encode;
  SendError send = SendError::Closed;

  // "optimizer response encode failed: LimitExceeded", "optimizer response send failed: ReceiveClosed".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const OptimizerResponseError&, const OptimizerResponseError&) = default;
};

// One optimizer run's result, and the result of joining the task that performed it.
using OptimizerRunResult = std::expected<ipc::OptimizerVerifiedRunOutcome, optimizer::OptimizerRunError>;
using JoinedOptimizerRun = runtime::TaskResult<OptimizerRunResult>;

inline constexpr std::string_view kRunnerFinishedPrefix = "[Service][Optimizer] optimizer runner finished: ";
// The INFO line under vexa_service::platform::windows::optimizer after a run was joined.
[[nodiscard]] std::string runner_finished_line(const JoinedOptimizerRun& joined);

}  // namespace vexa::service::optimizer_host
