#pragma once
// Two filters the Windows personalisation area runs over what it lists: the God Mode folders of
// the user's Desktop ("<name>.{ED7BA470-8E54-465E-825C-99712043E01C}" folders) and the installed
// app packages among a fixed list of package families (a family counts as installed when its key
// exists under the AppModel repository of HKCU). Each call takes one step of its cursor, so the
// caller collects every match by calling until nothing comes. Never fail; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kPersonalizeWindowsTarget = "VEXA::personalize::windows";

// A folder's listing being read one entry at a time.
struct FolderListingCursor {
  platform::WinPath folder;
  std::vector<platform::EntryListing> entries;
  std::size_t next = 0;
};

// The next listed folder (not a link) whose name ends with "." and the God Mode class id, ASCII
// case ignored; nothing when the listing is exhausted.
[[nodiscard]] std::optional<platform::WinPath> next_god_mode_folder(FolderListingCursor& listing);

struct PackageFamilyRecord {
  std::string_view name;
  std::span<const std::string_view> families;
};
// The records the personalisation area asks about, in its order.
[[nodiscard]] std::span<const PackageFamilyRecord> personalization_package_families();

struct PackageFamilyCursor {
  std::span<const PackageFamilyRecord> records;
  std::size_t next = 0;
};
// The name of the next record one of whose families is installed; nothing at the end.
[[nodiscard]] std::optional<std::string> list_package_families(platform::Registry& registry,
                                                               PackageFamilyCursor& cursor);

// Whether HKCU\<path> opens for reading; a failure other than "not found" logs the WARN
// "Windows customization status: could not open <path>: <error>" and answers false.
[[nodiscard]] bool hkcu_key_exists(platform::Registry& registry, std::string_view path);

}  // namespace vexa::app::installed_apps
