#pragma once
// service_control_actor_shell: the service's task that owns service control. It takes the user's
// service-control settings (ClientMessage 8, forwarded by the pipe server), watches whether a game
// runs, runs one reconciliation pass (reconcile.h) on the blocking pool on every change and every
// 5 s, and reports the outcome to the desktop as the service-control update (ServerMessage 19).
// At start it restores what an earlier run left in the ledger; at shutdown it restores every
// service it stopped before it ends. While the ledger cannot be loaded it stops nothing and tells
// the desktop so (active false, restoredFailed 1).
//
// Only the task touches the state; a pass works on a copy that the task installs when it ends,
// and no event is served while a pass runs. Updates are offered to the loopback queue without
// waiting: a full or closed queue loses that update only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/ipc/client_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/background_control/service_control/reconcile.h"
#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::background_control {

inline constexpr std::chrono::milliseconds kServiceReconcileInterval{5000};

// Runs one pass away from the actor's task and waits for it: its result, or the text of a pass
// that ended abnormally.
using ReconcileRunner =
    std::function<asio::awaitable<std::expected<ReconcileResult, std::string>>(std::function<ReconcileResult()> pass)>;

struct ServiceControlInputs {
  runtime::CancellationToken shutdown;
  runtime::WatchReceiver<process_monitor::TrackedGames> games;
  runtime::Receiver<ipc::client::ServiceControl> requests;
  runtime::Sender<std::vector<std::uint8_t>> loopback;
  std::shared_ptr<ServiceControlPlatform> platform;
  std::shared_ptr<StoppedServicesLedgerStore> store;
  std::shared_ptr<runtime::TimeSource> clock;
  ReconcileRunner runner;
  std::chrono::milliseconds interval = kServiceReconcileInterval;
};

[[nodiscard]] asio::awaitable<void> service_control_actor_shell(ServiceControlInputs inputs);

// The custom list as the actor keeps it: entries trimmed, empty ones dropped, and (two or more)
// sorted by lower-cased text (ties by exact text) without case-free duplicates.
[[nodiscard]] std::vector<std::string> normalize_custom_services(std::vector<std::string> services);

}  // namespace vexa::service::background_control
