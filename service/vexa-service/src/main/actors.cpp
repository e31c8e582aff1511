#include "service/vexa-service/src/main/actors.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"

namespace vexa::service {
namespace {

constexpr auto kOptimizerTarget = "vexa_service::platform::windows::optimizer";

// Blocks the calling (blocking-pool) thread until the token is cancelled.
void block_until_cancelled(const runtime::CancellationToken& token) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait(lock, token.stop_token(), [] { return false; });
}

// Drops what reaches `inbox` until the token is cancelled (or the inbox closes and the token is).
template <typename T>
asio::awaitable<void> drop_until_cancelled(const runtime::Receiver<T>& inbox, const runtime::CancellationToken& token) {
  bool open = true;
  while (open) {
    auto event = co_await runtime::select(token.on_cancelled(), inbox.on_recv());
    if (event.index() == 0) co_return;
    open = std::get<1>(event).has_value();
  }
  co_await token.cancelled();
}

// drop_until_cancelled as a task of its own, owning its ends.
template <typename T>
asio::awaitable<void> drop_in_own_task(runtime::Receiver<T> inbox, runtime::CancellationToken token) {
  co_await drop_until_cancelled(inbox, token);
}

template <typename T>
asio::awaitable<void> drain_until_closed(const runtime::Receiver<T>& inbox) {
  for (;;) {
    auto item = co_await inbox.recv();
    if (!item) break;
  }
}

}  // namespace

asio::awaitable<void> run_frame_monitor(runtime::WatchReceiver<bool>, runtime::Sender<OutboundFrame>,
                                        runtime::Receiver<FrameMonitorInboxItem> requests,
                                        runtime::Receiver<ipc::HardwareSample> hardware_samples,
                                        runtime::Receiver<GamesSet> games, runtime::CancellationToken shutdown) {
  // The games sets are drained too: the process monitor waits for room in this channel, so an
  // unread channel would hold up its copies for the latency monitor.
  const auto executor = co_await asio::this_coro::executor;
  auto games_drain = runtime::spawn(executor, drop_in_own_task(std::move(games), shutdown));
  auto samples_drain = runtime::spawn(executor, drop_in_own_task(std::move(hardware_samples), shutdown));
  co_await drop_until_cancelled(requests, shutdown);
  auto games_end = co_await games_drain.join();
  auto samples_end = co_await samples_drain.join();
  (void)games_end;
  (void)samples_end;
}

asio::awaitable<ActorResult> run_optimizer_host(runtime::Receiver<OptimizerInboxItem> requests,
                                                runtime::Sender<OutboundFrame>, runtime::Notify,
                                                runtime::CancellationToken shutdown) {
  co_await drop_until_cancelled(requests, shutdown);
  co_return ActorResult{};
}

ActorResult vpn_host_start(asio::any_io_executor, runtime::Receiver<ipc::VpnRequest>, runtime::Sender<OutboundFrame>,
                           runtime::CancellationToken shutdown, runtime::WatchReceiver<bool>, bool) {
  block_until_cancelled(shutdown);
  log::info("vexa_service::vpn_service", "vpn host shut down");
  return {};
}

ActorResult program_updater(runtime::Sender<OutboundFrame>, runtime::Receiver<ProgramUpdateNudge> nudges) {
  // The channel is awaited on a private context: this thread belongs to the blocking pool.
  asio::io_context context;
  asio::co_spawn(context, drain_until_closed(nudges), asio::detached);
  context.run();
  log::info(kOptimizerTarget, "program updater update channel closed");
  log::info(kOptimizerTarget, "program_updater exiting");
  return {};
}

CoordinatorHandle start_process_mask_coordinator(const asio::any_io_executor& executor, runtime::Sender<OutboundFrame>,
                                                 runtime::CancellationToken shutdown) {
  auto [requests_tx, requests_rx] = runtime::make_channel<MaskCoordinatorRequest>(kCoordinatorRequestCapacity);
  auto [connections_tx, connections_rx] = runtime::make_channel<MaskCoordinatorConnectionEvent>(kCoordinatorConnectionCapacity);
  auto task = runtime::spawn(
      executor,
      [](runtime::Receiver<MaskCoordinatorRequest> requests, runtime::Receiver<MaskCoordinatorConnectionEvent> connections,
         runtime::CancellationToken token) -> asio::awaitable<void> {
        co_await token.cancelled();
        // Ends once both senders are gone: the pipe server's and isolation's clones, and the handle's.
        for (;;) {
          auto request = co_await requests.recv();
          if (!request) break;
        }
        for (;;) {
          auto event = co_await connections.recv();
          if (!event) break;
        }
      }(std::move(requests_rx), std::move(connections_rx), std::move(shutdown)));
  return CoordinatorHandle{std::move(requests_tx), std::move(connections_tx), std::move(task)};
}

asio::awaitable<void> service_control_actor_shell(runtime::WatchReceiver<TrackedGames>,
                                                  runtime::Receiver<ipc::client::ServiceControl> requests,
                                                  runtime::Sender<OutboundFrame>, runtime::CancellationToken shutdown,
                                                  std::shared_ptr<background_control::StoppedServicesStore>) {
  co_await drop_until_cancelled(requests, shutdown);
}

asio::awaitable<void> background_isolation_actor(BackgroundIsolationInputs inputs) {
  co_await drop_until_cancelled(inputs.settings, inputs.shutdown);
}

std::expected<void, ContextMenuApplyError> apply_context_menu_registry_entry(
    const ipc::ContextMenuAction&, bool) {
  const platform::WinError not_implemented{platform::win::kCallNotImplemented};
  return std::unexpected(ContextMenuApplyError{
      .kind = ContextMenuApplyErrorKind::Os, .os_error = not_implemented.code, .text = platform::os_error_text(not_implemented)});
}

}  // namespace vexa::service
