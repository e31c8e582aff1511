#pragma once
// The options record: every stored option of the desktop program with its default filled in, as
// the front-end receives it from `load_options` (compact) and the diagnostics export writes it
// (pretty). 57 members, always all present, in the order of `write_options_record`; a member that
// may have no value is written null, a float that is not finite too. Also the JSON form of the
// one nested record, `ServiceState` (five `OptimizationChoice` names, lower case).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "src/contract/overlay_item.h"
#include "src/contract/split_tunnel.h"

namespace vexa::app::contract {

enum class OptimizationChoice : std::uint8_t { Skip, Optimized, Default };
inline constexpr std::array<std::string_view, 3> kOptimizationChoiceNames = {"skip", "optimized", "default"};

// The user's choice for each of five categories of Windows services, in this order.
inline constexpr std::array<std::string_view, 5> kServiceStateKeys = {
    "applicationAndSystemSupport", "multiMediaAndUserExperience", "networkAndConnectivity", "securityAndMaintenance",
    "systemAndDeviceManagement"};
struct ServiceState {
  std::array<OptimizationChoice, 5> choices{};  // by kServiceStateKeys
  friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

// A choice from its name in any ASCII case, or the older boolean (true "optimized", false "skip").
[[nodiscard]] std::expected<OptimizationChoice, json::JsonError> read_optimization_choice(const json::Value& v);
// From an object with all five keys (other keys skipped) or an array of exactly five choices.
[[nodiscard]] std::expected<ServiceState, json::JsonError> read_service_state(const json::Value& v);
void write_service_state(json::Writer& w, const ServiceState& state);

struct OptionsRecord {
  bool windows_startup = false;
  std::string temperature_unit = "c";
  std::string language = "Use system language";
  std::optional<std::string> storage_device_name;
  std::optional<std::string> network_device_name;
  std::optional<std::string> gpu_device_name;
  bool minimize_to_tray = false;
  bool start_minimized = false;
  bool tray_icon = true;
  bool vpn_tray = true;
  bool pip_tray = false;
  bool background_service = true;
  bool streamer_mode = true;
  bool hide_sensitive_vpn_info = false;
  bool hide_my_ip_address = false;
  std::string selected_branch = "stable";
  std::string capture_keybind = "F11";
  std::string pip_click_through_keybind = "Ctrl+Shift+F8";
  float capture_time = 20.0f;  // seconds
  float capture_delay = 0.0f;  // seconds
  std::string capture_sound = "ding";
  std::optional<std::int64_t> last_optimized;
  std::vector<std::string> applied_health_checks;
  ServiceState service_state;
  bool has_custom_icon = false;
  std::string overlay_keybind = "Ctrl+Shift+Y";
  std::string overlay_style = "Default";
  std::vector<OverlayItem> overlay_items;
  bool overlay_vertical = false;
  std::uint32_t overlay_background_color = 0x7D000000;  // ARGB
  std::uint32_t overlay_font_color = 0xFFFFFFFF;
  std::uint32_t overlay_font_color2 = 0xDCFFFFFF;
  std::int32_t overlay_font_height = 24;
  bool overlay_enabled = true;
  std::uint32_t overlay_monitor = 0;
  std::optional<std::uint32_t> selected_vpn_server;
  std::optional<std::uint32_t> automatic_selected_vpn_server;
  bool vpn_local_network_access = true;
  bool vpn_select_automatic = false;
  bool vpn_on_startup = false;
  std::vector<std::string> favorited_vpn_servers;
  std::uint32_t vpn_server_refresh_interval = 5;
  std::uint32_t vpn_endpoint_port = 443;
  std::uint32_t vpn_persistent_keepalive = 25;  // seconds
  std::uint32_t vpn_tcp_ack_frequency = 0;
  bool split_tunnel_enabled = false;
  ipc::SplitTunnelMode split_tunnel_mode = ipc::SplitTunnelMode::Exclude;
  ipc::SplitTunnelDnsMode split_tunnel_dns_mode = ipc::SplitTunnelDnsMode::VpnOnly;
  std::vector<SplitTunnelApp> split_tunnel_apps;
  std::vector<SplitTunnelNetworkRoute> split_tunnel_routes;
  std::optional<std::string> selected_game_preset;
  std::optional<std::string> game_mode_game_name;
  bool use_image_background = false;
  std::optional<std::string> background_image_path;
  std::string background_mode = "cover";
  bool background_pattern_animation = false;
  std::uint32_t frame_chart_data_points = 1000;
};

inline constexpr std::size_t kOptionsRecordMembers = 57;

void write_options_record(json::Writer& w, const OptionsRecord& record);
[[nodiscard]] std::string render_options_record(const OptionsRecord& record, json::Style style = json::Style::Compact);

}  // namespace vexa::app::contract
