#include "common/optimizer/services.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/optimizer/catalogues.h"
#include "common/optimizer/registry.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {

namespace {

using StartupType = ipc::OptimizerServiceStartupType;

// The name equals the template or is one of its per-user instances ("CDPUserSvc_1a2b3").
bool matches_template(std::string_view installed, std::string_view prefix) {
  if (installed.size() < prefix.size() || !platform::iequals(installed.substr(0, prefix.size()), prefix)) {
    return false;
  }
  return installed.size() == prefix.size() || installed[prefix.size()] == '_';
}

std::string_view startup_type_text(StartupType type) {
  switch (type) {
    case StartupType::Auto: return "auto";
    case StartupType::Manual: return "manual";
    case StartupType::AutoDelayed: return "auto_delayed";
    case StartupType::Disabled: return "disabled";
  }
  return "unknown";
}

std::string os_text(platform::WinError e) { return diagnostics::IoError::from_os(e).text(); }

// What the service's start type reads now, as the update's log line shows it.
std::string current_startup_text(platform::ServiceControlManager& scm, const platform::ServiceHandle& service) {
  const auto start_type = platform::query_service_start_type(scm, service);
  if (!start_type) return "unknown";
  switch (*start_type) {
    case platform::svc::kAutoStart:
      return platform::query_delayed_auto_start(scm, service).value_or(false) ? "auto_delayed" : "auto";
    case platform::svc::kDemandStart: return "manual";
    case platform::svc::kDisabled: return "disabled";
    default: return "unknown";
  }
}

}  // namespace

std::vector<std::pair<std::string, std::uint8_t>> selected_services(const ServiceSelection& selection) {
  std::vector<std::pair<std::string, std::uint8_t>> selected;
  for (const auto& [key, choice] : selection) {
    if (choice != 2) selected.emplace_back(key, choice);
  }
  std::ranges::sort(selected, [](const auto& a, const auto& b) { return a.first < b.first; });
  return selected;
}

std::vector<ServiceResolution> resolve_selected_services(
    std::span<const std::pair<std::string, std::uint8_t>> selected,
    const std::expected<std::vector<std::string>, std::string>& installed) {
  using Kind = ServiceResolution::Kind;
  std::vector<ServiceResolution> resolutions;
  if (!installed && !selected.empty()) resolutions.push_back({Kind::EnumerationFailed, {}, installed.error()});
  for (const auto& [key, choice] : selected) {
    const auto entry = find_service_catalogue_entry(key);
    if (!entry) {
      resolutions.push_back({Kind::NotInCatalogue, key});
      continue;
    }
    const StartupType type = choice == 0 ? entry->first : entry->second;
    if (key.size() >= 2 && key.ends_with("_*")) {
      const std::string prefix = key.substr(0, key.size() - 2);
      if (!installed) {
        resolutions.push_back({Kind::Unresolved, key, installed.error(), type});
        continue;
      }
      const bool found =
          std::ranges::any_of(*installed, [&](const std::string& name) { return matches_template(name, prefix); });
      if (found) {
        resolutions.push_back({Kind::Resolved, prefix, {}, type});
      } else {
        resolutions.push_back({Kind::Unresolved, key, fmt::format("no installed services match '{}'", key), type});
      }
      continue;
    }
    if (!installed ||
        std::ranges::any_of(*installed, [&](const std::string& name) { return platform::iequals(name, key); })) {
      resolutions.push_back({Kind::Resolved, key, {}, type});
    } else {
      resolutions.push_back({Kind::Unresolved, key, fmt::format("service '{}' is not installed", key), type});
    }
  }
  return resolutions;
}

std::vector<ServiceStartup> collect_resolved_services(std::span<const ServiceResolution> resolutions,
                                                      ipc::OptimizerRuntimeResults& results) {
  using Kind = ServiceResolution::Kind;
  std::vector<ServiceStartup> pairs;
  for (const auto& r : resolutions) {
    switch (r.kind) {
      case Kind::Resolved: pairs.emplace_back(r.name, r.startup_type); break;
      case Kind::NotInCatalogue:
        log::warn(kRunLogTarget, "optimizer config selected an unknown service '{}'", r.name);
        results.application_diagnostics.push_back(
            {ipc::diagnostic_target::Service{r.name}, "optimizer config selected an unknown service"});
        break;
      case Kind::Unresolved:
        log::warn(kRunLogTarget, "optimizer could not resolve service '{}': {}", r.name, r.message);
        results.application_diagnostics.push_back({ipc::diagnostic_target::Service{r.name}, r.message});
        break;
      case Kind::EnumerationFailed:
        log::warn(kRunLogTarget, "optimizer could not enumerate installed services: {}", r.message);
        results.application_diagnostics.push_back(
            {ipc::diagnostic_target::Operation{ipc::OptimizerApplicationOperation::Services}, r.message});
        break;
    }
  }
  return pairs;
}

std::expected<std::vector<std::string>, std::string> installed_service_names(platform::ServiceControlManager& scm) {
  auto listed = platform::enumerate_installed_services(scm);
  if (!listed) return std::unexpected(os_text(listed.error()));
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : *listed) names.push_back(std::move(entry.name));
  return names;
}

std::expected<std::vector<std::string>, diagnostics::IoError> apply_service_startup_types(
    platform::ServiceControlManager& scm, std::span<const ServiceStartup> services) {
  log::info(kServicesLogTarget, "[Services] Updating {} services", services.size());
  auto manager = scm.open_manager(platform::svc::kScManagerConnect);
  if (!manager) return std::unexpected(diagnostics::IoError::from_os(manager.error()));
  std::vector<std::string> errors;
  for (const auto& [name, type] : services) {
    if (name.find('\0') != std::string::npos) {
      errors.push_back(fmt::format("failed to convert service name '{}' to UTF-16 (contains interior NUL)", name));
      continue;
    }
    auto service =
        scm.open_service(*manager, name, platform::svc::kServiceChangeConfig | platform::svc::kServiceQueryConfig);
    if (!service) {
      errors.push_back(fmt::format("failed to open service '{}': {}", name, os_text(service.error())));
      continue;
    }
    const std::string current = current_startup_text(scm, *service);
    const std::string_view target = startup_type_text(type);
    log::info(kServicesLogTarget, "[Services] Changing service '{}' startup type: {} \xE2\x86\x92 {}", name, current,
              target);
    if (auto changed =
            platform::change_service_startup_type(scm, *service, static_cast<platform::ServiceStartupType>(type));
        !changed) {
      errors.push_back(fmt::format("failed to update service '{}' (current={}, target={}): {}", name, current, target,
                                   os_text(changed.error())));
      continue;
    }
    log::info(kServicesLogTarget, "[Services] Successfully updated service '{}'", name);
  }
  const std::size_t succeeded = services.size() > errors.size() ? services.size() - errors.size() : 0;
  log::info(kServicesLogTarget, "[Services] Services update completed: {} successful, {} errors", succeeded,
            errors.size());
  return errors;
}

TweakResult apply_telemetry_tweak(platform::Registry& registry, platform::ServiceControlManager& scm, bool enabled) {
  // The four policy values are the first four entries of the tweak's plan.
  const TweakRegistryPlan plan = build_tweak_registry_ops({ipc::OptimizerTweak::Telemetry, enabled}, {});
  for (std::size_t i = 0; i < 4 && i < plan.checks.size(); ++i) {
    const auto& location = plan.checks[i].location;
    (void)set_or_delete_dword(registry, platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                              location.path, location.value_name,
                              enabled ? std::nullopt : std::optional<std::uint32_t>(0));
  }
  constexpr std::string_view kDiagTrack = "DiagTrack";
  if (!enabled) (void)platform::stop_service(scm, kDiagTrack);
  const ServiceStartup pair{std::string(kDiagTrack), enabled ? StartupType::Manual : StartupType::Disabled};
  if (auto updated = apply_service_startup_types(scm, std::span<const ServiceStartup>(&pair, 1)); !updated) {
    return std::unexpected(updated.error());
  }
  if (enabled) (void)platform::start_service_enabling_if_disabled(scm, kDiagTrack);
  return {};
}

}  // namespace vexa::optimizer
