#pragma once
// The context-menu add-ons: handlers that programs other than Windows put into Explorer's menu,
// as classic shell extensions (found by the listing's registry scan) or declared by packaged apps
// in their manifests' `FileExplorerContextMenus` extensions (`collect_store_app_addons`). An
// add-on's icon is that of the Start Menu program owning its module: one whose executable shares a
// folder deeper than any install root with the module and whose version information carries the
// module's product name. Only reads; synchronous, run on the listing's blocking thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"
#include "src/contract/context_menu_records.h"

namespace vexa::app::context_menu {

// The Start Menu programs that may own an add-on's module, built once per listing.
struct AppIconIndex {
  std::vector<platform::WinPath> apps;          // shortcut targets, sorted, no two equal
  std::vector<std::vector<std::string>> roots;  // install-root folders as `path_components_lower`
};

// The Start Menu shortcuts' targets and the expanded install roots (%ProgramFiles%,
// %ProgramFiles(x86)%, %CommonProgramFiles%, %CommonProgramFiles(x86)%, %ProgramData%,
// %LOCALAPPDATA%, %LOCALAPPDATA%\Programs, %APPDATA%; a root that does not expand is left out).
[[nodiscard]] AppIconIndex build_app_icon_index(const platform::Platform& platform);

// A path's components split at "\" and "/": a drive, UNC, verbatim or device prefix first, then the
// root as "\", then every non-empty name ("." dropped unless it starts a relative path, ".." kept),
// each lower-cased by the Unicode full mapping (text that is not UTF-8 has its bad bytes replaced
// by U+FFFD first).
[[nodiscard]] std::vector<std::string> path_components_lower(std::string_view path);

// How far an app's path shares the module's components; `owner` when that is at least 3
// components and the shared folder is neither an install root nor above one.
struct OwnerMatch {
  bool owner = false;
  std::size_t depth = 0;
};
[[nodiscard]] OwnerMatch addon_owner_prefix_match(std::span<const std::vector<std::string>> roots,
                                                  std::span<const std::string> module_components,
                                                  std::string_view app_path);

// The jumbo icon of the deepest owning app whose product name (else file description) equals the
// module's (ASCII case); among equal depths the later app in index order wins. Nothing when the
// module has no such name or no app owns it.
[[nodiscard]] std::optional<std::string> find_owning_app_icon(const platform::Platform& platform,
                                                              const AppIconIndex& index, std::string_view module);

// True when `clsid` (ASCII case) is one of `found` or a shell extension or handler of the built-in
// Windows items.
[[nodiscard]] bool is_known_addon_clsid(std::span<const contract::ContextMenuAddon> found, std::string_view clsid);

// The handlers declared by the current user's packages (frameworks and resource packages are not
// read). A package whose manifest cannot be read, has no such extension, does not parse or names
// no valid class id is skipped; a failing package-manager call, a package without an installed
// location or a block-list read error fails the whole group. Joins the calling thread to the
// multithreaded COM apartment for the call.
[[nodiscard]] platform::WinResult<std::vector<contract::ContextMenuAddon>> collect_store_app_addons(
    const platform::Platform& platform, const AppIconIndex& index);

}  // namespace vexa::app::context_menu
