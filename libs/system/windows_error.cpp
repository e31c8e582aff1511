#include "libs/system/windows_error.h"

#include "libs/platform/win_error.h"
#include "libs/runtime/debug_text.h"

namespace vexa::system {

std::string WindowsError::text() const {
  if (message.empty()) return platform::hresult_hex(hresult);
  return message + " (" + platform::hresult_hex(hresult) + ")";
}

void debug_text(debug::DebugWriter& w, const WindowsError& e) {
  w.record("Error")
      .field("code",
             debug::rendered([&](debug::DebugWriter& inner) { inner.raw(platform::hresult_debug_text(e.hresult)); }))
      .field("message", e.message)
      .finish();
}

WindowsError WindowsError::from(platform::WinError error) {
  return WindowsError{platform::hresult_from_win32(error.code), std::string(platform::message_text(error.code))};
}

WindowsError windows_error_from_win32(std::uint32_t code) {
  const std::string_view text = platform::message_text(code);
  return WindowsError{platform::hresult_from_win32(code),
                      text.empty() ? std::string("Unknown error") : std::string(text)};
}

}  // namespace vexa::system
