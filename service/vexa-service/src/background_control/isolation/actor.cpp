/*
 * Runs an event loop that merges settings, tracked keys, clear requests, running games and process
 * changes into one policy input and turns it into requests for the process-mask coordinator. A
 * handler updates the input, raises its generation if the content changed, takes a new sequence
 * number and calls policy_step, which starts a job or parks the trigger. The finished job comes
 * back through the same loop, where job_finished checks both numbers before sending, then runs the
 * parked trigger. The loop ends on shutdown, on a closed input or when the coordinator no longer
 * accepts requests.
 */
#include "service/vexa-service/src/background_control/isolation/actor.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/white_space.h"
#include "service/vexa-service/src/text/process_key.h"

namespace vexa::service::background_control::isolation {
namespace {

using process_monitor::ProcessInventory;
using process_monitor::TrackedGames;

// Coroutines here take their arguments by reference, or as named values moved in, and the
// values that cross a co_await are named: g++ 12 destroys a prvalue argument of a coroutine, and
// some temporaries of a co_await expression, twice.

// The trigger a job runs for.
struct JobRequest {
  // A copy taken when the job starts, so later changes to the actor's input don't reach a running
  // computation. Its generation records which content the job saw.
  IsolationPolicyInput input;
  ProcessInventory snapshot;
  std::uint64_t sequence = 0;
};

// Generation and sequence are handed back unchanged so job_finished can judge whether the result
// still counts. computed is true for a plan from the platform and false for a release, and becomes
// the request's active flag.
struct Completed {
  IsolationPlan plan;
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  bool computed = false;
  BackgroundIsolationPreset preset = BackgroundIsolationPreset::Disabled;
};
// Returns the whole request, because a retry reuses its snapshot and sequence, and the empty plan
// sent meanwhile needs its preset.
struct Failed {
  JobRequest request;
};
using IsolationJobOutcome = std::variant<Completed, Failed>;

// Holds no policy input: policy_step reads input_ when the trigger finally runs, so only the
// snapshot is as old as the trigger.
struct PendingTrigger {
  std::uint64_t sequence = 0;
  ProcessInventory snapshot;
};

asio::awaitable<IsolationJobOutcome> isolation_reconciliation_worker(JobRequest request,
                                                                     std::shared_ptr<const IsolationPlatform> platform,
                                                                     PlanRunner runner) {
  // The closure owns copies of input and snapshot and a share of the platform, since it runs away
  // from this coroutine and the request must stay whole for a Failed result.
  std::function<std::optional<IsolationPlan>()> compute = [input = request.input, snapshot = request.snapshot,
                                                           platform] {
    return compute_isolation_plan(*platform, input, snapshot);
  };
  auto result = co_await runner(std::move(compute));
  if (!result) {
    log::warn(kIsolationLogTarget, "background_isolation: reconciliation worker failed: {}", result.error());
    co_return Failed{std::move(request)};
  }
  // A computation that ended normally but produced no plan also counts as failed; there is no
  // error text to log.
  if (!*result) co_return Failed{std::move(request)};
  const auto generation = request.input.generation;
  const auto preset = request.input.preset;
  co_return Completed{std::move(**result), generation, request.sequence, true, preset};
}

// Nothing is computed, yet the release runs as a job too, so its result passes the same generation
// and sequence checks as a computed plan.
asio::awaitable<IsolationJobOutcome> release_isolation_job(std::uint64_t sequence, std::uint64_t generation,
                                                           BackgroundIsolationPreset preset) {
  IsolationPlan empty;
  // job_finished stores this pointer as previous_assignments, so it gets an empty map here.
  empty.assignments = std::make_shared<const std::unordered_map<std::uint32_t, Assignment>>();
  co_return Completed{std::move(empty), generation, sequence, false, preset};
}

// Drops entries that normalize to nothing but keeps order and duplicates, so the same entries in
// another order count as a change in settings_received.
std::vector<std::string> process_keys_of(std::vector<std::string> entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries)
    if (auto key = text::normalize_path_string(entry); !key.empty()) keys.push_back(std::move(key));
  return keys;
}

// Unlike the process lists, service names only lose surrounding white space; the text inside stays
// as sent.
std::vector<std::string> trimmed_names_of(std::vector<std::string> entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries)
    if (const auto trimmed = vexa::text::trim_white_space(entry); !trimmed.empty()) names.emplace_back(trimmed);
  return names;
}

class IsolationPolicyActor {
 public:
  explicit IsolationPolicyActor(IsolationActorInputs in) : in_(std::move(in)) {}

  asio::awaitable<void> run() {
    // Must be set before the loop, because policy_step spawns jobs on it.
    executor_ = co_await asio::this_coro::executor;
    log::info(kIsolationLogTarget, "background_isolation: policy actor started");
    co_await loop();
    // Covers the exits through a closed input or a lost coordinator, where a job may still be
    // running. The shutdown branch has already cleared job_.
    if (job_.valid()) job_.abort();
    log::info(kIsolationLogTarget, "background_isolation: policy actor stopped");
  }

 private:
  asio::awaitable<void> loop() {
    for (;;) {
      // The waits are built anew on each pass, since the previous ones were moved into select.
      // Their order there fixes the case numbers below, so a new source has to be added in both
      // places.
      auto cancelled = in_.shutdown.on_cancelled();
      auto job_done = runtime::when(job_.valid(), job_.on_done());
      auto games = in_.games.on_changed();
      auto settings = in_.settings.on_recv();
      auto keys = in_.tracked_keys.on_recv();
      auto clears = in_.clear_requests.on_recv();
      // While no isolation applies, process changes are not awaited; each would only start another
      // release job and send one more empty plan.
      auto snapshots = runtime::when(watching_snapshots(), in_.processes.on_changed());
      auto woke =
          co_await runtime::select(std::move(cancelled), std::move(job_done), std::move(games), std::move(settings),
                                   std::move(keys), std::move(clears), std::move(snapshots));
      switch (woke.index()) {
        case 0:
          // On shutdown the job is dropped first, then an empty plan goes out as the last request.
          // Whether it arrives makes no difference, as the actor stops either way.
          if (job_.valid()) job_.abort();
          job_ = {};
          {
            const bool sent = co_await send_empty_plan(input_.preset);
            (void)sent;
          }
          co_return;
        case 1: {
          // The result is moved out and the handle cleared before job_finished runs. That call
          // ends in run_pending, and with job_ still valid policy_step would only park the trigger
          // again.
          auto result = std::move(std::get<1>(woke));
          job_ = {};
          const bool open = co_await job_finished(result);
          if (!open) co_return;
          break;
        }
        case 2:
          // A false or empty result ends the actor; cases 2 to 6 all follow this rule.
          if (!std::get<2>(woke)) co_return;
          games_changed();
          break;
        case 3: {
          auto& settings = std::get<3>(woke);
          if (!settings) co_return;
          settings_received(std::move(*settings));
          break;
        }
        case 4: {
          auto& keys = std::get<4>(woke);
          if (!keys) co_return;
          tracked_keys_received(std::move(*keys));
          break;
        }
        case 5: {
          auto& request = std::get<5>(woke);
          if (!request) co_return;
          const bool open = co_await clear_received(*request);
          if (!open) co_return;
          break;
        }
        default:
          if (!std::get<6>(woke)) co_return;
          // A new process list alone leaves the generation as it is, so a running job's
          // assignments can still be used afterwards.
          trigger();
          break;
      }
    }
  }

  // Decides three things together: whether the loop listens for process changes, whether
  // policy_step computes or releases, and whether earlier assignments are kept.
  [[nodiscard]] bool watching_snapshots() const {
    return input_.preset != BackgroundIsolationPreset::Disabled && !input_.running_games.empty();
  }

  // Call it after input_ has been updated, since it tests the new preset and games. The higher
  // generation makes a running job's result void, and once isolation no longer applies the old
  // assignments go too, so the next plan starts without them.
  void content_changed() {
    ++input_.generation;
    if (!watching_snapshots()) input_.previous_assignments = no_assignments();
  }

  // Marks the inventory as seen, so the snapshot used here doesn't wake the loop a second time.
  // The new sequence number keeps the plan of an older job from being sent.
  void trigger() {
    ++sequence_;
    policy_step(sequence_, in_.processes.get_and_mark_seen());
  }

  void games_changed() {
    TrackedGames games = in_.games.get_and_mark_seen();
    if (games != input_.running_games) {
      input_.running_games = std::move(games);
      content_changed();
    }
    trigger();
  }

  void settings_received(ipc::client::BackgroundIsolation settings) {
    auto processes = process_keys_of(std::move(settings.processes));
    auto services = trimmed_names_of(std::move(settings.services));
    auto excluded = process_keys_of(std::move(settings.excluded_processes));
    // The comparison has to cover each field copied below; one left out would not be applied when
    // it alone changed.
    const bool same = settings.preset == input_.preset && processes == input_.custom_processes &&
                      services == input_.custom_services && excluded == input_.custom_excluded_processes &&
                      settings.cpu_core_anchors == input_.custom_cpu_core_anchors;
    if (!same) {
      input_.preset = settings.preset;
      input_.custom_processes = std::move(processes);
      input_.custom_services = std::move(services);
      input_.custom_excluded_processes = std::move(excluded);
      input_.custom_cpu_core_anchors = std::move(settings.cpu_core_anchors);
      content_changed();
    }
    trigger();
  }

  // Collected in a set, so order and duplicates don't count as a change here, unlike in the
  // settings lists.
  void tracked_keys_received(std::vector<std::string> keys) {
    std::set<std::string> normalized;
    for (const auto& key : keys)
      if (auto k = text::normalize_path_string(key); !k.empty()) normalized.insert(std::move(k));
    if (normalized != input_.tracked_process_keys) {
      input_.tracked_process_keys = std::move(normalized);
      content_changed();
    }
    trigger();
  }

  // False when the coordinator is gone.
  asio::awaitable<bool> clear_received(ipc::client::ClearProcessIsolation& request) {
    if (auto key = text::normalize_path_string(request.process_name); !key.empty()) {
      // A repeated key is not inserted again and leaves the generation alone, but the clear
      // request is still forwarded.
      if (input_.cleared_process_keys.insert(std::move(key)).second) content_changed();
    }
    // Does the work of trigger() in two halves, so that the clear request reaches the coordinator
    // before a plan computed with the new key. The key had to be built earlier, because
    // process_name is moved into the request.
    ++sequence_;
    process_masks::CoordinatorRequest clear =
        process_masks::request::ClearProcessIsolation{std::move(request.process_name), request.request_id};
    const bool sent = co_await send(clear);
    if (!sent) co_return false;
    policy_step(sequence_, in_.processes.get_and_mark_seen());
    co_return true;
  }

  void policy_step(std::uint64_t sequence, ProcessInventory snapshot) {
    if (job_.valid()) {
      // A newer trigger overwrites the parked one. If triggers 5, 6 and 7 arrive while job 4 runs,
      // only 7 runs afterwards, and job 4's plan is not sent because sequence_ is already 7.
      pending_ = PendingTrigger{sequence, std::move(snapshot)};
      return;
    }
    if (watching_snapshots()) {
      // A game the process list does not show yet: the plan in force stays until the list
      // catches up (its change is a trigger), rather than releasing everything for a failed run.
      if (snapshot_awaits_games(input_, snapshot)) return;
      JobRequest request{input_, std::move(snapshot), sequence};
      job_ = runtime::spawn(executor_, isolation_reconciliation_worker(std::move(request), in_.platform, in_.runner));
    } else {
      job_ = runtime::spawn(executor_, release_isolation_job(sequence, input_.generation, input_.preset));
    }
  }

  void run_pending() {
    if (!pending_) return;
    auto pending = std::move(*pending_);
    // A moved-from optional still holds a value; without the reset the same trigger would run
    // again after the next job.
    pending_.reset();
    policy_step(pending.sequence, std::move(pending.snapshot));
  }

  // False when the coordinator is gone.
  asio::awaitable<bool> job_finished(runtime::TaskResult<IsolationJobOutcome>& result) {
    if (!result) {
      // A cancelled task is not logged. In either case nothing is sent and no retry is counted;
      // only a parked trigger runs.
      if (!result.error().is_cancelled())
        log::warn(kIsolationLogTarget, "background_isolation: reconciliation task failed: {}", result.error().text);
      run_pending();
      co_return true;
    }
    if (auto* completed = std::get_if<Completed>(&*result)) {
      // Say a job started with generation 3 and sequence 8. A new process list raises only the
      // sequence to 9: the assignments are kept for the parked trigger, the plan is not sent. New
      // settings raise the generation to 4, and the result is ignored entirely.
      if (completed->generation == input_.generation) {
        // Must come before run_pending, which copies input_ into the next request.
        input_.previous_assignments = completed->plan.assignments;
        if (completed->sequence == sequence_) {
          const bool sent = co_await send_plan(completed->plan, completed->computed, completed->preset);
          if (!sent) co_return false;
        }
      }
      run_pending();
      co_return true;
    }
    auto& failed = std::get<Failed>(*result);
    // A newer trigger came in while the job ran, so this failure is neither answered nor retried.
    if (failed.request.sequence != sequence_) {
      run_pending();
      co_return true;
    }
    const bool sent = co_await send_empty_plan(failed.request.input.preset);
    if (!sent) co_return false;
    if (retries_ < kIsolationRetryLimit) {
      ++retries_;
      // Overwrites nothing, as a parked trigger would have raised sequence_ and left above. The
      // retry keeps its sequence, so its result can still pass the check and be sent.
      pending_ = PendingTrigger{failed.request.sequence, std::move(failed.request.snapshot)};
    }
    run_pending();
    co_return true;
  }

  asio::awaitable<bool> send_plan(const IsolationPlan& plan, bool computed, BackgroundIsolationPreset preset) {
    process_masks::CoordinatorRequest request = isolation_request_of(plan, computed, preset);
    const bool sent = co_await send(request);
    co_return sent;
  }

  // The plan that asks the coordinator to hold no isolation.
  asio::awaitable<bool> send_empty_plan(BackgroundIsolationPreset preset) {
    const IsolationPlan empty;
    const bool sent = co_await send_plan(empty, false, preset);
    co_return sent;
  }

  // Moves the content out of the caller's request, which must not be read afterwards. A false
  // result travels up to loop(), which then returns.
  asio::awaitable<bool> send(process_masks::CoordinatorRequest& request) {
    const auto sent = co_await in_.coordinator.send(std::move(request));
    if (sent) co_return true;
    log::warn(kIsolationLogTarget, "background_isolation: process-mask coordinator closed");
    co_return false;
  }

  IsolationActorInputs in_;
  asio::any_io_executor executor_;  // the actor's own; jobs run beside it
  // Changes to the policy content go together with content_changed(), which keeps the generation
  // in step; previous_assignments is the exception.
  IsolationPolicyInput input_;
  std::uint64_t sequence_ = 0;
  runtime::TaskHandle<IsolationJobOutcome> job_;
  std::optional<PendingTrigger> pending_;
  std::uint32_t retries_ = 0;
};

}  // namespace

process_masks::request::ApplyBackgroundIsolation isolation_request_of(const IsolationPlan& plan, bool computed,
                                                                      BackgroundIsolationPreset preset) {
  process_masks::request::ApplyBackgroundIsolation request;
  request.isolation_mask = system::DesiredMask(system::CpuSetIds{plan.cpu_set_ids});
  request.targets = plan.targets;
  if (plan.constraint) {
    request.layout_constraint = ipc::BackgroundIsolationLayoutConstraint{*plan.constraint, plan.physical_core_count,
                                                                         plan.selected_logical_count};
  }
  // Service hosts are listed in addition: they stay in targets and keep the same order here.
  for (const auto& target : plan.targets)
    if (plan.service_hosts.contains(target.pid)) request.service_host_identities.push_back(target);
  request.active = computed;
  request.preset = preset;
  return request;
}

asio::awaitable<void> background_isolation_actor(IsolationActorInputs inputs) {
  // The actor lives in this coroutine's frame, so it outlasts each suspension of run().
  IsolationPolicyActor actor(std::move(inputs));
  co_await actor.run();
}

}  // namespace vexa::service::background_control::isolation
