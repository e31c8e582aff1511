#include "src/router/default_dispatcher.h"

#include <array>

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
#include "src/app/process_commands.h"
#include "src/auth/account_commands.h"
#include "src/auth/auth_commands.h"
#include "src/auth/email_verification.h"
#include "src/commands/main_window_commands.h"
#include "src/commands/profile_commands.h"
#include "src/commands/state_commands.h"
#include "src/commands/system_restart.h"
#include "src/contract/app_records.h"
#include "src/core_director/commands.h"
#include "src/core_director/thread_status/parser.h"
#include "src/customization/background_image.h"
#include "src/customization/custom_font.h"
#include "src/frame_monitor/commands.h"
#include "src/options/option_store.h"
#include "src/options/options_record.h"
#include "src/router/command_router.h"
#include "src/support/commands.h"
#include "src/tray/tray_icons.h"
#include "src/window_visibility/window_visibility.h"

#ifndef VEXA_BUILD_DATE
#define VEXA_BUILD_DATE "1970-01-01 00:00:00 UTC"
#endif

namespace vexa::app {
namespace {

using Handler = void (*)(shell::Invocation);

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
  auto& app = services(*inv.shell);
  inv.resolve(json::Value(rfc3339_millis(app.platform.system_info->boot_time())));
}

void language_command(shell::Invocation inv) {
  auto& app = services(*inv.shell);
  auto units = app.platform.system_info->user_default_ui_locale_name();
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
  if (inv.shell == nullptr) return inv.reject("no application handle");
  if (!update_in_progress_flag().exchange(true)) {
    auto& app = services(*inv.shell);
    if (auto stopped = platform::stop_service(*app.platform.service_manager, kServiceName); !stopped)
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
  if (inv.shell == nullptr) return inv.reject("no application handle");
  if (update_in_progress_flag().exchange(false)) {
    auto& app = services(*inv.shell);
    log::warn(kTarget, "update did not install; restoring the service and the tray icons");
    if (auto started = platform::start_service_enabling_if_disabled(*app.platform.service_manager, kServiceName);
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

struct Entry {
  std::string_view name;
  Handler handler;
};

constexpr std::array<Entry, 74> kCommands = {{
    {"logout", auth::logout_command},
    {"set_flag", set_flag_command},
    {"get_flag", get_flag_command},
    {"set_value", set_value_command},
    {"set_signed_int", set_signed_int_command},
    {"set_unsigned_int", set_unsigned_int_command},
    {"delete_option", delete_option_command},
    {"load_options", load_options_command},
    {"pre_update", pre_update_command},
    {"update_failed", update_failed_command},
    {"log_message", log_message_command},
    {"restart_system", restart_system_command},
    {"abort_system_restart", abort_system_restart_command},
    {"get_system_boot_time", boot_time_command},
    {"get_qpc_timestamp", qpc_command},
    {"get_language", language_command},
    {"get_build_info", build_info_command},
    {"get_capabilities", capabilities_command},
    {"get_service_connection_status", service_connection_command},
    {"get_background_control_preset_definitions", presets_command},
    {"validate_pid", validate_pid_command},
    {"validate_process_name", validate_process_name_command},
    {"new_profile_icon", new_profile_icon_command},
    {"load_profile_icon", load_profile_icon_command},
    {"open_main_window", open_main_window_command},
    {"prepare_main_window", prepare_main_window_command},
    {"reveal_main_window", reveal_main_window_command},
    {"get_system_state", get_system_state_command},
    {"get_core_director_state", get_core_director_state_command},
    {"get_service_control_state", get_service_control_state_command},
    {"get_background_isolation_state", get_background_isolation_state_command},
    {"background_service_control", background_service_control_command},
    {"request_process_snapshot", request_process_snapshot_command},
    {"clear_process_isolation", clear_process_isolation_command},
    {"get_cpu_topologies", core_director::get_cpu_topologies_command},
    {"get_cpu_thread_status", core_director::get_cpu_thread_status_command},
    {"get_recommended_masks", core_director::get_recommended_masks_command},
    {"get_recommended_profiles_batch", core_director::get_recommended_profiles_batch_command},
    {"get_active_games", frame_monitor::get_active_games_command},
    {"get_available_games", frame_monitor::get_available_games_command},
    {"game_details", frame_monitor::game_details_command},
    {"get_active_game_icon", frame_monitor::get_active_game_icon_command},
    {"update_recordings", frame_monitor::update_recordings_command},
    {"create_recording", frame_monitor::create_recording_command},
    {"start_recording", frame_monitor::start_recording_command},
    {"stop_recording", frame_monitor::stop_recording_command},
    {"save_recording", frame_monitor::save_recording_command},
    {"load_recording", frame_monitor::load_recording_command},
    {"delete_recording", frame_monitor::delete_recording_command},
    {"set_recording_title", frame_monitor::set_recording_title_command},
    {"list_saved_recordings", frame_monitor::list_saved_recordings_command},
    {"recording_statistics", frame_monitor::recording_statistics_command},
    {"hardware_statistics", frame_monitor::hardware_statistics_command},
    {"frame_chart", frame_monitor::frame_chart_command},
    {"get_auth_url", auth::get_auth_url_command},
    {"update_token", auth::update_token_command},
    {"get_auth_state", auth::get_auth_state_command},
    {"reset_password", auth::reset_password_command},
    {"update_username", auth::update_username_command},
    {"check_email_verification", auth::check_email_verification_command},
    {"resend_verification_email", auth::resend_verification_email_command},
    {"get_public_feature_flags", auth::get_public_feature_flags_command},
    {"copy_custom_font", customization::copy_custom_font_command},
    {"remove_custom_font", customization::remove_custom_font_command},
    {"copy_background_image", customization::copy_background_image_command},
    {"remove_background_image", customization::remove_background_image_command},
    {"get_native_window_visibility", get_native_window_visibility_command},
    {"get_natter_token", support::get_natter_token_command},
    {"send_natter_message", support::send_natter_message_command},
    {"fetch_natter_history", support::fetch_natter_history_command},
    {"store_attachment_data", support::store_attachment_data_command},
    {"clear_attachment_data", support::clear_attachment_data_command},
    {"export_debug_info", export_debug_info_command},
    {"generate_debug_log_for_support", generate_debug_log_for_support_command},
}};

constexpr auto kNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

json::Value string_array(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

std::span<const std::string_view> default_command_names() { return kNames; }

bool invoke_dispatcher(shell::Invocation inv) {
  const std::string_view name = inv.command;
  if (name.size() < kShortestCommand || name.size() > kLongestCommand) return false;
  for (const auto& entry : kCommands) {
    if (entry.name.size() != name.size() || entry.name != name) continue;
    entry.handler(std::move(inv));
    return true;
  }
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
