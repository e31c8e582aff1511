#pragma once
// The three live-boost requests the service receives at every activation (and from the
// coalescers when the front-end store `live_boost` changes): service control, background
// isolation and the tracked process keys. Pure functions of the store's present contents; every
// unreadable, absent or ill-typed value falls back silently (the tracked keys warn when keys were
// dropped by the caps).

#include <string>
#include <string_view>

#include "common/ipc/client_message.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app::pipe_handler {

inline constexpr std::size_t kMaxTrackedKeys = 1024;
inline constexpr std::size_t kMaxTrackedKeyBytes = 260;

[[nodiscard]] ipc::client::ServiceControl build_service_control_config(FrontendStores& stores);
[[nodiscard]] ipc::client::BackgroundIsolation build_background_isolation_config(FrontendStores& stores);
[[nodiscard]] ipc::client::SetTrackedProcessKeys build_tracked_process_keys(FrontendStores& stores);

struct LiveBoostSettings {
  ipc::client::ServiceControl service_control;
  ipc::client::BackgroundIsolation background_isolation;
  ipc::client::SetTrackedProcessKeys tracked_process_keys;
};
// All three from the program's stores; the closed-gate values when the program has none.
[[nodiscard]] LiveBoostSettings build_live_boost_settings(FrontendStores* stores);

// "ServiceControlConfig { mode: Custom, custom_services: [\"a\"] }"
[[nodiscard]] std::string service_control_debug_text(const ipc::client::ServiceControl& config);
[[nodiscard]] std::string background_isolation_debug_text(const ipc::client::BackgroundIsolation& config);

}  // namespace vexa::app::pipe_handler
