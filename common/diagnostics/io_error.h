#pragma once
// The error values that service records carry for failed operating-system calls, with the two
// printable forms every error of the service has:
//
//   IoError        an I/O failure. Reported by the operating system: its Win32 number, the kind
//                  that number falls under and the system's message, shown as
//                  `Os { code: 5, kind: PermissionDenied, message: "Access is denied." }` and, in
//                  message texts, "Access is denied. (os error 5)". Raised by the program itself:
//                  a kind and a text, `Custom { kind: InvalidInput, error: "service name" }`; or a
//                  kind alone, `Kind(TimedOut)`.
//   WindowsError   a failed Windows call that returns an HRESULT, or a Win32 number converted to
//                  one: `Error { code: HRESULT(0x80070005), message: "Access is denied." }`, and in
//                  message texts "Access is denied. (0x80070005)" (the inventory library's type,
//                  libs/system/windows_error.h, named here for the records of both programs).
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"
#include "libs/system/windows_error.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::diagnostics {

// The kinds an I/O failure falls under; each renders as its name.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  BrokenPipe,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  StorageFull,
  Other,
};

[[nodiscard]] std::string_view io_error_kind_name(IoErrorKind kind);
// The kind a Win32 error number falls under (2 and 3 NotFound, 5 PermissionDenied, ...).
[[nodiscard]] IoErrorKind io_error_kind_of(std::uint32_t win32_code);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::optional<std::uint32_t> os_code;  // set when the operating system reported the failure
  std::string message;                   // the system's message, or the program's own text

  // A failure the operating system reported with a Win32 number.
  [[nodiscard]] static IoError from_os(std::uint32_t win32_code);
  [[nodiscard]] static IoError from_os(platform::WinError error) { return from_os(error.code); }
  // A failure of the program's own, with a text ("" for the kind alone).
  [[nodiscard]] static IoError custom(IoErrorKind kind, std::string text = {});

  // "Access is denied. (os error 5)", the text, or the kind's description.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};
void debug_text(debug::DebugWriter& w, const IoError& e);

using system::WindowsError;
// From a Win32 number or an HRESULT, with the system's message.
[[nodiscard]] inline WindowsError windows_error(platform::WinError error) {
  return system::windows_error_from_win32(error.code);
}

}  // namespace vexa::diagnostics
