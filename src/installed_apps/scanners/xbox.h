#pragma once
// The provider "xbox_games": games installed through the Xbox app and the Microsoft Store. It
// looks at the install folders of the user's Store game packages, at the legacy "XboxGames"
// folder of each drive root when the package manager fails or keeps no package, and at the games
// folder each drive root's ".GamingRoot" marker names. Each install folder's manifests
// ("AppxManifest.xml", "MicrosoftGame.config") name its executables and title; a bounded walk
// stands in when they yield nothing. Also the readers other areas use: the marker reader (disk
// usage) and the logo icon (startup items). Log target VEXA::installed_apps::scanners::xbox.
// Blocking; the package enumeration initialises COM on the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kXboxScannerTarget = "VEXA::installed_apps::scanners::xbox";

// What an install folder's manifests say.
struct ManifestInfo {
  std::vector<std::string> executables;  // relative to the install folder, in the order found
  std::optional<std::string> display_name;
  friend bool operator==(const ManifestInfo&, const ManifestInfo&) = default;
};

// Both parsers refuse a document with a document type declaration (so no entity is expanded);
// the error is the XML reader's message. Names compare by local name, case-sensitively.
[[nodiscard]] std::expected<ManifestInfo, std::string> parse_appx_manifest(std::string_view text);
[[nodiscard]] std::expected<ManifestInfo, std::string> parse_microsoft_game_config(std::string_view text);
using ManifestParser = std::expected<ManifestInfo, std::string> (*)(std::string_view text);

// Adds the file's executables (no repeats) and, when `into` has none, its title. A missing file
// records nothing; an unreadable one "read_<label>(<file>)", an unparsable one
// "parse_<label>(<file>)" with one malformed.
void read_manifest_file(platform::FileSystem& files, const platform::WinPath& file, ManifestParser parser,
                        std::string_view label, ManifestInfo& into, ProviderDiagnosticsBuilder& diagnostics);

// true for an existing file, false for a missing path, an error text for a folder or link
// ("<path> is not a file") or unreadable attributes ("metadata(<path>): <message>").
[[nodiscard]] std::expected<bool, std::string> probe_file(platform::FileSystem& files, const platform::WinPath& path);
// A folder holding MicrosoftGame.config, or an AppxManifest.xml that names an executable.
[[nodiscard]] std::expected<bool, std::string> is_game_package(platform::FileSystem& files,
                                                               const platform::WinPath& folder);

// The code units of a run of little-endian 16-bit units (an odd last byte is not a unit).
[[nodiscard]] std::u16string copy_code_units(std::span<const std::uint8_t> little_endian);
// No drive, UNC or device prefix, no root, no ".."; at least one normal component.
[[nodiscard]] bool is_safe_relative_path(std::string_view path);
// The games folder a ".GamingRoot" marker names, relative to the drive root and as written:
// "RGBX", four bytes, then a UTF-16LE path (trailing NULs dropped). Errors are the display texts.
// The same checks over the marker's bytes once read.
[[nodiscard]] std::expected<std::string, std::string> parse_gaming_root_marker(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::string, std::string> read_gaming_root_marker(platform::FileSystem& files,
                                                                              const platform::WinPath& marker);

struct StorePackage {
  std::string full_name;
  std::string install_path;
  std::optional<std::string> display_name;
};
struct PackageEnumeration {
  std::vector<StorePackage> packages;  // game packages, in listing order
  std::vector<std::string> errors;     // one text per package that could not be examined
  std::uint64_t raw_count = 0;         // every listed package
};
// The current user's game packages (framework and resource packages left out); an error text
// ("CoInitializeEx: ", "PackageManager::new: ", "FindPackagesForUser: " + message) when the
// listing as a whole fails.
// `packages` null: the package manager cannot be created.
[[nodiscard]] std::expected<PackageEnumeration, std::string> enumerate_store_packages(
    const platform::Platform& platform, platform::PackageManager* packages);

// Emits one executable as an App candidate titled `title`, with the "Logo.png" beside it as its
// icon. True when emitted now or already by this scan; false when rejected.
// The context gives the games catalogue and the image codec.
bool emit_xbox_executable(const platform::Platform& platform, const ScannerContext& context,
                          const platform::WinPath& path, const std::optional<std::string>& title, EmitTarget& target);
// One install folder: its manifests' executables, else (marker folders always, package folders
// only with a MicrosoftGame.config) a walk of depth 5.
void scan_xbox_game_folder(const platform::Platform& platform, const ScannerContext& context,
                           const platform::WinPath& folder, const std::optional<std::string>& given_name,
                           bool is_package, WalkState& walk, EmitTarget& target);

// The legacy fallback: the catalogued executables under "<root>\XboxGames\<game>" of each root.
[[nodiscard]] std::vector<AppCandidate> scan_xbox_games_folders(const platform::Platform& platform,
                                                                std::span<const platform::WinPath> roots,
                                                                const ScannerContext& context, WalkState& walk,
                                                                ProviderDiagnosticsBuilder& diagnostics);

[[nodiscard]] ProviderOutput scan_xbox_games(const platform::Platform& platform, const ScannerContext& context);
// Marker keys per root and package keys of the game packages with their manifests' executables,
// sorted.
[[nodiscard]] std::vector<std::string> xbox_catalog_keys(const platform::Platform& platform,
                                                         const ScannerContext& context);

}  // namespace vexa::app::installed_apps
