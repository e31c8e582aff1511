/*
 * Reads context-menu actions and entry definitions from JSON into the pipe library's types, and
 * writes those types and the menu snapshot back as JSON. A tagged read runs in a fixed order: find
 * the "type" member, turn it into an index in a name table, open the variant with its own field
 * list, then read the members. Definitions and kinds read each other recursively, carrying a count
 * of enclosing submenus that bounds the depth. Writers look names up by enum value or variant
 * index, so name tables, enumerators and variant alternatives must keep the same order.
 */
#include "src/contract/context_menu_records.h"

#include <fmt/core.h>

#include "src/contract/record_form.h"
#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// The order also gives the positions in the array form of a definition.
constexpr std::array<std::string_view, 3> kDefinitionFields = {"label", "icon", "kind"};
// The variant tables leave out "type", which open_internally_tagged deals with before the variant
// is opened.
constexpr std::array<std::string_view, 1> kCommandFields = {"command"};
constexpr std::array<std::string_view, 1> kSubmenuFields = {"children"};
constexpr std::array<std::string_view, 3> kCreateFields = {"scope", "target_path", "entry"};
constexpr std::array<std::string_view, 3> kRenameFields = {"scope", "target_path", "label"};
constexpr std::array<std::string_view, 3> kEditFields = {"scope", "target_path", "command"};
constexpr std::array<std::string_view, 3> kEnabledFields = {"scope", "target_path", "enabled"};
constexpr std::array<std::string_view, 2> kDeleteFields = {"scope", "target_path"};
constexpr std::array<std::string_view, 2> kPresetFields = {"preset", "hidden"};
constexpr std::array<std::string_view, 2> kAddonFields = {"clsid", "hidden"};

// Shared by scopes and presets so that both take the same shapes: {"user": {}} reads like "user",
// and a number is refused.
constexpr UnitVariantForms kBufferedName{.empty_object = true, .index = false};

// Declared ahead because read_kind and read_definition call each other.
std::expected<ipc::ContextMenuEntryDefinition, json::JsonError> read_definition(const json::Value& v,
                                                                                std::size_t submenus_above);

// `submenus_above`: how many submenus enclose the kind being read.
std::expected<ipc::ContextMenuEntryKind, json::JsonError> read_kind(const json::Value& v, std::size_t submenus_above) {
  VEXA_CONTRACT_TRY(tagged, open_internally_tagged(v, "type", "ContextMenuEntryKind"));
  // The final true lets the tag be an index as well as a name, so 1 means the same as "submenu".
  // Action tags are read with false.
  VEXA_CONTRACT_TRY(kind, read_variant_tag(*tagged->tag, kContextMenuEntryKindNames, true));
  // Index 0 is "command" in the name table. A command is handled before the depth test because it
  // adds no level, so it may stand inside the 64th submenu.
  if (*kind == 0) {
    VEXA_CONTRACT_TRY(r, open_variant(*tagged, "ContextMenuEntryKind", "Command", kCommandFields));
    VEXA_CONTRACT_TRY(command, r->required<std::string>("command"));
    return ipc::entry_kind::Command{std::move(*command)};
  }
  // Tested before the children are touched, so the recursion cannot pass the limit. With 63
  // submenus above, this is the 64th and is read; with 64 above, 65 > 64 and the error says "65
  // nested submenus, expected at most 64".
  if (submenus_above + 1 > kMaxEntryDefinitionSubmenus)
    return std::unexpected(json::JsonError{fmt::format("invalid value: {} nested submenus, expected at most {}",
                                                       submenus_above + 1, kMaxEntryDefinitionSubmenus)});
  VEXA_CONTRACT_TRY(r, open_variant(*tagged, "ContextMenuEntryKind", "Submenu", kSubmenuFields));
  // The count grows only here, by one for each submenu entered. read_definition passes it on
  // unchanged, because a definition is not a nesting level in itself.
  VEXA_CONTRACT_TRY(
      children, required_with<std::vector<ipc::ContextMenuEntryDefinition>>(
                    *r, "children", [submenus_above](const json::Value& list) {
                      return read_list<ipc::ContextMenuEntryDefinition>(
                          list, [&](const json::Value& child) { return read_definition(child, submenus_above + 1); });
                    }));
  return ipc::entry_kind::Submenu{std::move(*children)};
}

std::expected<ipc::ContextMenuEntryDefinition, json::JsonError> read_definition(const json::Value& v,
                                                                                std::size_t submenus_above) {
  // The array form needs exactly three values, so an absent icon has to be given there as null
  // instead of being left out.
  VEXA_CONTRACT_TRY(r, open_exact_record(v, "ContextMenuEntryDefinition", kDefinitionFields));
  VEXA_CONTRACT_TRY(label, r->required<std::string>("label"));
  VEXA_CONTRACT_TRY(icon, r->optional<std::string>("icon"));
  VEXA_CONTRACT_TRY(kind, required_with<ipc::ContextMenuEntryKind>(*r, "kind", [submenus_above](const json::Value& k) {
                      return read_kind(k, submenus_above);
                    }));
  return ipc::ContextMenuEntryDefinition{std::move(*label), std::move(*icon), std::move(*kind)};
}

// The pair of members shared by five of the seven actions; the preset and add-on actions have
// neither.
struct ScopedTarget {
  ipc::ContextMenuScope scope;
  std::string target_path;
};

// The reader must have been opened with a field list that names both "scope" and "target_path".
std::expected<ScopedTarget, json::JsonError> read_scoped_target(const json::RecordReader& r) {
  VEXA_CONTRACT_TRY(scope, required_with<ipc::ContextMenuScope>(r, "scope", read_context_menu_scope));
  VEXA_CONTRACT_TRY(path, r.required<std::string>("target_path"));
  return ScopedTarget{*scope, std::move(*path)};
}

void write_scoped_target(json::Writer& w, ipc::ContextMenuScope scope, const std::string& target_path) {
  write_context_menu_scope_field(w, scope);
  w.key("target_path").string(target_path);
}

// Writes only the value, so the caller must have written the key "kind" first. It keeps no depth
// count: the output can be read back only if the definition nests at most 64 submenus.
void write_definition_kind(json::Writer& w, const ipc::ContextMenuEntryKind& kind) {
  w.begin_object();
  w.key("type").string(kContextMenuEntryKindNames[kind.index()]);
  if (const auto* command = std::get_if<ipc::entry_kind::Command>(&kind)) {
    w.key("command").string(command->command);
  } else {
    // This branch relies on Submenu being the only other alternative; std::get would throw
    // std::bad_variant_access for a further one.
    w.key("children").begin_array();
    for (const auto& child : std::get<ipc::entry_kind::Submenu>(kind).children)
      write_context_menu_entry_definition(w, child);
    w.end_array();
  }
  w.end_object();
}

}  // namespace

std::expected<ipc::ContextMenuScope, json::JsonError> read_context_menu_scope(const json::Value& v) {
  VEXA_CONTRACT_TRY(index, read_unit_variant(v, kContextMenuScopeNames, kBufferedName));
  // The index is a position in the name list of this same enum, so the direct cast needs those
  // names to be in enumerator order, starting at 0.
  return static_cast<ipc::ContextMenuScope>(*index);
}

std::expected<ipc::ContextMenuPreset, json::JsonError> read_context_menu_preset(const json::Value& v) {
  VEXA_CONTRACT_TRY(index, read_unit_variant(v, kContextMenuPresetNames, kBufferedName));
  return static_cast<ipc::ContextMenuPreset>(*index);
}

std::expected<ipc::ContextMenuEntryDefinition, json::JsonError> read_context_menu_entry_definition(
    const json::Value& v) {
  // Nothing encloses the outermost definition, so its own kind, if a submenu, counts as the first
  // level.
  return read_definition(v, 0);
}

std::expected<ipc::ContextMenuEntryKind, json::JsonError> read_context_menu_entry_kind(const json::Value& v) {
  // The count restarts at 0, so this suits only a kind that stands alone. Calling it from within
  // the recursion would lose the depth already used.
  return read_kind(v, 0);
}

// The tag picks the case, and the case opens the object with that action's fields only. For
// example, {"type": "rename", "scope": "user", "target_path": "p", "label": "New"} gives index 1,
// and the result is a Rename holding those three values.
std::expected<ipc::ContextMenuAction, json::JsonError> read_context_menu_action(const json::Value& v) {
  using namespace ipc::context_menu;
  constexpr std::string_view kType = "ContextMenuAction";
  VEXA_CONTRACT_TRY(tagged, open_internally_tagged(v, "type", kType));
  // Only a name is taken here: a number is refused as the tag, unlike for entry kinds.
  VEXA_CONTRACT_TRY(action, read_variant_tag(*tagged->tag, kContextMenuActionNames, false));
  // The case numbers are positions in kContextMenuActionNames, and write_context_menu_action
  // indexes the same table by variant alternative. Reordering any of the three means reordering
  // all of them.
  switch (*action) {
    case 0: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "CreateEntry", kCreateFields));
      VEXA_CONTRACT_TRY(target, read_scoped_target(*r));
      // The public reader is used, so the nesting count of the new entry starts at 0 whatever
      // surrounds the action.
      VEXA_CONTRACT_TRY(
          entry, required_with<ipc::ContextMenuEntryDefinition>(*r, "entry", read_context_menu_entry_definition));
      return CreateEntry{target->scope, std::move(target->target_path), std::move(*entry)};
    }
    case 1: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "Rename", kRenameFields));
      VEXA_CONTRACT_TRY(target, read_scoped_target(*r));
      VEXA_CONTRACT_TRY(label, r->required<std::string>("label"));
      return Rename{target->scope, std::move(target->target_path), std::move(*label)};
    }
    case 2: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "EditCommand", kEditFields));
      VEXA_CONTRACT_TRY(target, read_scoped_target(*r));
      VEXA_CONTRACT_TRY(command, r->required<std::string>("command"));
      return EditCommand{target->scope, std::move(target->target_path), std::move(*command)};
    }
    case 3: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "SetEnabled", kEnabledFields));
      VEXA_CONTRACT_TRY(target, read_scoped_target(*r));
      VEXA_CONTRACT_TRY(enabled, r->required<bool>("enabled"));
      return SetEnabled{target->scope, std::move(target->target_path), *enabled};
    }
    case 4: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "Delete", kDeleteFields));
      VEXA_CONTRACT_TRY(target, read_scoped_target(*r));
      return Delete{target->scope, std::move(target->target_path)};
    }
    case 5: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "SetPresetHidden", kPresetFields));
      VEXA_CONTRACT_TRY(preset, required_with<ipc::ContextMenuPreset>(*r, "preset", read_context_menu_preset));
      VEXA_CONTRACT_TRY(hidden, r->required<bool>("hidden"));
      return SetPresetHidden{*preset, *hidden};
    }
    // Stands for index 6, "set_addon_hidden", the one name without a case, and gives every path a
    // return. A name appended to the table would also land here until it gets its own case.
    default: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, kType, "SetAddonHidden", kAddonFields));
      VEXA_CONTRACT_TRY(clsid, r->required<std::string>("clsid"));
      VEXA_CONTRACT_TRY(hidden, r->required<bool>("hidden"));
      return SetAddonHidden{std::move(*clsid), *hidden};
    }
  }
}

void write_context_menu_entry_definition(json::Writer& w, const ipc::ContextMenuEntryDefinition& definition) {
  w.begin_object();
  w.key("label").string(definition.label);
  write_optional_text(w, "icon", definition.icon);
  // The helper writes the value alone, so the key has to come first.
  w.key("kind");
  write_definition_kind(w, definition.kind);
  w.end_object();
}

void write_context_menu_action(json::Writer& w, const ipc::ContextMenuAction& action) {
  using namespace ipc::context_menu;
  w.begin_object();
  // The text comes from the position of the held alternative: a Rename is alternative 1 and gives
  // "rename".
  w.key("type").string(kContextMenuActionNames[action.index()]);
  // The action is cast to its plain variant type for the visit. The last branch has no test of its
  // own and serves SetAddonHidden, so a new alternative needs a branch above it.
  std::visit(
      [&w](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        // The parameter is a const reference, so its type must be decayed first; otherwise no
        // comparison would match and the last branch would be compiled for every action.
        if constexpr (std::is_same_v<A, CreateEntry>) {
          write_scoped_target(w, a.scope, a.target_path);
          w.key("entry");
          write_context_menu_entry_definition(w, a.entry);
        } else if constexpr (std::is_same_v<A, Rename>) {
          write_scoped_target(w, a.scope, a.target_path);
          w.key("label").string(a.label);
        } else if constexpr (std::is_same_v<A, EditCommand>) {
          write_scoped_target(w, a.scope, a.target_path);
          w.key("command").string(a.command);
        } else if constexpr (std::is_same_v<A, SetEnabled>) {
          write_scoped_target(w, a.scope, a.target_path);
          w.key("enabled").boolean(a.enabled);
        } else if constexpr (std::is_same_v<A, Delete>) {
          write_scoped_target(w, a.scope, a.target_path);
        } else if constexpr (std::is_same_v<A, SetPresetHidden>) {
          w.key("preset").string(kContextMenuPresetNames[static_cast<std::size_t>(a.preset)]);
          w.key("hidden").boolean(a.hidden);
        } else {
          w.key("clsid").string(a.clsid);
          w.key("hidden").boolean(a.hidden);
        }
      },
      static_cast<const ipc::ContextMenuAction::variant&>(action));
  w.end_object();
}

void write_context_menu_scope_field(json::Writer& w, ipc::ContextMenuScope scope) {
  // The enum value is used as an unchecked index, so the scope must be a declared enumerator.
  w.key("scope").string(kContextMenuScopeNames[static_cast<std::size_t>(scope)]);
}

// Calls itself for the children of a submenu, one level of stack for each level of nesting, with
// no limit of its own.
void write_context_menu_entry(json::Writer& w, const ContextMenuEntry& entry) {
  w.begin_object();
  w.key("id").string(entry.id);
  write_context_menu_scope_field(w, entry.scope);
  w.key("name").string(entry.name);
  w.key("reg_path").string(entry.reg_path);
  write_optional_text(w, "icon", entry.icon);
  w.key("extended").boolean(entry.extended);
  w.key("disabled").boolean(entry.disabled);
  w.key("capabilities").begin_object();
  w.key("rename").boolean(entry.capabilities.rename);
  w.key("edit_command").boolean(entry.capabilities.edit_command);
  w.key("toggle").boolean(entry.capabilities.toggle);
  // The field is called remove because delete is a C++ keyword; the JSON key stays "delete".
  w.key("delete").boolean(entry.capabilities.remove);
  w.key("add_child").boolean(entry.capabilities.add_child);
  w.end_object();
  // Here the kind is plain text and its members follow at the same level of the entry, whereas a
  // definition puts them in a nested object under "kind".
  w.key("kind").string(kContextMenuEntryKindNames[entry.kind.index()]);
  if (const auto* command = std::get_if<ContextMenuCommand>(&entry.kind)) {
    w.key("command").string(command->command);
    w.key("delegate_execute").boolean(command->delegate_execute);
  } else {
    w.key("children").begin_array();
    for (const auto& child : std::get<ContextMenuSubmenu>(entry.kind).children) write_context_menu_entry(w, child);
    w.end_array();
  }
  w.end_object();
}

void write_context_menu_snapshot(json::Writer& w, const ContextMenuSnapshot& snapshot) {
  w.begin_object();
  w.key("entries").begin_array();
  // The location is written beside the entry and not inside it, so only top-level entries have
  // one; submenu children are written without it.
  for (const auto& located : snapshot.entries) {
    w.begin_object();
    w.key("location").string(kContextMenuLocationNames[static_cast<std::size_t>(located.location)]);
    w.key("entry");
    write_context_menu_entry(w, located.entry);
    w.end_object();
  }
  w.end_array();
  // As with entries and addons, an empty list is still written, as [], so the key is present in
  // every snapshot.
  w.key("presets").begin_array();
  for (const auto& preset : snapshot.presets) {
    w.begin_object();
    w.key("preset").string(kContextMenuPresetNames[static_cast<std::size_t>(preset.preset)]);
    write_context_menu_scope_field(w, preset.scope);
    w.key("state").string(kContextMenuPresetStateNames[static_cast<std::size_t>(preset.state)]);
    w.end_object();
  }
  w.end_array();
  w.key("addons").begin_array();
  for (const auto& addon : snapshot.addons) {
    w.begin_object();
    w.key("clsid").string(addon.clsid);
    w.key("name").string(addon.name);
    w.key("kind").string(kContextMenuAddonKindNames[static_cast<std::size_t>(addon.kind)]);
    write_optional_text(w, "icon", addon.icon);
    w.key("hidden").boolean(addon.hidden);
    w.end_object();
  }
  w.end_array();
  w.key("classic_menu").boolean(snapshot.classic_menu);
  w.key("can_write_machine_commands").boolean(snapshot.can_write_machine_commands);
  w.end_object();
}

}  // namespace vexa::app::contract
