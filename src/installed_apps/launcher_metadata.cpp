#include "src/installed_apps/launcher_metadata.h"

#include <array>
#include <initializer_list>

#include "libs/json/reader.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"

namespace vexa::app::installed_apps {
namespace {

constexpr std::array<std::string_view, 8> kLauncherNames = {"steam.exe",
                                                            "xboxapp.exe",
                                                            "launcher.exe",
                                                            "galaxyclient.exe",
                                                            "fortnitelauncher.exe",
                                                            "epicgameslauncher.exe",
                                                            "battle.net launcher.exe",
                                                            "blackdesertlauncher.exe"};

constexpr std::array<std::string_view, 6> kEpicFields = {"InstallLocation", "LaunchExecutable",
                                                         "DisplayName",     "bIsIncompleteInstall",
                                                         "bIsApplication",  "MainGameCatalogItemId"};

}  // namespace

bool is_launcher_executable(const platform::WinPath& path) {
  const std::string_view name = path.file_name();
  if (name.empty() || !is_utf8(name)) return false;
  const std::string lower = unicode_lower(name);
  for (const auto launcher : kLauncherNames)
    if (lower == launcher) return true;
  return false;
}

std::expected<EpicManifest, json::JsonError> deserialize_epic_manifest(std::span<const std::uint8_t> bytes) {
  auto value = json::parse(as_chars(bytes));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object() && !value->is_array())
    return std::unexpected(json::invalid_type(*value, "struct EpicManifest"));
  auto record = json::RecordReader::open(*value, "struct EpicManifest", kEpicFields);
  if (!record) return std::unexpected(std::move(record.error()));
  EpicManifest out;
  const auto text = [&](std::string_view field, std::string& into) -> std::expected<void, json::JsonError> {
    const json::Value* v = record->find(field);
    if (v == nullptr) return {};
    auto got = json::read<std::string>(*v);
    if (!got) return std::unexpected(std::move(got.error()));
    into = std::move(*got);
    return {};
  };
  if (auto r = text("InstallLocation", out.install_location); !r) return std::unexpected(r.error());
  if (auto r = text("LaunchExecutable", out.launch_executable); !r) return std::unexpected(r.error());
  if (auto r = text("DisplayName", out.display_name); !r) return std::unexpected(r.error());
  if (const json::Value* v = record->find("bIsIncompleteInstall")) {
    auto got = json::read<bool>(*v);
    if (!got) return std::unexpected(std::move(got.error()));
    out.is_incomplete_install = *got;
  }
  auto application = record->optional<bool>("bIsApplication");
  if (!application) return std::unexpected(std::move(application.error()));
  out.is_application = *application;
  if (auto r = text("MainGameCatalogItemId", out.main_game_catalog_item_id); !r) return std::unexpected(r.error());
  return out;
}

std::optional<platform::WinPath> find_scaled_logo_variant(const platform::WinPath& folder,
                                                          std::span<const platform::DirectoryEntry> entries,
                                                          std::string_view stem) {
  for (const auto& entry : entries) {
    if (!is_utf8(entry.name)) continue;
    const std::string name = platform::ascii_lower(entry.name);
    if (name.size() > stem.size() && name.starts_with(stem) && name[stem.size()] == '.' && name.ends_with(".png") &&
        name.find("contrast") == std::string::npos)
      return folder / entry.name;
  }
  return std::nullopt;
}

std::vector<MonitoredFolderTime> explicit_directory_times(platform::FileSystem& files,
                                                          std::span<const platform::WinPath> folders) {
  std::vector<MonitoredFolderTime> out;
  for (const auto& folder : folders) {
    auto metadata = files.metadata(folder);
    if (!metadata || metadata->last_write_time < platform::kUnixEpochAsFileTime) continue;
    out.emplace_back(folder.text(), (metadata->last_write_time - platform::kUnixEpochAsFileTime) / 10'000'000);
  }
  return out;
}

}  // namespace vexa::app::installed_apps
