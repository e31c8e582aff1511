#pragma once
// The VPN host's start-up (`vpn_host_start`): binds the WireGuard library, opens the filtering
// engine, installs the split tunnel's callout driver, builds the split-tunnel controller with its
// firewall, and then drives the host's event loop on the calling thread (a thread of the
// service's blocking pool) until the shutdown token is cancelled or the request channel closes.
// A library that cannot be bound or an engine that cannot be opened ends it at once with the
// error; the service goes on without a VPN host.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "libs/platform/platform.h"
#include "libs/runtime/blocking_pool.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"

namespace vexa::service::vpn_service::host {

struct VpnHostStartInputs {
  asio::any_io_executor runtime;  // the service's runtime (the host-name tasks run there)
  runtime::BlockingPool* blocking = nullptr;
  platform::Platform facilities;  // the program's platform bundle
  utilities::DatabaseOpener open_database;
  std::optional<std::string> latency_probe_path;  // none when it is not beside the service
  VpnHostDurations durations;
  runtime::Receiver<ipc::VpnRequest> requests;
  runtime::WatchReceiver<bool> sleeping;
  runtime::CancellationToken shutdown;
  ResponseSender responses;
  bool last_config_present = false;
};

[[nodiscard]] std::expected<void, VpnHostError> vpn_host_start(VpnHostStartInputs inputs);

}  // namespace vexa::service::vpn_service::host
