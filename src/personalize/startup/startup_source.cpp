#include "src/personalize/startup/startup_source.h"

#include <algorithm>

#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"

namespace vexa::app::personalize::startup {

std::string_view source_word(StartupSource source) {
  switch (source) {
    case StartupSource::UserRun: return "user-run";
    case StartupSource::MachineRun: return "machine-run";
    case StartupSource::MachineRun32: return "machine-run32";
    case StartupSource::UserFolder: return "user-folder";
    case StartupSource::CommonFolder: return "common-folder";
    case StartupSource::Packaged: return "packaged";
  }
  return "packaged";
}

Hive source_hive(StartupSource source) {
  switch (source) {
    case StartupSource::MachineRun:
    case StartupSource::MachineRun32:
    case StartupSource::CommonFolder: return Hive::LocalMachine;
    default: return Hive::CurrentUser;
  }
}

contract::StartupScope source_scope(StartupSource source) {
  return source_hive(source) == Hive::LocalMachine ? contract::StartupScope::AllUsers
                                                   : contract::StartupScope::CurrentUser;
}

contract::StartupItemKind source_kind(StartupSource source) {
  switch (source) {
    case StartupSource::UserFolder:
    case StartupSource::CommonFolder: return contract::StartupItemKind::StartupFolder;
    case StartupSource::Packaged: return contract::StartupItemKind::Packaged;
    default: return contract::StartupItemKind::Registry;
  }
}

std::optional<std::string_view> run_key_path(StartupSource source) {
  switch (source) {
    case StartupSource::UserRun: return kUserRunKey;
    case StartupSource::MachineRun: return kMachineRunKey;
    case StartupSource::MachineRun32: return kMachineRun32Key;
    default: return std::nullopt;
  }
}

std::string approval_key_path(StartupSource source) {
  std::string_view subkey = "StartupFolder";
  if (source == StartupSource::UserRun || source == StartupSource::MachineRun) subkey = "Run";
  if (source == StartupSource::MachineRun32) subkey = "Run32";
  return std::string(kStartupApprovedKey) + "\\" + std::string(subkey);
}

std::optional<ipc::MachineStartupSource> machine_startup_source(StartupSource source) {
  switch (source) {
    case StartupSource::MachineRun: return ipc::MachineStartupSource::MachineRun;
    case StartupSource::MachineRun32: return ipc::MachineStartupSource::MachineRun32;
    case StartupSource::CommonFolder: return ipc::MachineStartupSource::CommonStartupFolder;
    default: return std::nullopt;
  }
}

bool approval_enabled(const std::optional<optimizer::RawRegistryValue>& value) {
  if (!value || value->bytes.empty()) return true;
  return (value->bytes[0] & 1u) == 0;
}

PackagedStartupRef new_packaged_startup_ref(std::string_view family, std::string_view task_id) {
  return PackagedStartupRef{std::string(family), std::string(task_id)};
}

std::optional<StartupItemId> parse_startup_item_id(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || colon + 1 == id.size()) return std::nullopt;
  const std::string_view word = id.substr(0, colon);
  const std::string_view name = id.substr(colon + 1);
  for (StartupSource source : kStartupSources) {
    if (source_word(source) != word) continue;
    StartupItemId parsed{source, std::string(name), std::nullopt};
    if (source == StartupSource::Packaged) {
      const auto bang = name.find('!');
      if (bang == std::string_view::npos || bang == 0 || bang + 1 == name.size()) return std::nullopt;
      parsed.packaged = new_packaged_startup_ref(name.substr(0, bang), name.substr(bang + 1));
    }
    return parsed;
  }
  return std::nullopt;
}

std::string startup_item_id(StartupSource source, std::string_view name) {
  return std::string(source_word(source)) + ":" + std::string(name);
}

std::string path_match_key(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return unicode_lower(path);
}

platform::WinError win32_error_of(platform::WinError error) {
  if ((error.code & 0xFFFF0000u) == 0x80070000u) return platform::WinError{error.code & 0xFFFFu};
  return error;
}

void record_startup_diagnostic(contract::StartupItemsStatus& status, std::string_view source, CustomizeError error) {
  log::warn(kStartupTarget, "Startup source {} incomplete: {}", source, customize_error_message(error));
  const bool known = std::any_of(status.diagnostics.begin(), status.diagnostics.end(),
                                 [&](const contract::StartupDiagnostic& d) { return d.source == source; });
  if (known) return;
  status.diagnostics.push_back({std::string(source), std::string(customize_error_code(error))});
}

}  // namespace vexa::app::personalize::startup
