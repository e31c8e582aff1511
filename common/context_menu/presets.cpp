#include "common/context_menu/presets.h"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/context_menu/entry_hiding.h"
#include "common/optimizer/registry.h"
#include "libs/platform/win_path.h"

namespace vexa::context_menu {
namespace {

using platform::Registry;
using platform::RegistryKey;
using platform::WinResult;
namespace reg = platform::reg;
namespace loc = preset_location;

using L = ContextMenuPresetLocation;
// Indexed by the preset's value; CLSID texts exactly as Windows registers them, case included.
const std::array<std::vector<L>, kContextMenuPresetCount> kPresetTable = {{
    {L{loc::ShellExtension{"{8AB635F8-9A67-4698-AB99-784AD929F3B4}"}}},
    {L{loc::ShellExtension{"{CA6CC9F1-867A-481E-951E-A28C5E4F01EA}"}}},
    {L{loc::ShellExtension{"{BFE0E2A4-C70C-4AD7-AC3D-10D1ECEBB5B4}"}}},
    {L{loc::ShellExtension{"{2430F218-B743-4FD6-97BF-5C76541B4AE9}"}}},
    {L{loc::ShellExtension{"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}"}}},
    {L{loc::ShellExtension{"{7AD84985-87B4-4a16-BE58-8B72A5B390F7}"}}},
    {L{loc::ShellExtension{"{f81e9010-6ea4-11ce-a7ff-00aa003ca9f6}"}}},
    {L{loc::ShellExtension{"{e2bf9676-5f8f-435c-97eb-11607a5bedf7}"}}},
    {L{loc::ShellExtension{"{470C0EBD-5D73-4d58-9CED-E91E22E23282}"}}},
    {L{loc::ShellExtension{"{596AB062-B4D2-4215-9F74-E9109B0A8153}"}}},
    {L{loc::HandlerKey{"Folder\\shellex\\ContextMenuHandlers\\Library Location",
                       "{3dad6c5d-2167-4cae-9914-f99e41c12cfa}", "{3dad6c5d-2167-4cae-9914-f99e41c12cfa}"}}},
    {L{loc::ShellExtension{"{1d27f844-3a1f-4410-85ac-14651078412d}"}}},
    {L{loc::ShellExtension{"{09A47860-11B0-4DA5-AFA5-26D86198A780}"}}},
    {L{loc::HandlerKey{"*\\shellex\\ContextMenuHandlers\\{90AA3A4E-1CBA-4233-B8BB-535773D48449}", "Taskband Pin",
                       "{90AA3A4E-1CBA-4233-B8BB-535773D48449}"}}},
    {L{loc::HandlerKey{"AllFilesystemObjects\\shellex\\ContextMenuHandlers\\CopyAsPathMenu",
                       "{f3d06e7c-1e45-4a26-847e-f9fcdee59be0}", "{f3d06e7c-1e45-4a26-847e-f9fcdee59be0}"}}},
    {L{loc::HandlerKey{"AllFilesystemObjects\\shellex\\ContextMenuHandlers\\Copy To",
                       "{C2FBB630-2971-11D1-A18C-00C04FD75D13}", "{C2FBB630-2971-11D1-A18C-00C04FD75D13}"}}},
    {L{loc::HandlerKey{"AllFilesystemObjects\\shellex\\ContextMenuHandlers\\Move To",
                       "{C2FBB631-2971-11D1-A18C-00C04FD75D13}", "{C2FBB631-2971-11D1-A18C-00C04FD75D13}"}}},
    {L{loc::HandlerKey{"AllFilesystemObjects\\shellex\\ContextMenuHandlers\\SendTo",
                       "{7BA4C740-9E81-11CF-99D3-00AA004AE837}", "{7BA4C740-9E81-11CF-99D3-00AA004AE837}"}}},
    {L{loc::ShellVerb{"Folder\\shell\\pintohome"}}, L{loc::ShellVerb{"Drive\\shell\\pintohome"}}},
    {L{loc::ShellVerb{"*\\shell\\pintohomefile"}}},
    {L{loc::ShellVerb{"SystemFileAssociations\\image\\shell\\Image Preview"}}},
    {L{loc::ShellVerb{"SystemFileAssociations\\image\\shell\\print"}}},
}};

enum class LocationStatus : std::uint8_t { Absent, Shown, Hidden };

std::string under_classes(std::string_view path) { return fmt::format("{}\\{}", kClassesPath, path); }

struct SplitPath {
  std::string_view parent;
  std::string_view leaf;
};
std::optional<SplitPath> split_at_last_backslash(std::string_view path) {
  const std::size_t cut = path.rfind('\\');
  if (cut == std::string_view::npos) return std::nullopt;
  return SplitPath{path.substr(0, cut), path.substr(cut + 1)};
}

WinResult<LocationStatus> location_status(Registry& registry, const RegistryKey& user_root,
                                          const RegistryKey& machine_root, const ContextMenuPresetLocation& location) {
  if (const auto* extension = std::get_if<loc::ShellExtension>(&location)) {
    auto registered = is_clsid_registered(registry, user_root, machine_root, extension->clsid);
    if (!registered) return std::unexpected(registered.error());
    if (!*registered) return LocationStatus::Absent;
    auto blocked = is_shell_extension_blocked(registry, user_root, extension->clsid);
    if (!blocked) return std::unexpected(blocked.error());
    return *blocked ? LocationStatus::Hidden : LocationStatus::Shown;
  }
  if (const auto* handler = std::get_if<loc::HandlerKey>(&location)) {
    const auto split = split_at_last_backslash(handler->path);
    if (!split) return LocationStatus::Absent;
    auto registered = is_clsid_registered(registry, user_root, machine_root, handler->clsid);
    if (!registered) return std::unexpected(registered.error());
    if (!*registered) return LocationStatus::Absent;
    auto parent = optimizer::open_key_if_exists(registry, machine_root, under_classes(split->parent), reg::kKeyRead);
    if (!parent) return std::unexpected(parent.error());
    if (!*parent) return LocationStatus::Absent;
    auto value = read_subkey_default_string(registry, **parent, split->leaf);
    if (!value) return std::unexpected(value.error());
    if (!*value) return LocationStatus::Hidden;
    return platform::iequals(**value, handler->expected_value) ? LocationStatus::Shown : LocationStatus::Absent;
  }
  const auto& verb = std::get<loc::ShellVerb>(location);
  auto key = optimizer::open_key_if_exists(registry, machine_root, under_classes(verb.path), reg::kKeyQueryValue);
  if (!key) return std::unexpected(key.error());
  if (!*key) return LocationStatus::Absent;
  auto hidden = is_context_menu_entry_hidden(registry, **key);
  if (!hidden) return std::unexpected(hidden.error());
  return *hidden ? LocationStatus::Hidden : LocationStatus::Shown;
}

// Applies one handler-key location; false when it was skipped.
ContextMenuResult<bool> set_handler_hidden(Registry& registry, const RegistryKey& root, const loc::HandlerKey& handler,
                                           bool hidden) {
  const auto split = split_at_last_backslash(handler.path);
  if (!split) return false;
  auto parent = optimizer::open_key_if_exists(registry, root, under_classes(split->parent),
                                              reg::kKeyRead | reg::kKeyCreateSubKey);
  if (!parent) return std::unexpected(parent.error());
  if (!*parent) return false;
  auto value = read_subkey_default_string(registry, **parent, split->leaf);
  if (!value) return std::unexpected(value.error());
  if (!*value) {
    if (hidden) return true;
    auto created = registry.create_key(**parent, split->leaf, reg::kKeySetValue);
    if (!created) return std::unexpected(created.error());
    auto written = registry.set_value(created->key, "", platform::RegistryValue::string(handler.expected_value));
    if (!written) return std::unexpected(written.error());
    return true;
  }
  if (!platform::iequals(**value, handler.expected_value)) {
    if (hidden) return std::unexpected(ContextMenuErrorCode::UnexpectedRegistration);
    return true;
  }
  if (!hidden) return true;
  auto deleted = registry.delete_key(**parent, split->leaf);
  if (!deleted) return std::unexpected(deleted.error());
  return true;
}

}  // namespace

std::span<const ContextMenuPresetLocation> context_menu_preset_locations(ipc::ContextMenuPreset preset) {
  return kPresetTable.at(static_cast<std::size_t>(preset));
}

bool is_shell_extension_preset(ipc::ContextMenuPreset preset) {
  return std::holds_alternative<loc::ShellExtension>(context_menu_preset_locations(preset).front());
}

WinResult<bool> is_clsid_registered(Registry& registry, const RegistryKey& user_root, const RegistryKey& machine_root,
                                    std::string_view clsid) {
  for (const RegistryKey* root : {&user_root, &machine_root}) {
    for (std::string_view folder : {"CLSID", "PackagedCom\\ClassIndex"}) {
      auto key = optimizer::open_key_if_exists(registry, *root, fmt::format("{}\\{}\\{}", kClassesPath, folder, clsid),
                                               reg::kKeyQueryValue);
      if (!key) return std::unexpected(key.error());
      if (*key) return true;
    }
  }
  return false;
}

WinResult<std::vector<ContextMenuPresetReading>> read_context_menu_preset_states(Registry& registry,
                                                                                 const RegistryKey& user_root,
                                                                                 const RegistryKey& machine_root) {
  std::vector<ContextMenuPresetReading> out;
  for (std::size_t i = 0; i < kContextMenuPresetCount; ++i) {
    const auto preset = static_cast<ipc::ContextMenuPreset>(i);
    bool any_shown = false;
    bool any_hidden = false;
    for (const auto& location : context_menu_preset_locations(preset)) {
      auto status = location_status(registry, user_root, machine_root, location);
      if (!status) return std::unexpected(status.error());
      any_shown = any_shown || *status == LocationStatus::Shown;
      any_hidden = any_hidden || *status == LocationStatus::Hidden;
    }
    if (!any_shown && !any_hidden) continue;
    const PresetVisibility state = any_shown && any_hidden ? PresetVisibility::PartlyHidden
                                   : any_hidden            ? PresetVisibility::Hidden
                                                           : PresetVisibility::Shown;
    out.push_back({.preset = preset, .shell_extension = is_shell_extension_preset(preset), .state = state});
  }
  return out;
}

ContextMenuResult<void> set_context_menu_preset_hidden(Registry& registry, const RegistryKey& root,
                                                       ipc::ContextMenuPreset preset, bool hidden) {
  bool found = false;
  for (const auto& location : context_menu_preset_locations(preset)) {
    if (const auto* extension = std::get_if<loc::ShellExtension>(&location)) {
      auto done = set_shell_extension_blocked(registry, root, extension->clsid, hidden);
      if (!done) return std::unexpected(done.error());
      found = true;
    } else if (const auto* handler = std::get_if<loc::HandlerKey>(&location)) {
      auto done = set_handler_hidden(registry, root, *handler, hidden);
      if (!done) return std::unexpected(done.error());
      found = found || *done;
    } else {
      const auto& verb = std::get<loc::ShellVerb>(location);
      auto key = optimizer::open_key_if_exists(registry, root, under_classes(verb.path),
                                               reg::kKeySetValue | reg::kKeyQueryValue);
      if (!key) return std::unexpected(key.error());
      if (!*key) continue;
      if (auto done = set_context_menu_entry_enabled(registry, **key, !hidden); !done) return done;
      found = true;
    }
  }
  if (!found) return std::unexpected(platform::WinError{platform::win::kFileNotFound});
  return {};
}

}  // namespace vexa::context_menu
