/*
 * Puts the two failure values of event tracing into words, once as a message for people and once
 * in a diagnostic form. Each function switches on the kind stored in the value and reads only the
 * fields that belong to that kind, so the others may keep their defaults. The text() methods build
 * the message, source_text() gives the inner cause alone, and the debug_text overloads write the
 * kind's name with its fields to a writer. Nothing here changes the value or keeps state between
 * calls.
 */
#include "service/vexa-service/src/process_monitor/etw_errors.h"

#include <fmt/core.h>

namespace vexa::service::process_monitor {

std::string EtwError::text() const {
  switch (kind) {
    // A missing cause leaves the message ending after the colon, as in "ETW StartTraceW failed: ",
    // and does not dereference the empty optional.
    case Kind::Windows: return fmt::format("ETW {} failed: {}", operation, windows ? windows->text() : std::string());
    case Kind::ReceiverClosed: return "ETW notification receiver closed";
    case Kind::CallbackPanic: return "ETW callback panicked";
    case Kind::Loss: return fmt::format("ETW lost {} events and {} buffers", events, buffers);
    case Kind::ConsumerExited: return "ETW consumer exited unexpectedly";
    case Kind::SetupClosed: return "ETW consumer setup channel closed";
    case Kind::ConsumerPanic: return "ETW consumer thread panicked";
    case Kind::Spawn: return "ETW consumer thread could not start: " + (io ? io->text() : std::string());
    case Kind::Controller: return "ETW controller task failed: " + controller;
    case Kind::SessionName: return "invalid ETW session name";
    case Kind::PropertiesSize: return "ETW properties allocation exceeds the Windows size limit";
  }
  // Every enumerator returns above, so this is reached only for a kind outside the enumeration. A
  // new kind needs a case here, in source_text() if it has a cause, and in debug_text.
  return "ETW failed";
}

// For Windows and Spawn an absent cause gives an empty string and not nullopt. A caller can
// therefore tell "this kind has a cause" from "this kind has none" by the optional alone.
std::optional<std::string> EtwError::source_text() const {
  switch (kind) {
    case Kind::Windows: return windows ? windows->text() : std::string();
    case Kind::Spawn: return io ? io->text() : std::string();
    case Kind::Controller: return controller;
    default: return std::nullopt;
  }
}

void debug_text(debug::DebugWriter& w, const EtwError& e) {
  using Kind = EtwError::Kind;
  switch (e.kind) {
    case Kind::Windows: {
      auto r = w.record("Windows");
      r.field("operation", e.operation);
      // The source field is left out of the record when there is no cause, so the diagnostic form
      // differs from the message, which keeps its fixed wording.
      if (e.windows) r.field("source", *e.windows);
      r.finish();
      return;
    }
    case Kind::ReceiverClosed: w.raw("ReceiverClosed"); return;
    case Kind::CallbackPanic: w.raw("CallbackPanic"); return;
    case Kind::Loss: w.record("Loss").field("events", e.events).field("buffers", e.buffers).finish(); return;
    case Kind::ConsumerExited: w.raw("ConsumerExited"); return;
    case Kind::SetupClosed: w.raw("SetupClosed"); return;
    case Kind::ConsumerPanic: w.raw("ConsumerPanic"); return;
    case Kind::Spawn: {
      auto t = w.tuple("Spawn");
      if (e.io) t.field(*e.io);
      t.finish();
      return;
    }
    case Kind::Controller: w.tuple("Controller").field(e.controller).finish(); return;
    case Kind::SessionName: w.raw("SessionName"); return;
    case Kind::PropertiesSize: w.raw("PropertiesSize"); return;
  }
}

std::string ProcessEventDecodeError::text() const {
  switch (kind) {
    case Kind::UnsupportedSchema:
      return fmt::format("unsupported process event schema: id {}, version {}", event_id, event_version);
    case Kind::Truncated: return "truncated process event";
    case Kind::BadSid: return "invalid process event SID";
    case Kind::NoImageTerminator: return "missing process image terminator";
    case Kind::EmptyImage: return "empty process image";
  }
  return "undecodable process event";
}

// Only UnsupportedSchema carries data; the other kinds are written as a bare name, whatever
// event_id and event_version hold.
void debug_text(debug::DebugWriter& w, const ProcessEventDecodeError& e) {
  using Kind = ProcessEventDecodeError::Kind;
  switch (e.kind) {
    case Kind::UnsupportedSchema:
      w.record("UnsupportedSchema").field("id", e.event_id).field("version", e.event_version).finish();
      return;
    case Kind::Truncated: w.raw("Truncated"); return;
    case Kind::BadSid: w.raw("BadSid"); return;
    case Kind::NoImageTerminator: w.raw("NoImageTerminator"); return;
    case Kind::EmptyImage: w.raw("EmptyImage"); return;
  }
}

}  // namespace vexa::service::process_monitor
