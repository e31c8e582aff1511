#include "service/vexa-service/src/vpn_service/platform/windows/host/start.h"

#include "libs/runtime/log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/driver_manager.h"

namespace vexa::service::vpn_service::host {

std::expected<void, VpnHostError> vpn_host_start(VpnHostStartInputs in) {
  auto& f = in.facilities;
  auto library = wireguard::bind_wireguard_library(*f.wireguard);
  if (!library) return std::unexpected(library.error());
  auto engine = firewall::open_wfp_engine(f.filtering_engine);
  if (!engine) return std::unexpected(VpnHostError::win32_status(engine.error()));
  if (f.service_manager && f.environment && f.files)
    (void)utilities::install_callout_driver_at_start(*f.service_manager, *f.environment, *f.files);

  auto flush = split_tunnel::wmi_dns_cache_flush(f.wmi);
  split_tunnel::SplitTunnelEnvironment env;
  env.filtering = f.filtering_engine;
  env.ip_helper = f.ip_helper;
  env.files = f.files;
  env.processes = f.processes;
  env.tcp_table = f.tcp_table;
  env.environment = f.environment;
  env.services = f.service_manager;
  env.flush_dns_cache = flush;
  env.latency_probe_path = in.latency_probe_path;
  env.blocking_clock = split_tunnel::system_blocking_clock();
  env.hostnames.resolver = f.resolver;
  env.hostnames.ip_helper = f.ip_helper;
  env.hostnames.filtering = f.filtering_engine;
  env.hostnames.clock = runtime::steady_clock();
  env.hostnames.executor = in.runtime;
  env.hostnames.blocking = in.blocking;

  auto [changes_tx, changes_rx] =
      runtime::make_channel<utilities::NetworkChangeSignal>(utilities::kNetworkChangeCapacity);
  std::optional<utilities::NetworkMonitorGuard> monitor;
  if (auto started = utilities::start_network_monitor(
          {.ip_helper = f.ip_helper, .events = f.events, .debounce = in.durations.network_debounce},
          std::move(changes_tx))) {
    monitor.emplace(std::move(*started));
    log::info(kActorLogTarget, "[VPN Host] Network change monitor started");
  } else {
    log::warn(kActorLogTarget, "[VPN Host] Failed to start network change monitor: {}",
              platform::os_error_text(started.error()));
  }

  VpnHostInputs inputs{.platform = {.library = std::move(*library),
                                    .ip_helper = f.ip_helper,
                                    .registry = f.registry,
                                    .protection = f.data_protection,
                                    .tcp_table = f.tcp_table,
                                    .processes = f.processes,
                                    .filtering = f.filtering_engine,
                                    .files = f.files,
                                    .open_database = in.open_database,
                                    .flush_dns_cache = flush,
                                    .latency_probe_path = in.latency_probe_path,
                                    .clock = runtime::steady_clock()},
                       .durations = in.durations,
                       .split_tunnel = std::make_unique<split_tunnel::SplitTunnelController>(std::move(env)),
                       .firewall = std::make_unique<firewall::VpnFirewall>(std::move(*engine), f.ip_helper),
                       .requests = std::move(in.requests),
                       .sleeping = std::move(in.sleeping),
                       .shutdown = std::move(in.shutdown),
                       .responses = std::move(in.responses),
                       .network_changes = std::move(changes_rx),
                       .last_config_present = in.last_config_present};
  {
    VpnHost host(std::move(inputs));
    asio::io_context context;
    asio::co_spawn(context, host.run(), [](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        log::error(kActorLogTarget, "[VPN Host] Event loop failed: {}", e.what());
      }
    });
    context.run();
  }
  monitor.reset();  // signals its exit event and joins it
  log::info(kActorLogTarget, "vpn host shut down");
  return {};
}

}  // namespace vexa::service::vpn_service::host
