#pragma once
// Ends every explorer.exe of the desktop's own Windows session and makes sure one runs there again
// afterwards: taskkill (by full path from the Windows folder, never by search path) with the
// session filter, a pause for Windows to start its own, then a process snapshot, and
// C:\Windows\explorer.exe started without waiting when none runs in the session. With a session
// id of another session it does nothing. Blocking: taskkill's run time plus the pause.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "libs/platform/platform.h"
#include "libs/platform/win_error.h"

namespace vexa::app::personalize {

inline constexpr std::chrono::milliseconds kExplorerSettle{400};

// The error's readable text on failure (the session lookup or the snapshot).
[[nodiscard]] std::expected<void, platform::WinError> restart_explorer(
    const platform::Platform& p, const asio::any_io_executor& executor, std::optional<std::uint32_t> session,
    std::chrono::milliseconds settle = kExplorerSettle);

}  // namespace vexa::app::personalize
