#pragma once
// Starting the service's ordered shutdown: the one routine behind every shutdown request of the
// service control manager (Stop, Shutdown, Pre-shutdown, user control 130).

#include "libs/runtime/cancellation.h"

namespace vexa::service::host {

inline constexpr auto kHostLogTarget = "vexa_service::host";

// Logs "notifying shutdown [already_shutdown=<bool>]" and cancels the token. Repeated requests
// only log again; the first one starts the shutdown. Thread-safe, never blocks.
void notify_shutdown(const runtime::CancellationToken& shutdown);

}  // namespace vexa::service::host
