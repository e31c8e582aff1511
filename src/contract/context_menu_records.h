#pragma once
// The Explorer context-menu editor's records:
//   ContextMenuSnapshot (written)   {"entries","presets","addons","classic_menu",
//                                   "can_write_machine_commands"}; each entry flat: id, scope,
//                                   name, reg_path, icon, extended, disabled, capabilities, kind,
//                                   then "command" and "delegate_execute" or "children" (recursive)
//   ContextMenuAction (read)        the argument `action` of `apply_context_menu_action`, internally
//                                   tagged by "type" (a name only); the pipe library's record
//   ContextMenuEntryDefinition      {"label","icon","kind"} or an array of exactly three; its kind
//                                   internally tagged by "type" ("command"/"submenu" or 0/1)
// Definitions nest at most kMaxEntryDefinitionSubmenus submenus deep: the reader recurses once
// per level, and a command argument must not be able to exhaust the stack.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/context_menu.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

inline constexpr std::size_t kMaxEntryDefinitionSubmenus = 64;

enum class ContextMenuLocation : std::uint8_t { AllFiles, Directory, DirectoryBackground };
inline constexpr std::array<std::string_view, 3> kContextMenuLocationNames = {"all_files", "directory",
                                                                              "directory_background"};
enum class ContextMenuPresetState : std::uint8_t { Shown, Hidden, PartlyHidden };
inline constexpr std::array<std::string_view, 3> kContextMenuPresetStateNames = {"shown", "hidden", "partly_hidden"};
enum class ContextMenuAddonKind : std::uint8_t { ShellExtension, StoreApp };
inline constexpr std::array<std::string_view, 2> kContextMenuAddonKindNames = {"shell_extension", "store_app"};
inline constexpr std::array<std::string_view, 2> kContextMenuEntryKindNames = {"command", "submenu"};
inline constexpr std::array<std::string_view, 7> kContextMenuActionNames = {
    "create_entry", "rename", "edit_command", "set_enabled", "delete", "set_preset_hidden", "set_addon_hidden"};
inline constexpr auto kContextMenuScopeNames = codec_enum(ipc::ContextMenuScope{}).names;
inline constexpr auto kContextMenuPresetNames = codec_enum(ipc::ContextMenuPreset{}).names;

// What the front-end may offer for an entry.
struct ContextMenuCapabilities {
  bool rename = false, edit_command = false, toggle = false, remove = false, add_child = false;
};

struct ContextMenuEntry;
struct ContextMenuCommand {
  std::string command;  // the command line
  bool delegate_execute = false;
};
struct ContextMenuSubmenu {
  std::vector<ContextMenuEntry> children;
};

struct ContextMenuEntry {
  std::string id;
  ipc::ContextMenuScope scope = ipc::ContextMenuScope::Machine;
  std::string name;
  std::string reg_path;
  std::optional<std::string> icon;
  bool extended = false;
  bool disabled = false;
  ContextMenuCapabilities capabilities;
  std::variant<ContextMenuCommand, ContextMenuSubmenu> kind;
};

struct ContextMenuLocatedEntry {
  ContextMenuLocation location = ContextMenuLocation::AllFiles;
  ContextMenuEntry entry;
};

struct ContextMenuPresetStatus {
  ipc::ContextMenuPreset preset = ipc::ContextMenuPreset::EditWithClipchamp;
  ipc::ContextMenuScope scope = ipc::ContextMenuScope::Machine;
  ContextMenuPresetState state = ContextMenuPresetState::Shown;
};

struct ContextMenuAddon {
  std::string clsid;
  std::string name;
  ContextMenuAddonKind kind = ContextMenuAddonKind::ShellExtension;
  std::optional<std::string> icon;
  bool hidden = false;
};

struct ContextMenuSnapshot {
  std::vector<ContextMenuLocatedEntry> entries;
  std::vector<ContextMenuPresetStatus> presets;
  std::vector<ContextMenuAddon> addons;
  bool classic_menu = false;
  bool can_write_machine_commands = false;
};

void write_context_menu_snapshot(json::Writer& w, const ContextMenuSnapshot& snapshot);
void write_context_menu_entry(json::Writer& w, const ContextMenuEntry& entry);
// The member "scope" with "machine" or "user".
void write_context_menu_scope_field(json::Writer& w, ipc::ContextMenuScope scope);

// "machine"/"user", or a one-key object whose value is null or {}.
[[nodiscard]] std::expected<ipc::ContextMenuScope, json::JsonError> read_context_menu_scope(const json::Value& v);
// A verb name, or a one-key object whose value is null or {}; a number is refused.
[[nodiscard]] std::expected<ipc::ContextMenuPreset, json::JsonError> read_context_menu_preset(const json::Value& v);
[[nodiscard]] std::expected<ipc::ContextMenuAction, json::JsonError> read_context_menu_action(const json::Value& v);
[[nodiscard]] std::expected<ipc::ContextMenuEntryDefinition, json::JsonError> read_context_menu_entry_definition(
    const json::Value& v);
[[nodiscard]] std::expected<ipc::ContextMenuEntryKind, json::JsonError> read_context_menu_entry_kind(
    const json::Value& v);

// The canonical written form of what the readers take (fixtures and their round trips).
void write_context_menu_action(json::Writer& w, const ipc::ContextMenuAction& action);
void write_context_menu_entry_definition(json::Writer& w, const ipc::ContextMenuEntryDefinition& definition);

}  // namespace vexa::app::contract
