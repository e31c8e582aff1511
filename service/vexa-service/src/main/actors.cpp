#include "service/vexa-service/src/main/actors.h"

#include <optional>
#include <vector>

#include "common/ipc/server_message.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "service/vexa-service/src/optimizer_host/host.h"
#include "service/vexa-service/src/optimizer_host/program_updater.h"
#include "service/vexa-service/src/optimizer_host/workers.h"
#include "service/vexa-service/src/process_masks/coordinator.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/start.h"

namespace vexa::service {
namespace {

constexpr std::string_view kOptimizerTarget = "vexa_service::platform::windows::optimizer";

// `work` on the blocking pool, awaited: its result, or the text of a run that panicked or was
// cancelled (the coordinator's deferred ledger saves, service control's passes).
template <typename T>
asio::awaitable<std::expected<T, std::string>> run_on_pool(runtime::BlockingPool* pool, std::function<T()> work) {
  auto handle = pool->spawn(std::move(work));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(joined.error().text);
  co_return std::move(*joined);
}

}  // namespace

asio::awaitable<ActorResult> run_optimizer_host(runtime::Receiver<OptimizerInboxItem> requests,
                                                runtime::Sender<OutboundFrame> loopback,
                                                runtime::Notify event_logs_cleared, runtime::CancellationToken shutdown,
                                                runtime::CancellationToken ended, platform::Platform facilities,
                                                std::function<std::optional<store::Database>()> open_database,
                                                runtime::BlockingPool* pool) {
  optimizer_host::OptimizerWorkDurations work_durations;
  optimizer_host::OptimizerHostDurations host_durations;
  if (facilities.registry && optimizer_host::short_test_durations_requested(*facilities.registry)) {
    log::warn(kOptimizerTarget, "optimizer durations shortened by the test setting");
    work_durations = optimizer_host::shortened(work_durations);
    host_durations = optimizer_host::shortened(host_durations);
  }
  optimizer_host::OptimizerHostInputs inputs{
      .requests = std::move(requests),
      .outgoing = std::move(loopback),
      .event_logs_cleared = std::move(event_logs_cleared),
      .shutdown = std::move(shutdown),
      .work = optimizer_host::make_optimizer_work(facilities, pool, work_durations, std::move(open_database)),
      .pool = pool,
      .clock = runtime::steady_clock(),
      .durations = host_durations,
      .ended = std::move(ended)};
  auto result = co_await optimizer_host::run_optimizer_host(std::move(inputs));
  if (!result) co_return std::unexpected(result.error().text());
  co_return ActorResult{};
}

ActorResult vpn_host_start(asio::any_io_executor runtime, runtime::Receiver<ipc::VpnRequest> requests,
                           runtime::Sender<OutboundFrame> loopback, runtime::CancellationToken shutdown,
                           runtime::WatchReceiver<bool> sleeping, bool stored_config_found,
                           VpnHostFacilities facilities) {
  std::optional<std::string> probe;
  if (facilities.platform.processes && facilities.platform.files)
    if (auto found = latency::find_latency_probe(*facilities.platform.processes, *facilities.platform.files))
      probe = found->text();
  auto result = vpn_service::host::vpn_host_start({.runtime = std::move(runtime),
                                                   .blocking = facilities.blocking,
                                                   .facilities = std::move(facilities.platform),
                                                   .open_database = std::move(facilities.open_database),
                                                   .latency_probe_path = std::move(probe),
                                                   .durations = facilities.durations,
                                                   .requests = std::move(requests),
                                                   .sleeping = std::move(sleeping),
                                                   .shutdown = std::move(shutdown),
                                                   .responses = std::move(loopback),
                                                   .last_config_present = stored_config_found});
  if (!result) return std::unexpected(vpn_service::vpn_host_error_message(result.error()));
  return {};
}

ActorResult program_updater(runtime::Sender<OutboundFrame> loopback, runtime::Receiver<ProgramUpdateNudge> nudges,
                            std::shared_ptr<platform::PackageManager> packages) {
  return optimizer_host::program_updater(std::move(loopback), std::move(nudges), std::move(packages));
}

CoordinatorHandle start_process_mask_coordinator(runtime::Runtime& rt, runtime::Sender<OutboundFrame> loopback,
                                                 runtime::CancellationToken shutdown,
                                                 process_masks::CoordinatorPlatform platform,
                                                 std::shared_ptr<runtime::TimeSource> clock) {
  auto [requests_tx, requests_rx] = runtime::make_channel<CoordinatorRequest>(kCoordinatorRequestCapacity);
  auto [connections_tx, connections_rx] = runtime::make_channel<ConnectionEvent>(kCoordinatorConnectionCapacity);
  process_masks::SaveRunner save_runner = [pool = &rt.blocking_pool()](auto save) {
    return run_on_pool<std::expected<void, std::string>>(pool, std::move(save));
  };
  auto task = rt.spawn(
      process_masks::process_mask_coordinator(process_masks::CoordinatorInputs{.requests = std::move(requests_rx),
                                                                               .connections = std::move(connections_rx),
                                                                               .loopback = std::move(loopback),
                                                                               .shutdown = std::move(shutdown),
                                                                               .platform = std::move(platform),
                                                                               .clock = std::move(clock),
                                                                               .save_runner = std::move(save_runner),
                                                                               .durations = {}}));
  return CoordinatorHandle{std::move(requests_tx), std::move(connections_tx), std::move(task)};
}

runtime::TaskHandle<void> start_service_control(
    runtime::Runtime& rt, runtime::WatchReceiver<TrackedGames> games,
    runtime::Receiver<ipc::client::ServiceControl> requests, runtime::Sender<OutboundFrame> loopback,
    runtime::CancellationToken shutdown, std::shared_ptr<background_control::ServiceControlPlatform> platform,
    std::shared_ptr<background_control::StoppedServicesLedgerStore> ledger_store) {
  background_control::ReconcileRunner runner = [pool = &rt.blocking_pool()](auto pass) {
    return run_on_pool<background_control::ReconcileResult>(pool, std::move(pass));
  };
  return rt.spawn(background_control::service_control_actor_shell(
      background_control::ServiceControlInputs{.shutdown = std::move(shutdown),
                                               .games = std::move(games),
                                               .requests = std::move(requests),
                                               .loopback = std::move(loopback),
                                               .platform = std::move(platform),
                                               .store = std::move(ledger_store),
                                               .clock = runtime::steady_clock(),
                                               .runner = std::move(runner)}));
}

runtime::TaskHandle<void> start_background_isolation(runtime::Runtime& rt, BackgroundIsolationInputs inputs) {
  background_control::isolation::PlanRunner runner = [pool = &rt.blocking_pool()](auto compute) {
    return run_on_pool<std::optional<background_control::isolation::IsolationPlan>>(pool, std::move(compute));
  };
  // Named and moved: g++ 12 destroys a prvalue argument of a coroutine twice.
  background_control::isolation::IsolationActorInputs actor_inputs{.games = std::move(inputs.games),
                                                                   .processes = std::move(inputs.processes),
                                                                   .platform = std::move(inputs.platform),
                                                                   .settings = std::move(inputs.settings),
                                                                   .tracked_keys = std::move(inputs.tracked_keys),
                                                                   .clear_requests = std::move(inputs.clear_requests),
                                                                   .coordinator = std::move(inputs.coordinator),
                                                                   .shutdown = std::move(inputs.shutdown),
                                                                   .runner = std::move(runner)};
  return rt.spawn(background_control::isolation::background_isolation_actor(std::move(actor_inputs)));
}

}  // namespace vexa::service
