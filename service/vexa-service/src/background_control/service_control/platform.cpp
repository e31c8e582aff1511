#include "service/vexa-service/src/background_control/service_control/platform.h"

#include <fmt/format.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

namespace vexa::service::background_control {
namespace {

constexpr std::string_view kTarget = "vexa_service::background_control::service_control::platform::platform_impl";

std::string error_text(platform::WinError e) {
  return fmt::format("{} (os error {})", platform::service_error_text(e.code), e.code);
}

// Windows takes the name as a zero-terminated UTF-16 string: a NUL inside it fails the call
// before the service is opened.
template <typename Call>
auto with_usable_name(std::string_view name, Call call) -> decltype(call()) {
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected(platform::WinError{platform::win::kInvalidName});
  return call();
}

bool report(const platform::WinResult<void>& result, std::string_view what, std::string_view name) {
  if (result) return true;
  log::warn(kTarget, "background_control: {} '{}' failed: {}", what, name, error_text(result.error()));
  return false;
}

}  // namespace

std::optional<std::vector<InstalledService>> WindowsServiceControlPlatform::list_services() {
  auto listed = platform::enumerate_installed_services(*scm_);
  if (!listed) {
    log::warn(kTarget, "background_control: list_services failed: {}", error_text(listed.error()));
    return std::nullopt;
  }
  std::vector<InstalledService> out;
  out.reserve(listed->size());
  for (auto& entry : *listed) out.push_back({std::move(entry.name), entry.current_state, entry.process_id});
  return out;
}

std::optional<StartupType> WindowsServiceControlPlatform::query_startup_type(std::string_view name) {
  auto type = with_usable_name(name, [&] { return platform::query_service_startup_type(*scm_, name); });
  if (!type) {
    log::warn(kTarget, "background_control: query startup type for '{}' failed: {}", name,
              type.error().message.empty() ? error_text(type.error()) : type.error().message);
    return std::nullopt;
  }
  return *type;
}

bool WindowsServiceControlPlatform::set_startup_type(std::string_view name, StartupType type) {
  auto set = with_usable_name(name, [&] { return platform::set_service_startup_type(*scm_, name, type); });
  if (set) return true;
  log::warn(kTarget, "background_control: set startup type for '{}' failed: {}", name, error_text(set.error()));
  return false;
}

bool WindowsServiceControlPlatform::stop(std::string_view name) {
  return report(with_usable_name(name, [&] { return platform::stop_service(*scm_, name); }), "stop service", name);
}

bool WindowsServiceControlPlatform::start(std::string_view name) {
  return report(with_usable_name(name, [&] { return platform::start_service_enabling_if_disabled(*scm_, name); }),
                "start service", name);
}

bool WindowsServiceControlPlatform::start_runtime_only(std::string_view name) {
  return report(with_usable_name(name, [&] { return platform::start_windows_service(*scm_, name); }),
                "runtime-only start service", name);
}

}  // namespace vexa::service::background_control
