#pragma once
// The optimizer's services step: the user's selection names service catalogue keys with a choice
// (0 the first startup type, 1 the second, 2 leave alone); selected keys are resolved against the
// installed services (a "_*" key configures its per-user template), and their startup types are
// written. Unknown keys, missing services and a failed enumeration become WARN lines and
// diagnostics; every other selected service is still configured. Also the telemetry tweak's
// handling of DiagTrack. Blocking; the pass's worker thread. Log targets
// common::optimizer::run::platform_impl (resolution) and common::optimizer::services::platform_impl.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/ipc/optimizer_events.h"
#include "common/ipc/verification_contract.h"
#include "common/optimizer/tweaks.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace vexa::optimizer {

inline constexpr std::string_view kServicesLogTarget = "common::optimizer::services::platform_impl";

// Catalogue key -> choice byte.
using ServiceSelection = std::map<std::string, std::uint8_t>;

struct ServiceResolution {
  enum class Kind : std::uint8_t { Resolved, NotInCatalogue, Unresolved, EnumerationFailed };
  Kind kind = Kind::Resolved;
  std::string name;     // Resolved: the service to configure; otherwise the selected key
  std::string message;  // Unresolved, EnumerationFailed
  ipc::OptimizerServiceStartupType startup_type = ipc::OptimizerServiceStartupType::Auto;
  friend bool operator==(const ServiceResolution&, const ServiceResolution&) = default;
};

using ServiceStartup = std::pair<std::string, ipc::OptimizerServiceStartupType>;

// The entries whose choice is not 2, in ascending byte order of their keys.
[[nodiscard]] std::vector<std::pair<std::string, std::uint8_t>> selected_services(const ServiceSelection& selection);
// `installed`: the installed service names in enumeration order, or the enumeration's failure text.
[[nodiscard]] std::vector<ServiceResolution> resolve_selected_services(
    std::span<const std::pair<std::string, std::uint8_t>> selected,
    const std::expected<std::vector<std::string>, std::string>& installed);
// The Resolved pairs; a WARN line and a diagnostic for every other resolution.
[[nodiscard]] std::vector<ServiceStartup> collect_resolved_services(std::span<const ServiceResolution> resolutions,
                                                                    ipc::OptimizerRuntimeResults& results);
// The installed names, or the failure text (the step enumerates only when something is selected).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> installed_service_names(
    platform::ServiceControlManager& scm);

// Per-service error messages, or the failure to open the service manager (nothing written).
[[nodiscard]] std::expected<std::vector<std::string>, diagnostics::IoError> apply_service_startup_types(
    platform::ServiceControlManager& scm, std::span<const ServiceStartup> services);

// The telemetry policy values (dropped failures), DiagTrack stopped or started, its startup type
// Disabled or Manual; only a failure to open the service manager is reported.
[[nodiscard]] TweakResult apply_telemetry_tweak(platform::Registry& registry, platform::ServiceControlManager& scm,
                                                bool enabled);

}  // namespace vexa::optimizer
