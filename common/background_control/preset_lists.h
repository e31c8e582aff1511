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

namespace vexa::background_control {

enum class ServiceControlMode : std::uint8_t { Recommended = 0, Disabled = 1, Custom = 2, Aggressive = 3, Maximum = 4 };
enum class IsolationPreset : std::uint8_t { Disabled = 0, Standard = 1, Creator = 2, Extreme = 3, Custom = 4 };

// The services a mode stops; Disabled and Custom give an empty list.
[[nodiscard]] std::vector<std::string> service_control_preset_services(ServiceControlMode mode);
// The programs (lower-case executable names without ".exe") and services an isolation preset
// moves. Standard and Creator have their own lists; every other preset gets the Extreme lists.
[[nodiscard]] std::vector<std::string> background_isolation_process_lists(IsolationPreset preset);
[[nodiscard]] std::vector<std::string> background_isolation_service_lists(IsolationPreset preset);

// The 39 services that are never stopped, in their fixed order.
[[nodiscard]] const std::vector<std::string_view>& protected_services();

}  // namespace vexa::background_control
