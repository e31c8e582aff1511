#pragma once
// `background_startup_task`: turns the desktop's background-service setting (ClientMessage 3,
// published by the connection into the background-service flag) into the start type of
// VEXAService: automatic start for true, demand start for false.
//
// Only publications made after the task started wake it; several made while it was busy count as
// one, with the latest value. Each reconciliation runs on the blocking pool, one at a time, and
// is awaited without a time limit. The task ends once the flag's writer is gone (the pipe server
// loop releases it at its end). Failures are logged and wait for the next change.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <functional>

#include <asio/awaitable.hpp>

#include "libs/platform/win_error.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/watch.h"

namespace vexa::service::platform_windows {

inline constexpr std::string_view kServiceName = "VEXAService";

// Brings the service to automatic (true) or demand (false) start; true when it changed anything.
using ReconcileBackgroundStartup = std::function<platform::WinResult<bool>(bool automatic)>;

[[nodiscard]] asio::awaitable<void> background_startup_task(runtime::WatchReceiver<bool> flag,
                                                            runtime::BlockingPool& blocking,
                                                            ReconcileBackgroundStartup reconcile);

}  // namespace vexa::service::platform_windows
