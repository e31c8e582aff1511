#pragma once
// The built-in live-boost preset lists, written once for every user: the desktop program's
// request builders and the front-end's preset definitions, and the service's background control.
//
// Service control stops the services of a mode while a game runs; background isolation moves the
// listed programs and the host processes of the listed services to other cores. Entries ending in
// "_*" are prefix patterns (per-user service instances) that the service resolves. The protected
// services are never stopped, whatever a list or a user's custom preset names.
//
// Pure functions returning fresh lists; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/live_boost.h"

namespace vexa::background_control {

using ipc::BackgroundIsolationPreset;
using ipc::ServiceControlMode;

// The services a mode stops (14, 17 and 21 entries); Disabled and Custom give an empty list.
[[nodiscard]] std::vector<std::string> service_control_stop_list(ServiceControlMode mode);
// The programs (process keys: lower case, no path, no ".exe") and services an isolation preset
// moves. Standard and Creator have their own lists; every other preset gets the Extreme lists.
[[nodiscard]] std::vector<std::string> background_isolation_process_lists(BackgroundIsolationPreset preset);
[[nodiscard]] std::vector<std::string> background_isolation_service_lists(BackgroundIsolationPreset preset);

// The 39 services that are never stopped, in their fixed order.
[[nodiscard]] const std::vector<std::string_view>& protected_services();

}  // namespace vexa::background_control
