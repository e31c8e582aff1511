/*
 * Reads two optional JSON files under the root afresh on each call and turns a missing file,
 * malformed text or an unexpected shape into an empty result.
 */
#include "libs/platform/host/duration_overrides.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace vexa::platform::host {

std::optional<std::chrono::milliseconds> duration_override(const std::filesystem::path& root, std::string_view name) {
  std::ifstream in(root / kDurationOverridesFile);
  if (!in) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which fails the object test
  // below.
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(std::string(name));
  // A negative, fractional or quoted number counts as no override, while 0 is accepted.
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return std::chrono::milliseconds(it->get<std::uint64_t>());
}

std::vector<std::string> trace_log_targets(const std::filesystem::path& root) {
  std::ifstream in(root / kTraceTargetsFile);
  if (!in) return {};
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_array()) return {};
  std::vector<std::string> targets;
  for (const auto& target : j)
    if (target.is_string()) targets.push_back(target.get<std::string>());
  return targets;
}

}  // namespace vexa::platform::host
