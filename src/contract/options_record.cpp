/*
 * Turns the options record into JSON text and reads its nested service choices back from JSON.
 * Writing runs from `render_options_record` through `write_options_record` into the helpers for
 * lists and nested records, all feeding one `json::Writer`, where a key has to be followed by its
 * value. Reading runs through `read_service_state`, which leaves each choice to
 * `read_optimization_choice` and returns the first error it meets.
 */
#include "src/contract/options_record.h"

#include <fmt/core.h>

#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// Writes the key even when there is no value, so the member stays in the record as null. An empty
// string counts as a value and is not turned into null.
void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

// A stored 0 is written as 0; only an unset optional gives null.
void optional_u32(json::Writer& w, std::string_view key, const std::optional<std::uint32_t>& v) {
  w.key(key);
  if (v)
    w.u64(*v);
  else
    w.null();
}

// An empty list is written as an empty array, so the key is still present.
void strings(json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key).begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

}  // namespace

std::expected<OptimizationChoice, json::JsonError> read_optimization_choice(const json::Value& v) {
  // A boolean can only give Optimized or Skip; Default is reachable by name alone.
  if (v.is_boolean()) return v.get<bool>() ? OptimizationChoice::Optimized : OptimizationChoice::Skip;
  if (!v.is_string())
    return std::unexpected(json::invalid_type(v, "\"skip\", \"optimized\", \"default\", or a legacy boolean"));
  // Works on a copy because the value is const. Only A to Z change, whatever the locale: "Skip"
  // becomes "skip", and bytes outside ASCII stay as they are.
  std::string lowered = v.get<std::string>();
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The position in the name table is the enumerator's value: "optimized" stands at 1 and gives
  // Optimized. Reordering the table or the enum alone would silently swap choices.
  for (std::size_t i = 0; i < kOptimizationChoiceNames.size(); ++i)
    if (kOptimizationChoiceNames[i] == lowered) return static_cast<OptimizationChoice>(i);
  // Passes on the lowered text, not the spelling that came in.
  return std::unexpected(unknown_variant(lowered, kOptimizationChoiceNames));
}

std::expected<ServiceState, json::JsonError> read_service_state(const json::Value& v) {
  // Checked before the record is opened, so a list of the wrong length is refused with this
  // message. The 5 in the text is fixed and has to follow the size of `kServiceStateKeys`.
  if (v.is_array() && v.size() != kServiceStateKeys.size())
    return std::unexpected(
        json::JsonError{fmt::format("invalid length {}, expected struct ServiceState with 5 elements", v.size())});
  auto record = json::RecordReader::open(v, "ServiceState", kServiceStateKeys);
  if (!record) return std::unexpected(record.error());
  ServiceState state;
  for (std::size_t i = 0; i < kServiceStateKeys.size(); ++i) {
    const json::Value* member = record->find(kServiceStateKeys[i]);
    // An absent key is an error, although a default `ServiceState` would hold Skip there.
    if (member == nullptr) return std::unexpected(json::missing_field(kServiceStateKeys[i]));
    auto choice = read_optimization_choice(*member);
    if (!choice) return std::unexpected(choice.error());
    // Slot i belongs to key i; `write_service_state` relies on the same pairing.
    state.choices[i] = *choice;
  }
  return state;
}

void write_service_state(json::Writer& w, const ServiceState& state) {
  w.begin_object();
  // The enumerator serves as index into the names, so 2 is written "default". The index is not
  // range-checked, so each choice has to be one of the three enumerators.
  for (std::size_t i = 0; i < kServiceStateKeys.size(); ++i)
    w.key(kServiceStateKeys[i]).string(kOptimizationChoiceNames[static_cast<std::size_t>(state.choices[i])]);
  w.end_object();
}

// The order of these calls is the order of the members in the output. A new option needs a line
// here besides its field, and `kOptionsRecordMembers` raised with it; nothing in this function
// checks the count.
void write_options_record(json::Writer& w, const OptionsRecord& r) {
  w.begin_object();
  w.key("windowsStartup").boolean(r.windows_startup);
  w.key("temperatureUnit").string(r.temperature_unit);
  w.key("language").string(r.language);
  optional_string(w, "storageDeviceName", r.storage_device_name);
  optional_string(w, "networkDeviceName", r.network_device_name);
  optional_string(w, "gpuDeviceName", r.gpu_device_name);
  w.key("minimizeToTray").boolean(r.minimize_to_tray);
  w.key("startMinimized").boolean(r.start_minimized);
  w.key("trayIcon").boolean(r.tray_icon);
  w.key("vpnTray").boolean(r.vpn_tray);
  w.key("pipTray").boolean(r.pip_tray);
  w.key("backgroundService").boolean(r.background_service);
  w.key("streamerMode").boolean(r.streamer_mode);
  w.key("hideSensitiveVpnInfo").boolean(r.hide_sensitive_vpn_info);
  w.key("hideMyIpAddress").boolean(r.hide_my_ip_address);
  w.key("selectedBranch").string(r.selected_branch);
  w.key("captureKeybind").string(r.capture_keybind);
  w.key("pipClickThroughKeybind").string(r.pip_click_through_keybind);
  w.key("captureTime").f32(r.capture_time);
  w.key("captureDelay").f32(r.capture_delay);
  w.key("captureSound").string(r.capture_sound);
  // Written out here because the optional helpers above take only strings and unsigned 32-bit
  // numbers.
  w.key("lastOptimized");
  if (r.last_optimized)
    w.i64(*r.last_optimized);
  else
    w.null();
  strings(w, "appliedHealthChecks", r.applied_health_checks);
  w.key("serviceState");
  write_service_state(w, r.service_state);
  w.key("hasCustomIcon").boolean(r.has_custom_icon);
  w.key("overlayKeybind").string(r.overlay_keybind);
  w.key("overlayStyle").string(r.overlay_style);
  w.key("overlayItems");
  write_overlay_items(w, r.overlay_items);
  w.key("overlayVertical").boolean(r.overlay_vertical);
  // Colours go out as plain decimal numbers: the default 0x7D000000 becomes 2097152000. They have
  // to stay unsigned, as 0xFFFFFFFF would not fit a signed 32-bit number.
  w.key("overlayBackgroundColor").u64(r.overlay_background_color);
  w.key("overlayFontColor").u64(r.overlay_font_color);
  w.key("overlayFontColor2").u64(r.overlay_font_color2);
  w.key("overlayFontHeight").i64(r.overlay_font_height);
  w.key("overlayEnabled").boolean(r.overlay_enabled);
  w.key("overlayMonitor").u64(r.overlay_monitor);
  optional_u32(w, "selectedVpnServer", r.selected_vpn_server);
  optional_u32(w, "automaticSelectedVpnServer", r.automatic_selected_vpn_server);
  w.key("vpnLocalNetworkAccess").boolean(r.vpn_local_network_access);
  w.key("vpnSelectAutomatic").boolean(r.vpn_select_automatic);
  w.key("vpnOnStartup").boolean(r.vpn_on_startup);
  strings(w, "favoritedVpnServers", r.favorited_vpn_servers);
  w.key("vpnServerRefreshInterval").u64(r.vpn_server_refresh_interval);
  w.key("vpnEndpointPort").u64(r.vpn_endpoint_port);
  w.key("vpnPersistentKeepalive").u64(r.vpn_persistent_keepalive);
  w.key("vpnTcpAckFrequency").u64(r.vpn_tcp_ack_frequency);
  w.key("splitTunnelEnabled").boolean(r.split_tunnel_enabled);
  w.key("splitTunnelMode").string(split_tunnel_mode_name(r.split_tunnel_mode));
  w.key("splitTunnelDnsMode").string(split_tunnel_dns_mode_name(r.split_tunnel_dns_mode));
  w.key("splitTunnelApps");
  write_split_tunnel_apps(w, r.split_tunnel_apps);
  w.key("splitTunnelRoutes");
  write_split_tunnel_routes(w, r.split_tunnel_routes);
  optional_string(w, "selectedGamePreset", r.selected_game_preset);
  optional_string(w, "gameModeGameName", r.game_mode_game_name);
  w.key("useImageBackground").boolean(r.use_image_background);
  optional_string(w, "backgroundImagePath", r.background_image_path);
  w.key("backgroundMode").string(r.background_mode);
  w.key("backgroundPatternAnimation").boolean(r.background_pattern_animation);
  w.key("frameChartDataPoints").u64(r.frame_chart_data_points);
  w.end_object();
}

std::string render_options_record(const OptionsRecord& record, json::Style style) {
  json::Writer w(style);
  write_options_record(w, record);
  // `take` is called on the moved writer, which must not be used after this.
  return std::move(w).take();
}

}  // namespace vexa::app::contract
