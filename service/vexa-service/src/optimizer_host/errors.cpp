#include "service/vexa-service/src/optimizer_host/errors.h"

namespace vexa::service::optimizer_host {

std::string_view send_error_name(SendError e) { return e == SendError::Closed ? "Closed" : "ReceiveClosed"; }

void debug_text(debug::DebugWriter& w, SendError e) { w.raw(send_error_name(e)); }

void debug_text(debug::DebugWriter& w, const EncodeError& e) {
  w.raw(e.kind == EncodeError::Kind::LimitExceeded ? "LimitExceeded" : "InvalidText");
}

void debug_text(debug::DebugWriter& w, const OptimizerHostError& e) {
  if (e.kind == OptimizerHostError::Kind::Send) {
    w.tuple("Send").field(e.send).finish();
  } else {
    w.tuple("Encode").field(e.encode).finish();
  }
}

std::string OptimizerResponseError::text() const {
  if (kind == Kind::EncodingFailed) return "optimizer response encode failed: " + debug::debug_string(encode);
  return "optimizer response send failed: " + std::string(send_error_name(send));
}

std::string runner_finished_line(const JoinedOptimizerRun& joined) {
  std::string line(kRunnerFinishedPrefix);
  debug::append_debug(line, joined);
  return line;
}

}  // namespace vexa::service::optimizer_host
