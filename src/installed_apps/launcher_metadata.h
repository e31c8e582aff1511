#pragma once
// Small readers and matchers over what game launchers leave on disk: the names of launcher
// executables, the Epic launcher's per-install manifest, the folder markers of executables with a
// generic name ("hl2", "data", ...), a packaged app's scaled logo file, and the modification times
// of an explicit list of monitored folders. Pure functions of their arguments and the file
// system; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/generic_exe_marker.h"
#include "libs/json/value.h"
#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"

namespace vexa::app::installed_apps {

// The last component, lower-cased, is one of the eight launcher names ("steam.exe", ...).
[[nodiscard]] bool is_launcher_executable(const platform::WinPath& path);

struct EpicManifest {
  std::string install_location;
  std::string launch_executable;
  std::string display_name;
  bool is_incomplete_install = false;
  std::optional<bool> is_application;  // null reads as absent
  std::string main_game_catalog_item_id;
  friend bool operator==(const EpicManifest&, const EpicManifest&) = default;
};

// One manifest file's bytes: a JSON object (or an array of the six values in order); a repeated
// key, a value of the wrong type, empty input or text after the document is an error.
[[nodiscard]] std::expected<EpicManifest, json::JsonError> deserialize_epic_manifest(
    std::span<const std::uint8_t> bytes);

// The generic executable names' folder markers, shared with the service's game detection.
using text::matches_generic_exe_marker;

// The first entry of the listing named "<stem>.*.png" (ASCII lower-cased) without "contrast".
[[nodiscard]] std::optional<platform::WinPath> find_scaled_logo_variant(
    const platform::WinPath& folder, std::span<const platform::DirectoryEntry> entries, std::string_view stem);

// (folder text, Unix seconds of its last write) for each folder whose metadata can be read and
// whose time is not before 1970, in list order.
using MonitoredFolderTime = std::pair<std::string, std::uint64_t>;
[[nodiscard]] std::vector<MonitoredFolderTime> explicit_directory_times(platform::FileSystem& files,
                                                                        std::span<const platform::WinPath> folders);

}  // namespace vexa::app::installed_apps
