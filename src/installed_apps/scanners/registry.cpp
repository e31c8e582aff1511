#include "src/installed_apps/scanners/registry.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "libs/platform/file_system.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;

constexpr unsigned kInstallFolderDepth = 1;
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kInstallDateAfter = 946684800;    // 2000-01-01 00:00:00 UTC, excluded
constexpr std::uint32_t kInstallDateBefore = 4102444800;  // 2100-01-01 00:00:00 UTC, excluded

struct UninstallRoot {
  PredefinedKey hive;
  std::string_view key_path;
  std::string_view label;
};
constexpr UninstallRoot kUninstallRoots[] = {
    {PredefinedKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKLM"},
    {PredefinedKey::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKLM"},
    {PredefinedKey::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKCU"},
    {PredefinedKey::CurrentUser, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HKCU"},
};

// An optional sign and one or more ASCII digits, within a signed 32-bit number.
bool is_icon_index(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  return true;
}

std::optional<WinPath> executable_from_icon(const platform::Platform& platform, std::string_view display_icon,
                                            ProviderDiagnosticsBuilder& diagnostics) {
  auto& files = *platform.files;
  const auto text = icon_path_text(display_icon);
  if (!text) {
    diagnostics.count(RejectReason::Malformed);
    return std::nullopt;
  }
  auto path = expand_env_vars(platform, *text);
  if (!path || !path->is_absolute()) {
    diagnostics.count(RejectReason::Malformed);
    return std::nullopt;
  }
  if (!has_extension(*path, "exe") || exclude_helper_executable(files, *path)) {
    diagnostics.count(RejectReason::Filtered);
    return std::nullopt;
  }
  if (is_definitely_missing(files, *path)) {
    diagnostics.count(RejectReason::NotFound);
    return std::nullopt;
  }
  if (!files.metadata(*path))
    record_scan_issue(diagnostics, "DisplayIcon(" + path->text() + ")", std::string_view("storage unreachable"));
  return path;
}

}  // namespace

std::optional<std::string> icon_path_text(std::string_view display_icon) {
  const std::string_view t = text::trim_white_space(display_icon);
  if (t.starts_with('"')) {
    const auto close = t.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(1, close - 1));
  }
  if (const auto comma = t.rfind(','); comma != std::string_view::npos) {
    if (is_icon_index(text::trim_white_space(t.substr(comma + 1))))
      return std::string(text::trim_white_space(t.substr(0, comma)));
  }
  return std::string(t);
}

std::optional<std::uint64_t> read_install_date(platform::Registry& registry, const platform::RegistryKey& key) {
  if (auto text = platform::read_registry_text_or_none(registry, key, "InstallDate");
      text && text->size() == 8 && text->find_first_not_of("0123456789") == std::string::npos) {
    const auto number = [&](std::size_t pos, std::size_t len) { return std::stoi(text->substr(pos, len)); };
    const std::int32_t y = number(0, 4);
    const std::int32_t m = number(4, 2);
    const std::int32_t d = number(6, 2);
    const std::int32_t days = 365 * (y - 1970) + (y - 1969) / 4 + 30 * (m - 1) + d;
    if (days < 0) return std::nullopt;
    return static_cast<std::uint64_t>(days) * kSecondsPerDay;
  }
  auto value = registry.query_value(key, "InstallDate");
  if (!value) return std::nullopt;
  auto number = platform::registry_value_as_dword(*value);
  if (!number || *number <= kInstallDateAfter || *number >= kInstallDateBefore) return std::nullopt;
  return *number;
}

UninstallEntry read_uninstall_entry(const platform::Platform& platform, const platform::RegistryKey& key,
                                    ProviderDiagnosticsBuilder& diagnostics) {
  auto& registry = *platform.registry;
  UninstallEntry entry;
  entry.listed_name = platform::read_registry_text_or_none(registry, key, "DisplayName");
  const auto install_location = platform::read_registry_text_or_none(registry, key, "InstallLocation");
  const auto display_icon = platform::read_registry_text_or_none(registry, key, "DisplayIcon");
  if (install_location) {
    if (auto folder = expand_env_vars(platform, *install_location); folder && folder->is_absolute())
      entry.install_folder = std::move(folder);
  }
  entry.install_time = read_install_date(registry, key);
  if (entry.install_folder) {
    entry.executables =
        walk_folder_executables(*platform.files, *entry.install_folder, kInstallFolderDepth, diagnostics);
    // records_accepted counts the candidates this provider emits: a kept executable is counted
    // when the scan emits it, not also here (users read the number in the scan diagnostics).
    diagnostics.records_accepted -= entry.executables.size();
  }
  if (entry.executables.empty() && display_icon) {
    if (auto exe = executable_from_icon(platform, *display_icon, diagnostics))
      entry.executables.push_back(std::move(*exe));
  }
  return entry;
}

AppCandidate build_uninstall_candidate(const UninstallEntry& entry, const WinPath& executable,
                                       std::string executable_text, bool per_user) {
  std::string name;
  if (entry.listed_name && !text::trim_white_space(*entry.listed_name).empty()) {
    name = *entry.listed_name;
  } else {
    name = file_stem_text(executable).value_or("Unknown");
  }
  const std::string location = entry.install_folder ? entry.install_folder->text() : executable_text;
  contract::SplitTunnelApp app;
  app.install_date = entry.install_time;
  app.category = std::string(app_kind_category(classify_app_kind(location, per_user, name)));
  app.name = std::move(name);
  app.full_path = std::move(executable_text);
  return AppFind{std::move(app)};
}

ProviderOutput scan_uninstall_registry(const platform::Platform& platform, const ScannerContext&) {
  const auto start = std::chrono::steady_clock::now();
  auto& registry = *platform.registry;
  std::unordered_set<std::string> seen;  // Unicode lower-cased path texts emitted in this scan
  ProviderDiagnosticsBuilder diagnostics;
  std::vector<AppCandidate> candidates;
  for (const auto& root : kUninstallRoots) {
    const std::string root_label = std::string(root.label) + "\\" + std::string(root.key_path);
    diagnostics.roots_examined.push_back(root_label);
    auto root_key =
        registry.open_key(platform::RegistryKey::predefined(root.hive), root.key_path, platform::reg::kKeyRead);
    if (!root_key) {
      // A root this machine simply lacks (the per-user WOW6432Node key of most PCs) holds no app.
      if (is_not_found_error(root_key.error())) continue;
      record_scan_issue(diagnostics, "open_subkey(" + root_label + ")", root_key.error());
      record_scan_io_error(root_label, root_key.error(), diagnostics);
      continue;
    }
    const bool per_user = root.hive == PredefinedKey::CurrentUser;
    for (std::uint32_t index = 0;; ++index) {
      auto name = registry.enum_key(*root_key, index);
      if (!name) {
        if (name.error().code == platform::win::kNoMoreItems) break;
        record_scan_issue(diagnostics, "enum_keys(" + root_label + ")", name.error());
        count_io_error(diagnostics, name.error());
        // A key that keeps failing would never end the enumeration; its subkey count bounds it.
        auto info = registry.query_info_key(*root_key);
        if (!info || index + 1 >= info->subkey_count) break;
        continue;
      }
      auto entry_key = registry.open_key(*root_key, *name, platform::reg::kKeyRead);
      if (!entry_key) {
        record_scan_issue(diagnostics, "open_subkey(" + root_label + "\\" + *name + ")", entry_key.error());
        record_scan_io_error(root_label + "\\" + *name, entry_key.error(), diagnostics);
        continue;
      }
      const UninstallEntry entry = read_uninstall_entry(platform, *entry_key, diagnostics);
      for (const auto& exe : entry.executables) {
        std::string text = exe.text();
        if (!seen.insert(unicode_lower(text)).second) {
          diagnostics.count(RejectReason::Duplicate);
          continue;
        }
        candidates.push_back(build_uninstall_candidate(entry, exe, std::move(text), per_user));
        ++diagnostics.records_accepted;
      }
    }
  }
  const double ms = elapsed_ms(start);
  const ProviderStatus status = !diagnostics.errors.empty() || !diagnostics.permission_errors.empty()
                                    ? ProviderStatus::Partial
                                : diagnostics.records_accepted == 0 ? ProviderStatus::Empty
                                                                    : ProviderStatus::Ok;
  ProviderOutput out;
  out.summary = finish_provider_diagnostics(std::move(diagnostics), "registry", ms, static_cast<std::uint8_t>(status));
  log::debug(kRegistryScannerTarget, "Registry scan: status={} {} apps accepted in {:.1f}ms",
             provider_status_log_text(out.summary.status), out.summary.records_accepted, ms);
  out.candidates = std::move(candidates);
  return out;
}

}  // namespace vexa::app::installed_apps
