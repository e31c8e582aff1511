#include "src/optimizer/optimizer_config.h"

#include <fmt/core.h>

#include "libs/json/reader.h"

namespace vexa::app::optimizer {
namespace {

template <class T>
std::expected<void, std::string> read_into(const json::Value& v, std::optional<T>& out) {
  if (v.is_null()) return {};
  auto got = json::read<T>(v);
  if (!got) return std::unexpected(got.error().text);
  out = *got;
  return {};
}

std::expected<std::vector<ipc::ScheduledTaskSetting>, std::string> read_scheduler(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence").text);
  std::vector<ipc::ScheduledTaskSetting> out;
  for (const auto& entry : v) {
    if (!entry.is_array()) return std::unexpected(json::invalid_type(entry, "a tuple of size 2").text);
    if (entry.size() != 2)
      return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", entry.size()));
    auto path = json::read<std::string>(entry[0]);
    if (!path) return std::unexpected(path.error().text);
    auto enabled = json::read<bool>(entry[1]);
    if (!enabled) return std::unexpected(enabled.error().text);
    out.push_back(ipc::ScheduledTaskSetting{std::move(*path), *enabled});
  }
  return out;
}

template <class Entries, class Size>
std::optional<std::string> check_collection(std::string_view name, const Entries& entries, Size size_of) {
  if (entries.size() > kMaxConfigEntries)
    return fmt::format("optimizer {} has {} entries, over {}", name, entries.size(), kMaxConfigEntries);
  for (const auto& entry : entries)
    if (const std::size_t bytes = size_of(entry); bytes > kMaxConfigEntryBytes)
      return fmt::format("optimizer {} entry is {} bytes, over {}", name, bytes, kMaxConfigEntryBytes);
  return std::nullopt;
}

}  // namespace

std::expected<ipc::OptimizerConfig, std::string> read_optimizer_config(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct OptimizerConfig").text);
  ipc::OptimizerConfig config;
  bool has_debloat = false, has_scheduler = false, has_services = false;
  // The parser already refuses a key given twice in one object.
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const json::Value& value = it.value();
    std::expected<void, std::string> read;
    if (key == "debloat") {
      auto got = json::read<std::vector<std::string>>(value);
      if (!got) return std::unexpected(got.error().text);
      config.debloat = std::move(*got);
      has_debloat = true;
    } else if (key == "scheduler") {
      auto got = read_scheduler(value);
      if (!got) return std::unexpected(got.error());
      config.scheduler = std::move(*got);
      has_scheduler = true;
    } else if (key == "services") {
      auto got = json::read<std::map<std::string, std::optional<bool>>>(value);
      if (!got) return std::unexpected(got.error().text);
      config.services = std::move(*got);
      has_services = true;
    }
#define VEXA_CONFIG_FIELD(name) else if (key == #name) read = read_into(value, config.name);
    VEXA_CONFIG_FIELD(priority_separation)
    VEXA_CONFIG_FIELD(hibernation_enabled)
    VEXA_CONFIG_FIELD(telemetry_enabled)
    VEXA_CONFIG_FIELD(copilot_enabled)
    VEXA_CONFIG_FIELD(fullscreen_optimizations_enabled)
    VEXA_CONFIG_FIELD(memory_integrity_enabled)
    VEXA_CONFIG_FIELD(game_mode_dvr_enabled)
    VEXA_CONFIG_FIELD(hags_enabled)
    VEXA_CONFIG_FIELD(vrr_enabled)
    VEXA_CONFIG_FIELD(windowed_optimizations_enabled)
    VEXA_CONFIG_FIELD(news_and_interests_enabled)
    VEXA_CONFIG_FIELD(input_lag_optimizations_enabled)
    VEXA_CONFIG_FIELD(timer_coalescing_enabled)
    VEXA_CONFIG_FIELD(max_prerendered_frames_enabled)
    VEXA_CONFIG_FIELD(custom_power_plan_enabled)
    VEXA_CONFIG_FIELD(widgets_enabled)
    VEXA_CONFIG_FIELD(system_responsiveness)
    VEXA_CONFIG_FIELD(game_priority)
    VEXA_CONFIG_FIELD(background_priority)
    VEXA_CONFIG_FIELD(skip_restore_points)
#undef VEXA_CONFIG_FIELD
    if (!read) return std::unexpected(read.error());
  }
  if (!has_debloat) return std::unexpected(json::missing_field("debloat").text);
  if (!has_scheduler) return std::unexpected(json::missing_field("scheduler").text);
  if (!has_services) return std::unexpected(json::missing_field("services").text);
  return config;
}

std::optional<std::string> validate_optimizer_config_size(const ipc::OptimizerConfig& config) {
  if (auto v = check_collection("debloat", config.debloat, [](const std::string& s) { return s.size(); })) return v;
  if (auto v = check_collection("scheduler", config.scheduler,
                                [](const ipc::ScheduledTaskSetting& s) { return s.task_path.size(); }))
    return v;
  return check_collection("services", config.services, [](const auto& entry) { return entry.first.size(); });
}

}  // namespace vexa::app::optimizer
