// The director's intake of the service's messages, its configuration refresh, and the observation
// of one game process with the decision of the game's profile.

#include "src/core_director/director.h"

#include <algorithm>
#include <set>

#include "libs/runtime/log.h"
#include "src/core_director/recommended_profiles.h"

namespace vexa::app::core_director {
namespace {

std::string_view profile_id_of(const ProfileChoice& choice) {
  return choice.applied_profile_id ? std::string_view(*choice.applied_profile_id) : kRecommendedProfileId;
}

}  // namespace

GameMaskObservation observation_of(const ipc::GameMaskUpdate& update) {
  GameMaskObservation o;
  o.pid = update.pid;
  o.game_key = update.key;
  o.display_name = update.title;
  o.process_name = update.process_key;
  o.readback = update.snapshot;
  o.identity = update.creation_time;
  o.listed = update.inherited;
  o.untrack = update.stopped;
  o.alive = !update.stopped || update.stopped_reason != ipc::GameMaskStoppedReason::Running;
  return o;
}

std::optional<CoreDirectorMessage> core_director_message_of(const ipc::ServerMessage& message) {
  if (auto* update = std::get_if<ipc::server::GameMaskChanged>(&message)) return observation_of(update->update);
  if (auto* error = std::get_if<ipc::server::MaskError>(&message)) return error->error;
  if (auto* result = std::get_if<ipc::server::MaskOperationResult>(&message)) return result->result;
  return std::nullopt;
}

ProfileChoice resolve_game_profile(RecommendedProfileStore& store, std::string_view game_key,
                                   const CoreDirectorConfig& config, const GameMasks& masks, const CpuFacts& facts) {
  if (!config.enabled || config.mode == "disabled") return {};
  auto custom = config.custom_profiles.find(std::string(game_key));
  if (custom != config.custom_profiles.end())
    return resolve_custom_profile(store, game_key, custom->second, facts, masks.named_masks, masks.thread_count_hint);
  if (config.mode == "manual") return {};
  auto profile = find_recommended_profile(store, game_key);
  if (!profile) return {};
  ProfileChoice choice;
  choice.applied_profile_id = profile->id;
  choice.profile_source = BoostProfileSource::VexaRecommended;
  if (auto first = first_recommended_mask(profile->rules, facts, masks.named_masks)) {
    choice.mask_kind = first->kind;
    choice.mask = first->mask;
  }
  return choice;
}

// ---- intake --------------------------------------------------------------------------------------

bool CoreDirector::game_key_in_use(const std::string& game_key) const {
  if (auto game = state_.processes_by_game.find(game_key);
      game != state_.processes_by_game.end() && !game->second.empty())
    return true;
  const auto carries = [&](const auto& table) {
    return std::any_of(table.begin(), table.end(),
                       [&](const auto& entry) { return entry.second.game_key == game_key; });
  };
  return carries(state_.pending_operations) || carries(state_.applied_boosts) || carries(state_.failed_boosts);
}

void CoreDirector::remove_pid_from_games(std::uint32_t pid, std::vector<std::string>* affected) {
  for (auto game = state_.processes_by_game.begin(); game != state_.processes_by_game.end();) {
    if (game->second.erase(pid) != 0 && affected != nullptr) affected->push_back(game->first);
    game = game->second.empty() ? state_.processes_by_game.erase(game) : std::next(game);
  }
}

void CoreDirector::forget_previous_instance(std::uint32_t pid, const std::string& game_key) {
  std::vector<std::string> affected{game_key};
  if (auto it = state_.pending_operations.find(pid); it != state_.pending_operations.end()) {
    affected.push_back(it->second.game_key);
    state_.pending_operations.erase(it);
  }
  if (auto it = state_.applied_boosts.find(pid); it != state_.applied_boosts.end()) {
    affected.push_back(it->second.game_key);
    state_.applied_boosts.erase(it);
  }
  if (auto it = state_.failed_boosts.find(pid); it != state_.failed_boosts.end()) {
    affected.push_back(it->second.game_key);
    state_.failed_boosts.erase(it);
  }
  remove_pid_from_games(pid, &affected);
  for (const auto& key : affected) {
    if (game_key_in_use(key)) continue;
    state_.applied_profiles.erase(key);
    state_.failure_warnings.erase(key);
    state_.conflict_warnings.erase(key);
  }
}

asio::awaitable<void> CoreDirector::on_game_mask(const GameMaskObservation& observation) {
  const std::uint32_t pid = observation.pid;
  if (observation.identity != 0) {
    auto known = state_.process_identities.find(pid);
    if (known != state_.process_identities.end() && known->second != 0 && known->second != observation.identity) {
      // A late end record of the earlier instance must not end the live boost of the current one.
      if (observation.untrack) {
        log::debug(kHelpersTarget,
                   "core_director: ignoring uncorrelated target-exit for pid={}: current process instance owns the "
                   "PID",
                   pid);
        co_return;
      }
      forget_previous_instance(pid, observation.game_key);
    }
    state_.process_identities[pid] = observation.identity;
  }
  co_await reconcile_live_boost(observation);
}

asio::awaitable<void> CoreDirector::on_cpu_mask_error(const ipc::CpuMaskError& error) {
  const std::uint32_t pid = error.pid;
  auto pending = state_.pending_operations.find(pid);
  auto applied = state_.applied_boosts.find(pid);
  auto failed = state_.failed_boosts.find(pid);
  auto listed = state_.game_processes.find(pid);
  // The service's error names the executable, not the game: it stands for the game key when the
  // director files the pid under none.
  std::string game_key = error.executable;
  if (pending != state_.pending_operations.end())
    game_key = pending->second.game_key;
  else if (applied != state_.applied_boosts.end())
    game_key = applied->second.game_key;
  else if (failed != state_.failed_boosts.end())
    game_key = failed->second.game_key;
  else if (listed != state_.game_processes.end())
    game_key = listed->second;

  auto game = state_.processes_by_game.find(game_key);
  const bool tracked = (game != state_.processes_by_game.end() && game->second.contains(pid)) ||
                       (pending != state_.pending_operations.end() && pending->second.game_key == game_key) ||
                       (applied != state_.applied_boosts.end() && applied->second.game_key == game_key) ||
                       (failed != state_.failed_boosts.end() && failed->second.game_key == game_key);
  if (!tracked || process_name_for(pid, game_key) != error.executable) {
    log::debug(kHelpersTarget, "core_director: ignoring uncorrelated cpu mask error for untracked {} pid={}: {}",
               game_key, pid, error.message);
    co_return;
  }
  if (error.reason == ipc::CpuMaskErrorReason::TargetExited) {
    auto identity = state_.process_identities.find(pid);
    if (identity != state_.process_identities.end() && identity->second != 0) {
      const std::uint64_t current = identity->second;
      if ((pending != state_.pending_operations.end() && pending->second.identity == current) ||
          (applied != state_.applied_boosts.end() && applied->second.identity == current) ||
          (failed != state_.failed_boosts.end() && failed->second.identity == current)) {
        log::debug(kHelpersTarget,
                   "core_director: ignoring uncorrelated target-exit for pid={}: current process instance owns the "
                   "PID",
                   pid);
        co_return;
      }
    }
  }
  MaskFailure failure{game_key,        pid,          error.executable,     error.message, 0,
                      error.mask_kind, error.reason, error.current_process};
  if (auto profile = state_.applied_profiles.find(game_key);
      profile != state_.applied_profiles.end() && profile->second.kind == error.mask_kind)
    failure.failed_mask = profile->second.mask;
  co_await handle_cpu_mask_error(failure);
}

asio::awaitable<void> CoreDirector::on_mask_result(const ipc::MaskOperationResult& result) {
  auto found = std::find_if(state_.pending_operations.begin(), state_.pending_operations.end(),
                            [&](const auto& entry) { return entry.second.operation_id == result.operation_id; });
  if (found == state_.pending_operations.end()) co_return;
  const std::uint32_t pid = found->first;
  const PendingMaskOperation op = found->second;
  const auto in_some_game = [&] {
    return std::any_of(state_.processes_by_game.begin(), state_.processes_by_game.end(),
                       [&](const auto& game) { return game.second.contains(pid); });
  };

  switch (result.status) {
    case ipc::MaskOperationStatus::Pending: break;
    case ipc::MaskOperationStatus::Applied:
      state_.pending_operations.erase(pid);
      state_.applied_boosts[pid] = AppliedBoost{op.game_key, op.identity};
      state_.failed_boosts.erase(pid);
      state_.failure_warnings.erase(op.game_key);
      break;
    case ipc::MaskOperationStatus::Cleared:
      state_.pending_operations.erase(pid);
      state_.applied_boosts.erase(pid);
      state_.failed_boosts.erase(pid);
      if (!in_some_game()) {
        state_.process_identities.erase(pid);
        if (!op.follow_up) state_.process_names.erase(pid);
      }
      if (op.follow_up) {
        co_await enqueue_set_game_mask(pid, op.game_key, op.follow_up->mask, op.follow_up->kind);
      } else if (!game_has_other_process(op.game_key, pid)) {
        state_.applied_profiles.erase(op.game_key);
        state_.conflict_warnings.erase(op.game_key);
      }
      break;
    case ipc::MaskOperationStatus::PersistenceFailed:
      state_.pending_operations[pid].retry = true;
      if (result.error)
        log::warn(kHelpersTarget, "core_director: transient mask persistence failure for {} pid={}: {}", op.game_key,
                  pid, result.error->message);
      break;
    case ipc::MaskOperationStatus::StaleEpoch: state_.pending_operations[pid].retry = true; break;
    case ipc::MaskOperationStatus::Failed:
      state_.pending_operations.erase(pid);
      if (op.kind == OperationKind::Clear) {
        if (!in_some_game() && !state_.applied_boosts.contains(pid)) state_.process_names.erase(pid);
        if (!game_has_other_process(op.game_key, pid)) {
          state_.applied_profiles.erase(op.game_key);
          state_.conflict_warnings.erase(op.game_key);
        }
        if (result.error)
          log::warn(kHelpersTarget, "core_director: terminal mask clear failure for {} pid={}: {}", op.game_key, pid,
                    result.error->message);
      } else if (result.error) {
        const auto& e = *result.error;
        const MaskFailure failure{op.game_key,
                                  pid,
                                  e.executable.empty() ? op.process_name : e.executable,
                                  e.message,
                                  op.mask.mask,
                                  op.mask.kind,
                                  e.reason,
                                  e.current_process};
        co_await handle_cpu_mask_error(failure);
        co_return;
      }
      break;
  }
  emit_core_director_update();
}

// ---- configuration refresh -----------------------------------------------------------------------

asio::awaitable<void> CoreDirector::refresh_configuration() {
  if (const auto& generation = context_->config_generation) state_.config_generation = generation->value.load();
  const CoreDirectorConfig config = core_director_config_snapshot(*context_);
  const GameMasks masks = resolve_game_masks(*context_->cpu_info);
  const CpuFacts facts = read_cpu_facts(*context_->system_snapshot);
  auto& store = *context_->recommended_profiles;

  std::set<std::string> known;
  for (const auto& [key, pids] : state_.processes_by_game) known.insert(key);
  for (const auto& [key, profile] : state_.applied_profiles) known.insert(key);
  for (const auto& [pid, failed] : state_.failed_boosts) known.insert(failed.game_key);
  for (const auto& [key, warning] : state_.failure_warnings) known.insert(key);

  std::vector<GameBoostWarning> extra_warnings;
  for (const auto& game_key : known) {
    const ProfileChoice choice = resolve_game_profile(store, game_key, config, masks, facts);
    std::vector<std::uint32_t> pids;
    if (auto game = state_.processes_by_game.find(game_key); game != state_.processes_by_game.end())
      for (const auto& [pid, readback] : game->second) pids.push_back(pid);
    std::optional<AppliedProfile> previous;
    if (auto it = state_.applied_profiles.find(game_key); it != state_.applied_profiles.end()) previous = it->second;

    if (!choice.mask_kind) {
      co_await enqueue_clear_game_mask(game_key, previous);
      for (auto& [pid, failed] : state_.failed_boosts)
        if (failed.game_key == game_key) failed.retry = true;
      continue;
    }
    const u128 mask = choice.mask;
    const MaskKind kind = *choice.mask_kind;
    // The pid's readback, while the pid is still under the game.
    const auto readback_of = [&](std::uint32_t pid) -> std::optional<ipc::ProcessMaskSnapshot> {
      auto game = state_.processes_by_game.find(game_key);
      if (game == state_.processes_by_game.end()) return std::nullopt;
      auto it = game->second.find(pid);
      if (it == game->second.end()) return std::nullopt;
      return it->second;
    };

    if (!previous) {
      for (std::uint32_t pid : pids) {
        std::optional<GameBoostWarning> warning;
        if (auto readback = readback_of(pid))
          warning = co_await handle_external_mask_conflict(game_key, pid, mask, kind, *readback, std::nullopt);
        if (warning) {
          conflict_resolved_warning(game_key, *warning);
          extra_warnings.push_back(*warning);
        } else {
          co_await enqueue_set_game_mask(pid, game_key, mask, kind);
        }
      }
      record_applied_profile(game_key, choice, mask, kind);
      co_await apply_game_boost(game_key, mask, kind);
      continue;
    }
    if (previous->profile_id == profile_id_of(choice) && previous->kind == kind && previous->mask == mask) {
      co_await apply_game_boost(game_key, mask, kind);
      continue;
    }
    bool conflict = false;
    for (std::uint32_t pid : pids) {
      auto readback = readback_of(pid);
      if (!readback) continue;
      if (auto warning = co_await handle_external_mask_conflict(game_key, pid, mask, kind, *readback, previous->kind)) {
        conflict = true;
        conflict_resolved_warning(game_key, *warning);
        extra_warnings.push_back(*warning);
      }
    }
    if (!conflict) state_.conflict_warnings.erase(game_key);
    co_await replace_game_boost(game_key, mask, kind, previous);
    record_applied_profile(game_key, choice, mask, kind);
    co_await apply_game_boost(game_key, mask, kind);
  }
  emit_core_director_update(extra_warnings);
}

// ---- observation and decision --------------------------------------------------------------------

void CoreDirector::record_applied_profile(const std::string& game_key, const ProfileChoice& choice, u128 mask,
                                          MaskKind kind) {
  state_.applied_profiles[game_key] =
      AppliedProfile{mask, std::string(profile_id_of(choice)), choice.profile_source, kind};
}

void CoreDirector::record_game_display_name(const std::string& game_key, const std::string& display_name) {
  if (!display_name.empty()) state_.game_display_names[game_key] = display_name;
}

void CoreDirector::clean_up_untracked(const GameMaskObservation& o) {
  bool game_left_empty = true;
  if (auto game = state_.processes_by_game.find(o.game_key); game != state_.processes_by_game.end()) {
    game->second.erase(o.pid);
    game_left_empty = game->second.empty();
  }
  if (o.alive) {
    state_.failed_boosts.erase(o.pid);
    state_.failure_warnings.erase(o.game_key);
  } else {
    state_.pending_operations.erase(o.pid);
    state_.applied_boosts.erase(o.pid);
    state_.process_identities.erase(o.pid);
    state_.failed_boosts.erase(o.pid);
  }
  if (game_left_empty) {
    state_.processes_by_game.erase(o.game_key);
    if (!game_has_other_process(o.game_key, o.pid)) {
      state_.applied_profiles.erase(o.game_key);
      state_.conflict_warnings.erase(o.game_key);
    }
  }
  if (!o.alive && !game_key_in_use(o.game_key)) {
    state_.applied_profiles.erase(o.game_key);
    state_.failure_warnings.erase(o.game_key);
    state_.conflict_warnings.erase(o.game_key);
  }
  if (!o.alive) state_.process_names.erase(o.pid);
  record_game_display_name(o.game_key, o.display_name);
}

asio::awaitable<void> CoreDirector::reconcile_live_boost(const GameMaskObservation& o) {
  const std::uint32_t pid = o.pid;
  state_.process_names[pid] = o.process_name;
  if (!o.untrack && o.listed)
    state_.game_processes[pid] = o.game_key;
  else
    state_.game_processes.erase(pid);

  std::optional<AppliedProfile> previous;
  if (auto it = state_.applied_profiles.find(o.game_key); it != state_.applied_profiles.end()) previous = it->second;
  auto known_identity = state_.process_identities.find(pid);
  const std::uint64_t identity = known_identity == state_.process_identities.end() ? 0 : known_identity->second;

  if (o.readback) {
    state_.processes_by_game[o.game_key][pid] = *o.readback;
  } else if (o.untrack) {
    if (o.alive && previous) {
      PendingMaskOperation op;
      op.operation_id = take_operation_id();
      op.kind = OperationKind::Clear;
      op.mask = {previous->kind, 0};
      op.identity = identity;
      op.process_name = process_name_for(pid, o.game_key);
      op.game_key = o.game_key;
      co_await store_and_send(pid, std::move(op));
    }
    clean_up_untracked(o);
    emit_core_director_update();
    co_return;
  }

  record_game_display_name(o.game_key, o.display_name);
  const CoreDirectorConfig config = core_director_config_snapshot(*context_);
  const GameMasks masks = resolve_game_masks(*context_->cpu_info);
  const CpuFacts facts = read_cpu_facts(*context_->system_snapshot);
  const ProfileChoice choice = resolve_game_profile(*context_->recommended_profiles, o.game_key, config, masks, facts);
  if (!choice.mask_kind) {
    co_await enqueue_clear_game_mask(o.game_key, previous);
    emit_core_director_update();
    co_return;
  }
  const u128 mask = choice.mask;
  const MaskKind kind = *choice.mask_kind;
  const bool kind_change = previous && previous->kind != kind;

  bool needed = true;
  const auto pending = state_.pending_operations.find(pid);
  const bool has_pending = pending != state_.pending_operations.end();
  if (has_pending) {
    const auto& op = pending->second;
    if (!op.retry && op.kind != OperationKind::Clear && op.game_key == o.game_key) needed = op.mask.kind != kind;
  }
  auto boost = state_.applied_boosts.find(pid);
  if (state_.failed_boosts.contains(pid) ||
      (boost != state_.applied_boosts.end() && boost->second.game_key == o.game_key))
    needed = has_pending && pending->second.retry;

  std::vector<GameBoostWarning> extra_warnings;
  if (!(o.readback && readback_shows(*o.readback, mask, kind) && !needed)) {
    std::optional<GameBoostWarning> warning;
    if (o.readback)
      warning = co_await handle_external_mask_conflict(o.game_key, pid, mask, kind, *o.readback,
                                                       previous ? std::optional(previous->kind) : std::nullopt);
    if (warning) {
      conflict_resolved_warning(o.game_key, *warning);
      extra_warnings.push_back(*warning);
    } else {
      state_.conflict_warnings.erase(o.game_key);
      if (kind_change)
        co_await replace_game_boost(o.game_key, mask, kind, previous);
      else
        co_await enqueue_set_game_mask(pid, o.game_key, mask, kind);
    }
  }
  record_applied_profile(o.game_key, choice, mask, kind);
  emit_core_director_update(extra_warnings);
}

}  // namespace vexa::app::core_director
