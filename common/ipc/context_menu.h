/*
 * Describes context-menu edits as plain records and variants that the codec can walk. Each record
 * lists its members in a `fields` template, and the order of those calls is the order on the wire.
 * Enums get their names from `codec_enum` overloads, matched by position. An entry refers to
 * itself through its kind: a sub-menu holds a vector of further entries, which is why entries have
 * their own `read` with a depth count. `ContextMenuAction` at the end joins the edits into one
 * value.
 */
#pragma once
// `ContextMenuAction`: one edit of an Explorer context-menu entry that the desktop hands to the
// service to run with system rights (inside `ClientMessage` 16), with the entry tree
// `ContextMenuEntryDefinition`. Field order and indices are fixed (append only).
//
// Entry trees are written depth first. The reader refuses an entry nested below 33 levels
// ("context-menu entry is nested too deeply"), so a forged tree cannot exhaust the service's stack.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::ipc {

// The deepest nesting the reader takes: a top-level entry and sub-menus down to 33 levels in all.
inline constexpr int kMaxContextMenuNesting = 32;

enum class ContextMenuScope : std::uint8_t { Machine, User };
// Names pair with enumerators by position: `Machine` is 0 and "machine", `User` is 1 and "user".
constexpr auto codec_enum(ContextMenuScope) {
  return codec::EnumDescription<2>{"ContextMenuScope", {"machine", "user"}};
}

// Built-in Explorer verbs that can be hidden, in wire order.
enum class ContextMenuPreset : std::uint8_t {
  EditWithClipchamp,
  EditInNotepad,
  EditWithPhotos,
  EditWithPaint,
  RotateImage,
  CastToDevice,
  GiveAccessTo,
  Share,
  PinToStart,
  RestorePreviousVersions,
  IncludeInLibrary,
  TroubleshootCompatibility,
  ScanWithDefender,
  PinToTaskbar,
  CopyAsPath,
  CopyToFolder,
  MoveToFolder,
  SendTo,
  PinToQuickAccess,
  AddToFavourites,
  ImagePreview,
  PrintImage,
};
// The count, the name list and the enumerators must grow together at the end. `CopyAsPath` is
// value 14, so it takes the fifteenth name, "copy_as_path"; a name inserted earlier would shift
// every later one.
constexpr auto codec_enum(ContextMenuPreset) {
  return codec::EnumDescription<22>{"ContextMenuPreset", {"edit_with_clipchamp", "edit_in_notepad",
                                                          "edit_with_photos",    "edit_with_paint",
                                                          "rotate_image",        "cast_to_device",
                                                          "give_access_to",      "share",
                                                          "pin_to_start",        "restore_previous_versions",
                                                          "include_in_library",  "troubleshoot_compatibility",
                                                          "scan_with_defender",  "pin_to_taskbar",
                                                          "copy_as_path",        "copy_to_folder",
                                                          "move_to_folder",      "send_to",
                                                          "pin_to_quick_access", "add_to_favourites",
                                                          "image_preview",       "print_image"}};
}

// Declared ahead because `Submenu` and the entry contain each other. A `std::vector` may name an
// incomplete element type, provided the type is complete before the vector's members are used.
struct ContextMenuEntryDefinition;

namespace entry_kind {
struct Command {
  static constexpr std::string_view kTypeName = "Command";
  std::string command;  // the command line
  // `Self` may be deduced as const, so one field list can serve both writing from a constant
  // record and reading into a mutable one.
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("command", r.command);
  }
  friend bool operator==(const Command&, const Command&) = default;
};
struct Submenu {
  static constexpr std::string_view kTypeName = "Submenu";
  // Siblings do not add depth, since the count in `read` drops back after each entry: a hundred
  // commands in one top-level sub-menu all sit at level 2. An empty list is a valid value here.
  std::vector<ContextMenuEntryDefinition> children;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("children", r.children);
  }
  friend bool operator==(const Submenu&, const Submenu&) = default;
};
}  // namespace entry_kind

// `Command` is index 0 and `Submenu` index 1. A default-constructed kind is therefore a `Command`
// with an empty command line.
struct ContextMenuEntryKind : std::variant<entry_kind::Command, entry_kind::Submenu> {
  static constexpr std::string_view kTypeName = "ContextMenuEntryKind";
  using variant::variant;
};

// One node of the tree. The vector inside `Submenu` owns the children, so copying an entry copies
// everything below it, and equality compares the whole subtree.
struct ContextMenuEntryDefinition {
  static constexpr std::string_view kTypeName = "ContextMenuEntryDefinition";
  std::string label;
  // An absent icon and an empty icon text are different values, and they compare unequal.
  std::optional<std::string> icon;
  ContextMenuEntryKind kind;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("label", r.label);
    v("icon", r.icon);
    v("kind", r.kind);
  }
  friend bool operator==(const ContextMenuEntryDefinition&, const ContextMenuEntryDefinition&) = default;
};

// Reads one entry under the nesting limit (the counter is per thread: a decode runs on one thread).
codec::DecodeResult<void> read(codec::Decoder& d, ContextMenuEntryDefinition& out, std::uint64_t declared_item = 0);

namespace context_menu {
// Carries a whole tree in one action, so a sub-menu arrives together with its children. `entry`
// comes last, after the scope and path.
struct CreateEntry {
  static constexpr std::string_view kTypeName = "CreateEntry";
  ContextMenuScope scope = ContextMenuScope::Machine;
  std::string target_path;
  ContextMenuEntryDefinition entry;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scope", r.scope);
    v("target_path", r.target_path);
    v("entry", r.entry);
  }
  friend bool operator==(const CreateEntry&, const CreateEntry&) = default;
};
// Has the same layout as `EditCommand`, a scope and two texts. Only the variant index tells the
// two apart, so swapping these alternatives would make an encoded rename decode as a command edit.
struct Rename {
  static constexpr std::string_view kTypeName = "Rename";
  ContextMenuScope scope = ContextMenuScope::Machine;
  std::string target_path;
  std::string label;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scope", r.scope);
    v("target_path", r.target_path);
    v("label", r.label);
  }
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct EditCommand {
  static constexpr std::string_view kTypeName = "EditCommand";
  ContextMenuScope scope = ContextMenuScope::Machine;
  std::string target_path;
  std::string command;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scope", r.scope);
    v("target_path", r.target_path);
    v("command", r.command);
  }
  friend bool operator==(const EditCommand&, const EditCommand&) = default;
};
// A default-constructed value means disabled, because `enabled` starts as false; set it explicitly
// to enable an entry.
struct SetEnabled {
  static constexpr std::string_view kTypeName = "SetEnabled";
  ContextMenuScope scope = ContextMenuScope::Machine;
  std::string target_path;
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scope", r.scope);
    v("target_path", r.target_path);
    v("enabled", r.enabled);
  }
  friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
// Holds just the scope and path that also lead the four edits above, with no details of the entry
// itself.
struct Delete {
  static constexpr std::string_view kTypeName = "Delete";
  ContextMenuScope scope = ContextMenuScope::Machine;
  std::string target_path;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scope", r.scope);
    v("target_path", r.target_path);
  }
  friend bool operator==(const Delete&, const Delete&) = default;
};
// Names a built-in verb by enumerator, so unlike the edits above it carries neither scope nor
// path.
struct SetPresetHidden {
  static constexpr std::string_view kTypeName = "SetPresetHidden";
  ContextMenuPreset preset = ContextMenuPreset::EditWithClipchamp;
  // The sense is opposite to `SetEnabled`: true takes the item away, and the default false shows
  // it.
  bool hidden = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("preset", r.preset);
    v("hidden", r.hidden);
  }
  friend bool operator==(const SetPresetHidden&, const SetPresetHidden&) = default;
};
// Like `SetPresetHidden`, but the item is chosen by text. The record does not check the form of
// `clsid`, so an empty or malformed one can be held here.
struct SetAddonHidden {
  static constexpr std::string_view kTypeName = "SetAddonHidden";
  std::string clsid;  // the shell extension's class identifier
  bool hidden = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("clsid", r.clsid);
    v("hidden", r.hidden);
  }
  friend bool operator==(const SetAddonHidden&, const SetAddonHidden&) = default;
};
}  // namespace context_menu

// The order of alternatives fixes the indices, from `CreateEntry` at 0 to `SetAddonHidden` at 6,
// so a new edit goes last. `client::ContextMenuAction` is a different type that wraps this one
// with a request id and a time.
struct ContextMenuAction
    : std::variant<context_menu::CreateEntry, context_menu::Rename, context_menu::EditCommand, context_menu::SetEnabled,
                   context_menu::Delete, context_menu::SetPresetHidden, context_menu::SetAddonHidden> {
  static constexpr std::string_view kTypeName = "ContextMenuAction";
  using variant::variant;
};

}  // namespace vexa::ipc
