#pragma once
// Windows' own context-menu items that can be hidden (presets): where each lives in the registry,
// how its state is read, and how it is hidden or shown under one root. Shell-extension presets
// are hidden through the block list of entry_hiding.h, handler-key presets by removing the handler
// key (only when it holds the expected default value), verb presets by hiding the verb.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/context_menu/entry_registry.h"
#include "common/ipc/context_menu.h"
#include "libs/platform/registry.h"

namespace vexa::context_menu {

namespace preset_location {
struct ShellExtension {
  std::string_view clsid;
};
// A handler key (path relative to `Software\Classes`, ending in its name), shown while it exists
// with the expected default value.
struct HandlerKey {
  std::string_view path;
  std::string_view expected_value;
  std::string_view clsid;
};
struct ShellVerb {
  std::string_view path;  // relative to `Software\Classes`
};
}  // namespace preset_location

using ContextMenuPresetLocation =
    std::variant<preset_location::ShellExtension, preset_location::HandlerKey, preset_location::ShellVerb>;

inline constexpr std::size_t kContextMenuPresetCount = 22;

// The preset's locations in table order.
[[nodiscard]] std::span<const ContextMenuPresetLocation> context_menu_preset_locations(ipc::ContextMenuPreset preset);
// The first location is a shell extension: the preset is hidden per user, without the service.
[[nodiscard]] bool is_shell_extension_preset(ipc::ContextMenuPreset preset);

enum class PresetVisibility : std::uint8_t { Shown, Hidden, PartlyHidden };
struct ContextMenuPresetReading {
  ipc::ContextMenuPreset preset = ipc::ContextMenuPreset::EditWithClipchamp;
  bool shell_extension = false;
  PresetVisibility state = PresetVisibility::Shown;
  friend bool operator==(const ContextMenuPresetReading&, const ContextMenuPresetReading&) = default;
};

// The CLSID's key exists under `CLSID` or `PackagedCom\ClassIndex` of either root's classes.
[[nodiscard]] platform::WinResult<bool> is_clsid_registered(platform::Registry& registry,
                                                            const platform::RegistryKey& user_root,
                                                            const platform::RegistryKey& machine_root,
                                                            std::string_view clsid);
// Every preset that exists on this system, in table order; the first read error fails the whole.
[[nodiscard]] platform::WinResult<std::vector<ContextMenuPresetReading>> read_context_menu_preset_states(
    platform::Registry& registry, const platform::RegistryKey& user_root, const platform::RegistryKey& machine_root);

// Hides or shows every location of the preset under `root`, stopping at the first failure; a
// preset none of whose locations exists is a not-found error.
[[nodiscard]] ContextMenuResult<void> set_context_menu_preset_hidden(platform::Registry& registry,
                                                                     const platform::RegistryKey& root,
                                                                     ipc::ContextMenuPreset preset, bool hidden);

}  // namespace vexa::context_menu
