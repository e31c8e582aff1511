/*
 * Resolves environment references, drive letters and folder times through the platform services
 * passed in, keeping nothing between calls. Both path helpers expand through expand_env_text, so
 * blank text or a failed expansion gives nothing in either. collect_monitored_directories builds
 * its default list from these helpers, fixed_drives and the Steam library list. A default folder
 * whose time cannot be had is left out, except C:\Pearlabyss, which is then listed with time 0.
 */
#include "src/installed_apps/env_util.h"

#include "libs/platform/file_system.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/utf16.h"
#include "libs/platform/volumes.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/steam.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::string_view kPearlabyss = "C:\\Pearlabyss";

// Passes the one folder as a span of length one, so single folders and whole lists get their times
// from the same reader. An empty result becomes nothing.
std::optional<MonitoredFolderTime> folder_time(platform::FileSystem& files, const WinPath& folder) {
  auto times = explicit_directory_times(files, std::span<const WinPath>(&folder, 1));
  if (times.empty()) return std::nullopt;
  return std::move(times.front());
}

void append_if_present(platform::FileSystem& files, std::vector<MonitoredFolderTime>& list, const WinPath& folder) {
  if (auto entry = folder_time(files, folder)) list.push_back(std::move(*entry));
}

}  // namespace

std::optional<std::string> expand_env_text(const platform::Platform& platform, std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const std::u16string source = platform::utf8_to_utf16(trimmed);
  // The call without a buffer only asks for the size, in UTF-16 units with the closing null
  // included.
  const std::uint32_t size = platform.environment->expand_environment_strings(source, {});
  if (size == 0) return std::nullopt;
  std::u16string buffer(size, u'\0');
  const std::uint32_t m = platform.environment->expand_environment_strings(source, buffer);
  // The environment can change between the two calls: a count above size means the text no longer
  // fitted, and 0 means failure. Rejecting 0 also keeps m - 1 from wrapping. For "C:\Games" both
  // calls give 9, and the resize drops the null to leave 8 units.
  if (m < 1 || m > size) return std::nullopt;
  buffer.resize(m - 1);
  return platform::utf16_to_utf8(buffer);
}

std::optional<WinPath> expand_env_vars(const platform::Platform& platform, std::string_view text) {
  auto expanded = expand_env_text(platform, text);
  if (!expanded) return std::nullopt;
  return WinPath(*expanded);
}

// With base "C:\A\game.json" and text "bin\x.exe" the result is "C:\A\bin\x.exe".
std::optional<WinPath> join_parent_with_expanded_path(const platform::Platform& platform,
                                                      const std::optional<std::string>& path_text,
                                                      const WinPath& base) {
  if (!path_text) return std::nullopt;
  auto expanded = expand_env_text(platform, *path_text);
  if (!expanded) return std::nullopt;
  auto parent = base.parent();
  if (!parent) return std::nullopt;
  return parent->join(*expanded);
}

std::vector<WinPath> fixed_drives(const platform::Platform& platform) {
  const std::uint32_t mask = platform.volumes->logical_drives();
  if (mask == 0) {
    log::warn(kEnvUtilTarget, "GetLogicalDrives returned an empty bitmask; drive enumeration skipped");
    return {};
  }
  std::vector<WinPath> out;
  // Bit 0 stands for A:, so a mask of 0b1100 visits C: and then D:.
  for (unsigned bit = 0; bit < 26; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    // The trailing backslash matters: Windows expects it when asked for a drive type, and "C:"
    // alone means the current folder of that drive.
    const std::string root = std::string(1, static_cast<char>('A' + bit)) + ":\\";
    const platform::DriveType type = platform.volumes->drive_type(root);
    if (type == platform::DriveType::Fixed) {
      out.emplace_back(root);
    } else {
      log::debug(kEnvUtilTarget,
                 "Skipping non-fixed drive {} (drive_type={}); only DRIVE_FIXED volumes are enumerated for game "
                 "library scans",
                 root, static_cast<std::uint32_t>(type));
    }
  }
  return out;
}

// Answers false whenever there is doubt, so true can be taken as proof of deletion. A relative
// path is refused because its meaning depends on the current folder.
bool is_definitely_missing(platform::FileSystem& files, const WinPath& path) {
  if (!path.is_absolute()) return false;
  auto opened = files.open_for_attributes(path);
  if (opened) return false;
  if (!is_not_found_error(opened.error())) return false;
  // Starts at the path itself, so a link whose target is gone stops here and gives false, as
  // following it fails. If C:\Games exists and C:\Games\a.exe does not, the walk stops at C:\Games
  // and gives true. With drive E: unplugged, no ancestor of E:\Games\a.exe can be read and the
  // answer is false.
  for (std::optional<WinPath> current = path; current; current = current->parent()) {
    if (!files.attributes(*current)) continue;
    auto followed = files.metadata(*current);
    return followed && followed->is_directory;
  }
  return false;
}

// A depth of 3 lists children and grandchildren; 0 and 1 add nothing. The falling depth also ends
// the recursion when a link leads back to a parent. A folder that cannot be listed is passed over
// silently.
void collect_subdirectories(platform::FileSystem& files, std::vector<MonitoredFolderTime>& list, const WinPath& folder,
                            unsigned depth) {
  if (depth < 2) return;
  auto entries = files.list_directory(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const WinPath child = folder / entry.name;
    auto metadata = files.metadata(child);
    // Times before 1970 are dropped because the subtraction below would fall under zero. The
    // subfolders of a dropped folder are not visited either.
    if (!metadata || !metadata->is_directory || metadata->last_write_time < platform::kUnixEpochAsFileTime) continue;
    // File times count 100 ns ticks, so 25,000,000 ticks past the Unix epoch become 2 seconds.
    list.emplace_back(child.text(), (metadata->last_write_time - platform::kUnixEpochAsFileTime) / 10'000'000);
    collect_subdirectories(files, list, child, depth - 1);
  }
}

// An empty value counts as unset; otherwise the joins made from it would become relative paths.
std::optional<WinPath> user_profile(const platform::Platform& platform) {
  auto value = platform.environment->variable("USERPROFILE");
  if (!value || value->empty()) return std::nullopt;
  return WinPath(*value);
}

std::vector<MonitoredFolderTime> collect_monitored_directories(
    const platform::Platform& platform, const std::optional<std::vector<WinPath>>& explicit_list) {
  auto& files = *platform.files;
  // A given list replaces the default set entirely, even when it is empty.
  if (explicit_list) return explicit_directory_times(files, *explicit_list);
  std::vector<MonitoredFolderTime> list;
  const WinPath pearlabyss(kPearlabyss);
  if (auto entry = folder_time(files, pearlabyss)) {
    list.push_back(std::move(*entry));
    collect_subdirectories(files, list, pearlabyss, 3);
  } else {
    // The zero entry keeps the folder in the list, so its later appearance changes the list
    // instead of going unnoticed.
    list.emplace_back(pearlabyss.text(), 0);
  }
  for (const auto reference : {"%ProgramFiles%", "%ProgramFiles(x86)%"})
    if (auto folder = expand_env_vars(platform, reference)) append_if_present(files, list, *folder);
  if (auto profile = user_profile(platform)) {
    append_if_present(files, list, *profile / "AppData\\Local\\Programs");
    append_if_present(files, list, *profile / "AppData\\Roaming");
    append_if_present(files, list, *profile / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  }
  append_if_present(files, list, WinPath("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"));
  std::vector<WinPath> xbox_folders;
  for (const auto& drive : fixed_drives(platform)) xbox_folders.push_back(drive / "XboxGames");
  for (auto& entry : explicit_directory_times(files, xbox_folders)) list.push_back(std::move(entry));
  // steam_install_dir needs a builder to record into, but no provider is reporting here, so its
  // records are discarded. A library list that cannot be read just adds no folders.
  ProviderDiagnosticsBuilder throwaway;
  if (auto steam = steam_install_dir(platform, throwaway)) {
    if (auto text = files.read_text(*steam / "steamapps\\libraryfolders.vdf")) {
      for (const auto& library : read_vdf(*text)) append_if_present(files, list, library / "steamapps" / "common");
    }
  }
  return list;
}

}  // namespace vexa::app::installed_apps
