#pragma once
// A Windows error as the process monitor reports it: an HRESULT with an optional message. Its
// display text is the message, a blank and the code in parentheses ("... (0x80070057)"), or the
// code alone; the message is the attached text, else the system's text for the code.

#include <cstdint>
#include <optional>
#include <string>

#include "libs/platform/win_error.h"

namespace vexa::service::process_monitor {

struct WindowsError {
  std::uint32_t hresult = 0;
  std::optional<std::string> message;

  // A failed call's last error: 0x80070000 | (e & 0xFFFF), values that already are HRESULTs kept.
  [[nodiscard]] static WindowsError from(platform::WinError error) {
    return WindowsError{platform::hresult_from_win32(error.code), std::nullopt};
  }
  [[nodiscard]] std::string text() const;
  friend bool operator==(const WindowsError&, const WindowsError&) = default;
};

inline constexpr std::uint32_t kEInvalidArg = 0x80070057;
inline constexpr std::uint32_t kEAccessDenied = 0x80070005;

// The codes that mean the process has ended or its id names no process: ERROR_GEN_FAILURE,
// ERROR_INVALID_PARAMETER, ERROR_PROCESS_ABORTED, ERROR_NOT_FOUND.
[[nodiscard]] bool is_gone_code(std::uint32_t hresult);

}  // namespace vexa::service::process_monitor
