/*
 * Turns the values of the option store into the one record the front-end loads.
 * load_options_command fetches the shared database, has build_options_record read key after key,
 * and answers with the rendered result. Lists and the service state are stored as text and decoded
 * from JSON here. Bad stored data falls back to a default, but an overlay item failure rejects the
 * command. Loading can also write: an older app list is stored again in its current form, and
 * reading the overlay items may store defaults or shortened labels.
 */
#include "src/options/options_record.h"

#include <charconv>
#include <cmath>

#include "common/text/ascii_case.h"
#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/runtime/white_space.h"
#include "src/options/overlay_settings.h"
#include "src/options/update_channel.h"

namespace vexa::app {
namespace {

constexpr std::string_view kOptionsTarget = "VEXA::options";

// A stored JSON array of strings; anything else (trailing text included) is no value.
std::optional<std::vector<std::string>> stored_strings(const store::Tree& tree, std::string_view key) {
  auto text = get_option_text(tree, key);
  if (!text) return std::nullopt;
  auto list = json::read_text<std::vector<std::string>>(*text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

// A `{}` passed as fallback takes no part in deducing T, so the optional alone fixes the type; the
// string list calls rely on this to get an empty vector.
template <class T>
T or_default(std::optional<T> v, T fallback) {
  return v ? std::move(*v) : std::move(fallback);
}

}  // namespace

std::optional<float> parse_stored_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  // from_chars accepts no leading plus, so one is removed first: "+3" is read as "3", while a lone
  // "+" and "++3" are no value.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  float value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end is compared before the error code because from_chars reports where the number stopped
  // even when it is out of range. So "1e50x" is refused here, while "1e50" goes on to the range
  // branch.
  if (end != digits.data() + digits.size()) return std::nullopt;
  // Out of range reads as the infinity or zero it rounds to, as a decimal float parser does.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = digits.front() == '-';
    const auto exponent = digits.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && digits.substr(exponent + 1).starts_with('-');
    if (tiny) return negative ? -0.0f : 0.0f;
    return negative ? -INFINITY : INFINITY;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_stored_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow is no value here, unlike in the float parser: "9223372036854775808" is one above the
  // largest signed 64-bit number and is refused, as is "12 " for its trailing space.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

ipc::SplitTunnelMode read_split_tunnel_mode_option(const store::Tree& tree) {
  auto text = get_option_text(tree, "splitTunnelMode");
  // The whole trimmed text has to match: " include " selects Include, but "Included" gives
  // Exclude. The test of `text` comes first so that an absent value is not dereferenced.
  return text && text::equals_ignoring_ascii_case(text::trim_white_space(*text), "Include")
             ? ipc::SplitTunnelMode::Include
             : ipc::SplitTunnelMode::Exclude;
}

ipc::SplitTunnelDnsMode read_split_tunnel_dns_mode_option(const store::Tree& tree) {
  auto text = get_option_text(tree, "splitTunnelDnsMode");
  // A misspelt stored value is not reported; it reads as VpnOnly, just like an absent one.
  return text && text::equals_ignoring_ascii_case(text::trim_white_space(*text), "FollowAppRules")
             ? ipc::SplitTunnelDnsMode::FollowAppRules
             : ipc::SplitTunnelDnsMode::VpnOnly;
}

std::vector<contract::SplitTunnelApp> deserialize_options(const OptionDatabase& db) {
  constexpr std::string_view kKey = "splitTunnelApps";
  auto text = get_option_text(db.tree, kKey);
  if (!text) return {};
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<contract::SplitTunnelApp> apps;
  bool legacy = false;
  for (const auto& element : *parsed) {
    auto app = contract::read_split_tunnel_app(element, &legacy);
    // One undecodable entry empties the whole result instead of being left out. Returning before
    // the rewrite below also means such a list stays in the store as it was.
    if (!app) return {};
    apps.push_back(std::move(*app));
  }
  if (legacy) {
    json::Writer w;
    contract::write_split_tunnel_apps(w, apps);
    // Expecting the exact text read above keeps a newer list, stored in the meantime, from being
    // overwritten. Only a database error is logged, and in each case the caller gets the entries
    // decoded from the first read.
    auto swapped = compare_and_swap_option(db, kKey, *text, w.text());
    if (!swapped) log::error(kOptionsTarget, "failed to rewrite legacy split tunnel apps: {}", swapped.error().text);
  }
  return apps;
}

std::vector<contract::SplitTunnelNetworkRoute> load_split_tunnel_preferences(const store::Tree& tree) {
  auto text = get_option_text(tree, "splitTunnelRoutes");
  if (!text) return {};
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<contract::SplitTunnelNetworkRoute> routes;
  for (const auto& element : *parsed) {
    auto route = contract::read_split_tunnel_route(element);
    // As with the apps, one bad route gives an empty list, not a partial one.
    if (!route) return {};
    routes.push_back(std::move(*route));
  }
  return routes;
}

std::expected<contract::OptionsRecord, std::string> build_options_record(const OptionDatabase& db) {
  const store::Tree& t = db.tree;
  // The defaults come from the freshly constructed record: each fallback below is the member's own
  // value before it is assigned. A default is therefore changed in OptionsRecord, not here.
  contract::OptionsRecord r;
  auto flag = [&](std::string_view key, bool fallback) { return or_default(get_option_flag(t, key), fallback); };
  auto text = [&](std::string_view key, std::string fallback) {
    return or_default(get_option_text(t, key), std::move(fallback));
  };
  auto u32 = [&](std::string_view key, std::uint32_t fallback) {
    return or_default(get_option_unsigned(t, key), fallback);
  };
  auto f32 = [&](std::string_view key, float fallback) {
    // These floats are kept as decimal text, not as the four raw bytes that
    // read_stored_float_option expects, so the two readers can't be exchanged.
    auto stored = get_option_text(t, key);
    return or_default(stored ? parse_stored_float(*stored) : std::nullopt, fallback);
  };

  r.windows_startup = flag("windowsStartup", r.windows_startup);
  r.temperature_unit = text("temperatureUnit", r.temperature_unit);
  r.language = text("language", r.language);
  // No fallback is given for the device names, so the record can tell "not set" from a chosen
  // name.
  r.storage_device_name = get_option_text(t, "storageDeviceName");
  r.network_device_name = get_option_text(t, "networkDeviceName");
  r.gpu_device_name = get_option_text(t, "gpuDeviceName");
  r.minimize_to_tray = flag("minimizeToTray", r.minimize_to_tray);
  r.start_minimized = flag("startMinimized", r.start_minimized);
  r.tray_icon = flag("trayIcon", r.tray_icon);
  r.vpn_tray = flag("vpnTray", r.vpn_tray);
  r.pip_tray = flag("pipTray", r.pip_tray);
  r.background_service = flag("backgroundService", r.background_service);
  r.streamer_mode = flag("streamerMode", r.streamer_mode);
  r.hide_sensitive_vpn_info = flag("hideSensitiveVpnInfo", r.hide_sensitive_vpn_info);
  r.hide_my_ip_address = flag("hideMyIpAddress", r.hide_my_ip_address);
  if (auto branch = read_selected_branch(t)) r.selected_branch = std::move(*branch);
  r.capture_keybind = text("captureKeybind", r.capture_keybind);
  r.pip_click_through_keybind = text("pipClickThroughKeybind", r.pip_click_through_keybind);
  r.capture_time = f32("captureTime", r.capture_time);
  r.capture_delay = f32("captureDelay", r.capture_delay);
  r.capture_sound = text("captureSound", r.capture_sound);
  // Kept as text because the store's binary number forms hold only 32 bits. Text that does not
  // parse leaves the member without a value.
  if (auto stored = get_option_text(t, "lastOptimized")) r.last_optimized = parse_stored_i64(*stored);
  r.applied_health_checks = or_default(stored_strings(t, "appliedHealthChecks"), {});
  if (auto stored = get_option_text(t, "serviceState")) {
    if (auto parsed = json::parse(*stored))
      if (auto state = contract::read_service_state(*parsed)) r.service_state = *state;
  }
  r.has_custom_icon = flag("hasCustomIcon", r.has_custom_icon);
  r.overlay_keybind = text("overlayKeybind", r.overlay_keybind);
  r.overlay_style = text("overlayStyle", r.overlay_style);
  // This is the one step whose error ends the build, and the members read so far are discarded. It
  // fails when the database read fails, and also when the key is absent or malformed and the
  // default items can't be stored.
  auto items = read_overlay_settings(db.database, t);
  if (!items) return std::unexpected(std::move(items.error()));
  r.overlay_items = std::move(*items);
  r.overlay_vertical = flag("overlayVertical", r.overlay_vertical);
  r.overlay_background_color = u32("overlayBackgroundColor", r.overlay_background_color);
  r.overlay_font_color = u32("overlayFontColor", r.overlay_font_color);
  r.overlay_font_color2 = u32("overlayFontColor2", r.overlay_font_color2);
  // Read as signed so that a negative height survives: the stored bytes E8 FF FF FF give -24,
  // where the unsigned reader would give 4294967272.
  r.overlay_font_height = or_default(get_option_signed(t, "overlayFontHeight"), r.overlay_font_height);
  r.overlay_enabled = flag("overlayEnabled", r.overlay_enabled);
  r.overlay_monitor = u32("overlayMonitor", r.overlay_monitor);
  r.selected_vpn_server = get_option_unsigned(t, "selectedVpnServer");
  r.automatic_selected_vpn_server = get_option_unsigned(t, "automaticSelectedVpnServer");
  r.vpn_local_network_access = flag("vpnLocalNetworkAccess", r.vpn_local_network_access);
  r.vpn_select_automatic = flag("vpnSelectAutomatic", r.vpn_select_automatic);
  r.vpn_on_startup = flag("vpnOnStartup", r.vpn_on_startup);
  r.favorited_vpn_servers = or_default(stored_strings(t, "favoritedVpnServers"), {});
  r.vpn_server_refresh_interval = u32("vpnServerRefreshInterval", r.vpn_server_refresh_interval);
  r.vpn_endpoint_port = u32("vpnEndpointPort", r.vpn_endpoint_port);
  r.vpn_persistent_keepalive = u32("vpnPersistentKeepalive", r.vpn_persistent_keepalive);
  r.vpn_tcp_ack_frequency = u32("vpnTcpAckFrequency", r.vpn_tcp_ack_frequency);
  r.split_tunnel_enabled = flag("splitTunnelEnabled", r.split_tunnel_enabled);
  r.split_tunnel_mode = read_split_tunnel_mode_option(t);
  r.split_tunnel_dns_mode = read_split_tunnel_dns_mode_option(t);
  r.split_tunnel_apps = deserialize_options(db);
  r.split_tunnel_routes = load_split_tunnel_preferences(t);
  r.selected_game_preset = get_option_text(t, "selectedGamePreset");
  r.game_mode_game_name = get_option_text(t, "gameModeGameName");
  r.use_image_background = flag("useImageBackground", r.use_image_background);
  r.background_image_path = get_option_text(t, "backgroundImagePath");
  r.background_mode = text("backgroundMode", r.background_mode);
  r.background_pattern_animation = flag("backgroundPatternAnimation", r.background_pattern_animation);
  r.frame_chart_data_points = u32("frameChartDataPoints", r.frame_chart_data_points);
  return r;
}

void load_options_command(shell::Invocation inv) {
  auto db = shell::state_arg<OptionDatabase>(inv, "tree");
  if (!db) return inv.reject(db.error());
  log::debug(kOptionsTarget, "load_options called");
  auto record = build_options_record(**db);
  // Each failure returns right after its reject, so the invocation gets a single answer and a
  // partial record is not sent.
  if (!record) return inv.reject(record.error());
  log::debug(kOptionsTarget, "load_options completed");
  inv.responder.resolve_rendered(contract::render_options_record(*record));
}

}  // namespace vexa::app
