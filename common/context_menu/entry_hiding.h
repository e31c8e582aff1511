#pragma once
// Hiding Explorer context-menu entries, reversibly, for the desktop program (HKEY_CURRENT_USER)
// and the service (HKEY_LOCAL_MACHINE):
//  - a verb is hidden by an "AppliesTo" condition no item satisfies, after its own "AppliesTo" is
//    saved as "VEXA.OriginalAppliesTo" (same type and bytes), so showing it restores the key;
//  - a shell extension is hidden by its CLSID in the root's block list
//    `Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Blocked` (data "VEXA").
// Synchronous and stateless, like the operations of entry_registry.h.

#include <string_view>

#include "common/context_menu/entry_registry.h"
#include "libs/platform/registry.h"

namespace vexa::context_menu {

inline constexpr std::string_view kHideCondition = R"(System.ItemName:="VEXA.HideA" AND System.ItemName:="VEXA.HideB")";
inline constexpr std::string_view kBlockedExtensionsPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";

// "AppliesTo" is the hide condition as REG_SZ, byte for byte.
[[nodiscard]] platform::WinResult<bool> has_hide_condition(platform::Registry& registry,
                                                           const platform::RegistryKey& verb);
// "LegacyDisable" present (any type), or the hide condition.
[[nodiscard]] platform::WinResult<bool> is_context_menu_entry_hidden(platform::Registry& registry,
                                                                     const platform::RegistryKey& verb);
// Shows (`enabled` true) or hides a verb opened with query and set-value access; a saved
// condition that no longer matches "AppliesTo" is `applies_to_conflict` with nothing written.
[[nodiscard]] ContextMenuResult<void> set_context_menu_entry_enabled(platform::Registry& registry,
                                                                     const platform::RegistryKey& verb, bool enabled);

// Any value of that name in the root's block list, whatever its type or data.
[[nodiscard]] platform::WinResult<bool> is_shell_extension_blocked(platform::Registry& registry,
                                                                   const platform::RegistryKey& root,
                                                                   std::string_view clsid);
// Adds or removes the CLSID in the root's block list; removing from a missing key or value is done.
[[nodiscard]] platform::WinResult<void> set_shell_extension_blocked(platform::Registry& registry,
                                                                    const platform::RegistryKey& root,
                                                                    std::string_view clsid, bool blocked);

// "{" 8-4-4-4-12 ASCII hexadecimal digits "}".
[[nodiscard]] bool is_braced_guid(std::string_view text);

}  // namespace vexa::context_menu
