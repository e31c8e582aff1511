#pragma once
// Failures of the process monitor's kernel event-tracing session and of decoding one process
// event, with their message texts ("ETW lost 0 events and 5 buffers") and diagnostic forms
// (`Loss { events: 0, buffers: 5 }`). Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "common/diagnostics/io_error.h"
#include "libs/runtime/debug_text.h"

namespace vexa::service::process_monitor {

struct EtwError {
  // Index order is fixed.
  enum class Kind : std::uint8_t {
    Windows,  // operation, windows
    ReceiverClosed,
    CallbackPanic,
    Loss,  // events, buffers
    ConsumerExited,
    SetupClosed,
    ConsumerPanic,
    Spawn,       // io
    Controller,  // controller: the controller task's failure, as the task runtime words it
    SessionName,
    PropertiesSize,
  };
  Kind kind = Kind::ConsumerExited;
  std::string operation;
  std::optional<diagnostics::WindowsError> windows;
  std::uint32_t events = 0;
  std::uint32_t buffers = 0;
  std::optional<diagnostics::IoError> io;
  std::string controller;

  // "ETW StartTraceW failed: Access is denied. (0x80070005)", "ETW lost 3 events and 1 buffers", ...
  [[nodiscard]] std::string text() const;
  // The inner cause's text for Windows, Spawn and Controller; nullopt for the others.
  [[nodiscard]] std::optional<std::string> source_text() const;

  friend bool operator==(const EtwError&, const EtwError&) = default;
};
void debug_text(debug::DebugWriter& w, const EtwError& e);

struct ProcessEventDecodeError {
  enum class Kind : std::uint8_t { UnsupportedSchema, Truncated, BadSid, NoImageTerminator, EmptyImage };
  Kind kind = Kind::Truncated;
  std::uint16_t event_id = 0;      // UnsupportedSchema
  std::uint8_t event_version = 0;  // UnsupportedSchema

  // "unsupported process event schema: id 1, version 3", "truncated process event", ...
  [[nodiscard]] std::string text() const;

  friend bool operator==(const ProcessEventDecodeError&, const ProcessEventDecodeError&) = default;
};
void debug_text(debug::DebugWriter& w, const ProcessEventDecodeError& e);

}  // namespace vexa::service::process_monitor
