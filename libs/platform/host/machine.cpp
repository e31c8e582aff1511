

/*
 * Prepares the folder tree that stands in for a Windows machine and assembles the Platform, the
 * bundle of facilities a program works through. prepare_host_root lays out the shared folders, the
 * key folders and the known folders; make_platform then fills one slot after another from the
 * factories, nearly all of which take the same root. Sharing that root is what ties the facilities
 * together, so a program must use the root that was prepared. make_platform does not call
 * prepare_host_root.
 */
#include <csignal>

#include <unistd.h>
#include "libs/platform/file_system.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_credentials.h"
#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/host_display_config.h"
#include "libs/platform/host/host_drawing.h"
#include "libs/platform/host/host_environment.h"
#include "libs/platform/host/host_event_log.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_events.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_file_versions.h"
#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/host_folder_walker.h"
#include "libs/platform/host/host_frame_presents.h"
#include "libs/platform/host/host_icons.h"
#include "libs/platform/host/host_images.h"
#include "libs/platform/host/host_impersonation.h"
#include "libs/platform/host/host_indirect_strings.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_job_objects.h"
#include "libs/platform/host/host_known_folders.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/host_power_schemes.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/host_resolver.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/host_shell_icons.h"
#include "libs/platform/host/host_shell_settings.h"
#include "libs/platform/host/host_sockets.h"
#include "libs/platform/host/host_system_info.h"
#include "libs/platform/host/host_system_restore.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/host_windows_update.h"
#include "libs/platform/host/host_wireguard.h"
#include "libs/platform/host/host_wlan.h"
#include "libs/platform/host/live_counters.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_dispatcher.h"
#include "libs/platform/host/sensor_library.h"
#include "libs/platform/host/tcp_table.h"
#include "libs/platform/host/toast.h"
#include "libs/platform/host/wmi.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/wlan.h"

namespace vexa::platform::host {

// The order is from the outside in: plain folders first, then their modes, then the key folders
// inside security/protect, and last the known folders inside the drive. Folders that already exist
// are no error in the first step, whose failures are all reported as access denied, whatever the
// errno was. The mode changes use the overload that fills an error code, so an account that does
// not own the folders gets no exception from them.
WinResult<void> prepare_host_root(const std::filesystem::path& root, const std::string& user_name) {
  std::error_code ec;
  // Only drive C is made here. The volume listing takes one-letter folders under "drives" as
  // volumes, so a further folder there appears as a further drive.
  for (const char* folder : {"drives/C", "pipes", "faults", "security/protect"}) {
    std::filesystem::create_directories(root / folder, ec);
    if (ec) return std::unexpected(WinError{win::kAccessDenied});
  }
  // Any account may create pipes and consume faults (sticky, like /tmp).
  for (const char* shared : {"pipes", "faults"})
    std::filesystem::permissions(root / shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
  // Data-protection keys: each account's own folder, in a folder only the installer writes.
  std::filesystem::permissions(root / "security/protect",
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec,
                               ec);
  // Made now for LocalSystem and the installing account, so that no other account can take their
  // names first; an installer without the system's rights cannot make LocalSystem's, which then
  // is made by the first protect of a process with those rights.
  for (const std::uint32_t uid : {Accounts(root).local_system_uid(), static_cast<std::uint32_t>(::getuid())})
    (void)make_key_folder(root, uid);
  // Created only after the folders above exist. From here on paths are Windows paths, which this
  // object maps into the root.
  HostFileSystem files(root);
  // The name becomes part of the per-user known folder paths. An empty one means the account that
  // runs this code, so an installer acting for somebody else must pass the name.
  const std::string user = user_name.empty() ? linux_user_name() : user_name;
  for (const KnownFolder folder : kAllKnownFolders) {
    // The first folder that cannot be made ends the work with its own error. Nothing is rolled
    // back: the folders made before it stay.
    auto made = files.create_directories(default_known_folder_path(folder, user));
    if (!made) return made;
  }
  return {};
}

// Ignoring SIGPIPE applies to the whole process, not just to the returned object, and lasts after
// the Platform is gone. An ignored signal also stays ignored across an exec, so a child can
// inherit it unless its spawn resets the signals, as HostSpawn's new_session does. Code that
// writes to pipes or sockets must therefore look at the write's result.
Platform make_platform(const std::filesystem::path& root, ProgramResources resources) {
  // A write to a pipe whose reader has gone fails with an error on Windows (232); here it would
  // raise SIGPIPE and end the program instead.
  ::signal(SIGPIPE, SIG_IGN);
  Platform platform;
  // The file system must come before url_launcher, which is handed this same object further down;
  // set later, it would be passed on while still empty.
  platform.files = make_file_system(root);
  platform.known_folders = make_known_folders(root);
  platform.pipes = make_named_pipes(root);
  platform.impersonation = make_impersonation(root);
  platform.processes = make_processes(root);
  platform.data_protection = make_data_protection(root);
  platform.com = make_com(root);
  platform.registry = make_registry(root);
  platform.service_manager = make_service_control_manager(root);
  platform.service_dispatcher = std::make_shared<HostServiceDispatcher>(root);
  platform.toasts = make_toast_notifier(root);
  platform.cpu_sets = make_cpu_sets(root);
  platform.event_tracing = make_event_tracing(root);
  platform.frame_presents = make_frame_presents(root);
  platform.tcp_table = make_tcp_table(root);
  // Sockets take no root, and neither does the image codec below; they are the same for every
  // root.
  platform.sockets = make_sockets();
  platform.single_instance = make_single_instance(root);
  // Shares the file system made above instead of making a second one for the same root.
  platform.url_launcher = make_url_launcher(root, platform.files);
  platform.dialogs = make_dialogs(root);
  platform.update_installer = make_update_installer(root);
  platform.system_info = make_system_info(root);
  // These four facilities are made without a LinuxSources argument and so read the real /sys and
  // /proc. The root still matters to them: it holds their injected faults and, for the volumes,
  // the drive folders and the facts set for each letter. A test that wants its own Linux tree has
  // to call the factories directly.
  platform.perf_counters = make_perf_counters(root);
  platform.volumes = make_volumes(root);
  platform.storage_devices = make_storage_devices(root);
  platform.network_interfaces = make_network_interfaces(root);
  platform.sensor_library = make_sensor_library_loader(root);
  platform.credentials = make_credential_store(root);
  platform.wmi = std::make_shared<HostWmi>(root);
  platform.environment = make_system_environment(root);
  platform.processor = make_processor_information(root);
  platform.system_metrics = make_system_metrics(root);
  // The icon is the only part of the program's resources used in this function.
  platform.icon_resources = make_icon_resources(root, resources.icon);
  platform.top_level_windows = make_top_level_windows(root);
  platform.window_manager = make_window_manager(root);
  platform.window_system = make_window_system(root);
  platform.drawing = make_drawing(root);
  platform.packages = make_package_manager(root);
  platform.images = make_image_codec();
  platform.system_restore = make_system_restore(root);
  platform.task_scheduler = make_task_scheduler(root);
  platform.windows_update = make_update_agent(root);
  platform.job_objects = make_job_objects(root);
  platform.folder_walker = make_folder_walker(root);
  platform.thread_priority = make_thread_priority(root);
  platform.shell_icons = make_shell_icons(root);
  platform.file_versions = make_file_versions(root);
  platform.filtering_engine = make_host_filtering_engine(root);
  platform.ip_helper = make_host_ip_helper(root);
  platform.events = make_host_events(root);
  platform.event_log = make_event_log(root);
  platform.wireguard = make_wireguard_library_loader(root);
  platform.resolver = make_host_resolver(root);
  platform.shell_settings = make_shell_settings(root);
  platform.wlan = make_host_wlan(root);
  platform.indirect_strings = make_indirect_strings(root);
  platform.power = make_power_schemes(root);
  platform.displays = make_display_config(root);
  return platform;
}

// For programs that work on the machine's usual root; only the choice of the root differs from the
// overload above, including its effect on SIGPIPE.
Platform make_platform(ProgramResources resources) { return make_platform(host_root(), resources); }

}  // namespace vexa::platform::host
