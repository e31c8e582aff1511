/*
 * Measures the round-trip time to every server group in the cached list and writes the times back
 * into that list. ping_servers claims the single run slot, copies one job per group and hands them
 * to measure_and_report, which spreads them over the blocking pool and collects the results
 * through a channel. ingest_ping_results stores them batch by batch and announces the changed
 * list, and finish_ping_run frees the slot and tells whether a newer list needs another run. A run
 * is tied to one list generation, one sign-out epoch and one session key; when any of them
 * changes, or the VPN stops being idle, its remaining results are discarded.
 */
#include "src/vpn/ping_run.h"

#include <algorithm>
#include <array>
#include <limits>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "libs/platform/icmp_echo.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/session.h"
#include "src/events/emit.h"
#include "src/vpn/server_list.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::vpn::windows::utils";
constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";

// Totals of one run. rtt_min starts at the largest value so that the first success replaces it,
// which means the three rtt fields say something only when success is above 0.
struct RunStats {
  std::uint64_t jobs = 0, completed = 0, success = 0, failure = 0, timed_out = 0;
  std::uint64_t updated = 0, rejected = 0, invalidated = 0;
  std::uint64_t rtt_min = std::numeric_limits<std::uint64_t>::max(), rtt_max = 0, rtt_sum = 0;
};

// No health at all prints as "ignored": the run was cut short, had no jobs or could not store its
// last results. That differs from a stored Unknown, which prints as "unknown".
std::string_view health_name(std::optional<PingHealth> health) {
  if (!health) return "ignored";
  switch (*health) {
    case PingHealth::Healthy: return "healthy";
    case PingHealth::Partial: return "partial";
    case PingHealth::Unavailable: return "unavailable";
    case PingHealth::Unknown: break;
  }
  return "unknown";
}

// last_health is kept as a plain byte; 4 and above become Unknown before the cast, so only 0 to 3
// are cast directly.
PingHealth health_of_stored(std::uint8_t value) {
  return value >= 4 ? PingHealth::Unknown : static_cast<PingHealth>(value);
}

// The early return avoids both a division by zero and printing the starting value of rtt_min. The
// average covers successful groups only and rounds down: a sum of 35 over 3 successes gives 11.
std::string rtt_text(const RunStats& s) {
  if (s.success == 0) return "rtt_min=none rtt_avg=none rtt_max=none";
  return fmt::format("rtt_min={} rtt_avg={} rtt_max={}", s.rtt_min, s.rtt_sum / s.success, s.rtt_max);
}

// One group's measurement, on a blocking-pool thread.
PingResult measure(const std::shared_ptr<platform::IcmpEcho>& icmp, PingResult job) {
  const auto address = platform::parse_ip_address(job.ping_ip);
  // A job without a usable address or ICMP handle is judged on no echoes, which gives Failed with
  // no time. It still yields a result, so the completed count can reach the job count.
  if (!address || !icmp) return judge_echoes(std::move(job), {});
  auto requester = icmp->open(*address, kEchoTtl, kEchoTimeLimit);
  if (!requester) return judge_echoes(std::move(job), {});
  const std::array<std::uint8_t, kEchoPayloadBytes> payload{};
  std::vector<EchoSample> echoes;
  for (int i = 0; i < kEchoesPerGroup; ++i) {
    auto reply = (*requester)->send_echo(payload);
    // A send that fails is recorded as Nothing and the next echo is still tried, so one error does
    // not decide the group.
    if (!reply) {
      echoes.push_back({EchoSample::Kind::Nothing, {}});
      continue;
    }
    switch (reply->status) {
      case platform::IcmpEchoStatus::Success: echoes.push_back({EchoSample::Kind::Reply, reply->round_trip}); break;
      case platform::IcmpEchoStatus::TimedOut:
      // Unreachable counts as a timeout, so a group with no good reply ends as TimedOut here but
      // as Failed when it saw only other errors.
      case platform::IcmpEchoStatus::Unreachable: echoes.push_back({EchoSample::Kind::TimedOut, {}}); break;
      case platform::IcmpEchoStatus::OtherError: echoes.push_back({EchoSample::Kind::Nothing, {}}); break;
    }
  }
  return judge_echoes(std::move(job), echoes);
}

// The checks after each finished job: the list, the session and an idle VPN still hold.
bool run_still_valid(const VpnContext& vpn, const VpnPingRunState& state, const PingRunRecord& run,
                     const PingSessionKey& key) {
  // These reads take no run or list lock, so the answer may be outdated at once. It serves to stop
  // a run early; ingest_ping_results repeats the checks under its locks before writing.
  return !state.list_replacing.load() && state.list_generation.load() == run.list_generation &&
         state.signout_epoch.load() == run.signout_epoch && ping_session_key_still_current(vpn, key) &&
         vpn_is_idle(*vpn.state);
}

// Jobs not completed plus one, without wrapping at the top. With 10 jobs and 4 completed the
// result is 7; with all 10 completed it is 1, the same value a refused final batch sets.
std::uint64_t saturating_invalidated(const RunStats& s) {
  const std::uint64_t left = s.jobs > s.completed ? s.jobs - s.completed : 0;
  return left == std::numeric_limits<std::uint64_t>::max() ? left : left + 1;
}

// The measuring and reporting of a run that passed its pre-run checks.
asio::awaitable<void> measure_and_report(const VpnContext& vpn, VpnPingRunState& state, const PingRunRecord& run,
                                         const PingSessionKey& key, std::vector<PingResult> jobs) {
  log::debug(kUtilsTarget, "vpn ping run started: run_id={} jobs={}", run.run_id, jobs.size());
  RunStats stats;
  stats.jobs = jobs.size();
  bool invalidated = false;
  std::vector<PingResult> waiting;
  // Made beside the platform bundle by the program's start.
  auto icmp = vpn.icmp;
  auto runtime = vpn.app->runtime;

  // Each job sends at most one result, so room for all of them keeps try_send from meeting a full
  // channel. The extra slot keeps the capacity above zero for an empty job list.
  auto [tx, rx] = runtime::make_channel<PingResult>(jobs.size() + 1);
  // Optional so that it can be dropped early. While this coroutine held a sender, recv would wait
  // forever for a job that was dropped unrun. launch copies it only while jobs remain, which is
  // before the reset.
  std::optional<runtime::Sender<PingResult>> sender(std::move(tx));
  std::size_t next = 0;
  auto launch = [&] {
    if (next >= jobs.size()) return;
    (void)runtime->spawn_blocking([icmp, job = std::move(jobs[next]), out = *sender]() mutable {
      (void)out.try_send(measure(icmp, std::move(job)));
    });
    if (++next == jobs.size()) sender.reset();  // the jobs hold the only senders now
  };
  // Fills the window of running jobs. After this, each received result launches one more, so no
  // more than kMaxPingsInFlight are out at a time.
  for (std::size_t i = 0; i < kMaxPingsInFlight; ++i) launch();
  if (jobs.empty()) sender.reset();

  while (stats.completed < stats.jobs) {
    auto finished = co_await rx.recv();
    if (!finished) {  // a job was dropped unrun (the pool is shutting down)
      invalidated = true;
      stats.invalidated = saturating_invalidated(stats);
      break;
    }
    launch();
    ++stats.completed;
    switch (finished->outcome) {
      case PingOutcome::Success:
        ++stats.success;
        // Reading rtt_ms without a check relies on judge_echoes, which sets it whenever the
        // outcome is Success.
        stats.rtt_min = std::min(stats.rtt_min, *finished->rtt_ms);
        stats.rtt_max = std::max(stats.rtt_max, *finished->rtt_ms);
        stats.rtt_sum += *finished->rtt_ms;
        break;
      case PingOutcome::TimedOut:
        ++stats.failure;
        ++stats.timed_out;
        break;
      case PingOutcome::Failed: ++stats.failure; break;
    }
    waiting.push_back(std::move(*finished));
    bool valid = run_still_valid(vpn, state, run, key);
    // Results are stored in batches, so the locks and the announcement are not paid for per group.
    // waiting is cleared only once a batch was applied; a refused batch ends the run.
    if (valid && waiting.size() >= kPingBatch) {
      const IngestOutcome applied = co_await ingest_ping_results(vpn, run, key, waiting);
      if (applied.applied) {
        stats.updated += applied.updated;
        stats.rejected += applied.rejected;
        waiting.clear();
      } else {
        valid = false;
      }
    }
    if (!valid) {
      invalidated = true;
      stats.invalidated = saturating_invalidated(stats);
      break;
    }
  }
  rx.close();  // results of jobs still out are dropped

  std::optional<PingHealth> health;
  if (!invalidated) {
    bool applied = true;
    // Stores the last, smaller batch. When it is refused the run gets no health and the list is
    // not persisted.
    if (!waiting.empty()) {
      const IngestOutcome outcome = co_await ingest_ping_results(vpn, run, key, waiting);
      applied = outcome.applied;
      stats.updated += outcome.updated;
      stats.rejected += outcome.rejected;
    }
    if (!applied) {
      stats.invalidated = 1;
    } else {
      // Ten successes with none rejected give Healthy; nine successes and one failure, or ten
      // successes with one result rejected, give Partial; ten failures give Unavailable. Without
      // jobs there is no verdict.
      if (stats.jobs == 0)
        health.reset();
      else if (stats.success == 0 && stats.failure == stats.jobs)
        health = PingHealth::Unavailable;
      else if (stats.rejected == 0 && stats.failure == 0 && stats.success == stats.jobs)
        health = PingHealth::Healthy;
      else
        health = PingHealth::Partial;
      // The co_await above can suspend, so the session is checked again before the list is written
      // out.
      if (state.signout_epoch.load() == run.signout_epoch && ping_session_key_still_current(vpn, key))
        persist_server_list(vpn);
    }
  }

  const std::string rtt = rtt_text(stats);
  // Reading and clearing in one step means an overlap is reported by one run only, and one
  // arriving just afterwards is left for the next.
  const std::uint64_t overlaps = state.suppressed_overlaps.exchange(0);
  if (health) {
    // Only a run with a verdict replaces the stored health, so a cut-short run does not hide a
    // later transition. Two Healthy runs in a row log just the summary.
    const std::uint8_t previous = state.last_health.exchange(static_cast<std::uint8_t>(*health));
    if (health_of_stored(previous) != *health)
      log::info(kUtilsTarget,
                "vpn ping health transition: run_id={} previous={} current={} jobs={} completed={} success={} "
                "failure={} timed_out={} {} updated={} rejected={} invalidated={} suppressed_overlaps={}",
                run.run_id, health_name(health_of_stored(previous)), health_name(health), stats.jobs, stats.completed,
                stats.success, stats.failure, stats.timed_out, rtt, stats.updated, stats.rejected, stats.invalidated,
                overlaps);
  }
  log::info(kUtilsTarget,
            "vpn ping run summary: run_id={} health={} jobs={} completed={} success={} failure={} timed_out={} {} "
            "updated={} rejected={} invalidated={} suppressed_overlaps={}",
            run.run_id, health_name(health), stats.jobs, stats.completed, stats.success, stats.failure, stats.timed_out,
            rtt, stats.updated, stats.rejected, stats.invalidated, overlaps);
}

}  // namespace

// Turns the echoes of one group into its outcome. One usable reply is enough for Success, whatever
// the others did; with none, a single timeout makes it TimedOut, and otherwise it is Failed.
PingResult judge_echoes(PingResult job, const std::vector<EchoSample>& echoes) {
  std::uint64_t sum = 0;
  std::uint64_t samples = 0;
  bool timed_out = false;
  for (const auto& echo : echoes) {
    if (echo.kind == EchoSample::Kind::TimedOut) {
      timed_out = true;
    } else if (echo.kind == EchoSample::Kind::Reply) {
      // A negative round trip is raised to 0 and fractions are cut off, so 0.9 ms becomes 0.
      // Anything outside 1 to kMaxSampleMs is left out of the average and treated as a timeout.
      const auto ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::max(echo.round_trip, std::chrono::nanoseconds{0}))
              .count());
      if (ms >= 1 && ms <= kMaxSampleMs) {
        sum += ms;
        ++samples;
      } else {
        timed_out = true;
      }
    }
  }
  if (samples > 0) {
    job.outcome = PingOutcome::Success;
    // The mean rounds down: replies of 10, 11 and 13 ms give 34 / 3 = 11.
    job.rtt_ms = sum / samples;
  } else {
    job.outcome = timed_out ? PingOutcome::TimedOut : PingOutcome::Failed;
    job.rtt_ms.reset();
  }
  return job;
}

// The key joins the account's sub with the session generation, so a new generation under the same
// account makes older keys stale. There is no key while the stored state belongs to another
// generation than the current counter.
std::optional<PingSessionKey> ping_session_key(const VpnContext& vpn) {
  const auto& shared = vpn.auth_state;
  if (!shared) return std::nullopt;
  const std::uint64_t generation = vpn.auth_generation->value.load();
  std::shared_lock read(shared->mu);
  if (!shared->state || shared->state->generation != generation) return std::nullopt;
  return PingSessionKey{shared->state->sub, generation};
}

bool ping_session_key_still_current(const VpnContext& vpn, const PingSessionKey& key) {
  // An empty optional never equals a key, so a missing session counts as no longer current.
  return ping_session_key(vpn) == key;
}

asio::awaitable<IngestOutcome> ingest_ping_results(const VpnContext& vpn, const PingRunRecord& run,
                                                   const PingSessionKey& key, const std::vector<PingResult>& results) {
  // Lock order is the session lock, then the run lock, then the list's own mutex; ping_servers
  // takes the last two in the same order. Keep it, or two coroutines can block each other. Each
  // wait may let the session or list change, hence the repeated checks.
  auto session_guard = co_await vpn.auth_lock->mutex.lock();
  if (!ping_session_key_still_current(vpn, key)) co_return IngestOutcome{};
  const auto& state = vpn.ping_run;
  auto ping_guard = co_await state->mu.lock();
  auto same_list = [&] {
    return !state->list_replacing.load() && state->list_generation.load() == run.list_generation;
  };
  if (!same_list() || !ping_session_key_still_current(vpn, key)) co_return IngestOutcome{};
  const bool idle = vpn_is_idle(*vpn.state);

  // applied tells that the batch met a matching list and session, even when every single result in
  // it was rejected.
  IngestOutcome outcome{true, 0, 0};
  std::optional<std::string> announcement;
  {
    const auto& cache = vpn.server_list;
    // A standard mutex must be released by the thread that locked it, so there must be no co_await
    // while this lock is held.
    std::unique_lock lock(cache->mu);
    if (!idle || !same_list() || !ping_session_key_still_current(vpn, key)) co_return IngestOutcome{};
    auto& entries = cache->entries;
    const GroupPositions& positions = server_group_positions(*cache);
    // Results mostly come in list order: with no pair twice in the list, the group after the
    // previous result's is tried before the index.
    std::size_t e = 0, g = 0;
    while (e < entries.size() && entries[e].groups.empty()) ++e;
    for (const auto& result : results) {
      // With duplicate pairs the cursor could settle on another copy than the index names, so it
      // is used only when unique. The scan keeps e and g on an existing group or e at the end,
      // which the first tests rely on.
      const bool at_cursor = positions.unique && e < entries.size() && entries[e].id == result.entry_id &&
                             entries[e].groups[g].id == result.group_id;
      if (!at_cursor) {
        // The index key holds the entry id in the upper 32 bits and the group id in the lower:
        // entry 2, group 5 becomes 8589934597. A pair no longer in the list is rejected and the
        // cursor stays where it was.
        auto it = positions.by_ids.find((std::uint64_t{result.entry_id} << 32) | result.group_id);
        if (it == positions.by_ids.end()) {
          ++outcome.rejected;
          continue;
        }
        std::tie(e, g) = it->second;
      }
      auto& group = entries[e].groups[g];
      // The cursor moves on to the next group of the list.
      for (++g; e < entries.size() && g >= entries[e].groups.size(); g = 0) ++e;
      // The time was measured against the job's address; if the group has another one now, the
      // result does not describe it. The cursor has already moved on, so the next result can still
      // match directly.
      if (group.ping_ip != result.ping_ip) {
        ++outcome.rejected;
        continue;
      }
      // A failed or timed-out result carries no time and so clears an older one. Equal values do
      // not count as updates, and a batch without updates announces nothing.
      if (group.rtt_ping != result.rtt_ms) {
        group.rtt_ping = result.rtt_ms;
        ++outcome.updated;
      }
    }
    // The announcement writes only the times into the list's text, cut once per list.
    if (outcome.updated > 0) {
      if (cache->rendered.empty()) cache->rendered = render_server_list_pieces(cache->entries);
      announcement = cache->rendered.empty() ? serialize_server_entries(cache->entries)
                                             : serialize_with_pieces(cache->rendered, cache->entries);
    }
  }
  // Sent after the list mutex is released but still under the session and run locks, so
  // announcements leave in the order the batches were stored.
  if (announcement) (void)emit_rendered_to_all_webviews(vpn.shell, "server_list_updated", std::move(*announcement));
  co_return outcome;
}

// Ends the claim made in ping_servers. Clearing the flag and reading the marker share the run
// lock, so no other run can claim the slot in between. A run on generation 4 with the marker at 5
// asks for a rerun; with the marker at 4 or 0 it does not.
asio::awaitable<bool> finish_ping_run(const VpnContext& vpn, const PingRunRecord& run) {
  const auto& state = vpn.ping_run;
  auto guard = co_await state->mu.lock();
  state->run_in_progress.store(false);
  (void)state->pinging.send(false);
  co_return state->superseded_generation.load() > run.list_generation;
}

asio::awaitable<void> ping_servers(const VpnContext& vpn) {
  const auto& state = vpn.ping_run;
  for (;;) {
    auto key = ping_session_key(vpn);
    if (!key) co_return;
    PingRunRecord run;
    std::vector<PingResult> jobs;
    bool started = false;
    {
      auto guard = co_await state->mu.lock();
      // While the list is being replaced nothing is claimed and no overlap is counted.
      if (!state->list_replacing.load()) {
        bool expected = false;
        // The exchange lets one caller claim the slot; a later caller only raises the overlap
        // count, which the running one logs.
        if (!state->run_in_progress.compare_exchange_strong(expected, true)) {
          state->suppressed_overlaps.fetch_add(1);
        } else {
          started = true;
          (void)state->pinging.send(true);
          const std::uint64_t generation = state->list_generation.load();
          const std::uint64_t marker = state->superseded_generation.load();
          // A marker up to this generation is covered by the run now starting and is cleared. At
          // generation 5 a marker of 5 is reset, while 6 stays and leads to a rerun.
          if (marker >= 1 && marker <= generation) state->superseded_generation.store(0);
          run.run_id = state->next_run_id.fetch_add(1);
          run.list_generation = generation;
          run.signout_epoch = state->signout_epoch.load();
          const auto& cache = vpn.server_list;
          // The jobs are copies, so measuring needs no list lock. Each starts as Failed without a
          // time until judge_echoes sets the real outcome.
          std::shared_lock lock(cache->mu);
          for (const auto& entry : cache->entries)
            for (const auto& group : entry.groups)
              jobs.push_back(PingResult{entry.id, group.id, group.ping_ip, std::nullopt, PingOutcome::Failed});
        }
      }
    }
    if (!started) {
      log::debug(kUtilsTarget, "ping_servers: skipped because a run is already in progress");
      co_return;
    }
    // The key was taken before waiting for the run lock, so it is checked again here along with
    // the VPN state.
    if (state->signout_epoch.load() != run.signout_epoch || !ping_session_key_still_current(vpn, *key) ||
        !vpn_is_idle(*vpn.state)) {
      log::debug(kUtilsTarget,
                 "vpn ping run summary: run_id={} jobs=0 completed=0 success=0 failure=0 updated=0 rejected=0 "
                 "invalidated=0 suppressed_overlaps={} skipped=active_or_changing",
                 run.run_id, state->suppressed_overlaps.exchange(0));
    } else {
      co_await measure_and_report(vpn, *state, run, *key, std::move(jobs));
    }
    // Both branches above must reach this call: with the flag left set, later calls would only be
    // counted as overlaps.
    const bool rerun = co_await finish_ping_run(vpn, run);
    if (!rerun || !vpn_is_idle(*vpn.state)) co_return;
  }
}

// The task keeps only a reference to vpn, so the context must outlive it.
void start_ping_task(const VpnContext& vpn) { (void)vpn.app->runtime->spawn(ping_servers(vpn)); }

asio::awaitable<void> refresh_server_pings_command(shell::Invocation inv, const VpnContext& vpn) {
  if (!require_signed_in(vpn)) {
    inv.reject("auth_state_missing");
    co_return;
  }
  if (!ping_session_key(vpn)) {
    inv.reject("ERROR_AUTH");
    co_return;
  }
  const std::size_t entries = copy_server_list(*vpn.server_list).size();
  log::debug(kCommandsTarget, "refresh_server_pings called: cache_size={}", entries);
  // The command answers only when ping_servers returns, reruns included. It also resolves when the
  // list is empty or the run was skipped, so an answer does not prove that new times were
  // measured.
  if (entries != 0) co_await ping_servers(vpn);
  inv.resolve_null();
}

}  // namespace vexa::app::vpn
