#include "src/optimizer/optimizer_commands.h"

#include <array>
#include <random>
#include <utility>

#include "libs/platform/file_streams.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unscramble.h"
#include "src/app/administrator.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/app/data_folder.h"
#include "src/app/not_available.h"
#include "src/app/own_data.h"
#include "src/app/process_flags.h"
#include "src/contract/optimizer_identifiers.h"
#include "src/core_director/cpu_facts.h"
#include "src/events/emit.h"
#include "src/installed_apps/catalog.h"
#include "src/optimizer/game_tools.h"
#include "src/optimizer/network_tools.h"
#include "src/optimizer/optimizer_config.h"
#include "src/optimizer/optimizer_context.h"
#include "src/optimizer/redistributables.h"
#include "src/optimizer/user_cache_cleanup.h"
#include "src/optimizer/windows_pages.h"
#include "src/options/option_store.h"

namespace vexa::app::optimizer {
namespace {

constexpr std::string_view kDiskCleanupTarget = "VEXA::optimizer::windows::disk_cleanup";

// HKCU key and the two DWORD values that together say whether Game Mode is on.
inline constexpr auto kGameBarKey = scramble(kDesktopKey, "Software\\Microsoft\\GameBar");  // 26 characters
inline constexpr auto kAutoGameModeValue = scramble(kDesktopKey, "AutoGameModeEnabled");    // 19
inline constexpr auto kAllowGameModeValue = scramble(kDesktopKey, "AllowAutoGameMode");     // 17

constexpr std::array<std::string_view, 6> kHealthActions = {"disk_cleanup",      "run_file_verifier",
                                                            "delete_temp_files", "remove_onedrive",
                                                            "install_updates",   "install_redistributables"};

// The context as the group's tasks hold it: shared, so that a task never outlives what it works on.
using Context = std::shared_ptr<const OptimizerContext>;

// The scheduler commands' view of the context; the caller holds the store lock.
SchedulerCommandContext scheduler_context(const OptimizerContext& c) {
  return SchedulerCommandContext{c.stores.get(), &c.scheduler->sender, &c.report_lock->schedule_revision};
}

void answer(const shell::Invocation& inv, const std::expected<void, std::string>& result) {
  if (result)
    inv.resolve_null();
  else
    inv.reject(result.error());
}

std::optional<std::string> known_folder(const OptimizerContext& c, platform::KnownFolder folder) {
  auto path = c.app->platform.known_folders->get(folder);
  if (!path) return std::nullopt;
  return path->text();
}

bool game_mode_enabled(platform::Registry& registry) {
  auto key = registry.open_key(platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser),
                               unscramble_str(kDesktopKey, kGameBarKey), platform::reg::kKeyRead);
  if (!key) return false;
  for (const auto& name :
       {unscramble_str(kDesktopKey, kAutoGameModeValue), unscramble_str(kDesktopKey, kAllowGameModeValue)}) {
    auto value = registry.query_value(*key, name);
    if (!value) return false;
    auto dword = platform::registry_value_as_dword(*value);
    if (!dword || *dword == 0) return false;
  }
  return true;
}

std::expected<void, std::string> emitted(const std::expected<void, shell::ShellError>& sent) {
  if (!sent) return std::unexpected(sent.error().text);
  return {};
}

// ---- health_action ---------------------------------------------------------------------------------

bool debug_build() { return std::string_view(VEXA_BUILD_PROFILE) == "debug"; }

// The run's reports, through the action-run table (stage, progress) and the windows (details).
RedistributableRunSink redistributable_sink(shell::Shell& shell, std::shared_ptr<ActionRunTable> table,
                                            ActionRunHandle handle) {
  RedistributableRunSink sink;
  sink.details = [&shell](std::string_view text) {
    return emit_to_all_webviews(shell, "optimizer_details", json::Value(std::string(text))).has_value();
  };
  sink.stage = [table, handle](ipc::ActionStage stage) {
    return table->set_local_action_stage(handle, stage).has_value();
  };
  sink.progress = [table, handle](float increment) {
    return table->add_local_action_progress(handle, increment).has_value();
  };
  return sink;
}

// Validates the selection, reserves the run as a local one and starts the installer; the command
// answers once the run has begun, the run's course follows as action-run events.
asio::awaitable<void> start_redistributables_install(Context c, shell::Invocation inv,
                                                     std::optional<std::string> run_id, std::vector<std::string> ids) {
  auto& app = *c->app;
  const auto catalogue = redistributables_catalogue(*app.platform.files, debug_build());
  auto entries = select_redistributables(catalogue, ids);
  if (!entries) co_return inv.reject(entries.error());
  auto streams = c->streams;
  auto temp = app.platform.known_folders->get(platform::KnownFolder::Temp);
  if (!streams || !temp) co_return inv.reject("Failed to get the temporary folder");
  auto table = c->action_runs;
  auto reservation = table->begin_run("install_redistributables", run_id, ActionRunKind::Local);
  if (!reservation) co_return inv.reject(service_request_error_text(reservation.error()));
  reservation->commit();
  const ActionRunHandle handle{reservation->lifecycle_id()};
  RedistributableInstaller installer;
  installer.runtime = app.runtime;
  installer.http = std::make_shared<const http::Client>();
  installer.files = app.platform.files;
  installer.streams = streams;
  installer.shell = app.platform.shell_settings;
  installer.temp_folder = *temp;
  if (c->redistributable_durations) installer.durations = *c->redistributable_durations;
  auto sink = redistributable_sink(c->shell, table, handle);
  (void)app.runtime->spawn([](RedistributableInstaller installer, std::vector<RedistributableEntry> entries,
                              RedistributableRunSink sink, std::shared_ptr<ActionRunTable> table,
                              ActionRunHandle handle) -> asio::awaitable<void> {
    auto done = co_await run_install_redistributables(installer, std::move(entries), std::move(sink));
    auto record = table->take_active_run(handle.lifecycle_id);
    if (!record) co_return;
    if (done) {
      (void)table->update_action_run_locked(*record, ActionSucceeded{});
    } else {
      (void)table->update_action_run_locked(
          *record,
          ActionFailed{ipc::OptimizerFailureContext{"install_redistributables", ipc::OptimizerErrorSeverity::Transient,
                                                    "ERROR_INSTALL_REDISTRIBUTABLES_FAILED", done.error()}});
    }
  }(std::move(installer), std::move(*entries), std::move(sink), table, handle));
  (void)table->emit_snapshot();
  inv.resolve_null();
}

asio::awaitable<void> health_action_task(Context c, shell::Invocation inv) {
  auto action = shell::arg<std::string>(inv, "action");
  if (!action) co_return inv.reject(action.error());
  auto run_id = shell::optional_arg<std::string>(inv, "runId");
  if (!run_id) co_return inv.reject(run_id.error());
  auto selected = shell::optional_arg<std::vector<std::string>>(inv, "selectedIds");
  if (!selected) co_return inv.reject(selected.error());
  log::info(kOptimizationsTarget, "[Frontend][Health] health_action requested: action={}",
            text::quote_bounded(*action));
  if (std::find(kHealthActions.begin(), kHealthActions.end(), *action) == kHealthActions.end())
    co_return inv.reject("unknown action");
  if (*action == "install_redistributables")
    co_return co_await start_redistributables_install(c, std::move(inv), *run_id,
                                                      selected->value_or(std::vector<std::string>{}));
  auto table = c->action_runs;
  auto reservation = table->begin_run(*action, *run_id, ActionRunKind::Service);
  if (!reservation) co_return inv.reject(service_request_error_text(reservation.error()));

  const std::string& lifecycle_id = reservation->lifecycle_id();
  ipc::OptimizerRequest request = ipc::optimizer::InstallUpdates{lifecycle_id};
  if (*action == "disk_cleanup") {
    if (auto local_data = c->app->platform.known_folders->get(platform::KnownFolder::LocalAppData)) {
      auto& app = *c->app;
      auto job = app.runtime->spawn_blocking(
          [files = app.platform.files, folder = *local_data] { return clean_user_cache_folders(*files, folder); });
      auto cleared = co_await job.join();
      if (!cleared) {
        log::error(kOptimizationsTarget, "[Frontend][Health] failed to start disk cleanup: {}", cleared.error().text);
        co_return inv.reject("failed to start disk cleanup");
      }
      log::info(kDiskCleanupTarget, "[Frontend][Health] cleared per-user caches: {}",
                user_cache_cleanup_text(*cleared));
    }
    request = ipc::optimizer::DiskCleanup{lifecycle_id};
  } else if (*action == "run_file_verifier") {
    request = ipc::optimizer::RunFileVerifier{lifecycle_id};
  } else if (*action == "delete_temp_files") {
    auto local_data = known_folder(*c, platform::KnownFolder::LocalAppData);
    if (!local_data) co_return inv.reject("Failed to get local_data_dir");
    request = ipc::optimizer::DeleteTemporaryFiles{*local_data, lifecycle_id};
  } else if (*action == "remove_onedrive") {
    auto data = known_folder(*c, platform::KnownFolder::RoamingAppData);
    if (!data) co_return inv.reject("Failed to get data_dir");
    auto local_data = known_folder(*c, platform::KnownFolder::LocalAppData);
    if (!local_data) co_return inv.reject("Failed to get local_data_dir");
    request = ipc::optimizer::RemoveOneDrive{*data, *local_data, lifecycle_id};
  }
  if (*action != "disk_cleanup")
    log::info(kOptimizationsTarget, "[Frontend][Health] sending message to service (action={})", *action);
  const auto queue = c->service_requests->sender;
  auto sent = co_await send_reserved_action_request(*reservation, std::move(request), queue);
  if (!sent) {
    const std::string_view text = service_request_error_text(sent.error());
    if (*action == "disk_cleanup")
      log::error(kOptimizationsTarget, "[Frontend][Health] failed to start disk cleanup: {}", text);
    co_return inv.reject(text);
  }
  (void)table->emit_snapshot();
  inv.resolve_null();
}

// ---- optimizer_action ------------------------------------------------------------------------------

asio::awaitable<void> optimizer_action_task(Context c, shell::Invocation inv) {
  auto action = shell::arg<std::string>(inv, "action");
  if (!action) co_return inv.reject(action.error());
  const json::Value* config_value = nullptr;
  if (inv.args.is_object())
    if (auto it = inv.args.find("config"); it != inv.args.end() && !it->is_null()) config_value = &*it;
  log::info(kOptimizationsTarget, "[Frontend][Optimizer] optimizer_action requested: action={}, has_config={}",
            text::quote_bounded(*action), config_value != nullptr);
  auto table = c->action_runs;
  const auto queue = c->service_requests->sender;

  if (*action == "update_programs") {
    if (!service_connected_flag().load()) co_return inv.reject("service not connected");
    ipc::ClientMessage message = ipc::client::Optimizer{ipc::OptimizerRequest(ipc::optimizer::ListPrograms{})};
    auto sent = co_await queue.send(std::move(message));
    if (!sent) co_return inv.reject("failed to send message");
    co_return inv.resolve_null();
  }
  if (*action == "disable_game_mode") {
    auto reservation = table->begin_run("disable_game_mode", std::nullopt, ActionRunKind::Service);
    if (!reservation) co_return inv.reject(service_request_error_text(reservation.error()));
    log::info(kOptimizationsTarget, "[Frontend][Optimizer] sending message to service (action={})", *action);
    // Requests are named locals: a temporary in a co_await argument is destroyed twice by g++ 12.
    ipc::OptimizerRequest request = ipc::optimizer::DisableGameMode{reservation->lifecycle_id()};
    auto sent = co_await send_reserved_action_request(*reservation, std::move(request), queue);
    co_return answer(inv, sent ? std::expected<void, std::string>{}
                               : std::unexpected(std::string(service_request_error_text(sent.error()))));
  }
  if (*action != "run_optimizer") co_return inv.reject("unknown action");

  if (config_value == nullptr) {
    log::warn(kOptimizationsTarget, "[Frontend][Optimizer] run_optimizer requested without config");
    co_return inv.reject("No optimizer config found");
  }
  auto config = read_optimizer_config(*config_value);
  if (!config)
    co_return inv.reject(fmt::format("invalid args `config` for command `{}`: {}", inv.command, config.error()));
  if (auto violation = validate_optimizer_config_size(*config)) {
    log::warn(kOptimizationsTarget, "[Frontend][Optimizer] run_optimizer rejected: {}", *violation);
    co_return inv.reject("optimizer_config_too_large");
  }
  auto reservation = table->begin_run("run_optimizer", std::nullopt, ActionRunKind::Service);
  if (!reservation) co_return inv.reject(service_request_error_text(reservation.error()));

  std::expected<void, PreparationError> prepared;
  {
    std::lock_guard guard(c->report_lock->mu);
    prepared = prepare_optimizer_run(scheduler_context(*c));
  }
  if (!prepared) {
    log::error(kOptimizationsTarget, "failed to prepare the optimizer run: {}", prepared.error().description);
    if (auto record = reservation->abort()) {
      const bool unreadable = prepared.error().unreadable_data;
      (void)table->update_action_run_locked(
          *record, ActionFailed{ipc::OptimizerFailureContext{
                       "run_optimizer",
                       unreadable ? ipc::OptimizerErrorSeverity::Critical : ipc::OptimizerErrorSeverity::Transient,
                       unreadable ? "ERROR_OPTIMIZER_DATA_UNREADABLE" : "ERROR_RUN_PREPARATION_FAILED",
                       prepared.error().description}});
    }
    co_return inv.resolve_null();
  }
  log::info(kOptimizationsTarget, "[Frontend][Optimizer] sending message to service (action={})", *action);
  ipc::OptimizerRequest request = ipc::optimizer::RunOptimizer{std::move(*config), reservation->lifecycle_id()};
  auto sent = co_await send_reserved_action_request(*reservation, std::move(request), queue);
  answer(inv, sent ? std::expected<void, std::string>{}
                   : std::unexpected(std::string(service_request_error_text(sent.error()))));
}

// ---- run_network_command -------------------------------------------------------------------------

json::Value network_result(std::string_view message, std::optional<std::string> data) {
  json::Value out = json::Value::object();
  out["message"] = message;
  out["data"] = data ? json::Value(std::move(*data)) : json::Value(nullptr);
  return out;
}

asio::awaitable<void> run_network_command_task(Context c, shell::Invocation inv) {
  const json::Value* cmd = nullptr;
  if (inv.args.is_object())
    if (auto it = inv.args.find("cmd"); it != inv.args.end()) cmd = &*it;
  if (cmd == nullptr)
    co_return inv.reject(fmt::format("invalid args `cmd` for command `{}`: missing required key cmd", inv.command));
  auto tool = contract::read_network_tool(*cmd);
  if (!tool)
    co_return inv.reject(fmt::format("invalid args `cmd` for command `{}`: {}", inv.command, tool.error().text));
  auto& platform = c->app->platform;
  using contract::NetworkTool;
  if (*tool == NetworkTool::ShowIpInfo) {
    auto listing = adapter_listing(*platform.ip_helper);
    if (!listing) co_return inv.reject(listing.error());
    co_return inv.resolve(network_result("IP info", std::move(*listing)));
  }
  if (*tool == NetworkTool::WifiProfileClear) {
    if (auto cleared = clear_wifi_profiles(*platform.wlan); !cleared) co_return inv.reject(cleared.error());
    co_return inv.resolve(network_result("WiFi profile cleared", std::nullopt));
  }
  auto table = c->action_runs;
  auto reservation = table->begin_run("network_admin_request", std::nullopt, ActionRunKind::Service);
  if (!reservation) co_return inv.reject(service_request_error_text(reservation.error()));
  const auto kind = *tool == NetworkTool::FlushDns         ? ipc::NetworkAdminRequest::FlushDns
                    : *tool == NetworkTool::RestartAdapter ? ipc::NetworkAdminRequest::RestartAdapter
                                                           : ipc::NetworkAdminRequest::NetworkReset;
  ipc::OptimizerRequest request = ipc::optimizer::NetworkAdmin{kind, reservation->lifecycle_id()};
  const auto queue = c->service_requests->sender;
  auto sent = co_await send_reserved_action_request(*reservation, std::move(request), queue);
  if (!sent) co_return inv.reject(service_request_error_text(sent.error()));
  inv.resolve(network_result("Network admin request queued", std::nullopt));
}

// ---- game tools, event logs ----------------------------------------------------------------------

// The shortest time get_game_paths takes, drawn anew for every call.
constexpr int kGamePathsMinDelayMs = 2000;
constexpr int kGamePathsMaxDelayMs = 3999;

asio::awaitable<void> get_game_paths_task(Context c, shell::Invocation inv) {
  auto game = shell::arg<std::string>(inv, "game");
  if (!game) co_return inv.reject(game.error());
  if (*game != kSupportedGame) co_return inv.reject(kUnknownGame);
  if (!c->options) co_return inv.reject(shell::missing_state_text(inv, "tree"));
  auto catalog = c->installed_apps;
  if (!catalog) co_return inv.reject("Failed to get installed apps.");
  std::mt19937 random(std::random_device{}());
  const auto delay =
      std::chrono::milliseconds(std::uniform_int_distribution<int>(kGamePathsMinDelayMs, kGamePathsMaxDelayMs)(random));
  const auto started = std::chrono::steady_clock::now();
  auto apps = co_await catalog->load_catalog(c->options->database, inv.command);
  if (const auto spent = std::chrono::steady_clock::now() - started; spent < delay)
    co_await runtime::sleep(delay - spent);
  std::vector<InstalledAppEntry> entries;
  entries.reserve(apps.size());
  for (auto& app : apps) entries.push_back({std::move(app.name), std::move(app.full_path)});
  const auto folders = game_folders(entries);
  if (folders.empty()) co_return inv.reject("Failed to find game path.");
  json::Value list = json::Value::array();
  for (const auto& folder : folders) list.push_back(folder);
  inv.resolve(list);
}

void build_bat_file_command(shell::Invocation inv, const OptimizerContext& c) {
  auto game = shell::arg<std::string>(inv, "game");
  if (!game) return inv.reject(game.error());
  auto game_path = shell::arg<std::string>(inv, "gamePath");
  if (!game_path) return inv.reject(game_path.error());
  auto output_path = shell::arg<std::string>(inv, "outputPath");
  if (!output_path) return inv.reject(output_path.error());
  const OwnData own = own_data(*c.app->platform.known_folders, c.shell.context().identifier,
                               c.platform_state ? *c.platform_state : PlatformStateFolder{});
  const auto masks = core_director::resolve_game_masks(*c.cpu_info);
  std::optional<core_director::CpuFacts> cpu;
  {
    std::shared_ptr<const system::System> system;
    {
      std::lock_guard lock(c.system_snapshot->mu);
      system = c.system_snapshot->system;
    }
    if (system) cpu = core_director::cpu_facts_of(system.get());
  }
  auto built =
      build_affinity_batch_file(*c.app->platform.files, *game, *game_path, *output_path, cpu, masks.named_masks, own);
  if (!built) return inv.reject(built.error());
  inv.resolve_null();
}

// The service refuses ClearEventLogs from a client that is not an administrator without a reply,
// so such a request would look like a clear that happened; it is not sent.
asio::awaitable<void> clear_event_logs_task(Context c, shell::Invocation inv) {
  if (!process_is_administrator(*c->app->platform.impersonation)) co_return inv.reject("access_denied");
  if (!service_connected_flag().load()) co_return inv.reject_value(json::Value(nullptr));
  const auto queue = c->service_requests->sender;
  ipc::ClientMessage message = ipc::client::Optimizer{ipc::OptimizerRequest(ipc::optimizer::ClearEventLogs{})};
  auto sent = co_await queue.send(std::move(message));
  if (!sent) co_return inv.reject_value(json::Value(nullptr));
  inv.resolve_null();
}

// ---- scheduler commands ----------------------------------------------------------------------------

// Runs `body` on the scheduler's store and channel, holding the store lock, and answers its outcome.
template <class Body>
void answer_with_scheduler(shell::Invocation& inv, const OptimizerContext& c, Body body) {
  std::lock_guard guard(c.report_lock->mu);
  answer(inv, body(scheduler_context(c)));
}

template <std::expected<void, std::string> (*Body)(const SchedulerCommandContext&)>
asio::awaitable<void> scheduler_task(Context c, shell::Invocation inv) {
  answer_with_scheduler(inv, *c, Body);
  co_return;
}

asio::awaitable<void> update_scheduler_frequency_task(Context c, shell::Invocation inv) {
  auto hours = shell::arg<std::uint32_t>(inv, "cycleHours");
  if (!hours) co_return inv.reject(hours.error());
  answer_with_scheduler(inv, *c, [cycle_hours = *hours](const SchedulerCommandContext& c) {
    return update_scheduler_frequency(c, cycle_hours);
  });
}

std::expected<void, std::string> send_command(const SchedulerCommandContext& c, OptimizerSchedulerCommand command) {
  if (!c.sender->try_send(command))
    return std::unexpected(OptimizerSchedulerError{OptimizerSchedulerError::Kind::Stopped, 0, {}}.display());
  return {};
}

}  // namespace

// ---- scheduler command bodies ----------------------------------------------------------------------

std::expected<void, std::string> acknowledge_scheduler_drift(const SchedulerCommandContext& c) {
  auto state = load_optimizer_scheduler_state(*c.stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state || !(*state)->metadata.pending_drift) return {};
  (*state)->metadata.pending_drift = false;
  if (auto saved = save_optimizer_scheduler_state(*c.stores, **state); !saved)
    return std::unexpected(saved.error().display());
  return {};
}

std::expected<void, std::string> run_scheduler_now(const SchedulerCommandContext& c) {
  auto state = load_optimizer_scheduler_state(*c.stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state || !(*state)->enabled) return std::unexpected(std::string("optimizer scheduler is disabled"));
  auto baseline = load_scheduler_baseline(*c.stores);
  if (!baseline) return std::unexpected(baseline.error());
  if (baseline->empty()) return std::unexpected(std::string("optimizer scheduler requires a completed optimizer run"));
  return send_command(c, OptimizerSchedulerCommand::RunNow);
}

std::expected<void, std::string> disable_scheduler(const SchedulerCommandContext& c) {
  auto state = load_optimizer_scheduler_state(*c.stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state || !(*state)->enabled) return {};
  OptimizerSchedulerState next = **state;
  next.enabled = false;
  next.metadata.next_due_at.reset();
  next.metadata.pending_drift = false;
  c.revision->fetch_add(1);
  if (auto saved = save_optimizer_scheduler_state(*c.stores, next); !saved)
    return std::unexpected(saved.error().display());
  return send_command(c, OptimizerSchedulerCommand::Disabled);
}

std::expected<void, std::string> enable_scheduler(const SchedulerCommandContext& c) {
  auto state = load_optimizer_scheduler_state(*c.stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state) return std::unexpected(OptimizerSchedulerError{OptimizerSchedulerError::Kind::NotConfigured}.display());
  auto baseline = load_scheduler_baseline(*c.stores);
  if (!baseline) return std::unexpected(baseline.error());
  if ((*state)->enabled) return std::unexpected(std::string("optimizer scheduler is already enabled"));
  if ((*state)->cycle_hours < 1 || (*state)->cycle_hours > kMaxCycleHours)
    return std::unexpected(
        OptimizerSchedulerError{OptimizerSchedulerError::Kind::CycleHoursOutOfRange, (*state)->cycle_hours}.display());
  if (baseline->empty()) return std::unexpected(std::string("optimizer scheduler requires a completed optimizer run"));
  if (!within_service_limits(*baseline))
    return std::unexpected(std::string("optimizer baseline exceeds the service verification limits"));
  OptimizerSchedulerState next = **state;
  c.revision->fetch_add(1);
  next.enabled = true;
  if (auto saved = save_optimizer_scheduler_state(*c.stores, next); !saved)
    return std::unexpected(saved.error().display());
  if (send_command(c, OptimizerSchedulerCommand::Enabled)) return {};
  next.enabled = false;
  if (auto rolled_back = save_optimizer_scheduler_state(*c.stores, next); !rolled_back)
    log::warn(kSchedulerTarget, "optimizer scheduler failed to roll back a failed enable: {}",
              rolled_back.error().display());
  return std::unexpected(OptimizerSchedulerError{OptimizerSchedulerError::Kind::Stopped}.display());
}

std::expected<void, std::string> update_scheduler_frequency(const SchedulerCommandContext& c,
                                                            std::uint32_t cycle_hours) {
  if (cycle_hours < 1 || cycle_hours > kMaxCycleHours)
    return std::unexpected(
        OptimizerSchedulerError{OptimizerSchedulerError::Kind::CycleHoursOutOfRange, cycle_hours}.display());
  auto state = load_optimizer_scheduler_state(*c.stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state) return std::unexpected(OptimizerSchedulerError{OptimizerSchedulerError::Kind::NotConfigured}.display());
  (*state)->cycle_hours = cycle_hours;
  if (auto saved = save_optimizer_scheduler_state(*c.stores, **state); !saved)
    return std::unexpected(saved.error().display());
  return {};
}

std::expected<void, PreparationError> prepare_optimizer_run(const SchedulerCommandContext& c) {
  if (auto cleared = store_verification_contract(*c.stores, {}); !cleared)
    return std::unexpected(
        PreparationError{fmt::format("optimizer verification contract could not be cleared: {}", cleared.error().text),
                         cleared.error().kind == StoreError::Kind::Data});
  auto fail = [](const OptimizerSchedulerError& e) {
    return std::unexpected(
        PreparationError{fmt::format("optimizer scheduler could not be disabled: {}", e.display()), false});
  };
  auto state = load_optimizer_scheduler_state(*c.stores);
  if (!state) return fail(state.error());
  if (!*state || !(*state)->enabled) return {};
  OptimizerSchedulerState next = **state;
  next.enabled = false;
  next.metadata.next_due_at.reset();
  next.metadata.pending_drift = false;
  c.revision->fetch_add(1);
  if (auto saved = save_optimizer_scheduler_state(*c.stores, next); !saved) return fail(saved.error());
  if (!c.sender->try_send(OptimizerSchedulerCommand::Disabled))
    return fail(OptimizerSchedulerError{OptimizerSchedulerError::Kind::Stopped});
  return {};
}

// ---- the group -------------------------------------------------------------------------------------

namespace {

void get_action_runs_command(shell::Invocation inv, const Context& c) {
  inv.responder.resolve_rendered(render_action_runs_snapshot(c->action_runs->snapshot()));
}

void acknowledge_action_run_command(shell::Invocation inv, const Context& c) {
  auto run_id = shell::arg<std::string>(inv, "runId");
  if (!run_id) return inv.reject(run_id.error());
  if (auto sent = c->action_runs->acknowledge_action_run(*run_id); !sent)
    log::warn(kActionLifecycleTarget, "failed to emit action_runs_changed: {}", sent.error());
  inv.resolve_null();
}

void open_windows_page_command(shell::Invocation inv, const Context& c) {
  if (auto opened = open_windows_page(*c->app->platform.shell_settings, inv.command))
    answer(inv, *opened);
  else
    inv.reject(kNotAvailable);
}

void check_game_mode_enabled_command(shell::Invocation inv, const Context& c) {
  inv.resolve(json::Value(game_mode_enabled(*c->app->platform.registry)));
}

void list_programs_command(shell::Invocation inv, const Context& c) {
  json::Value list = json::Value::array();
  {
    std::lock_guard lock(c->programs->mu);
    for (const auto& program : c->programs->programs) list.push_back(program);
  }
  inv.resolve(list);
}

void list_redistributables_command(shell::Invocation inv, const Context& c) {
  inv.resolve(redistributables_json(redistributables_catalogue(*c->app->platform.files, debug_build())));
}

void build_bat_file_row(shell::Invocation inv, const Context& c) { build_bat_file_command(std::move(inv), *c); }

template <asio::awaitable<void> (*Task)(Context, shell::Invocation)>
void spawn_task(shell::Invocation inv, const Context& c) {
  (void)c->app->runtime->spawn(Task(c, std::move(inv)));
}

// A command of the group: its name and its body, which runs once the shell and the group's context
// are there.
struct OptimizerCommand {
  std::string_view name;
  void (*start)(shell::Invocation, const Context&);
};

constexpr std::array<OptimizerCommand, 19> kCommands = {{
    {"optimizer_action", spawn_task<optimizer_action_task>},
    {"health_action", spawn_task<health_action_task>},
    {"get_action_runs", get_action_runs_command},
    {"acknowledge_action_run", acknowledge_action_run_command},
    {"list_programs", list_programs_command},
    {"list_redistributables", list_redistributables_command},
    {"clear_event_logs", spawn_task<clear_event_logs_task>},
    {"run_network_command", spawn_task<run_network_command_task>},
    {"check_game_mode_enabled", check_game_mode_enabled_command},
    {kWindowsPages[0].command, open_windows_page_command},
    {kWindowsPages[1].command, open_windows_page_command},
    {kWindowsPages[2].command, open_windows_page_command},
    {"get_game_paths", spawn_task<get_game_paths_task>},
    {"build_bat_file", build_bat_file_row},
    {"update_optimizer_scheduler_frequency", spawn_task<update_scheduler_frequency_task>},
    {"enable_optimizer_scheduler", spawn_task<scheduler_task<enable_scheduler>>},
    {"disable_optimizer_scheduler", spawn_task<scheduler_task<disable_scheduler>>},
    {"run_optimizer_scheduler_now", spawn_task<scheduler_task<run_scheduler_now>>},
    {"acknowledge_optimizer_scheduler_drift", spawn_task<scheduler_task<acknowledge_scheduler_drift>>},
}};

// The name of the group's state: the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "actionRuns";

}  // namespace

std::span<const std::string_view> optimizer_command_names() { return names_of<kCommands>(); }

std::shared_ptr<ActionRunTable> make_action_run_table(shell::Shell& shell) {
  return std::make_shared<ActionRunTable>(
      [shell = &shell](std::string_view event, std::string payload) -> std::expected<void, std::string> {
        return emitted(emit_rendered_to_all_webviews(*shell, event, std::move(payload)));
      });
}

bool dispatch_optimizer_command(shell::Invocation inv) {
  // The group's one look-up: every body below works on the context handed to it.
  return dispatch_group(kCommands, kContextField, std::move(inv),
                        [](const OptimizerCommand&, const shell::Invocation& i) -> std::expected<Context, std::string> {
                          auto context = shell::state_arg<OptimizerContext>(i, kContextField);
                          if (!context || !(*context)->action_runs)
                            return std::unexpected(shell::missing_state_text(i, kContextField));
                          return std::move(*context);
                        });
}

}  // namespace vexa::app::optimizer

namespace vexa::app {

CommandTable optimizer_command_table() {
  return {optimizer::optimizer_command_names(), optimizer::dispatch_optimizer_command};
}

}  // namespace vexa::app
