#pragma once
// The registry operations behind editing Explorer context-menu entries (verbs), shared by the
// desktop program (run on HKEY_CURRENT_USER) and the service (run on HKEY_LOCAL_MACHINE): every
// operation takes the root or an open key and never chooses one itself.
//
// A verb is a key below `Software\Classes`: <class>\shell\<verb>, with "MUIVerb", "Icon",
// "SubCommands", "ExtendedSubCommandsKey", a "command" subkey and, for a submenu whose children
// it holds itself, a "shell" subkey of child verbs. Entry paths are relative to `Software\Classes`
// and start with one of the three root containers "*\shell", "Directory\shell" and
// "Directory\Background\shell". Keys created here are named "VEXA.NNN.<uuid>".
//
// Synchronous and stateless; the caller runs them on a blocking thread. Nothing is locked: an edit
// another program makes between a check and a write is not detected.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/context_menu.h"
#include "libs/platform/registry.h"

namespace vexa::context_menu {

inline constexpr std::string_view kClassesPath = "Software\\Classes";
// The deepest definition depth that may still be written (the top entry is at depth 0).
inline constexpr unsigned kMaxDefinitionDepth = 32;

// The codes of a failed edit, in their wire order; `Os` carries a Windows error.
enum class ContextMenuErrorCode : std::uint8_t {
  InvalidPath,
  InvalidLabel,
  InvalidCommand,
  InvalidEntry,
  UnsupportedCommand,
  UnsupportedChildCreation,
  ReadOnly,
  UnexpectedRegistration,
  UnsupportedScope,
  AppliesToConflict,
  Os,
};

struct ContextMenuError {
  ContextMenuErrorCode code = ContextMenuErrorCode::Os;
  platform::WinError os{};  // with Os

  ContextMenuError(ContextMenuErrorCode c) : code(c) {}  // NOLINT: codes convert implicitly
  ContextMenuError(platform::WinError e) : os(e) {}      // NOLINT: so do Windows errors

  // "invalid_path" ... "applies_to_conflict"; for a Windows error "not_found" (2, 3),
  // "access_denied" (5), "already_exists" (80, 183) or "failed".
  [[nodiscard]] std::string_view code_text() const;
  // The code for codes 0 to 9, the system message with its number for a Windows error.
  [[nodiscard]] std::string display_text() const;
  friend bool operator==(const ContextMenuError&, const ContextMenuError&) = default;
};

template <typename T>
using ContextMenuResult = std::expected<T, ContextMenuError>;

// Where a submenu's children come from. A submenu whose children are not under its own "shell"
// key is foreign: nothing below it may be changed.
enum class SubmenuChildSource : std::uint8_t { LocalShell, CommandStore, ExtendedKey };

struct ContextMenuEntryRegistration {
  enum class Kind : std::uint8_t { Command, Submenu };
  Kind kind = Kind::Command;
  SubmenuChildSource source = SubmenuChildSource::LocalShell;  // Submenu only
  bool delegate = false;                                       // Command only: run by a COM object
  [[nodiscard]] bool is_foreign_submenu() const {
    return kind == Kind::Submenu && source != SubmenuChildSource::LocalShell;
  }
  friend bool operator==(const ContextMenuEntryRegistration&, const ContextMenuEntryRegistration&) = default;
};

// The chain of an entry path (`container` false) or container path (`container` true): the prefix
// of the text ending at each verb segment, top first, letters unchanged; nothing when not valid.
[[nodiscard]] std::optional<std::vector<std::string>> parse_context_menu_entry_path(std::string_view path,
                                                                                    bool container);

// How a verb key is registered (opened with query access).
[[nodiscard]] platform::WinResult<ContextMenuEntryRegistration> classify_context_menu_entry(
    platform::Registry& registry, const platform::RegistryKey& verb);

// The child source of the nearest foreign strict ancestor in `chain`, nothing when there is none;
// missing ancestors are skipped. `classes` is the root's `Software\Classes`.
[[nodiscard]] platform::WinResult<std::optional<SubmenuChildSource>> find_read_only_ancestor(
    platform::Registry& registry, const platform::RegistryKey& classes, std::span<const std::string> chain);

// Checks a definition tree before anything is written: labels, nesting depth, icons, commands.
[[nodiscard]] std::expected<void, ContextMenuErrorCode> validate_context_menu_entry_definition(
    const ipc::ContextMenuEntryDefinition& definition, unsigned depth = 0);

// A label or command that is blank after trimming, or holds a NUL.
[[nodiscard]] bool is_unusable_text(std::string_view text);

// Writes a definition into a freshly created verb key, children with fresh key names; stops at
// the first failure (what was written stays).
[[nodiscard]] platform::WinResult<void> write_context_menu_entry_definition(
    platform::Registry& registry, const platform::RegistryKey& key, const ipc::ContextMenuEntryDefinition& definition);

// "MUIVerb" = label (REG_SZ, untrimmed).
[[nodiscard]] platform::WinResult<void> write_context_menu_label(platform::Registry& registry,
                                                                 const platform::RegistryKey& verb,
                                                                 std::string_view label);

// "VEXA." + index (at least three digits) + "." + a fresh lower-case version-4 UUID.
[[nodiscard]] std::string new_context_menu_entry_key_name(std::uint64_t index);
// The index of a name "VEXA.<decimal>.<anything>" (exact case, "+" allowed, within 64 bits).
[[nodiscard]] std::optional<std::uint64_t> context_menu_entry_key_index(std::string_view name);
// One more than the largest index among `container`'s subkeys, 0 when none counts.
[[nodiscard]] platform::WinResult<std::uint64_t> next_context_menu_entry_index(platform::Registry& registry,
                                                                               const platform::RegistryKey& container);

// The value with its type, nothing when it is missing; other errors are returned.
[[nodiscard]] platform::WinResult<std::optional<platform::RegistryValue>> query_registry_value_if_present(
    platform::Registry& registry, const platform::RegistryKey& key, std::string_view name);
// Whether the value exists (any type); errors other than a missing value are returned.
[[nodiscard]] platform::WinResult<bool> registry_value_exists(platform::Registry& registry,
                                                              const platform::RegistryKey& key, std::string_view name);
// Nothing when the subkey is missing; else its default value as text ("" when it has none).
[[nodiscard]] platform::WinResult<std::optional<std::string>> read_subkey_default_string(
    platform::Registry& registry, const platform::RegistryKey& key, std::string_view subkey);

}  // namespace vexa::context_menu
