#include "src/personalize/startup/startup_listing.h"

#include <algorithm>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/installed_apps/env_util.h"
#include "src/personalize/startup/packaged_tasks.h"
#include "src/personalize/startup/startup_targets.h"
#include "src/personalize/startup/version_info.h"

namespace vexa::app::personalize::startup {
namespace {

using optimizer::RegistryError;
using optimizer::RegistryOperation;

// Enumeration indexes stop here even if a faulty registry never reports the end.
constexpr std::uint32_t kMaxEnumIndex = 1u << 20;

std::optional<std::string> icon_of(const platform::Platform& platform, const std::string& target) {
  if (!platform.shell_icons || !platform.com || !platform.images) return std::nullopt;
  return icons::extract_jumbo_icon(icons::IconServices{platform.shell_icons, platform.com, platform.images}, target);
}

struct RunValue {
  std::string name;
  std::string data;
  bool enabled = true;
};

void list_run_source(const platform::Platform& platform, StartupSource source, std::span<const PublisherHint> hints,
                     contract::StartupItemsStatus& status) {
  auto& registry = *platform.registry;
  const std::string_view word = source_word(source);
  const std::string_view path = *run_key_path(source);
  const auto root = hive_key(source_hive(source));
  const std::string approval = approval_key_path(source);

  auto key = optimizer::open_key_if_exists(registry, root, path, platform::reg::kKeyRead);
  if (!key) {
    record_startup_diagnostic(status, word,
                              RegistryError::from(RegistryOperation::Open, path, std::nullopt, key.error()));
    return;
  }
  if (!*key) return;

  std::vector<RunValue> retained;
  std::vector<CustomizeError> failures;
  for (std::uint32_t index = 0; index < kMaxEnumIndex; ++index) {
    auto entry = registry.enum_value(**key, index);
    if (!entry) {
      if (entry.error().code == platform::win::kNoMoreItems) break;
      failures.emplace_back(RegistryError::from(RegistryOperation::Read, path, std::nullopt, entry.error()));
      continue;
    }
    if (entry->value.type > platform::reg::kQword) {
      failures.emplace_back(RegistryError::from(RegistryOperation::Read, path, std::nullopt,
                                                platform::WinError{platform::win::kBadFileType}));
      continue;
    }
    if (entry->name.empty()) continue;
    if (entry->value.type != platform::reg::kSz && entry->value.type != platform::reg::kExpandSz) continue;
    std::string data = platform::utf16le_to_utf8(entry->value.bytes);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    auto approved = optimizer::read_registry_value(registry, root, approval, entry->name);
    if (!approved) {
      failures.emplace_back(std::move(approved.error()));
      continue;
    }
    retained.push_back({std::move(entry->name), std::move(data), approval_enabled(*approved)});
  }
  key->reset();

  const std::string location =
      std::string(source_hive(source) == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") + "\\" +
      std::string(path);
  for (auto& value : retained) {
    contract::StartupItem item;
    item.id = startup_item_id(source, value.name);
    auto target = resolve_command_target(platform, value.data);
    if (target) item.target = target->text();
    item.target_exists = target && is_regular_file(platform, *target);
    auto described = describe_startup_executable(platform, item.target, value.name, hints);
    item.name = std::move(described.name);
    item.publisher = std::move(described.publisher);
    if (item.target_exists) item.icon = icon_of(platform, *item.target);
    item.command = std::move(value.data);
    item.location = location;
    item.scope = source_scope(source);
    item.kind = source_kind(source);
    item.enabled = value.enabled;
    status.items.push_back(std::move(item));
  }
  for (auto& failure : failures) record_startup_diagnostic(status, word, std::move(failure));
}

struct FolderFile {
  std::string name;
  platform::WinPath path;
  bool enabled = true;
};

void list_folder_source(const platform::Platform& platform, StartupSource source, std::span<const PublisherHint> hints,
                        contract::StartupItemsStatus& status) {
  const std::string_view word = source_word(source);
  const auto known =
      source == StartupSource::UserFolder ? platform::KnownFolder::Startup : platform::KnownFolder::CommonStartup;
  auto folder = platform.known_folders->get_unverified(known);
  if (!folder) {
    record_startup_diagnostic(status, word, CustomizeError::system(win32_error_of(folder.error())));
    return;
  }
  auto listing = platform.files->list_directory(*folder);
  if (!listing) {
    if (diagnostics::io_error_kind_of(listing.error().code) == diagnostics::IoErrorKind::NotFound) return;
    record_startup_diagnostic(status, word, CustomizeError::system(listing.error()));
    return;
  }
  const auto root = hive_key(source_hive(source));
  const std::string approval = approval_key_path(source);
  std::vector<FolderFile> retained;
  std::vector<CustomizeError> failures;
  for (const auto& entry : *listing) {
    if (entry.is_directory) continue;
    const platform::WinPath path = folder->join(entry.name);
    auto attributes = platform.files->attributes(path);
    if (!attributes) {
      failures.push_back(CustomizeError::system(attributes.error()));
      continue;
    }
    if (attributes->directory || attributes->reparse_point) continue;
    if (!is_utf8(std::string_view(entry.name))) {
      failures.emplace_back(
          diagnostics::IoError::custom(diagnostics::IoErrorKind::InvalidData, "startup filename is not Unicode"));
      continue;
    }
    if (platform::iequals(entry.name, "desktop.ini")) continue;
    auto approved = optimizer::read_registry_value(*platform.registry, root, approval, entry.name);
    if (!approved) {
      failures.emplace_back(std::move(approved.error()));
      continue;
    }
    retained.push_back({entry.name, path, approval_enabled(*approved)});
  }

  for (auto& file : retained) {
    contract::StartupItem item;
    item.id = startup_item_id(source, file.name);
    if (platform::iequals(file.path.extension(), ".lnk")) {
      if (auto shortcut = read_shortcut_target(platform, file.path)) {
        item.target = shortcut->target.text();
        item.command = shortcut_command_text(*shortcut);
        item.target_exists = is_regular_file(platform, shortcut->target);
      } else {
        item.target = file.path.text();
        item.target_exists = false;
      }
    } else {
      item.target = file.path.text();
      item.target_exists = is_regular_file(platform, file.path);
    }
    const std::string fallback = file_stem(file.name).value_or(file.name);
    auto described = describe_startup_executable(platform, item.target, fallback, hints);
    item.name = std::move(described.name);
    item.publisher = std::move(described.publisher);
    if (item.target_exists) item.icon = icon_of(platform, *item.target);
    item.location = file.path.text();
    item.scope = source_scope(source);
    item.kind = source_kind(source);
    item.enabled = file.enabled;
    status.items.push_back(std::move(item));
  }
  for (auto& failure : failures) record_startup_diagnostic(status, word, std::move(failure));
}

// Drive, root, "." and ".." are not named components.
std::size_t named_components(const platform::WinPath& path) {
  std::size_t n = 0;
  for (const auto& c : path.components())
    if (c != "." && c != "..") ++n;
  return n;
}

}  // namespace

std::vector<PublisherHint> collect_publisher_hints(const platform::Platform& platform) {
  struct UninstallKey {
    Hive hive;
    std::string_view path;
  };
  static constexpr UninstallKey kUninstallKeys[] = {
      {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
  };
  auto& registry = *platform.registry;
  std::vector<std::pair<std::string, std::string>> pairs;  // (InstallLocation, Publisher)
  for (const auto& uninstall : kUninstallKeys) {
    auto key =
        optimizer::open_key_if_exists(registry, hive_key(uninstall.hive), uninstall.path, platform::reg::kKeyRead);
    if (!key || !*key) continue;
    for (std::uint32_t index = 0; index < kMaxEnumIndex; ++index) {
      auto name = registry.enum_key(**key, index);
      if (!name) {
        if (name.error().code == platform::win::kNoMoreItems) break;
        continue;
      }
      auto sub = registry.open_key(**key, *name, platform::reg::kKeyRead);
      if (!sub) continue;
      auto location = platform::read_registry_text(registry, *sub, "InstallLocation");
      auto publisher = platform::read_registry_text(registry, *sub, "Publisher");
      if (location && publisher) pairs.emplace_back(std::move(*location), std::move(*publisher));
    }
  }

  static constexpr std::string_view kKnownRoots[] = {
      "%ProgramFiles%", "%ProgramFiles(x86)%", "%ProgramW6432%",           "%ProgramData%",
      "%SystemRoot%",   "%LOCALAPPDATA%",      "%LOCALAPPDATA%\\Programs", "%APPDATA%"};
  std::vector<std::string> known_roots;
  for (auto root : kKnownRoots)
    if (auto expanded = installed_apps::expand_env_text(platform, root))
      known_roots.push_back(path_match_key(*expanded));
  std::optional<std::string> system_root;
  if (auto expanded = installed_apps::expand_env_text(platform, "%SystemRoot%"))
    system_root = path_match_key(*expanded);

  std::vector<PublisherHint> hints;
  for (const auto& [location, publisher_text] : pairs) {
    const std::string publisher(text::trim_white_space(publisher_text));
    std::string_view folder = text::trim_white_space(location);
    while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);
    auto expanded = installed_apps::expand_env_text(platform, folder);
    if (!expanded) continue;
    const std::string key = path_match_key(*expanded);
    if (system_root && (key == *system_root || key.starts_with(*system_root + "\\"))) continue;
    if (publisher.empty()) continue;
    const platform::WinPath path(*expanded);
    if (!path.is_absolute() || named_components(path) < 2) continue;
    if (std::find(known_roots.begin(), known_roots.end(), key) != known_roots.end()) continue;
    hints.push_back({key, publisher});
  }
  return hints;
}

contract::StartupItemsStatus enumerate_startup_items(const platform::Platform& platform, bool service_connected) {
  const auto hints = collect_publisher_hints(platform);
  contract::StartupItemsStatus status;
  status.service_connected = service_connected;
  for (auto source : {StartupSource::UserRun, StartupSource::MachineRun, StartupSource::MachineRun32})
    list_run_source(platform, source, hints, status);
  for (auto source : {StartupSource::UserFolder, StartupSource::CommonFolder})
    list_folder_source(platform, source, hints, status);
  collect_packaged_startup_items(platform, status);

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(status.items.size());
  for (std::size_t i = 0; i < status.items.size(); ++i) keys.emplace_back(unicode_lower(status.items[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<contract::StartupItem> sorted;
  sorted.reserve(keys.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(status.items[index]));
  status.items = std::move(sorted);
  return status;
}

}  // namespace vexa::app::personalize::startup
