#pragma once
// `WindowsError`: a failed Windows call as the service's records carry it, with its HRESULT (a
// Win32 number converted into facility 7) and the system's message. Message text
// "Access is denied. (0x80070005)"; diagnostic form
// `Error { code: HRESULT(0x80070005), message: "Access is denied." }`. A plain value, and the one
// form of a Windows error with an HRESULT that every program uses.

#include <cstdint>
#include <string>

#include "libs/platform/win_error.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::system {

struct WindowsError {
  std::uint32_t hresult = 0;
  std::string message;  // the system's message text, or the program's own

  // A failed call's last error: HRESULT_FROM_WIN32 (an HRESULT stays as it is) with the system's
  // message, empty when the number has none (the text is then the HRESULT alone).
  [[nodiscard]] static WindowsError from(platform::WinError error);

  // The message and the HRESULT in parentheses; the HRESULT alone without a message.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const WindowsError&, const WindowsError&) = default;
};
void debug_text(debug::DebugWriter& w, const WindowsError& e);

// HRESULT_FROM_WIN32 (an HRESULT stays as it is) with the system's message text, or
// "Unknown error" when the number has none.
[[nodiscard]] WindowsError windows_error_from_win32(std::uint32_t code);

}  // namespace vexa::system
