#pragma once
// The process monitor's Windows errors: the system library's one error value (an HRESULT with a
// message; "... (0x80070057)", or the code alone when there is no message) and the codes the
// monitor branches on.

#include <cstdint>

#include "libs/system/windows_error.h"

namespace vexa::service::process_monitor {

using system::WindowsError;

inline constexpr std::uint32_t kEInvalidArg = 0x80070057;
inline constexpr std::uint32_t kEAccessDenied = 0x80070005;

// The codes that mean the process has ended or its id names no process: ERROR_GEN_FAILURE,
// ERROR_INVALID_PARAMETER, ERROR_PROCESS_ABORTED, ERROR_NOT_FOUND.
[[nodiscard]] bool is_gone_code(std::uint32_t hresult);

}  // namespace vexa::service::process_monitor
