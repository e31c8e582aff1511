#include "service/vexa-service/src/optimizer_host/workers.h"

#include <thread>
#include <utility>

#include "common/optimizer/custom_power_plan.h"
#include "common/optimizer/file_verifier.h"
#include "common/optimizer/onedrive.h"
#include "common/optimizer/pass.h"
#include "common/optimizer/registry.h"
#include "common/optimizer/scan.h"
#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/updates.h"
#include "common/optimizer/windows_customize.h"
#include "libs/platform/event_log.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_restore.h"
#include "libs/platform/task_scheduler.h"
#include "libs/platform/win_time.h"
#include "libs/platform/windows_update.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"

namespace vexa::service::optimizer_host {
namespace {

constexpr std::string_view kPipeSecurityTarget = "vexa_service::platform::windows::pipe_security";
constexpr std::string_view kSystemFolder = "C:\\Windows\\System32";
constexpr int kShortenBy = 100;

using Kind = optimizer::OptimizerRunError::Kind;

template <typename D>
D shorter(D d) {
  return std::max(D(std::chrono::milliseconds(1)), D(d / kShortenBy));
}

// What the bound workers share: the facilities and the tools built from them once.
struct WorkState {
  platform::Platform platform;
  runtime::BlockingPool* pool = nullptr;
  OptimizerWorkDurations durations;
  optimizer::DiskCleanupTools disk_cleanup;
  optimizer::NetworkTools network;
  optimizer::TimeResyncTools resync;
  optimizer::FileVerifierTools verifier;
  std::function<std::optional<store::Database>()> open_database;
};

std::expected<optimizer::OptimizerPassOutcome, optimizer::OptimizerRunError> run_pass(const WorkState& s,
                                                                                      OptimizerPassJob job) {
  auto& p = s.platform;
  const optimizer::CustomPowerPlanTools power_tools{*p.registry, *p.power, *p.wmi};
  const optimizer::OptimizerPassFacilities facilities{
      *p.registry,
      *p.system_restore,
      *p.packages,
      *p.task_scheduler,
      *p.service_manager,
      [&power_tools](bool enabled) { return optimizer::apply_custom_power_plan(power_tools, enabled); },
      *runtime::steady_clock(),
      s.durations.pass_pauses,
      optimizer::thread_random_bits()};
  // The pass stops for either token; the run token is its own to cancel on a refused restore point.
  auto cancel = job.shutdown.child();
  const runtime::CancelCallback follow_run(job.run.stop_token(), [cancel] { cancel.cancel(); });
  optimizer::OptimizerPassInputs inputs{
      .debloat_selection = job.config.debloat,
      .scheduled_task_selection = job.config.scheduler,
      .service_selection = optimizer::service_selection_from_wire(job.config.services),
      .config = std::move(job.config),
      .user_sid = std::move(job.user_sid),
      .progress = std::move(job.progress),
      .details = std::move(job.details),
      .cancel = cancel,
      .abort = job.run,
  };
  return optimizer::run_optimizer_pass(facilities, std::move(inputs));
}

ipc::VerificationObservations check_contract(const WorkState& s,
                                             std::vector<ipc::VerificationExpectation> expectations) {
  auto& p = s.platform;
  optimizer::ActivePowerSchemeQuery power = [&p] {
    return optimizer::query_active_power_scheme(*p.processes, *p.environment);
  };
  return optimizer::run_optimizer_scan(
      optimizer::ScanFacilities{*p.registry, *p.service_manager, *p.task_scheduler, std::move(power)}, expectations);
}

asio::awaitable<DiskCleanupResult> run_cleanup(std::shared_ptr<const WorkState> s, ActionUpdates updates,
                                               runtime::CancellationToken cancel) {
  co_return co_await optimizer::run_disk_cleanup(s->disk_cleanup, std::move(updates), std::move(cancel));
}

asio::awaitable<OperationResult<ipc::FileVerifierResult>> run_verifier(std::shared_ptr<const WorkState> s,
                                                                       ActionUpdates updates,
                                                                       runtime::CancellationToken cancel) {
  std::optional<store::Tree> records;
  if (s->open_database)
    if (auto database = s->open_database()) records = database->default_tree();
  co_return co_await optimizer::run_file_verifier(s->verifier, std::move(records), std::move(updates),
                                                  std::move(cancel));
}

asio::awaitable<OperationResult<void>> run_network(std::shared_ptr<const WorkState> s,
                                                   ipc::NetworkAdminRequest request) {
  co_return co_await optimizer::run_network_admin_request(s->network, request);
}

OperationResult<void> remove_onedrive(const WorkState& s, const SharedClientIdentity& identity, std::string data_dir,
                                      std::string local_data_dir) {
  const optimizer::OneDriveRemovalRequest request{
      .user_sid = identity->sid,
      .local_data = {.folder = platform::WinPath(local_data_dir), .identity = identity->token},
      .roaming_data = {.folder = platform::WinPath(data_dir), .identity = identity->token}};
  return optimizer::remove_onedrive(s.platform, request);
}

std::expected<void, std::string> customize(const WorkState& s, std::string user_sid, ipc::WindowsCustomizeAdminOp op) {
  const optimizer::CustomizeTools tools{.registry = s.platform.registry.get(),
                                        .files = s.platform.files.get(),
                                        .known_folders = s.platform.known_folders.get()};
  return optimizer::apply_windows_customize_admin_op(tools, std::move(user_sid), std::move(op));
}

}  // namespace

bool short_test_durations_requested(platform::Registry& registry) {
  if (std::string_view(VEXA_BUILD_PROFILE) != "debug") return false;
  const auto root = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  auto key = registry.open_key(root, kServiceSettingsKey, platform::reg::kKeyRead);
  if (!key) return false;
  auto value = registry.query_value(*key, kShortTestDurationsValue);
  if (!value) return false;
  auto number = platform::registry_value_as_dword(*value);
  return number && *number == 1;
}

OptimizerWorkDurations shortened(const OptimizerWorkDurations& d) {
  OptimizerWorkDurations out = d;
  out.pass_pauses = {shorter(d.pass_pauses.shortest), shorter(d.pass_pauses.longest_exclusive),
                     shorter(d.pass_pauses.slice)};
  out.temp_wait = {shorter(d.temp_wait.shortest), shorter(d.temp_wait.longest_exclusive)};
  auto& c = out.disk_cleanup;
  c.sample_interval = shorter(c.sample_interval);
  c.idle_window = shorter(c.idle_window);
  c.limit = shorter(c.limit);
  c.pacer_base = shorter(c.pacer_base);
  c.pacer_spread_ms = std::max<std::uint32_t>(1, c.pacer_spread_ms / kShortenBy);
  c.settle = shorter(c.settle);
  out.dism_silence_limit = shorter(d.dism_silence_limit);
  out.sfc = {shorter(d.sfc.silence_limit), shorter(d.sfc.exit_grace), shorter(d.sfc.exit_poll)};
  out.resync = {shorter(d.resync.state_poll), shorter(d.resync.state_limit)};
  out.network_command_limit = shorter(d.network_command_limit);
  return out;
}

OptimizerHostDurations shortened(const OptimizerHostDurations& d) {
  OptimizerHostDurations out = d;
  out.optimizer_shutdown_grace = shorter(d.optimizer_shutdown_grace);
  out.disk_cleanup_shutdown_grace = shorter(d.disk_cleanup_shutdown_grace);
  return out;  // the expiry is measured against the desktop's own tick: never shortened
}

std::shared_ptr<const OptimizerWork> make_optimizer_work(
    const platform::Platform& platform, runtime::BlockingPool* pool, const OptimizerWorkDurations& durations,
    std::function<std::optional<store::Database>()> open_database) {
  auto state = std::make_shared<WorkState>();
  state->platform = platform;
  state->pool = pool;
  state->durations = durations;
  const platform::WinPath system_folder{std::string(kSystemFolder)};
  state->disk_cleanup = optimizer::DiskCleanupTools{.registry = platform.registry,
                                                    .job_objects = platform.job_objects,
                                                    .environment = platform.environment,
                                                    .volumes = platform.volumes,
                                                    .dism = {.processes = platform.processes,
                                                             .system_folder = system_folder,
                                                             .silence_limit = durations.dism_silence_limit},
                                                    .durations = durations.disk_cleanup,
                                                    .random = optimizer::thread_random_bits()};
  state->network = optimizer::NetworkTools{.wmi = platform.wmi,
                                           .processes = platform.processes,
                                           .pool = pool,
                                           .system_folder = system_folder,
                                           .command_limit = durations.network_command_limit};
  state->resync = optimizer::TimeResyncTools{.scm = platform.service_manager,
                                             .processes = platform.processes,
                                             .environment = platform.environment,
                                             .durations = durations.resync};
  state->verifier = optimizer::FileVerifierTools{.sfc = {.processes = platform.processes,
                                                         .files = platform.files,
                                                         .environment = platform.environment,
                                                         .durations = durations.sfc},
                                                 .dism = {.processes = platform.processes,
                                                          .system_folder = system_folder,
                                                          .silence_limit = durations.dism_silence_limit},
                                                 .registry = platform.registry};
  state->open_database = std::move(open_database);
  std::shared_ptr<const WorkState> s = state;

  auto work = std::make_shared<OptimizerWork>();
  work->run_optimizer_pass = [s](OptimizerPassJob job) { return run_pass(*s, std::move(job)); };
  work->check_contract = [s](std::vector<ipc::VerificationExpectation> e) { return check_contract(*s, std::move(e)); };
  work->run_file_verifier = [s](ActionUpdates updates, runtime::CancellationToken cancel) {
    return run_verifier(s, std::move(updates), std::move(cancel));
  };
  work->run_disk_cleanup = [s](ActionUpdates updates, runtime::CancellationToken cancel) {
    return run_cleanup(s, std::move(updates), std::move(cancel));
  };
  work->delete_temp_files = [s](SharedClientIdentity identity, std::string local_data_dir) {
    return delete_temp_files_task(*s->platform.files, *s->platform.impersonation, identity, local_data_dir,
                                  s->durations.temp_wait, optimizer::thread_random_bits());
  };
  work->remove_onedrive = [s](SharedClientIdentity identity, std::string data_dir, std::string local_data_dir) {
    return remove_onedrive(*s, identity, std::move(data_dir), std::move(local_data_dir));
  };
  work->install_updates = [s] { return optimizer::install_updates(*s->platform.windows_update); };
  work->disable_game_mode = [s](std::string sid) { return disable_game_mode_task(*s->platform.registry, sid); };
  work->resync_time = [s] { return optimizer::resync_time(s->resync); };
  work->network_admin = [s](ipc::NetworkAdminRequest request) { return run_network(s, request); };
  work->windows_customize = [s](std::string sid, ipc::WindowsCustomizeAdminOp op) {
    return customize(*s, std::move(sid), std::move(op));
  };
  work->clear_event_log = [s](std::string_view channel) -> platform::WinResult<void> {
    if (!s->platform.event_log) return std::unexpected(platform::WinError{platform::win::kCallNotImplemented});
    return s->platform.event_log->clear_log(channel);
  };
  work->tick_count_ms = [] { return platform::tick_count_ms(); };
  return work;
}

platform::WinPath temp_folder_of(std::string_view local_data_dir) {
  std::string path(local_data_dir);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += "Temp";
  return platform::WinPath(path);
}

platform::WinResult<void> delete_temp_entry(platform::FileSystem& files, const platform::WinPath& path) {
  auto attributes = files.attributes(path);
  if (!attributes) {
    (void)files.remove_file(path);
    return {};
  }
  if (attributes->reparse_point) {
    // The link itself goes; what it points to is never listed or touched.
    if (!attributes->directory || !files.remove_directory(path)) (void)files.remove_file(path);
    return {};
  }
  if (attributes->directory) {
    auto entries = files.list_directory(path);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) (void)delete_temp_entry(files, path.join(entry.name));
    (void)files.remove_directory(path);
    return {};
  }
  (void)files.remove_file(path);
  return {};
}

OperationResult<void> delete_temp_files_task(platform::FileSystem& files, platform::Impersonation& impersonation,
                                             const SharedClientIdentity& identity, std::string_view local_data_dir,
                                             const TempWait& wait, const optimizer::RandomBits& random) {
  if (auto set = impersonation.set_thread_token(*identity->token); !set)
    return std::unexpected(optimizer::OptimizerRunError::with_text(
        Kind::DeleteTempFilesFailed, "failed to act as client: " + platform::windows_error_text(set.error())));
  OperationResult<void> result;
  const auto folder = temp_folder_of(local_data_dir);
  if (auto entries = files.list_directory(folder); !entries) {
    result = std::unexpected(optimizer::OptimizerRunError::with_text(
        Kind::DeleteTempFilesFailed, diagnostics::IoError::from_os(entries.error()).text()));
  } else {
    for (const auto& entry : *entries) (void)delete_temp_entry(files, folder.join(entry.name));
    const auto spread =
        static_cast<std::uint32_t>(std::max<std::int64_t>(1, (wait.longest_exclusive - wait.shortest).count()));
    std::this_thread::sleep_for(wait.shortest + std::chrono::milliseconds(random() % spread));
  }
  platform::revert_or_terminate(impersonation, kPipeSecurityTarget);
  return result;
}

OperationResult<void> disable_game_mode_task(platform::Registry& registry, std::string_view user_sid) {
  const std::string key = std::string(user_sid) + "\\" + optimizer::unscramble_str(optimizer::scrambled::kGameModeKey);
  for (const auto& name : {optimizer::unscramble_str(optimizer::scrambled::kAutoGameModeEnabledValue),
                           optimizer::unscramble_str(optimizer::scrambled::kAllowAutoGameModeValue)}) {
    if (auto written = optimizer::set_or_delete_dword(
            registry, platform::RegistryKey::predefined(platform::PredefinedKey::Users), key, name, 0u);
        !written)
      return std::unexpected(
          optimizer::OptimizerRunError::with_text(Kind::DisableGameModeFailed, written.error().text()));
  }
  return {};
}

}  // namespace vexa::service::optimizer_host
