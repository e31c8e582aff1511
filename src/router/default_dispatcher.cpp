#include "src/router/default_dispatcher.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/core.h>

#include "common/background_control/preset_lists.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_info.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/app/process_commands.h"
#include "src/contract/app_records.h"
#include "src/options/option_store.h"
#include "src/tray/tray_icons.h"

#ifndef VEXA_BUILD_DATE
#define VEXA_BUILD_DATE "1970-01-01 00:00:00 UTC"
#endif

namespace vexa::app {
namespace {

// The front-end's lines in the log carry this tag.
constexpr std::string_view kFrontEndLogTag = "[webview]: ";
constexpr std::string_view kServiceName = "VEXAService";
// A line of the front-end's own is kept whole up to this size; past it, its start and its length.
constexpr std::size_t kMaxFrontEndLogBytes = 4096;

void capabilities_command(shell::Invocation inv) { inv.resolve(capabilities()); }

void qpc_command(shell::Invocation inv) {
  json::Value out = json::Value::array();
  out.push_back(platform::query_performance_counter());
  out.push_back(platform::kPerformanceFrequency);
  inv.resolve(out);
}

void boot_time_command(shell::Invocation inv) {
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  inv.resolve(json::Value(rfc3339_millis((*app)->platform.system_info->boot_time())));
}

void language_command(shell::Invocation inv) {
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  auto units = (*app)->platform.system_info->user_default_ui_locale_name();
  std::expected<std::string, std::string> name =
      units ? locale_name_text(*units) : std::unexpected(platform::windows_error_text(units.error()));
  if (!name) {
    log::error(kTarget, "{}", name.error());
    inv.reject_value(json::Value(nullptr));
    return;
  }
  inv.resolve(json::Value(*name));
}

void service_connection_command(shell::Invocation inv) { inv.resolve(json::Value(service_connected_flag().load())); }

void presets_command(shell::Invocation inv) { inv.resolve(background_control_preset_definitions()); }

void build_info_command(shell::Invocation inv) {
  inv.resolve(build_info(inv.shell != nullptr ? inv.shell->context().version : std::string(VEXA_VERSION)));
}

void log_message_command(shell::Invocation inv) {
  auto message = shell::arg<std::string>(inv, "message");
  if (!message) return inv.reject(message.error());
  log::warn(kTarget, "{}{}", kFrontEndLogTag, text::quote_bounded(*message, kMaxFrontEndLogBytes));
  inv.resolve_null();
}

void pre_update_command(shell::Invocation inv) {
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  if (!update_in_progress_flag().exchange(true)) {
    if (auto stopped = platform::stop_service(*(*app)->platform.service_manager, kServiceName); !stopped)
      log::error("VEXA::pipe_handler::windows", "failed to stop service pre-update: {}",
                 platform::windows_error_text(stopped.error()));
    const auto tray = inv.shell->state<TrayContext>();
    remove_main_tray(*tray);
    remove_tray_app(*tray, kVpnTrayAppId);
    remove_tray_app(*tray, kPipTrayAppId);
  }
  inv.resolve_null();
}

// The install after `pre_update` failed: the program takes back what `pre_update` took down (the
// flag, the service, the tray icons as the options want them), and the pipe client reconnects.
void update_failed_command(shell::Invocation inv) {
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  if (update_in_progress_flag().exchange(false)) {
    log::warn(kTarget, "update did not install; restoring the service and the tray icons");
    if (auto started = platform::start_service_enabling_if_disabled(*(*app)->platform.service_manager, kServiceName);
        !started)
      log::error("VEXA::pipe_handler::windows", "failed to start service after a failed update: {}",
                 platform::windows_error_text(started.error()));
    // The command's one look-up: the tray's context, which holds the options the icons follow.
    if (const auto tray = inv.shell->try_state<TrayContext>(); tray && tray->options) {
      const auto& db = tray->options;
      if (get_option_flag(db->tree, "trayIcon").value_or(true)) create_tray_apps(*tray, false, true);
      if (get_option_flag(db->tree, "pipTray").value_or(false)) create_tray_apps(*tray, true, true);
    }
    request_tray_refresh(*inv.shell);
    update_abandoned_signal().notify_one();
  }
  inv.resolve_null();
}

// The dispatcher's own commands.
constexpr std::array<NamedCommand, 12> kOwnCommands = {{
    {"pre_update", pre_update_command},
    {"update_failed", update_failed_command},
    {"log_message", log_message_command},
    {"get_system_boot_time", boot_time_command},
    {"get_qpc_timestamp", qpc_command},
    {"get_language", language_command},
    {"get_build_info", build_info_command},
    {"get_capabilities", capabilities_command},
    {"get_service_connection_status", service_connection_command},
    {"get_background_control_preset_definitions", presets_command},
    {"validate_pid", validate_pid_command},
    {"validate_process_name", validate_process_name_command},
}};

// Every table the dispatcher serves: its own, then the areas' in a fixed order.
const std::array<CommandTable, 9>& default_tables() {
  static const std::array<CommandTable, 9> tables = {
      named_command_table<kOwnCommands>(),  options_default_commands(),
      general_default_commands(),           auth_default_commands(),
      frame_monitor_default_commands(),     core_director_default_commands(),
      customization_default_commands(),     support_default_commands(),
      window_visibility_default_commands(),
  };
  return tables;
}

json::Value string_array(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

std::span<const std::string_view> default_command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& table : default_tables()) all.insert(all.end(), table.names.begin(), table.names.end());
    return all;
  }();
  return names;
}

bool invoke_dispatcher(shell::Invocation inv) {
  const std::string_view name = inv.command;
  if (name.size() < kShortestCommand || name.size() > kLongestCommand) return false;
  for (const auto& table : default_tables())
    if (std::ranges::find(table.names, name) != table.names.end()) return table.handler(std::move(inv));
  return false;
}

json::Value capabilities() { return contract::capabilities_record("windows", true); }

json::Value background_control_preset_definitions() {
  using namespace background_control;
  json::Value isolation = json::Value::object();
  for (auto [key, preset] : {std::pair{"standard", BackgroundIsolationPreset::Standard},
                             std::pair{"creator", BackgroundIsolationPreset::Creator},
                             std::pair{"extreme", BackgroundIsolationPreset::Extreme}}) {
    json::Value entry = json::Value::object();
    entry["processes"] = string_array(background_isolation_process_lists(preset));
    entry["services"] = string_array(background_isolation_service_lists(preset));
    isolation[key] = std::move(entry);
  }
  json::Value control = json::Value::object();
  control["recommended"] = string_array(service_control_stop_list(ServiceControlMode::Recommended));
  control["aggressive"] = string_array(service_control_stop_list(ServiceControlMode::Aggressive));
  control["maximum"] = string_array(service_control_stop_list(ServiceControlMode::Maximum));
  json::Value protected_list = json::Value::array();
  for (auto name : protected_services()) protected_list.push_back(std::string(name));
  control["protected"] = std::move(protected_list);
  json::Value out = json::Value::object();
  out["isolation"] = std::move(isolation);
  out["serviceControl"] = std::move(control);
  return out;
}

json::Value build_info(const std::string& version) {
  return contract::build_info_record({version, VEXA_BUILD_DATE, VEXA_BUILD_PROFILE, "stable"});
}

std::expected<std::string, std::string> locale_name_text(std::u16string_view units) {
  const auto nul = units.find(u'\0');
  const auto text = nul == std::u16string_view::npos ? units : units.substr(0, nul);
  if (nul == std::u16string_view::npos && units.size() >= 85)
    return std::unexpected(platform::windows_error_text(platform::WinError{13}));
  return platform::utf16_to_utf8_strict(text);
}

}  // namespace vexa::app
