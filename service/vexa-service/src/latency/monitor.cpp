#include "service/vexa-service/src/latency/monitor.h"

#include <set>
#include <utility>

#include "libs/codec/encode_buffer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "service/vexa-service/src/latency/report.h"
#include "service/vexa-service/src/latency/tcp_endpoints.h"

namespace vexa::service::latency {
namespace {

constexpr std::string_view kLatencyProbeFileName = "latency_probe.exe";

// The folder of the running executable joined with "latency_probe.exe"; nothing when the
// executable's path is unknown or has no parent. The file is not checked.
std::optional<platform::WinPath> build_latency_probe_path(platform::Processes& processes) {
  auto executable = processes.current_executable();
  if (!executable) return std::nullopt;
  auto folder = executable->parent();
  if (!folder) return std::nullopt;
  return folder->join(kLatencyProbeFileName);
}

// What woke the monitor.
struct Wake {
  enum class Kind : std::uint8_t { Cancelled, GamesSet, GamesClosed, Tick };
  Kind kind;
  GamesSet games;
};

Wake from_games(std::optional<GamesSet> games) {
  if (!games) return Wake{Wake::Kind::GamesClosed, {}};
  return Wake{Wake::Kind::GamesSet, std::move(*games)};
}

// Waits for the shutdown, a games set (while the channel is open) and a tick (while games are
// tracked). Events are named locals: g++ 12 mishandles temporaries inside co_await expressions.
asio::awaitable<Wake> next_wake(const runtime::CancellationToken& shutdown, const runtime::Receiver<GamesSet>& games,
                                bool games_open, runtime::Interval& ticks, bool ticking) {
  auto cancelled = shutdown.on_cancelled();
  auto games_set = runtime::when(games_open, games.on_recv());
  auto tick = runtime::when(ticking, ticks.on_tick());
  auto got = co_await runtime::select(std::move(cancelled), std::move(games_set), std::move(tick));
  if (got.index() == 0) co_return Wake{Wake::Kind::Cancelled, {}};
  if (got.index() == 1) co_return from_games(std::move(std::get<1>(got)));
  co_return Wake{Wake::Kind::Tick, {}};
}

// Replaces the tracked pairs with those of `games`; pairs kept keep their state.
void apply_games_set(TrackedGames& tracked, const GamesSet& games) {
  std::erase_if(tracked, [&](const auto& entry) { return !games.contains(entry.first); });
  for (const auto& pair : games) {
    if (!tracked.contains(pair)) tracked.emplace(pair, std::make_shared<GameProbeState>());
  }
}

// Starts a probe run for every tracked game that qualifies this tick.
void start_probes(const TrackedGames& tracked, const EndpointsByProcess& endpoints, const platform::WinPath& probe_path,
                  const ProbeStarter& start_probe) {
  if (endpoints.empty()) return;
  for (const auto& [game, state] : tracked) {
    const auto found = endpoints.find(game.second);
    if (found == endpoints.end()) continue;
    const auto target = game_probe_target(game.first);
    if (!target) continue;
    const auto endpoint = choose_probe_endpoint(found->second, target->port);
    if (!endpoint) continue;
    if (!state->try_begin_probe()) continue;  // the game's previous run is still going
    start_probe(ProbeRun{probe_path, state, target->port, target->mode, endpoint->ip});
  }
}

// The endpoints of `pids`, read on the blocking pool while the calling task waits. A read the pool
// did not finish (it ended with the service, or the read threw) fails with the failure's text.
asio::awaitable<std::expected<EndpointsByProcess, std::string>> read_endpoints(
    runtime::BlockingPool& pool, std::shared_ptr<platform::TcpTable> table, std::set<std::uint32_t> pids) {
  auto reading =
      pool.spawn([table = std::move(table), pids = std::move(pids)] { return collect_tcp_endpoints(*table, pids); });
  auto joined = co_await reading.join();
  if (!joined) co_return std::unexpected(std::move(joined.error().text));
  co_return std::move(*joined);
}

}  // namespace

asio::awaitable<void> run_latency_monitor(LatencyMonitorInputs inputs) {
  TrackedGames tracked;
  codec::ServerEncodeBuffer buffer;
  bool games_open = true;
  if (!inputs.probe_path)
    log::error(kMonitorLogTarget, "failed to determine a usable latency_probe binary; latency measurement is disabled");

  auto ticks = inputs.clock->interval(inputs.tick_period, runtime::MissedTicks::Skip);
  for (;;) {
    auto waking = next_wake(inputs.shutdown, inputs.games, games_open, ticks, !tracked.empty());
    Wake wake = co_await std::move(waking);

    switch (wake.kind) {
      case Wake::Kind::Cancelled:
        log::info(kMonitorLogTarget, "Cancellation token triggered, stopping latency monitor");
        co_return;

      case Wake::Kind::GamesClosed:
        // No more set changes: the current games stay tracked until shutdown.
        games_open = false;
        continue;

      case Wake::Kind::GamesSet: {
        const bool was_idle = tracked.empty();
        apply_games_set(tracked, wake.games);
        if (was_idle && !tracked.empty()) ticks.reset();  // a tick is due at once
        const bool queued = co_await report_game_latency(tracked, buffer, inputs.loopback);
        if (!queued) co_return;
        continue;
      }

      case Wake::Kind::Tick: {
        std::set<std::uint32_t> pids;
        for (const auto& entry : tracked) pids.insert(entry.first.second);
        auto reading = read_endpoints(*inputs.blocking, inputs.tcp_table, std::move(pids));
        auto endpoints = co_await std::move(reading);
        if (!endpoints) {
          log::error(kTcpTableLogTarget, "Failed to acquire the TCP table {}", endpoints.error());
          continue;
        }
        if (inputs.probe_path) start_probes(tracked, *endpoints, *inputs.probe_path, inputs.start_probe);
        const bool queued = co_await report_game_latency(tracked, buffer, inputs.loopback);
        if (!queued) co_return;
        continue;
      }
    }
  }
}

std::optional<platform::WinPath> find_latency_probe(platform::Processes& processes, platform::FileSystem& files) {
  auto path = build_latency_probe_path(processes);
  if (!path) return std::nullopt;
  // Only a regular file is started: a link could point the service at any program.
  const auto metadata = files.metadata(*path);
  if (!metadata || metadata->is_directory || metadata->is_symbolic_link) return std::nullopt;
  return path;
}

asio::awaitable<void> resolve_latency_probe_path(LatencyMonitorPlatform platform,
                                                 runtime::Sender<OutboundFrame> loopback,
                                                 runtime::Receiver<GamesSet> games, runtime::CancellationToken shutdown,
                                                 LatencyMonitorDurations durations) {
  auto probe_path = find_latency_probe(*platform.processes, *platform.files);
  // Probe runs get strands of their own on the runtime's executor, not strands nested in this
  // task's strand: with nested strands a run's pipe reads and its deadline were seen never to
  // complete (asio 1.22), which would leave the game's in-flight flag set for good.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (const auto* strand = runtime::strand_of(executor)) executor = strand->get_inner_executor();
  ProbeStarter start_probe = [executor, processes = platform.processes, limits = durations.probe](ProbeRun run) {
    auto probe = run_latency_probe(processes, std::move(run), limits);
    (void)runtime::spawn(executor, std::move(probe));  // not awaited: each run ends within its deadline
  };
  LatencyMonitorInputs inputs{
      .loopback = std::move(loopback),
      .games = std::move(games),
      .shutdown = std::move(shutdown),
      .probe_path = std::move(probe_path),
      .tcp_table = std::move(platform.tcp_table),
      .blocking = platform.blocking,
      .start_probe = std::move(start_probe),
      .clock = runtime::steady_clock(),
      .tick_period = std::chrono::duration_cast<runtime::Clock::duration>(durations.tick_period)};
  auto monitor = run_latency_monitor(std::move(inputs));
  co_await std::move(monitor);
}

}  // namespace vexa::service::latency
