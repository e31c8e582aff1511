/*
 * Builds one snapshot of the context menu from the registry: verbs under the classes keys,
 * handlers registered by other programs, and the state of the preset items. scan_context_menu
 * opens the root keys into a ScanContext that the verb readers share. The verb walk is recursive:
 * enumerate_category lists a key, read_entry turns a subkey into an entry, and read_children
 * descends again for a submenu, with a ReadContext carrying id prefix, source and lock downward. A
 * group or verb that cannot be read is logged and left out, but a root key that cannot be opened
 * fails the scan.
 */
#include "src/context_menu/context_menu_scan.h"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "common/context_menu/entry_hiding.h"
#include "common/context_menu/entry_registry.h"
#include "common/context_menu/presets.h"
#include "common/optimizer/registry.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "libs/runtime/white_space.h"
#include "src/context_menu/context_menu_addons.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/installed_apps/env_util.h"
#include "src/personalize/shell_probes.h"
#include "src/personalize/startup/version_info.h"

namespace vexa::app::context_menu {
namespace {

using platform::Registry;
using platform::RegistryKey;
using platform::WinError;
using platform::WinResult;
using ::vexa::context_menu::ContextMenuEntryRegistration;
using ::vexa::context_menu::SubmenuChildSource;
namespace reg = platform::reg;
namespace cmr = ::vexa::context_menu;

// Where a verb was read from. It forms part of cycle keys and of the top-level id prefix, and
// decides the scope reported for the entry.
enum class Source : std::uint8_t { User, Machine, CommandStore };
// The switch has no default, so a compiler can warn when an enumerator is added without a case;
// CommandStore breaks out to the final return.
std::string_view source_text(Source s) {
  switch (s) {
    case Source::User: return "User";
    case Source::Machine: return "Machine";
    case Source::CommandStore: break;
  }
  return "CommandStore";
}

// Lives for one scan. Platform and registry are references and must outlive it; the three keys are
// owned and stay open until the scan ends.
struct ScanContext {
  const platform::Platform& platform;
  Registry& registry;
  RegistryKey user_classes;
  RegistryKey machine_classes;
  RegistryKey command_store;
  std::vector<std::string> open_submenus;  // cycle keys of the submenus enclosing the verb being read
};

// What a submenu hands to its children. Each level builds a new one instead of changing its
// parent's, so siblings are not affected by what a nested submenu set.
struct ReadContext {
  std::string id_prefix;
  Source source = Source::User;
  bool locked = false;  // an enclosing submenu takes its children from elsewhere than its own "shell"
};

// Relative to a classes root. The position in this array is cast to ContextMenuLocation by
// collect_context_menu_entries, so the order must stay that of the enumeration.
constexpr std::array<std::string_view, 3> kLocationPaths = {"*\\shell", "Directory\\shell",
                                                            "Directory\\Background\\shell"};

// Checked only after a failed enumeration, so it does not limit how many verbs a readable key may
// list. If each index fails, the loop ends at index 65536.
constexpr std::uint32_t kMaxEnumIndex = 65536;

std::string error_text(WinError e) { return platform::os_error_text(e); }

// Windows reports a missing last key and a missing parent with different codes; both count as
// absent.
bool is_not_found(WinError e) {
  return e.code == platform::win::kFileNotFound || e.code == platform::win::kPathNotFound;
}

// Compares paths relative to a classes root, ignoring ASCII case or not as iequals does. Preset
// locations that are not shell verbs cannot match a verb path and are passed over.
bool is_preset_verb(std::string_view verb_path) {
  for (std::size_t i = 0; i < cmr::kContextMenuPresetCount; ++i)
    for (const auto& location : cmr::context_menu_preset_locations(static_cast<ipc::ContextMenuPreset>(i)))
      if (const auto* verb = std::get_if<cmr::preset_location::ShellVerb>(&location);
          verb && platform::iequals(verb->path, verb_path))
        return true;
  return false;
}

// A text value that reads as non-empty text.
std::optional<std::string> non_empty_text(Registry& registry, const RegistryKey& key, std::string_view name) {
  auto text = platform::read_registry_text_or_none(registry, key, name);
  // An empty value counts as absent, so the caller goes on to its next source for a name.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// An icon is optional: a missing value, an empty path or a variable that does not expand gives an
// entry without an icon and never drops the entry.
std::optional<std::string> icon_of(const ScanContext& c, const RegistryKey& verb) {
  auto value = platform::read_registry_text_or_none(c.registry, verb, "Icon");
  if (!value) return std::nullopt;
  const IconLocation location = parse_icon_location(*value);
  if (location.path.empty()) return std::nullopt;
  auto path = installed_apps::expand_env_vars(c.platform, location.path);
  if (!path) return std::nullopt;
  // A bare file name has one component and no folder, so it is looked up in System32:
  // "shell32.dll,-50" becomes System32\shell32.dll under the Windows folder, with index -50.
  if (path->components().size() == 1) {
    auto system = installed_apps::expand_env_vars(c.platform, "%SystemRoot%\\System32");
    if (!system) return std::nullopt;
    path = system->join(path->text());
  }
  return icons::extract_icon_image(icons::IconServices{c.platform.shell_icons, c.platform.com, c.platform.images},
                                   path->text(), location.index);
}

// Declared ahead because the readers call each other in a ring: enumerate_category, read_entry,
// read_children and back to enumerate_category.
std::vector<contract::ContextMenuEntry> enumerate_category(ScanContext& c, const RegistryKey& shell,
                                                           const std::string& category_path, const ReadContext& rc);

WinResult<std::vector<contract::ContextMenuEntry>> read_children(ScanContext& c, const RegistryKey& verb,
                                                                 const std::string& path, SubmenuChildSource source,
                                                                 const ReadContext& rc);

// Has three outcomes: an error, which the callers log before skipping the verb; an empty optional,
// which they skip silently; or the entry.
WinResult<std::optional<contract::ContextMenuEntry>> read_entry(ScanContext& c, const RegistryKey& verb,
                                                                std::string_view name, const std::string& reg_path,
                                                                const ReadContext& rc) {
  // Windows does not show a verb with this value in the menu, it can only be invoked by programs,
  // so it yields the empty optional.
  auto programmatic = cmr::registry_value_exists(c.registry, verb, "ProgrammaticAccessOnly");
  if (!programmatic) return std::unexpected(programmatic.error());
  if (*programmatic) return std::optional<contract::ContextMenuEntry>();

  contract::ContextMenuEntry entry;
  // Ids grow by one segment for each level: under "User:directory\shell" the verb "Tools" gets
  // "User:directory\shell/tools", and its child "Edit" gets "User:directory\shell/tools/edit".
  // Lower-casing keeps the id the same when only the key's case differs.
  entry.id = fmt::format("{}/{}", rc.id_prefix, platform::ascii_lower(name));
  auto registration = cmr::classify_context_menu_entry(c.registry, verb);
  if (!registration) return std::unexpected(registration.error());

  if (registration->kind == ContextMenuEntryRegistration::Kind::Submenu) {
    // The lock applies to the children, not to the submenu that borrows them, and once set it
    // holds for every deeper level.
    const ReadContext children_context{entry.id, rc.source, rc.locked || registration->is_foreign_submenu()};
    // The source is part of the key because the same relative path under the user's and the
    // machine's classes names two different keys.
    const std::string cycle_key = fmt::format("{}:{}", source_text(rc.source), platform::ascii_lower(reg_path));
    contract::ContextMenuSubmenu submenu;
    if (std::find(c.open_submenus.begin(), c.open_submenus.end(), cycle_key) != c.open_submenus.end()) {
      // The submenu that closes the cycle is still listed, but without children, which ends the
      // recursion.
      log::warn(kCategoriesTarget, "Skipping context-menu reference cycle at {}", reg_path);
    } else {
      // Pushed before the children are read and popped whether or not that succeeds, so the list
      // holds just the enclosing submenus. The same target can therefore appear under two sibling
      // submenus without being taken for a cycle.
      c.open_submenus.push_back(cycle_key);
      auto children = read_children(c, verb, reg_path, registration->source, children_context);
      c.open_submenus.pop_back();
      // A failure to read the children costs only the children; the submenu itself stays in the
      // listing.
      if (children)
        submenu.children = std::move(*children);
      else
        log::warn(kCategoriesTarget, "Could not read the children of {}: {}", reg_path, error_text(children.error()));
    }
    entry.kind = std::move(submenu);
  } else {
    // A verb without command text is kept with an empty command; a read error drops the verb.
    auto command = cmr::read_subkey_default_string(c.registry, verb, "command");
    if (!command) return std::unexpected(command.error());
    entry.kind =
        contract::ContextMenuCommand{.command = command->value_or(""), .delegate_execute = registration->delegate};
  }

  // The name comes from MUIVerb, else from the key's default value, else from the key name. The
  // first two pass through resolve_indirect_string, the key name is used as it stands.
  if (auto label = non_empty_text(c.registry, verb, "MUIVerb"))
    entry.name = personalize::startup::resolve_indirect_string(c.platform, *label);
  else if (auto fallback = non_empty_text(c.registry, verb, ""))
    entry.name = personalize::startup::resolve_indirect_string(c.platform, *fallback);
  else
    entry.name = std::string(name);
  entry.icon = icon_of(c, verb);

  // Unlike the icon, a failed read of either flag drops the entry, so no entry is listed with a
  // guessed state.
  auto extended = cmr::registry_value_exists(c.registry, verb, "Extended");
  if (!extended) return std::unexpected(extended.error());
  entry.extended = *extended;
  auto disabled = cmr::is_context_menu_entry_hidden(c.registry, verb);
  if (!disabled) return std::unexpected(disabled.error());
  entry.disabled = *disabled;

  // A locked verb keeps its default-constructed capabilities. For the others, the command can be
  // edited only on a plain command without a delegate, and a child can be added only where the
  // submenu reads its own "shell" key. A submenu filled from SubCommands can thus be renamed,
  // toggled and removed, but not extended.
  if (!rc.locked) {
    const bool submenu = registration->kind == ContextMenuEntryRegistration::Kind::Submenu;
    entry.capabilities = {.rename = true,
                          .edit_command = !submenu && !registration->delegate,
                          .toggle = true,
                          .remove = true,
                          .add_child = submenu && registration->source == SubmenuChildSource::LocalShell};
  }
  // CommandStore verbs count as Machine, since that store is opened under HKLM.
  entry.scope = rc.source == Source::User ? ipc::ContextMenuScope::User : ipc::ContextMenuScope::Machine;
  entry.reg_path = reg_path;
  return std::optional<contract::ContextMenuEntry>(std::move(entry));
}

// Returns a plain vector because no failure here ends the listing: an unreadable verb is logged
// and its neighbours are still read.
std::vector<contract::ContextMenuEntry> enumerate_category(ScanContext& c, const RegistryKey& shell,
                                                           const std::string& category_path, const ReadContext& rc) {
  std::vector<contract::ContextMenuEntry> out;
  for (std::uint32_t index = 0;; ++index) {
    auto name = c.registry.enum_key(shell, index);
    if (!name) {
      if (name.error().code == platform::win::kNoMoreItems) break;
      log::warn(kCategoriesTarget, "Could not enumerate context-menu entries at {}: {}", category_path,
                error_text(name.error()));
      if (index >= kMaxEnumIndex) break;  // a failure that repeats for every index must not loop for ever
      continue;
    }
    const std::string verb_path = fmt::format("{}\\{}", category_path, *name);
    // Preset verbs are reported through the snapshot's preset states, so listing them here would
    // show them twice.
    if (is_preset_verb(verb_path)) continue;
    auto verb = c.registry.open_key(shell, *name, reg::kKeyRead);
    if (!verb) {
      log::warn(kCategoriesTarget, "Skipping context-menu entry at {}: {}", verb_path, error_text(verb.error()));
      continue;
    }
    auto entry = read_entry(c, *verb, *name, verb_path, rc);
    if (!entry) {
      log::warn(kCategoriesTarget, "Skipping context-menu entry at {}: {}", verb_path, error_text(entry.error()));
      continue;
    }
    // An empty optional is a verb that is deliberately not listed, so nothing is logged.
    if (*entry) out.push_back(std::move(**entry));
  }
  return out;
}

// Reads a submenu's children from the one source the classification chose. The context passed in
// is already the children's: its prefix is the submenu's id and its lock includes this submenu.
WinResult<std::vector<contract::ContextMenuEntry>> read_children(ScanContext& c, const RegistryKey& verb,
                                                                 const std::string& path, SubmenuChildSource source,
                                                                 const ReadContext& rc) {
  using Entries = std::vector<contract::ContextMenuEntry>;
  if (source == SubmenuChildSource::LocalShell) {
    auto shell = optimizer::open_key_if_exists(c.registry, verb, "shell", reg::kKeyRead);
    if (!shell) return std::unexpected(shell.error());
    // A submenu without a "shell" key is an empty submenu, not an error.
    if (!*shell) return Entries{};
    return enumerate_category(c, **shell, path + "\\shell", rc);
  }
  if (source == SubmenuChildSource::CommandStore) {
    auto list = platform::read_registry_text(c.registry, verb, "SubCommands");
    if (!list) return std::unexpected(list.error());
    Entries out;
    for (const auto& name : command_store_names(*list)) {
      const std::string reg_path = fmt::format("{}\\{}", kCommandStorePath, name);
      auto child = c.registry.open_key(c.command_store, name, reg::kKeyRead);
      if (!child) {
        // A name that the store lacks costs just that child; another error opening it abandons the
        // whole list, and read_entry then shows the submenu without children.
        if (!is_not_found(child.error())) return std::unexpected(child.error());
        log::warn(kCategoriesTarget, "Skipping CommandStore entry {}: {}", reg_path, error_text(child.error()));
        continue;
      }
      // Ids continue from the submenu, but the source changes, so the child is reported with
      // Machine scope and its cycle key belongs to the store.
      const ReadContext store_context{rc.id_prefix, Source::CommandStore, rc.locked};
      auto entry = read_entry(c, *child, name, reg_path, store_context);
      if (!entry) {
        log::warn(kCategoriesTarget, "Skipping CommandStore entry {}: {}", reg_path, error_text(entry.error()));
        continue;
      }
      if (*entry) out.push_back(std::move(**entry));
    }
    return out;
  }
  auto target = platform::read_registry_text(c.registry, verb, "ExtendedSubCommandsKey");
  if (!target) return std::unexpected(target.error());
  // The value is a path relative to a classes root, so backslashes at its ends are cut before it
  // is opened: "\Directory\Tools\" becomes "Directory\Tools".
  std::string_view p = text::trim_white_space(*target);
  while (p.starts_with('\\')) p.remove_prefix(1);
  while (p.ends_with('\\')) p.remove_suffix(1);
  const std::pair<const RegistryKey*, Source> roots[] = {{&c.user_classes, Source::User},
                                                         {&c.machine_classes, Source::Machine}};
  // The user's classes come first, and the first root holding the key supplies all the children;
  // the two are not merged.
  for (const auto& [root, root_source] : roots) {
    auto key = optimizer::open_key_if_exists(c.registry, *root, p, reg::kKeyRead);
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    const ReadContext extended_context{rc.id_prefix, root_source, rc.locked};
    // The target's verbs sit under its own "shell" key, so it is read as a local submenu with the
    // source of the root where it was found. If it has no "shell" key, the result is empty and the
    // second root is not tried.
    return read_children(c, **key, std::string(p), SubmenuChildSource::LocalShell, extended_context);
  }
  // With the key in neither root the submenu's reference leads nowhere; read_entry logs this and
  // keeps the submenu empty.
  return std::unexpected(WinError{platform::win::kFileNotFound});
}

// Lists location by location, the user's verbs before the machine's, which the shadowing test
// relies on.
std::vector<contract::ContextMenuLocatedEntry> collect_context_menu_entries(ScanContext& c) {
  std::vector<contract::ContextMenuLocatedEntry> out;
  for (std::size_t location = 0; location < kLocationPaths.size(); ++location) {
    const std::string path(kLocationPaths[location]);
    std::vector<contract::ContextMenuEntry> listed;
    const std::pair<const RegistryKey*, Source> scopes[] = {{&c.user_classes, Source::User},
                                                            {&c.machine_classes, Source::Machine}};
    for (const auto& [classes, source] : scopes) {
      auto shell = optimizer::open_key_if_exists(c.registry, *classes, path, reg::kKeyRead);
      if (!shell) {
        log::warn(kCategoriesTarget, "Could not read context-menu entries at {}: {}", path, error_text(shell.error()));
        continue;
      }
      if (!*shell) continue;
      // Starts the id chain, for example "Machine:directory\shell"; the source in it keeps user
      // and machine ids apart.
      const ReadContext rc{fmt::format("{}:{}", source_text(source), platform::ascii_lower(path)), source, false};
      for (auto& entry : enumerate_category(c, **shell, path, rc)) {
        // Registry paths carry no hive, so equal paths mean the same verb in both. The user's was
        // added first and wins, as in Windows' merged classes view: with Directory\shell\Tool in
        // both, only the user's entry is listed.
        const bool shadowed = std::any_of(listed.begin(), listed.end(), [&](const contract::ContextMenuEntry& e) {
          return platform::iequals(e.reg_path, entry.reg_path);
        });
        if (!shadowed) listed.push_back(std::move(entry));
      }
    }
    for (auto& entry : listed)
      out.push_back({.location = static_cast<contract::ContextMenuLocation>(location), .entry = std::move(entry)});
  }
  return out;
}

// ---- add-ons: other programs' shell extensions ----------------------------------------------------

constexpr std::array<std::string_view, 8> kHandlerTargets = {
    "*", "AllFilesystemObjects", "Folder", "Directory", "Directory\\Background", "Drive", "exefile", "lnkfile"};

// The handler's module file: the first InprocServer32 default value of HKCU, then HKLM, that
// reads as text; nothing when neither gives one or it expands to nothing.
WinResult<std::optional<platform::WinPath>> handler_module(const ScanContext& c, std::string_view clsid) {
  for (auto root : {platform::PredefinedKey::CurrentUser, platform::PredefinedKey::LocalMachine}) {
    auto key = optimizer::open_key_if_exists(c.registry, RegistryKey::predefined(root),
                                             fmt::format("{}\\CLSID\\{}\\InprocServer32", cmr::kClassesPath, clsid),
                                             reg::kKeyRead);
    // An error goes up through collect_shell_extension_addons and fails that whole group, while a
    // missing key or unreadable text only moves on to the next root.
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    auto text = platform::read_registry_text_or_none(c.registry, **key, "");
    if (!text) continue;
    // The path may be stored in quotes, which are not part of the file name and must go before it
    // is expanded.
    std::string_view module = text::trim_white_space(*text);
    while (module.starts_with('"')) module.remove_prefix(1);
    while (module.ends_with('"')) module.remove_suffix(1);
    return installed_apps::expand_env_vars(c.platform, module);
  }
  return std::optional<platform::WinPath>();
}

// Walks each handler target under HKCU, then HKLM. An error opening a parent key, finding a module
// or reading the block list fails the group; a handler key that cannot be opened does not.
WinResult<std::vector<contract::ContextMenuAddon>> collect_shell_extension_addons(const ScanContext& c,
                                                                                  const AppIconIndex& icon_index) {
  std::vector<contract::ContextMenuAddon> found;
  // If the variable does not expand, the filter on Windows' own modules is not applied.
  const auto system_root = installed_apps::expand_env_text(c.platform, "%SystemRoot%");
  const auto hkcu = RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  for (auto root : {platform::PredefinedKey::CurrentUser, platform::PredefinedKey::LocalMachine}) {
    auto classes =
        optimizer::open_key_if_exists(c.registry, RegistryKey::predefined(root), cmr::kClassesPath, reg::kKeyRead);
    if (!classes) return std::unexpected(classes.error());
    if (!*classes) continue;
    for (auto target : kHandlerTargets) {
      auto handlers = optimizer::open_key_if_exists(
          c.registry, **classes, fmt::format("{}\\shellex\\ContextMenuHandlers", target), reg::kKeyRead);
      if (!handlers) return std::unexpected(handlers.error());
      if (!*handlers) continue;
      for (std::uint32_t index = 0;; ++index) {
        auto name = c.registry.enum_key(**handlers, index);
        if (!name) {
          if (name.error().code == platform::win::kNoMoreItems) break;
          continue;
        }
        // Stays empty when the handler's key cannot be opened, so that the key name can still
        // supply the class id.
        std::string value;
        if (auto handler = c.registry.open_key(**handlers, *name, reg::kKeyRead))
          value = platform::read_registry_text_or_none(c.registry, *handler, "").value_or("");
        const std::string_view trimmed = text::trim_white_space(value);
        std::string clsid;
        // Handlers are registered in two ways: a named key whose default value is the class id, or
        // a key named by the class id itself. The value is preferred; a handler with neither is
        // skipped.
        if (cmr::is_braced_guid(trimmed))
          clsid = std::string(trimmed);
        else if (cmr::is_braced_guid(*name))
          clsid = *name;
        else
          continue;
        // One extension is often registered for several targets. Testing before the module is
        // looked up keeps the first registration and saves the repeated file and icon work.
        if (is_known_addon_clsid(found, clsid)) continue;
        auto module = handler_module(c, clsid);
        if (!module) return std::unexpected(module.error());
        if (!*module || !(*module)->parent() || (*module)->parent()->text().empty()) continue;
        // Modules under the Windows folder are not add-ons of other programs. Both sides are
        // lower-cased because registrations spell the folder in differing case.
        if (system_root && platform::ascii_lower((*module)->text()).starts_with(platform::ascii_lower(*system_root)))
          continue;
        // The key name is only a fallback: the module's product name replaces it, or else its file
        // description.
        contract::ContextMenuAddon addon{.clsid = clsid, .name = *name};
        if (auto version = personalize::startup::read_version_info(c.platform, (*module)->text())) {
          if (version->product_name)
            addon.name = *version->product_name;
          else if (version->file_description)
            addon.name = *version->file_description;
        }
        // The owning program's icon is preferred; without an owner, the module's own icon at index
        // 0 is tried, and the add-on may still end up with none.
        addon.icon = find_owning_app_icon(c.platform, icon_index, (*module)->text());
        if (!addon.icon)
          addon.icon = icons::extract_icon_image(
              icons::IconServices{c.platform.shell_icons, c.platform.com, c.platform.images}, (*module)->text(), 0);
        // The block list is read through HKCU for handlers of both roots, so the state is the
        // current user's even for a handler registered machine-wide.
        auto hidden = cmr::is_shell_extension_blocked(c.registry, hkcu, clsid);
        if (!hidden) return std::unexpected(hidden.error());
        addon.hidden = *hidden;
        found.push_back(std::move(addon));
      }
    }
  }
  return found;
}

// Maps by name, so the two enumerations need not share their order or values.
contract::ContextMenuPresetState preset_state(cmr::PresetVisibility v) {
  switch (v) {
    case cmr::PresetVisibility::Shown: return contract::ContextMenuPresetState::Shown;
    case cmr::PresetVisibility::Hidden: return contract::ContextMenuPresetState::Hidden;
    case cmr::PresetVisibility::PartlyHidden: break;
  }
  return contract::ContextMenuPresetState::PartlyHidden;
}

}  // namespace

// Splits an icon value into path and index: "C:\App\app.exe,-3" gives the path C:\App\app.exe and
// index -3. When the text after the last comma is not a valid number, the whole value is the path
// and the index keeps its default.
IconLocation parse_icon_location(std::string_view value) {
  IconLocation out;
  std::string_view path = value;
  // The last comma is used because a path may contain commas itself: "C:\a,b\app.ico,2" still
  // gives index 2.
  if (const std::size_t comma = value.rfind(','); comma != std::string_view::npos) {
    std::string_view number = text::trim_white_space(value.substr(comma + 1));
    // std::from_chars does not accept a leading plus sign.
    if (number.starts_with('+')) number.remove_prefix(1);
    std::int32_t index = 0;
    const bool digits_only = !number.empty() && number.find_first_not_of("-0123456789") == std::string_view::npos;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), index);
    // The number must be consumed to its end: "1-2" has only allowed characters, but parsing stops
    // after the 1, so it is refused. A number too large for 32 bits sets ec and is refused as
    // well.
    if (digits_only && ec == std::errc() && end == number.data() + number.size() && !value.substr(comma + 1).empty()) {
      out.index = index;
      path = value.substr(0, comma);
    }
  }
  // The order matters: outer white space hides a leading "@", and the "@" in turn stands before an
  // opening quote.
  path = text::trim_white_space(path);
  while (path.starts_with('@')) path.remove_prefix(1);
  while (path.starts_with('"')) path.remove_prefix(1);
  while (path.ends_with('"')) path.remove_suffix(1);
  out.path = std::string(path);
  return out;
}

// Splits at semicolons, trims each name and drops blanks and repeats, keeping the first spelling
// and the order: "a; B;;b" gives "a" and "B".
std::vector<std::string> command_store_names(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The comparison includes the end so that the text after the last semicolon gets its turn. For
  // "x;" the second pass starts at 2, finds an empty name, moves start to 3 and ends the loop; an
  // empty list makes one such pass.
  while (start <= list.size()) {
    const std::size_t cut = std::min(list.find(';', start), list.size());
    const std::string_view name = text::trim_white_space(list.substr(start, cut - start));
    const bool repeat = std::any_of(out.begin(), out.end(),
                                    [&](const std::string& earlier) { return platform::iequals(earlier, name); });
    if (!name.empty() && !repeat) out.emplace_back(name);
    start = cut + 1;
  }
  return out;
}

// Needs a platform with a registry, which is dereferenced at once. Only the three root keys are
// required; the add-on groups and presets may fail one by one and are then missing from an
// otherwise complete snapshot.
WinResult<contract::ContextMenuSnapshot> scan_context_menu(const platform::Platform& platform) {
  Registry& registry = *platform.registry;
  contract::ContextMenuSnapshot snapshot;
  const auto hkcu = RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  const auto hklm = RegistryKey::predefined(platform::PredefinedKey::LocalMachine);

  auto user_classes = registry.open_key(hkcu, cmr::kClassesPath, reg::kKeyRead);
  if (!user_classes) return std::unexpected(user_classes.error());
  auto machine_classes = registry.open_key(hklm, cmr::kClassesPath, reg::kKeyRead);
  if (!machine_classes) return std::unexpected(machine_classes.error());
  auto command_store = registry.open_key(hklm, kCommandStorePath, reg::kKeyRead);
  if (!command_store) return std::unexpected(command_store.error());
  // The initialisers follow the order of the fields, and the keys are moved in, so the local
  // results must not be used afterwards.
  ScanContext c{platform, registry, std::move(*user_classes), std::move(*machine_classes), std::move(*command_store),
                {}};

  // Built once and shared by both add-on groups, because it goes through the Start Menu shortcuts.
  const AppIconIndex icon_index = build_app_icon_index(platform);
  if (auto addons = collect_shell_extension_addons(c, icon_index))
    snapshot.addons = std::move(*addons);
  else
    log::warn(kCategoriesTarget, "Could not read context-menu {}: {}", "shell extensions", error_text(addons.error()));
  // Appended after the registry's add-ons; a failure here leaves those in place.
  if (auto addons = collect_store_app_addons(platform, icon_index))
    snapshot.addons.insert(snapshot.addons.end(), std::make_move_iterator(addons->begin()),
                           std::make_move_iterator(addons->end()));
  else
    log::warn(kCategoriesTarget, "Could not read context-menu {}: {}", "Store app menus", error_text(addons.error()));

  snapshot.entries = collect_context_menu_entries(c);

  // Presets that are shell extensions are reported with User scope, the others with Machine scope.
  if (auto presets = cmr::read_context_menu_preset_states(registry, hkcu, hklm)) {
    for (const auto& p : *presets)
      snapshot.presets.push_back(
          {.preset = p.preset,
           .scope = p.shell_extension ? ipc::ContextMenuScope::User : ipc::ContextMenuScope::Machine,
           .state = preset_state(p.state)});
  } else {
    log::warn(kCategoriesTarget, "Could not read context-menu {}: {}", "Windows items", error_text(presets.error()));
  }
  snapshot.classic_menu = personalize::classic_menu_active(registry, hkcu);
  // The permission to write machine-wide commands is not determined here; list_task fills
  // can_write_machine_commands after the scan returns.
  return snapshot;
}

}  // namespace vexa::app::context_menu
