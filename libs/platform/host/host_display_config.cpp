#include "libs/platform/host/host_display_config.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "display";

struct Display {
  DisplayPath path;
  std::string device;
  std::string friendly_name;
  DisplayDeviceMode current;
  std::vector<DisplayDeviceMode> modes;
  bool hdr_supported = false;
  bool hdr_enabled = false;
};

std::vector<Display> read_table(const std::filesystem::path& root) {
  nlohmann::json table = nlohmann::json::array();
  if (std::ifstream in(root / "desktop" / "monitors.json"); in) {
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_array()) table = std::move(parsed);
  } else {
    table.push_back({{"name", "\\\\.\\DISPLAY1"}, {"width", 1920}, {"height", 1080}});
  }
  std::vector<Display> out;
  std::uint32_t index = 0;
  for (const auto& m : table) {
    if (!m.is_object()) continue;
    Display d;
    d.path.flags = m.value("active", true) ? kDisplayPathActive : 0;
    if (auto luid = m.find("adapterLuid"); luid != m.end() && luid->is_array() && luid->size() == 2) {
      d.path.adapter_high = (*luid)[0].get<std::int32_t>();
      d.path.adapter_low = (*luid)[1].get<std::uint32_t>();
    } else {
      d.path.adapter_low = 1;
    }
    d.path.target_id = m.value("targetId", 1000u + index);
    d.path.source_id = index;
    d.device = m.value("name", std::string());
    d.friendly_name = m.value("friendlyName", std::string());
    d.current = {m.value("width", 0), m.value("height", 0), m.value("refresh", 60)};
    if (auto modes = m.find("modes"); modes != m.end() && modes->is_array()) {
      for (const auto& mode : *modes)
        if (mode.is_array() && mode.size() == 3)
          d.modes.push_back({mode[0].get<std::int32_t>(), mode[1].get<std::int32_t>(), mode[2].get<std::int32_t>()});
    } else {
      d.modes.push_back(d.current);
    }
    d.hdr_supported = m.value("hdrSupported", false);
    d.hdr_enabled = m.value("hdrEnabled", false);
    out.push_back(std::move(d));
    ++index;
  }
  return out;
}

class HostDisplayConfig final : public DisplayConfig {
 public:
  explicit HostDisplayConfig(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::pair<std::uint32_t, std::uint32_t>> buffer_sizes() override {
    if (auto f = faults_.take(kFacility, "buffer_sizes")) return std::unexpected(*f);
    const auto n = static_cast<std::uint32_t>(active().size());
    return std::pair{n, 2 * n};
  }
  WinResult<std::vector<DisplayPath>> query_config(std::uint32_t path_capacity) override {
    if (auto f = faults_.take(kFacility, "query_config")) return std::unexpected(*f);
    std::vector<DisplayPath> paths;
    for (const auto& d : active()) paths.push_back(d.path);
    if (paths.size() > path_capacity) return std::unexpected(WinError{win::kInsufficientBuffer});
    return paths;
  }
  WinResult<std::string> source_device_name(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "source_name")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    return d->device;
  }
  WinResult<std::string> target_friendly_name(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "target_name")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    return d->friendly_name;
  }
  WinResult<AdvancedColorInfo2> advanced_color_info2(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "color_info2")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    AdvancedColorInfo2 info;
    info.high_dynamic_range_supported = d->hdr_supported;
    info.high_dynamic_range_user_enabled = d->hdr_enabled;
    info.active_color_mode = d->hdr_enabled ? 2 : 0;
    return info;
  }
  WinResult<AdvancedColorInfo> advanced_color_info(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "color_info")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    AdvancedColorInfo info;
    info.advanced_color_supported = d->hdr_supported;
    info.advanced_color_enabled = d->hdr_enabled;
    return info;
  }
  WinResult<DisplayDeviceMode> enum_display_settings(std::string_view device, std::int32_t mode_number) override {
    if (auto f = faults_.take(kFacility, "enum_settings")) return std::unexpected(*f);
    for (const auto& d : read_table(root_)) {
      if (d.device != device) continue;
      if (mode_number == kEnumCurrentSettings) return d.current;
      if (mode_number >= 0 && static_cast<std::size_t>(mode_number) < d.modes.size()) return d.modes[mode_number];
      return std::unexpected(WinError{win::kInvalidParameter});
    }
    return std::unexpected(WinError{win::kInvalidParameter});
  }

 private:
  std::vector<Display> active() const {
    auto all = read_table(root_);
    std::erase_if(all, [](const Display& d) { return (d.path.flags & kDisplayPathActive) == 0; });
    return all;
  }
  std::optional<Display> find(const DisplayPath& path) const {
    for (auto& d : read_table(root_))
      if (d.path.adapter_low == path.adapter_low && d.path.adapter_high == path.adapter_high &&
          d.path.target_id == path.target_id)
        return d;
    return std::nullopt;
  }

  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<DisplayConfig> make_display_config(const std::filesystem::path& root) {
  return std::make_shared<HostDisplayConfig>(root);
}

}  // namespace vexa::platform::host
