#include "common/optimizer/onedrive.h"

#include <optional>
#include <vector>

#include <asio/io_context.hpp>

#include "common/optimizer/app_packages.h"
#include "common/optimizer/registry.h"
#include "common/optimizer/restore_points.h"
#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/tree_removal.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/packages.h"
#include "libs/platform/processes.h"
#include "libs/platform/registry.h"
#include "libs/platform/system_restore.h"
#include "libs/platform/task_scheduler.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

constexpr std::string_view kLogTarget = "common::optimizer::run::platform_impl::maintenance";
constexpr std::string_view kPipeSecurityLogTarget = "vexa_service::platform::windows::pipe_security";

OptimizerRunError removal_failed(std::string text) {
  return OptimizerRunError::with_text(OptimizerRunError::Kind::OneDriveRemovalFailed, std::move(text));
}

std::string windows_text(platform::WinError e) { return diagnostics::windows_error(e).text(); }

platform::RegistryKey predefined(platform::PredefinedKey key) { return platform::RegistryKey::predefined(key); }

// The root-relative paths of the action resolve on the system drive (the Windows folder's), never
// on the drive of the service's current folder.
platform::WinPath system_drive_root(platform::KnownFolders& folders) {
  auto windows = folders.get(platform::KnownFolder::Windows);
  const std::string drive = windows && windows->prefix().size() == 2 ? windows->prefix() : std::string("C:");
  return platform::WinPath(drive + "\\");
}

// Ends the first OneDrive.exe of the snapshot, if any.
std::expected<void, OptimizerRunError> end_onedrive_client(platform::Processes& processes) {
  auto snapshot = processes.snapshot();
  if (!snapshot) return std::unexpected(removal_failed(windows_text(snapshot.error())));
  const std::string wanted = normalize_process_name(kOneDriveProcessName);
  for (const auto& entry : *snapshot) {
    if (normalize_process_name(entry.exe_file) != wanted) continue;
    auto process = processes.open(entry.pid, platform::process_access::kTerminate);
    if (!process) return std::unexpected(removal_failed(windows_text(process.error())));
    if (auto ended = (*process)->terminate(1); !ended)
      return std::unexpected(removal_failed(windows_text(ended.error())));
    return {};
  }
  return {};
}

void apply_registry_changes(platform::Registry& registry, const std::string& user_sid) {
  using platform::PredefinedKey;
  (void)set_or_delete_dword(registry, predefined(PredefinedKey::LocalMachine),
                            unscramble_str(scrambled::kOneDrivePolicyKey),
                            unscramble_str(scrambled::kOneDrivePolicyValue), 1);
  const std::string pinned = unscramble_str(scrambled::kOneDriveNamespacePinnedValue);
  (void)set_or_delete_dword(registry, predefined(PredefinedKey::ClassesRoot),
                            unscramble_str(scrambled::kOneDriveNamespaceKey), pinned, 0);
  (void)set_or_delete_dword(registry, predefined(PredefinedKey::ClassesRoot),
                            unscramble_str(scrambled::kOneDriveNamespaceKey32), pinned, 0);
  (void)set_or_delete_dword(registry, predefined(PredefinedKey::Users), unscramble_str(scrambled::kDefaultUserRunKey),
                            unscramble_str(scrambled::kOneDriveSetupRunValue), std::nullopt);
  (void)set_or_delete_dword(registry, predefined(PredefinedKey::Users),
                            user_sid + unscramble_str(scrambled::kUserRunKeySuffix),
                            unscramble_str(scrambled::kOneDriveRunValue), std::nullopt);
}

// Removes below one user folder while acting as its user; a failed start of the impersonation is
// kept for the caller. A failed revert ends the process (it must never go on as the user).
void remove_as_user(const platform::Platform& platform, const OneDriveUserFolder& item, const platform::WinPath& target,
                    std::vector<std::string>& skipped) {
  if (!item.identity) {
    skipped.push_back(windows_text(platform::WinError{platform::win::kNoToken}));
    return;
  }
  if (auto acting = platform.impersonation->set_thread_token(*item.identity); !acting) {
    skipped.push_back(windows_text(acting.error()));
    return;
  }
  (void)remove_tree_best_effort(*platform.files, target);
  platform::revert_or_terminate(*platform.impersonation, kPipeSecurityLogTarget);
}

void remove_tasks(platform::TaskScheduler& scheduler) {
  auto service = scheduler.connect();
  if (!service) {
    log::error(kLogTarget, "failed to create task service: {}", windows_text(service.error()));
    return;
  }
  auto names = (*service)->root_task_names(true);
  if (!names) {
    log::error(kLogTarget, "failed to get tasks: {}", windows_text(names.error()));
    return;
  }
  for (const auto& name : *names) {
    // Byte comparison: "onedrive..." and shorter names never match.
    if (!name.starts_with(kOneDriveTaskPrefix)) continue;
    if (auto deleted = (*service)->delete_root_task(name); !deleted)
      log::error(kLogTarget, "Failed to remove task {}: {}", name, windows_text(deleted.error()));
  }
}

}  // namespace

std::string normalize_process_name(std::string_view name) { return platform::ascii_lower(name); }

std::expected<std::uint32_t, platform::WinError> run_and_wait(platform::Processes& processes,
                                                              const platform::WinPath& program,
                                                              std::string_view argument) {
  asio::io_context io;
  platform::SpawnOptions options;
  options.image = program;
  options.arguments = {std::string(argument)};
  auto child = processes.spawn(io.get_executor(), options);
  if (!child) return std::unexpected(child.error());
  for (;;) {
    auto ended = (*child)->wait(std::chrono::hours(24));
    if (!ended) return std::unexpected(ended.error());
    if (*ended) break;
  }
  return (*child)->exit_code();
}

std::expected<void, OptimizerRunError> remove_onedrive(const platform::Platform& platform,
                                                       const OneDriveRemovalRequest& request) {
  log::info(kLogTarget, "creating before point for Remove OneDrive");
  auto before =
      create_before_restore_point(*platform.registry, *platform.system_restore, kRemoveOneDriveRestorePointDescription);

  log::info(kLogTarget, "killing OneDrive");
  if (auto ended = end_onedrive_client(*platform.processes); !ended) return ended;

  const platform::WinPath drive = system_drive_root(*platform.known_folders);
  auto uninstalled =
      run_and_wait(*platform.processes, drive.join("Windows\\System32\\OneDriveSetup.exe"), "/uninstall");
  if (!uninstalled) {
    log::info(kLogTarget, "OneDriveSetup was not in System32");
    uninstalled = run_and_wait(*platform.processes, drive.join("Windows\\SysWOW64\\OneDriveSetup.exe"), "/uninstall");
    if (!uninstalled) return std::unexpected(removal_failed(platform::os_error_text(uninstalled.error())));
  }

  log::info(kLogTarget, "applying OneDrive registry changes");
  apply_registry_changes(*platform.registry, request.user_sid);

  log::info(kLogTarget, "Removing OneDrive file paths");
  std::vector<std::string> skipped;
  remove_as_user(platform, request.local_data, request.local_data.folder.join("Microsoft\\OneDrive"), skipped);
  remove_as_user(platform, request.roaming_data,
                 request.roaming_data.folder.join(unscramble_str(scrambled::kOneDriveStartMenuLink)), skipped);
  for (const auto& e : skipped) log::warn(kLogTarget, "skipped OneDrive user files: {}", e);

  (void)remove_tree_best_effort(*platform.files, drive.join("ProgramData\\Microsoft OneDrive"));
  (void)remove_tree_best_effort(*platform.files, drive.join("OneDriveTemp"));

  log::info(kLogTarget, "Removing OneDrive UWP app");
  if (auto removed = remove_app_packages(*platform.packages, unscramble_str(scrambled::kOneDriveSyncPackage)); !removed)
    log::warn(kLogTarget, "Failed to remove OneDriveSync: {}", removed.error().text());

  log::info(kLogTarget, "Removing OneDrive task");
  remove_tasks(*platform.task_scheduler);

  if (before) {
    if (auto after =
            finalize_after_restore_point(*platform.system_restore, kRemoveOneDriveRestorePointDescription, *before))
      log::info(kLogTarget, "successfully created Remove OneDrive after point");
    else
      log::error(kLogTarget, "failed to create OneDrive after point: {}", after.error().text());
  } else {
    log::error(kLogTarget, "OneDrive before point was not created: {}", before.error().text());
  }
  return {};
}

}  // namespace vexa::optimizer
