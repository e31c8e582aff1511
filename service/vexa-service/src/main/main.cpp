// vexa_service: the Windows service VEXAService. Started by the service control manager it runs
// the service until it is stopped and exits with 0; started any other way the dispatcher refuses
// it, and it prints "Error: ..." and exits with 1.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "libs/platform/host/duration_overrides.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/product_setup.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/main/service_main.h"
#include "service/vexa-service/src/platform/windows/service_entry.h"

int main() {
  using namespace vexa::service;
  vexa::runtime::set_current_thread_name("main");
  const auto platform = vexa::platform::host::make_platform();
  ServiceMainDependencies dependencies{.platform = platform,
                                       .database = std::make_shared<database::SharedDatabase>(
                                           database::program_data_locator(platform.known_folders, platform.files)),
                                       .durations = {}};
  // End-to-end runs set the VPN host's waits.
  auto& vpn = dependencies.durations.vpn;
  const auto root = vexa::platform::host::host_root();
  using vexa::platform::host::duration_override;
  if (auto d = duration_override(root, "vpn.retry_delay")) vpn.retry_delay = *d;
  if (auto d = duration_override(root, "vpn.total_timeout")) vpn.total_timeout = *d;
  if (auto d = duration_override(root, "vpn.initial_timeout")) vpn.initial_timeout = *d;
  if (auto d = duration_override(root, "vpn.sample_interval")) vpn.sample_interval = *d;
  if (auto d = duration_override(root, "vpn.recurring_timeout"))
    vpn.recurring_timeout = std::max(std::chrono::seconds{1}, std::chrono::duration_cast<std::chrono::seconds>(*d));
  if (auto d = duration_override(root, "vpn.resume_settle")) vpn.resume_settle = *d;
  if (auto d = duration_override(root, "vpn.network_cooldown")) vpn.network_cooldown = *d;
  if (auto d = duration_override(root, "vpn.network_debounce")) vpn.network_debounce = *d;
  // And the process monitor's full passes over the process table.
  if (auto d = duration_override(root, "process_monitor.inventory_period"))
    dependencies.durations.process_monitor.inventory_period = *d;
  // And the limit after which the pipe ends a connection that sends nothing.
  if (auto d = duration_override(root, "pipe.idle_limit")) dependencies.durations.pipe.idle_limit = *d;
  std::vector<vexa::log::TargetFilter> log_filters;
  for (auto& target : vexa::platform::host::trace_log_targets(root))
    log_filters.push_back({.target = std::move(target), .max_level = vexa::log::Level::Trace});
  auto result = platform_windows::run_service_dispatcher(
      platform, [&](std::vector<std::string> args) { service_main(std::move(args), dependencies); },
      std::move(log_filters), vexa::platform::host::program_version(root));
  // Lines still queued reach the file before the process ends.
  vexa::log::shutdown();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().debug_text().c_str());
    return 1;
  }
  return 0;
}
