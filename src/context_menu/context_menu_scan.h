#pragma once
// The context-menu editor's listing: what Explorer shows for files, folders and folder
// backgrounds (the verbs of HKEY_CURRENT_USER's and HKEY_LOCAL_MACHINE's classes with their
// submenu trees, a user verb hiding the machine verb of the same path), the built-in Windows
// items (presets), other programs' shell extensions (add-ons) and the classic-menu switch. Only
// reads; synchronous, run on a blocking thread; every key it opens is closed before it returns.
// Problems with single verbs or handlers are logged under VEXA::context_menu::categories and
// leave the item out; only the three base keys can fail the scan. The add-ons and their icons
// are context_menu_addons.h's.

#include <span>
#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_error.h"
#include "src/contract/context_menu_records.h"

namespace vexa::app::context_menu {

inline constexpr std::string_view kCategoriesTarget = "VEXA::context_menu::categories";
inline constexpr std::string_view kCommandStorePath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CommandStore\\shell";

// Everything but `can_write_machine_commands`, which the listing command adds.
[[nodiscard]] platform::WinResult<contract::ContextMenuSnapshot> scan_context_menu(const platform::Platform& platform);

// An "Icon" value's file and resource index: "path,index" when the part after the last comma is a
// signed 32-bit decimal, else the whole text with index 0; blanks, leading at signs and enclosing
// quotes removed from the path.
struct IconLocation {
  std::string path;
  std::int32_t index = 0;
  friend bool operator==(const IconLocation&, const IconLocation&) = default;
};
[[nodiscard]] IconLocation parse_icon_location(std::string_view value);

// The names of a "SubCommands" list: split at ";", trimmed, blanks and repeats (ASCII case) dropped.
[[nodiscard]] std::vector<std::string> command_store_names(std::string_view list);

}  // namespace vexa::app::context_menu
