#include "common/optimizer/windows_customize.h"

#include <cstring>
#include <optional>
#include <vector>

#include "common/optimizer/registry.h"
#include "common/optimizer/scrambled_texts.h"
#include "libs/platform/win_path.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {
namespace {

using platform::PredefinedKey;
using Result = std::expected<void, std::string>;

platform::RegistryKey hklm() { return platform::RegistryKey::predefined(PredefinedKey::LocalMachine); }
platform::RegistryKey hku() { return platform::RegistryKey::predefined(PredefinedKey::Users); }

Result check(const RegistryResult& r) {
  if (!r) return std::unexpected(r.error().text());
  return {};
}

using platform::iequals;

bool is_home(std::string_view piece) { return iequals(text::trim_white_space(piece), "home"); }

// The paths of one request: machine root + key, and <SID>\<user root>\key.
struct Paths {
  std::string sid;
  std::string machine_root = unscramble_str(scrambled::kCustomizeMachineRoot);
  std::string user_root = unscramble_str(scrambled::kCustomizeUserRoot);
  template <std::size_t N>
  [[nodiscard]] std::string machine(const ScrambledText<N>& key) const {
    return machine_root + "\\" + unscramble_str(key);
  }
  template <std::size_t N>
  [[nodiscard]] std::string user(const ScrambledText<N>& key) const {
    return sid + "\\" + user_root + "\\" + unscramble_str(key);
  }
};

// Opens the machine key for setting values; a key that is not there is left alone.
Result set_dword_one_if_key_exists(platform::Registry& registry, const std::string& path, const std::string& name) {
  auto key = registry.open_key(hklm(), path, platform::reg::kKeySetValue);
  if (!key) {
    if (key.error().code == platform::win::kFileNotFound || key.error().code == platform::win::kPathNotFound) return {};
    return std::unexpected(diagnostics::IoError::from_os(key.error()).text());
  }
  if (auto written = registry.set_value(*key, name, platform::RegistryValue::dword(1)); !written)
    return std::unexpected(diagnostics::IoError::from_os(written.error()).text());
  return {};
}

std::string_view approval_subkey(ipc::MachineStartupSource source) {
  switch (source) {
    case ipc::MachineStartupSource::MachineRun: return "Run";
    case ipc::MachineStartupSource::MachineRun32: return "Run32";
    case ipc::MachineStartupSource::CommonStartupFolder: return "StartupFolder";
  }
  return "Run";
}

// A single plain file-name component: no drive, root, separator, "." or "..".
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  return true;
}

std::expected<bool, std::string> startup_entry_registered(const CustomizeTools& tools,
                                                          const ipc::admin_op::MachineStartupItem& item) {
  if (item.source != ipc::MachineStartupSource::CommonStartupFolder) {
    if (item.name.empty()) return false;
    const std::string_view path = item.source == ipc::MachineStartupSource::MachineRun
                                      ? R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)"
                                      : R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Run)";
    auto key = open_key_if_exists(*tools.registry, hklm(), path, platform::reg::kKeyRead);
    if (!key)
      return std::unexpected(RegistryError::from(RegistryOperation::Open, path, std::nullopt, key.error()).text());
    if (!*key) return false;
    auto value = tools.registry->query_value(**key, item.name);
    if (!value) {
      if (value.error().code == platform::win::kFileNotFound) return false;
      return std::unexpected(RegistryError::from(RegistryOperation::Read, path, item.name, value.error()).text());
    }
    return value->type == platform::reg::kSz || value->type == platform::reg::kExpandSz;
  }
  auto folder = tools.known_folders->get(platform::KnownFolder::CommonStartup);
  if (!folder) return std::unexpected(diagnostics::windows_error(folder.error()).message);
  if (!plain_file_name(item.name) || iequals(item.name, "desktop.ini")) return false;
  auto attributes = tools.files->attributes(folder->join(item.name));
  if (!attributes) return false;
  return !attributes->directory && !attributes->reparse_point;
}

Result apply_startup_item(const CustomizeTools& tools, const ipc::admin_op::MachineStartupItem& item) {
  auto registered = startup_entry_registered(tools, item);
  if (!registered) return std::unexpected(registered.error());
  if (!*registered) return std::unexpected(std::string(kStartupEntryNotRegistered));
  const std::string path = std::string(R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\)") +
                           std::string(approval_subkey(item.source));
  auto key = create_registry_key(*tools.registry, hklm(), path, platform::reg::kKeyWrite);
  if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, path, item.name, key.error()).text());
  const auto bytes = startup_approval_value(item.enabled, platform::system_time_as_filetime());
  if (auto written = tools.registry->set_value(key->key, item.name, platform::RegistryValue::binary(bytes)); !written)
    return std::unexpected(RegistryError::from(RegistryOperation::Write, path, item.name, written.error()).text());
  return {};
}

}  // namespace

std::expected<void, std::string> update_settings_page_visibility(platform::Registry& registry, const PolicyRoot& root,
                                                                 bool show) {
  const std::string key_path = root.base_path + "\\" + unscramble_str(scrambled::kSettingsVisibilityKey);
  const std::string value_name = unscramble_str(scrambled::kSettingsVisibilityValue);
  const auto root_key = [&] { return platform::RegistryKey::predefined(root.root); };
  auto read = read_string_value_if_present(registry, root_key(), key_path, value_name);
  if (!read) return std::unexpected(read.error().text());
  if (!*read && show) return {};

  std::string mode = "hide";
  std::string_view list;
  const std::string text = read->value_or(std::string());
  if (!text.empty()) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::unexpected(std::string(kUnrecognizedVisibilityPolicy));
    mode = text.substr(0, colon);
    if (!iequals(mode, "hide") && !iequals(mode, "showonly"))
      return std::unexpected(std::string(kUnrecognizedVisibilityPolicy));
    list = std::string_view(text).substr(colon + 1);
  }
  const bool hide_mode = iequals(mode, "hide");

  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= list.size();) {
    const auto end = std::min(list.find(';', start), list.size());
    if (end > start) pieces.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  const bool remove_home = hide_mode == show;
  if (remove_home) {
    std::erase_if(pieces, [](const std::string& p) { return is_home(p); });
  } else if (std::none_of(pieces.begin(), pieces.end(), [](const std::string& p) { return is_home(p); })) {
    pieces.emplace_back("home");
  }

  if (pieces.empty()) {
    if (!hide_mode) return std::unexpected(std::string(kCannotHideOnlyHome));
    return check(set_or_delete_dword(registry, root_key(), key_path, value_name, std::nullopt));
  }
  std::string joined = mode + ":";
  for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i == 0 ? "" : ";") + pieces[i];
  auto key = create_registry_key(registry, root_key(), key_path, platform::reg::kKeyWrite);
  if (!key)
    return std::unexpected(RegistryError::from(RegistryOperation::Open, key_path, value_name, key.error()).text());
  if (auto written = registry.set_value(key->key, value_name, platform::RegistryValue::string(joined)); !written)
    return std::unexpected(RegistryError::from(RegistryOperation::Write, key_path, value_name, written.error()).text());
  return {};
}

std::array<std::uint8_t, 12> startup_approval_value(bool enabled, std::uint64_t now_filetime) {
  std::array<std::uint8_t, 12> out{};
  out[0] = enabled ? 2 : 3;
  const std::uint64_t stamp = enabled ? 0 : now_filetime;
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return out;
}

std::expected<void, std::string> apply_windows_customize_admin_op(const CustomizeTools& tools, std::string user_sid,
                                                                  ipc::WindowsCustomizeAdminOp op) {
  platform::Registry& reg = *tools.registry;
  const Paths paths{std::move(user_sid)};
  namespace s = scrambled;
  namespace a = ipc::admin_op;
  const auto dword = [&](PredefinedKey root, const std::string& path, const auto& name,
                         std::optional<std::uint32_t> value) {
    return check(set_or_delete_dword(reg, platform::RegistryKey::predefined(root), path, unscramble_str(name), value));
  };

  if (const auto* v = std::get_if<a::RecommendedSection>(&op);
      v != nullptr || std::holds_alternative<a::WebSearchSuggestions>(op)) {
    const bool enabled = v != nullptr ? v->enabled : std::get<a::WebSearchSuggestions>(op).enabled;
    const std::string name =
        v != nullptr ? unscramble_str(s::kHideRecommendedValue) : unscramble_str(s::kSearchSuggestionsValue);
    if (!enabled) return check(set_or_delete_dword(reg, hku(), paths.user(s::kExplorerPolicyKey), name, 1));
    if (auto r = check(set_or_delete_dword(reg, hku(), paths.user(s::kExplorerPolicyKey), name, std::nullopt)); !r)
      return r;
    return check(set_or_delete_dword(reg, hklm(), paths.machine(s::kExplorerPolicyKey), name, std::nullopt));
  }
  if (const auto* v = std::get_if<a::TaskbarWidgets>(&op))
    return dword(PredefinedKey::Users, paths.sid + "\\" + unscramble_str(s::kTaskbarAdvancedKey),
                 s::kTaskbarWidgetsValue, v->enabled ? 1u : 0u);
  if (const auto* v = std::get_if<a::DelayFeatureUpdates>(&op)) {
    const std::string path = paths.machine(s::kWindowsUpdatePolicyKey);
    const std::pair<std::string, std::uint32_t> values[] = {{unscramble_str(s::kDeferFeatureValue), 1},
                                                            {unscramble_str(s::kDeferFeatureDaysValue), 365},
                                                            {unscramble_str(s::kDeferQualityValue), 1},
                                                            {unscramble_str(s::kDeferQualityDaysValue), 4}};
    for (const auto& [name, data] : values)
      if (auto r = check(set_or_delete_dword(reg, hklm(), path, name, v->enabled ? std::optional(data) : std::nullopt));
          !r)
        return r;
    return {};
  }
  if (const auto* v = std::get_if<a::BlockAutoRestart>(&op))
    return dword(PredefinedKey::LocalMachine, paths.machine(s::kAutoUpdatePolicyKey), s::kNoAutoRebootValue,
                 v->enabled ? std::optional(1u) : std::nullopt);
  if (const auto* v = std::get_if<a::LocationServices>(&op)) {
    const std::string consent = paths.machine(s::kLocationConsentKey);
    if (auto r = check(set_or_delete_string(reg, consent, unscramble_str(s::kLocationConsentValue),
                                            v->enabled ? "Allow" : "Deny"));
        !r)
      return r;
    if (!v->enabled) return {};
    const std::string policy = paths.machine(s::kLocationPolicyKey);
    for (const auto& name : {unscramble_str(s::kDisableLocationValue), unscramble_str(s::kDisableLocationProviderValue),
                             unscramble_str(s::kDisableLocationScriptingValue)})
      if (auto r = check(set_or_delete_dword(reg, hklm(), policy, name, std::nullopt)); !r) return r;
    if (auto r = set_dword_one_if_key_exists(reg, paths.machine(s::kLocationSensorKey),
                                             unscramble_str(s::kSensorPermissionValue));
        !r)
      return r;
    return set_dword_one_if_key_exists(
        reg, unscramble_str(s::kCustomizeSystemRoot) + "\\" + unscramble_str(s::kLocationServiceKey),
        unscramble_str(s::kLocationServiceValue));
  }
  if (const auto* v = std::get_if<a::Recall>(&op)) {
    const std::string machine = paths.machine(s::kRecallPolicyKey);
    const std::string user = paths.user(s::kRecallPolicyKey);
    const std::string a_name = unscramble_str(s::kRecallAnalysisValue);
    const std::string b_name = unscramble_str(s::kRecallSnapshotsValue);
    if (!v->enabled) {
      if (auto r = check(set_or_delete_dword(reg, hklm(), machine, a_name, 1)); !r) return r;
      return check(set_or_delete_dword(reg, hklm(), machine, b_name, 1));
    }
    constexpr auto kMachine = PredefinedKey::LocalMachine;
    constexpr auto kUsers = PredefinedKey::Users;
    const std::pair<PredefinedKey, std::pair<std::string, std::string>> steps[] = {
        {kMachine, {machine, a_name}},
        {kUsers, {user, a_name}},
        {kMachine, {machine, b_name}},
        {kUsers, {user, b_name}},
        {kMachine, {machine, unscramble_str(s::kRecallEnablementValue)}}};
    for (const auto& [root, where] : steps)
      if (auto r = check(set_or_delete_dword(reg, platform::RegistryKey::predefined(root), where.first, where.second,
                                             std::nullopt));
          !r)
        return r;
    return {};
  }
  if (const auto* v = std::get_if<a::StorageSense>(&op)) {
    if (auto r = dword(PredefinedKey::Users, paths.user(s::kStorageSenseUserKey), s::kStorageSenseSwitchValue,
                       v->enabled ? 1u : 0u);
        !r)
      return r;
    return dword(PredefinedKey::LocalMachine, paths.machine(s::kStorageSensePolicyKey), s::kStorageSensePolicyValue,
                 std::nullopt);
  }
  if (const auto* v = std::get_if<a::DesktopSpotlight>(&op))
    return dword(PredefinedKey::Users, paths.user(s::kCloudContentPolicyKey), s::kDesktopSpotlightValue,
                 v->enabled ? std::nullopt : std::optional(1u));
  if (const auto* v = std::get_if<a::SettingsHome>(&op)) {
    if (auto r = update_settings_page_visibility(reg, {PredefinedKey::Users, paths.sid + "\\" + paths.user_root},
                                                 v->enabled);
        !r)
      return r;
    if (!v->enabled) return {};
    return update_settings_page_visibility(reg, {PredefinedKey::LocalMachine, paths.machine_root}, true);
  }
  return apply_startup_item(tools, std::get<a::MachineStartupItem>(op));
}

}  // namespace vexa::optimizer
