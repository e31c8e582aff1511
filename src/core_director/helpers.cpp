// The director's requests and pending operations, its failures, conflicts and warnings, and the
// publication of its state (game entries, `core_director_update`, the boost snapshot).

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/text/process_key.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/select.h"
#include "src/core_director/director.h"
#include "src/events/emit.h"
#include "src/state/tray_refresh.h"

namespace vexa::app::core_director {
namespace {

// Failure texts of send(). send_failed and retry_pending_operations write them into their log
// lines, while the choice to retry depends only on whether a text came back.
constexpr std::string_view kChannelClosed = "channel closed";
constexpr std::string_view kShuttingDown = "shutdown requested";

std::string_view kind_display_name(MaskKind kind) { return kind == MaskKind::CpuSet ? "CPU Set" : "Affinity"; }

MaskKind other_kind(MaskKind kind) { return kind == MaskKind::CpuSet ? MaskKind::Affinity : MaskKind::CpuSet; }

std::string_view request_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::Set: return "SetGameMask";
    case OperationKind::Clear: return "ClearGameMask";
    case OperationKind::ResolveConflict: return "external mask conflict";
  }
  return "";
}

// Turns a pending operation into its wire message. A Clear carries the kind but no mask value, and
// its follow_up is not part of the message: it stays in the stored operation. ResolveConflict
// leaves the switch by its break and is built by the last return.
ipc::ClientMessage request_message(std::uint32_t pid, const PendingMaskOperation& op) {
  switch (op.kind) {
    case OperationKind::Set:
      return ipc::client::SetGameMaskForIdentity{op.operation_id, pid, op.mask, op.process_name, op.identity};
    case OperationKind::Clear:
      return ipc::client::ClearGameMaskForIdentity{op.operation_id, pid,         op.mask.kind,
                                                   op.process_name, op.identity, false};
    case OperationKind::ResolveConflict: break;
  }
  return ipc::client::ResolveExternalMaskConflict{op.operation_id, pid,        op.conflicting_kind, op.mask,
                                                  op.process_name, op.identity};
}

}  // namespace

// Compares the mask read back from a process with the wanted one. A missing readback counts as not
// shown. An affinity mask with a bit at 64 or above never matches: for 1 << 64, mask >> 64 is 1
// and the result is false whatever was read.
bool readback_shows(const ipc::ProcessMaskSnapshot& readback, u128 mask, MaskKind kind) {
  if (kind == MaskKind::Affinity) return readback.affinity_mask && (mask >> 64) == 0 && *readback.affinity_mask == mask;
  return readback.cpu_set_mask && *readback.cpu_set_mask == mask;
}

CoreDirector::CoreDirector(std::shared_ptr<const CoreDirectorContext> context,
                           std::shared_ptr<CoreDirectorUpdatePayload> payload, runtime::CancellationToken token)
    : context_(std::move(context)), payload_(std::move(payload)), token_(std::move(token)) {}

// ---- requests and pending operations -------------------------------------------------------------

std::uint64_t CoreDirector::take_operation_id() {
  // Hands out the current id and advances the counter. After the largest 64-bit value it goes on
  // with 1, so wrapping does not produce 0.
  const std::uint64_t id = state_.next_operation_id;
  state_.next_operation_id = id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
  return id;
}

// Queues a message for the service, waiting until the channel takes it or the token is cancelled.
// An empty result means queued, not that the service has acted on it; otherwise the result is the
// reason as text.
asio::awaitable<std::optional<std::string>> CoreDirector::send(ipc::ClientMessage message) {
  const auto sender = context_->service_requests->sender;
  auto sent = co_await runtime::select(token_.on_cancelled(), sender.on_send(std::move(message)));
  // select() reports which of its two operations finished: index 0 is the cancellation, index 1
  // holds the outcome of the send.
  if (sent.index() == 0) co_return std::string(kShuttingDown);
  if (!std::get<1>(sent)) co_return std::string(kChannelClosed);
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> CoreDirector::send_request(std::uint32_t pid,
                                                                       const PendingMaskOperation& op) {
  // The message is built into a named local first: g++ 12 frees a temporary built inside the
  // co_await expression together with the callee's frame, leaving the queued copy dangling.
  ipc::ClientMessage message = request_message(pid, op);
  co_return co_await send(std::move(message));
}

// Logs a request that could not be queued and flags the pid's stored operation, so that the next
// retry_pending_operations sends it again. The entry is looked up afresh, because the map may have
// changed while the send was suspended; if it is gone, only the log line remains.
void CoreDirector::send_failed(std::string_view request, const std::string& game_key, std::uint32_t pid,
                               const std::string& error) {
  log::warn(kHelpersTarget, "core_director: failed to enqueue {} for {} pid={}: {}", request, game_key, pid, error);
  if (auto it = state_.pending_operations.find(pid); it != state_.pending_operations.end()) it->second.retry = true;
}

asio::awaitable<void> CoreDirector::store_and_send(std::uint32_t pid, PendingMaskOperation op) {
  const std::string game_key = op.game_key;
  const OperationKind kind = op.kind;
  // One operation is kept per pid, so this replaces an earlier one. It has to happen before the
  // send: send_failed sets its retry flag on the stored entry, and without one a failed request
  // would be lost.
  state_.pending_operations[pid] = op;
  if (auto failed = co_await send_request(pid, op)) send_failed(request_name(kind), game_key, pid, *failed);
}

asio::awaitable<void> CoreDirector::enqueue_set_game_mask(std::uint32_t pid, const std::string& game_key, u128 mask,
                                                          MaskKind kind) {
  // A pid with a recorded failure gets no new Set here. apply_game_boost is the way back for it,
  // since it first decides whether another attempt is due and removes the record.
  if (state_.failed_boosts.contains(pid)) co_return;
  PendingMaskOperation op;
  op.operation_id = take_operation_id();
  op.kind = OperationKind::Set;
  op.mask = {kind, mask};
  auto identity = state_.process_identities.find(pid);
  // An identity of 0 stands for a process whose identity has not been recorded.
  op.identity = identity == state_.process_identities.end() ? 0 : identity->second;
  op.process_name = process_name_for(pid, game_key);
  op.game_key = game_key;
  co_await store_and_send(pid, std::move(op));
}

// Gathers the pids a game's mask may have reached: those with a readback, those with an operation
// pending and those with a recorded boost. The result is a separate map, so callers can suspend
// and change the state while they loop over it.
std::map<std::uint32_t, AppliedBoost> CoreDirector::collect_clear_targets(const std::string& game_key) const {
  std::map<std::uint32_t, AppliedBoost> targets;
  if (auto game = state_.processes_by_game.find(game_key); game != state_.processes_by_game.end()) {
    for (const auto& [pid, readback] : game->second) {
      auto identity = state_.process_identities.find(pid);
      targets[pid] = {game_key, identity == state_.process_identities.end() ? 0 : identity->second};
    }
  }
  // Later sources overwrite earlier ones, so the identity noted when a boost was applied wins over
  // that of a pending operation, which wins over the currently known one. With identity 7 known
  // for pid 40 but 5 in its applied boost, the target carries 5.
  for (const auto& [pid, op] : state_.pending_operations)
    if (op.game_key == game_key) targets[pid] = {game_key, op.identity};
  for (const auto& [pid, boost] : state_.applied_boosts)
    if (boost.game_key == game_key) targets[pid] = boost;
  return targets;
}

// Queues a Clear of the profile's mask kind for each target of the game. Without a profile there
// is no kind to clear, and the call leaves everything as it is, the conflict warning included.
asio::awaitable<void> CoreDirector::enqueue_clear_game_mask(const std::string& game_key,
                                                            const std::optional<AppliedProfile>& profile) {
  if (!profile) co_return;
  for (const auto& [pid, target] : collect_clear_targets(game_key)) {
    if (auto it = state_.pending_operations.find(pid); it != state_.pending_operations.end()) {
      const auto& op = it->second;
      // An identical Clear already waiting is left alone, keeping its operation id. One with a
      // follow_up is not identical, since it still holds a mask to be set, and is replaced by a
      // plain Clear.
      if (op.kind == OperationKind::Clear && !op.follow_up && op.game_key == game_key &&
          op.mask.kind == profile->kind && op.identity == target.identity)
        continue;
    }
    PendingMaskOperation op;
    op.operation_id = take_operation_id();
    op.kind = OperationKind::Clear;
    op.mask = {profile->kind, 0};
    op.identity = target.identity;
    op.process_name = process_name_for(pid, game_key);
    op.game_key = game_key;
    co_await store_and_send(pid, std::move(op));
  }
  state_.conflict_warnings.erase(game_key);
}

// Moves a running game to a new mask. With the same kind, or no earlier profile, a Set simply goes
// to each target. When the kind changes, the old kind is cleared first and the new mask travels
// along as follow_up: from Affinity to CpuSet 0xF, the operation is a Clear with mask {Affinity,
// 0} and follow_up {CpuSet, 0xF}.
asio::awaitable<void> CoreDirector::replace_game_boost(const std::string& game_key, u128 mask, MaskKind kind,
                                                       const std::optional<AppliedProfile>& previous) {
  const auto targets = collect_clear_targets(game_key);
  if (!previous || previous->kind == kind) {
    for (const auto& [pid, target] : targets) co_await enqueue_set_game_mask(pid, game_key, mask, kind);
    co_return;
  }
  for (const auto& [pid, target] : targets) {
    if (auto it = state_.pending_operations.find(pid); it != state_.pending_operations.end()) {
      const auto& op = it->second;
      // A pending ResolveConflict for this very mask already names both the kind to remove and the
      // mask to apply, so a Clear must not take its place.
      if (op.kind == OperationKind::ResolveConflict && op.mask == ipc::RequestedMask{kind, mask}) continue;
    }
    PendingMaskOperation op;
    op.operation_id = take_operation_id();
    op.kind = OperationKind::Clear;
    op.mask = {previous->kind, 0};
    op.follow_up = ipc::RequestedMask{kind, mask};
    op.identity = target.identity;
    op.process_name = process_name_for(pid, game_key);
    op.game_key = game_key;
    co_await store_and_send(pid, std::move(op));
  }
}

// Gives failed processes of the game another attempt; processes without a failure record are not
// touched. A failure qualifies when it is flagged for retry or when the mask, the kind or the
// configuration generation differs from the failed attempt. The same request under the same
// configuration is therefore not repeated endlessly.
asio::awaitable<void> CoreDirector::apply_game_boost(const std::string& game_key, u128 mask, MaskKind kind) {
  // The chosen failures are copied first, because the loop below erases from failed_boosts and
  // suspends, and either could invalidate an iteration over the map itself.
  std::vector<std::pair<std::uint32_t, FailedBoost>> selected;
  for (const auto& [pid, failed] : state_.failed_boosts) {
    if (failed.game_key != game_key) continue;
    if (failed.retry || failed.mask != mask || failed.kind != kind ||
        failed.config_generation != state_.config_generation)
      selected.emplace_back(pid, failed);
  }
  for (const auto& [pid, failed] : selected) {
    PendingMaskOperation op;
    op.operation_id = take_operation_id();
    op.kind = OperationKind::Set;
    op.mask = {kind, mask};
    // The identity comes from the failure record, so the new attempt is aimed at the process that
    // failed, even if the pid is known under another identity by now.
    op.identity = failed.identity;
    op.process_name = process_name_for(pid, game_key);
    op.game_key = game_key;
    // The record has to go for the attempt to count: game_has_boosted_process and is_mask_applied
    // both ignore a pid as long as it is listed as failed.
    state_.failed_boosts.erase(pid);
    co_await store_and_send(pid, std::move(op));
  }
  // The game's failure warning stays while at least one of its processes still has a failure
  // record, for example one that did not qualify above.
  const bool failures_left = std::any_of(state_.failed_boosts.begin(), state_.failed_boosts.end(),
                                         [&](const auto& entry) { return entry.second.game_key == game_key; });
  if (!failures_left) state_.failure_warnings.erase(game_key);
}

// Adjusts the bookkeeping when the service connects, disconnects or starts a new epoch; a repeated
// report changes nothing. Recorded boosts and pending Set and ResolveConflict operations are
// forgotten, while Clears survive with their follow_up. Nothing is sent here: the survivors are
// flagged and wait for retry_pending_operations.
void CoreDirector::on_service_connection_changed(std::uint64_t epoch, bool connected) {
  if (epoch == state_.service_epoch && connected == state_.connected) return;
  state_.applied_boosts.clear();
  std::erase_if(state_.pending_operations, [](const auto& entry) { return entry.second.kind != OperationKind::Clear; });
  // Must be worked out before service_epoch is overwritten below. Going from epoch 3 to a
  // connected epoch 4 gives the surviving Clears new ids; merely losing the connection within
  // epoch 3 keeps their ids.
  const bool renumber = epoch > state_.service_epoch && connected;
  for (auto& [pid, op] : state_.pending_operations) {
    op.retry = true;
    if (renumber) op.operation_id = take_operation_id();
  }
  state_.service_epoch = epoch;
  state_.connected = connected;
}

// Sends the flagged operations again, and does nothing while disconnected, so the flags last until
// a connection exists. It works on copies, since pending_operations may change during each send.
asio::awaitable<void> CoreDirector::retry_pending_operations() {
  if (!state_.connected) co_return;
  std::vector<std::pair<std::uint32_t, PendingMaskOperation>> flagged;
  for (const auto& [pid, op] : state_.pending_operations)
    if (op.retry) flagged.emplace_back(pid, op);
  for (const auto& [pid, op] : flagged) {
    auto failed = co_await send_request(pid, op);
    // The flag is updated only if the pid still holds the operation that was sent. One that
    // replaced it meanwhile has another id and keeps its own flag; clearing that could drop a
    // retry it needs.
    if (auto it = state_.pending_operations.find(pid);
        it != state_.pending_operations.end() && it->second.operation_id == op.operation_id)
      it->second.retry = failed.has_value();
    if (failed)
      log::warn(kHelpersTarget, "core_director: failed to retry mask operation for {} pid={}: {}", op.game_key, pid,
                *failed);
  }
}

std::string CoreDirector::process_name_for(std::uint32_t pid, std::string_view fallback) const {
  auto it = state_.process_names.find(pid);
  return it == state_.process_names.end() ? std::string(fallback) : it->second;
}

// Tells whether a game still has a process that is boosted or about to be. It walks the pids with
// a readback, skips failed ones, and accepts a recorded boost or a pending operation other than a
// Clear. handle_cpu_mask_error uses the answer to decide whether the profile stays.
bool CoreDirector::game_has_boosted_process(const std::string& game_key) const {
  auto game = state_.processes_by_game.find(game_key);
  if (game == state_.processes_by_game.end()) return false;
  for (const auto& [pid, readback] : game->second) {
    if (state_.failed_boosts.contains(pid)) continue;
    if (auto boost = state_.applied_boosts.find(pid);
        boost != state_.applied_boosts.end() && boost->second.game_key == game_key)
      return true;
    if (auto op = state_.pending_operations.find(pid);
        op != state_.pending_operations.end() && op->second.kind != OperationKind::Clear)
      return true;
  }
  return false;
}

// Looks for another pid of the game among pending operations and recorded boosts. Processes known
// only by their readback or from the process listing do not count.
bool CoreDirector::game_has_other_process(const std::string& game_key, std::uint32_t pid) const {
  for (const auto& [other, op] : state_.pending_operations)
    if (other != pid && op.game_key == game_key) return true;
  for (const auto& [other, boost] : state_.applied_boosts)
    if (other != pid && boost.game_key == game_key) return true;
  return false;
}

// A boost counts as applied when three things agree: the pid has no failure record, a boost is
// recorded for this game, and the latest readback shows exactly this mask. The record alone is not
// enough, since the process may show a different mask by now.
bool CoreDirector::is_mask_applied(const std::string& game_key, std::uint32_t pid, u128 mask, MaskKind kind) const {
  if (state_.failed_boosts.contains(pid)) return false;
  auto boost = state_.applied_boosts.find(pid);
  if (boost == state_.applied_boosts.end() || boost->second.game_key != game_key) return false;
  auto game = state_.processes_by_game.find(game_key);
  if (game == state_.processes_by_game.end()) return false;
  auto readback = game->second.find(pid);
  if (readback == game->second.end()) return false;
  return readback_shows(readback->second, mask, kind);
}

// ---- failures, conflicts and warnings ------------------------------------------------------------

asio::awaitable<void> CoreDirector::handle_cpu_mask_error(const MaskFailure& failure) {
  // A process that ended before its mask was set is an ordinary event, so it is logged at debug
  // level only.
  const auto level = failure.reason == ipc::CpuMaskErrorReason::TargetExited ? log::Level::Debug : log::Level::Warn;
  log::log(level, kHelpersTarget, "core_director: cpu mask apply failed for {} pid={} kind={}: {}",
           failure.expected_process, failure.pid, contract::mask_kind_name(failure.kind), failure.text);
  // This comes before the calls of game_has_boosted_process below, which walk these readbacks and
  // must not count the failing pid. A game left without readbacks loses its entry altogether.
  if (auto game = state_.processes_by_game.find(failure.game_key); game != state_.processes_by_game.end()) {
    game->second.erase(failure.pid);
    if (game->second.empty()) state_.processes_by_game.erase(game);
  }
  state_.pending_operations.erase(failure.pid);

  if (failure.reason == ipc::CpuMaskErrorReason::TargetExited) {
    state_.failed_boosts.erase(failure.pid);
    // Only a warning about an exited target is withdrawn. One that tells of another failure stays,
    // as it may concern a different process of the game.
    if (auto w = state_.failure_warnings.find(failure.game_key);
        w != state_.failure_warnings.end() && w->second.message_id == "LIVE_BOOST_TARGET_EXITED")
      state_.failure_warnings.erase(w);
    if (!game_has_boosted_process(failure.game_key)) state_.applied_profiles.erase(failure.game_key);
    emit_core_director_update();
    co_return;
  }

  GameBoostWarning warning;
  warning.game_key = failure.game_key;
  warning.text = failure.text;
  if (failure.reason == ipc::CpuMaskErrorReason::PidRecycled) {
    warning.message_id = "LIVE_BOOST_PID_RECYCLED";
    warning.values = InterpolationValues{{"expectedProcess", failure.expected_process},
                                         {"currentProcess", failure.current_process.value_or("unknown")}};
  } else {
    warning.message_id = failure.kind == MaskKind::CpuSet ? "LIVE_BOOST_CPU_SET_FAILED" : "LIVE_BOOST_AFFINITY_FAILED";
    warning.values = InterpolationValues{{"processName", failure.expected_process}};
  }
  auto identity = state_.process_identities.find(failure.pid);
  // The failed mask, kind and configuration generation are kept so that apply_game_boost can tell
  // a changed request from the one that failed.
  state_.failed_boosts[failure.pid] = FailedBoost{
      failure.failed_mask,      failure.kind,     identity == state_.process_identities.end() ? 0 : identity->second,
      state_.config_generation, failure.game_key, false};
  // If nothing else in the game is boosted, the profile is dropped and the warning stored, so
  // later updates show it too. Otherwise it is a partial failure: the warning goes into this one
  // update and is not stored.
  if (!game_has_boosted_process(failure.game_key)) {
    state_.applied_profiles.erase(failure.game_key);
    warning.severity = BoostWarningSeverity::Warning;
    state_.failure_warnings[failure.game_key] = warning;
  } else {
    warning.severity = BoostWarningSeverity::Info;
    warning.kind = BoostWarningKind::PartialFailure;
  }
  emit_core_director_update({warning});
}

// Checks whether a process carries a mask of the other kind that the director did not set, and if
// so queues a request to replace it. Returns a warning for the caller to publish once the request
// is queued, and nothing when there is no conflict or the send failed.
asio::awaitable<std::optional<GameBoostWarning>> CoreDirector::handle_external_mask_conflict(
    const std::string& game_key, std::uint32_t pid, u128 mask, MaskKind kind, const ipc::ProcessMaskSnapshot& readback,
    std::optional<MaskKind> previous_kind) {
  const MaskKind conflicting = other_kind(kind);
  // If the previous profile used the other kind, that mask is the director's own and not a foreign
  // one; replace_game_boost clears it as part of the change.
  if (previous_kind == conflicting) co_return std::nullopt;
  // A missing or zero mask of the other kind is no conflict. For an Affinity target, a readback
  // with CPU set 0xF0 is one, while an empty CPU set is not.
  const bool foreign = kind == MaskKind::Affinity ? readback.cpu_set_mask && *readback.cpu_set_mask != 0
                                                  : readback.affinity_mask && *readback.affinity_mask != 0;
  if (!foreign) co_return std::nullopt;
  PendingMaskOperation op;
  op.operation_id = take_operation_id();
  op.kind = OperationKind::ResolveConflict;
  op.mask = {kind, mask};
  op.conflicting_kind = conflicting;
  auto identity = state_.process_identities.find(pid);
  op.identity = identity == state_.process_identities.end() ? 0 : identity->second;
  op.process_name = process_name_for(pid, game_key);
  op.game_key = game_key;
  state_.pending_operations[pid] = op;
  // On failure the operation stays stored with its retry flag, so the request still goes out
  // later, but no warning is returned for it.
  if (auto failed = co_await send_request(pid, op)) {
    send_failed(request_name(OperationKind::ResolveConflict), game_key, pid, *failed);
    co_return std::nullopt;
  }
  GameBoostWarning warning;
  warning.game_key = game_key;
  warning.text = fmt::format("A {} override was active and has been cleared to apply the new {} profile.",
                             kind_display_name(conflicting), kind_display_name(kind));
  warning.message_id = "LIVE_BOOST_CONFLICT_RESOLVED";
  warning.values = InterpolationValues{{"conflictingMaskKind", std::string(kind_display_name(conflicting))},
                                       {"targetMaskKind", std::string(kind_display_name(kind))}};
  warning.severity = BoostWarningSeverity::Info;
  warning.kind = BoostWarningKind::ConflictResolved;
  co_return warning;
}

// Stores the conflict warning that later updates show for the game, replacing an earlier one. A
// missing message id, severity or kind is an error in the calling code and panics. The stored copy
// takes the given game key and has a value map, if only an empty one.
void CoreDirector::conflict_resolved_warning(const std::string& game_key, const GameBoostWarning& warning) {
  if (!warning.message_id) panic("ConflictResolved warning must carry a message_id");
  if (!warning.severity) panic("ConflictResolved warning must carry a severity");
  if (!warning.kind) panic("ConflictResolved warning must carry a kind");
  GameBoostWarning stored = warning;
  stored.game_key = game_key;
  if (!stored.values) stored.values = InterpolationValues{};
  state_.conflict_warnings[game_key] = std::move(stored);
}

// ---- publication ---------------------------------------------------------------------------------

namespace {

// A listed process as the child list sorts it: by name, then pid. The first eight bytes of the
// name, read big-endian and zero-padded, order two names as their bytes do whenever they differ,
// so most comparisons settle on one integer and only names sharing those bytes are compared whole.
struct ChildOrder {
  std::uint64_t prefix;
  // Refers to text in the state or to the caller's game key and owns nothing, so an entry must not
  // outlive the call that built it.
  std::string_view name;
  std::uint32_t pid;
};

// Puts the first byte into the highest position, so comparing the integers compares the names from
// the left: "ab" becomes 0x6162000000000000. The cast to unsigned char matters, because a negative
// char would be sign-extended and set all the bits above its own byte.
std::uint64_t name_prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < n ? static_cast<unsigned char>(name[i]) : 0u);
  return prefix;
}

bool child_before(const ChildOrder& a, const ChildOrder& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  // Equal prefixes do not mean equal names: "launcher.exe" and "launcher64.exe" share all eight
  // bytes and are told apart here. Equal names fall through to the pid, which makes the order
  // definite.
  if (const int c = a.name.compare(b.name); c != 0) return c < 0;
  return a.pid < b.pid;
}

}  // namespace

// Builds the entry of a single game by looking up its parts in the state. Finding the children
// means a pass over the whole process listing, which build_game_entries avoids repeating for each
// game.
contract::GameBoostStatus CoreDirector::build_game_entry(const std::string& game_key,
                                                         const std::vector<GameBoostWarning>& extra_warnings) const {
  std::vector<std::uint32_t> children;
  for (const auto& [pid, key] : state_.game_processes)
    if (key == game_key) children.push_back(pid);
  auto profile = state_.applied_profiles.find(game_key);
  auto game = state_.processes_by_game.find(game_key);
  return build_game_entry(game_key, game == state_.processes_by_game.end() ? nullptr : &game->second,
                          profile == state_.applied_profiles.end() ? nullptr : &profile->second, extra_warnings,
                          children);
}

// Builds an entry from parts the caller has already found. A null processes or profile means the
// game has none, and the entry is then not marked as boosted. The children may come in any order.
contract::GameBoostStatus CoreDirector::build_game_entry(const std::string& game_key, const ProcessReadbacks* processes,
                                                         const AppliedProfile* profile,
                                                         const std::vector<GameBoostWarning>& extra_warnings,
                                                         const std::vector<std::uint32_t>& children) const {
  contract::GameBoostStatus entry;
  entry.game_id = game_key;
  if (profile != nullptr && processes != nullptr) {
    // One process with a confirmed mask is enough to call the game boosted, so the search stops at
    // the first. Until a readback confirms the mask, the entry shows no profile even if one is
    // recorded.
    for (const auto& [pid, readback] : *processes) {
      if (!is_mask_applied(game_key, pid, profile->mask, profile->kind)) continue;
      entry.is_boosted = true;
      entry.applied_profile_id = profile->profile_id;
      entry.profile_source = profile->source;
      entry.mask_kind = profile->kind;
      entry.mask = profile->mask;
      break;
    }
  }
  auto name = state_.game_display_names.find(game_key);
  entry.game_name = name == state_.game_display_names.end() ? game_key : name->second;

  auto show = [&entry](const GameBoostWarning& w, bool with_kind) {
    entry.warning = w.text;
    entry.warning_message_id = w.message_id;
    entry.warning_interpolation_values = w.values;
    entry.warning_severity = w.severity;
    if (with_kind) entry.warning_kind = w.kind;
  };
  // An entry shows one warning: the first extra one for this game, else the stored failure, else
  // the stored conflict. A stored failure is shown without a warning kind.
  auto extra = std::find_if(extra_warnings.begin(), extra_warnings.end(),
                            [&](const GameBoostWarning& w) { return w.game_key == game_key; });
  if (extra != extra_warnings.end()) {
    show(*extra, true);
  } else if (auto failure = state_.failure_warnings.find(game_key); failure != state_.failure_warnings.end()) {
    show(failure->second, false);
  } else if (auto conflict = state_.conflict_warnings.find(game_key); conflict != state_.conflict_warnings.end()) {
    show(conflict->second, true);
  }

  // By name, then pid: sorted as references, so that the sort moves no texts.
  std::vector<ChildOrder> order;
  order.reserve(children.size());
  for (std::uint32_t pid : children) {
    auto process = state_.process_names.find(pid);
    const std::string_view child =
        process == state_.process_names.end() ? std::string_view(game_key) : std::string_view(process->second);
    order.push_back({name_prefix(child), child, pid});
  }
  // The check is a single pass, which saves the sort when the children already arrive in order.
  if (!std::is_sorted(order.begin(), order.end(), child_before)) std::sort(order.begin(), order.end(), child_before);
  entry.child_processes.reserve(order.size());
  for (const auto& child : order) entry.child_processes.push_back({std::string(child.name), child.pid});
  return entry;
}

std::vector<contract::GameBoostStatus> CoreDirector::build_game_entries(
    const std::vector<GameBoostWarning>& extra_warnings) const {
  // Every known game with its listed processes, in one pass over the listing; the games are found
  // by a hash of their key (the keys are the state's own texts) and sorted once at the end.
  struct Game {
    // The pointers lead into the state's own maps, which stay unchanged while the entries are
    // built.
    const std::string* key;
    const ProcessReadbacks* processes = nullptr;
    const AppliedProfile* profile = nullptr;
    std::vector<std::uint32_t> children;
  };
  std::vector<Game> known;
  known.reserve(state_.processes_by_game.size() + state_.applied_profiles.size());
  std::unordered_map<std::string_view, std::size_t> index_by_key;  // game key -> its place in `known`
  index_by_key.reserve(state_.processes_by_game.size() + state_.applied_profiles.size());
  // Finds a game's place or adds it at the end. The returned reference lasts only until a later
  // call adds a game, since `known` may then move its elements; the index stores positions instead
  // of pointers for that reason.
  const auto game_of = [&](const std::string& key) -> Game& {
    auto [it, added] = index_by_key.try_emplace(key, known.size());
    if (added) known.push_back({&key});
    return known[it->second];
  };
  for (const auto& [key, pids] : state_.processes_by_game) {
    Game& game = game_of(key);
    game.processes = &pids;
    game.children.reserve(pids.size());  // a game lists about as many processes as it runs
  }
  for (const auto& [key, profile] : state_.applied_profiles) game_of(key).profile = &profile;
  // A game that has nothing but a warning left still gets an entry, otherwise its warning would
  // not be shown.
  for (const auto& [key, warning] : state_.failure_warnings) game_of(key);
  for (const auto& [key, warning] : state_.conflict_warnings) game_of(key);
  // A game's processes mostly follow each other in the listing: the game of the one before is
  // reused while the key is the same, without hashing it again.
  Game* last = nullptr;
  for (const auto& [pid, key] : state_.game_processes) {
    // When the key changes, `last` is taken anew from the very call that may have moved the
    // elements, so it does not point at old storage.
    if (last == nullptr || *last->key != key) last = &game_of(key);
    last->children.push_back(pid);
  }
  // Byte order of the keys, a prefix first: the order of the entries.
  std::sort(known.begin(), known.end(),
            [](const Game& a, const Game& b) { return std::string_view(*a.key) < std::string_view(*b.key); });
  std::vector<contract::GameBoostStatus> games;
  games.reserve(known.size());
  for (const auto& game : known)
    games.push_back(build_game_entry(*game.key, game.processes, game.profile, extra_warnings, game.children));
  return games;
}

// Derives the service's list of boosted executables from finished entries. Games come first under
// their key, then processes with a confirmed mask fill the remaining room up to
// kBoostSnapshotLimit.
std::vector<ipc::BoostSnapshotEntry> CoreDirector::boost_snapshot_of(
    const std::vector<contract::GameBoostStatus>& games) const {
  std::vector<ipc::BoostSnapshotEntry> game_records;
  const auto boosted = [&](const contract::GameBoostStatus& entry) -> const AppliedProfile* {
    if (!entry.is_boosted) return nullptr;
    auto profile = state_.applied_profiles.find(entry.game_id);
    return profile == state_.applied_profiles.end() ? nullptr : &profile->second;
  };
  const auto record = [&](const contract::GameBoostStatus& entry, const AppliedProfile& profile, std::string name) {
    // The flag belongs to the game as a whole: one failed process marks the game's record and
    // those of its other processes as well.
    const bool failed = std::any_of(state_.failed_boosts.begin(), state_.failed_boosts.end(),
                                    [&](const auto& f) { return f.second.game_key == entry.game_id; });
    return ipc::BoostSnapshotEntry{std::move(name), profile.profile_id,
                                   static_cast<ipc::BoostProfileSource>(profile.source), profile.kind, failed};
  };
  for (const auto& entry : games)
    if (const auto* profile = boosted(entry)) game_records.push_back(record(entry, *profile, entry.game_id));
  const auto by_name = [](const auto& a, const auto& b) {
    return std::string_view(a.executable) < std::string_view(b.executable);
  };
  // The entries come in game-key order, so the games' records usually are sorted already.
  if (!std::is_sorted(game_records.begin(), game_records.end(), by_name))
    std::stable_sort(game_records.begin(), game_records.end(), by_name);
  if (game_records.size() >= kBoostSnapshotLimit) {
    // What is cut off are the last names in byte order, so the same games give the same selection
    // each time.
    game_records.resize(kBoostSnapshotLimit);
    return game_records;  // no room left for process entries
  }

  std::vector<ipc::BoostSnapshotEntry> process_records;
  for (const auto& entry : games) {
    const auto* profile = boosted(entry);
    if (profile == nullptr) continue;
    for (const auto& child : entry.child_processes)
      if (is_mask_applied(entry.game_id, child.pid, profile->mask, profile->kind))
        process_records.push_back(record(entry, *profile, text::normalize_path_string(child.name)));
  }
  // Starts with the games' normalized names, so a process called like a listed game adds no second
  // record.
  std::set<std::string> names;
  for (const auto& r : game_records) names.insert(text::normalize_path_string(r.executable));
  // The sort is stable, so among processes of the same name the one from the earlier game comes
  // first, and the loop below keeps that one.
  std::stable_sort(process_records.begin(), process_records.end(), by_name);
  for (auto& r : process_records) {
    if (game_records.size() >= kBoostSnapshotLimit) break;
    // insert() reports false for a name already taken, which drops the duplicate. The set holds
    // its own copy of the name, so the record can be moved afterwards.
    if (names.insert(r.executable).second) game_records.push_back(std::move(r));
  }
  return game_records;
}

// Sends the list only if it differs from the last one queued or the service epoch has changed; a
// new epoch gets even an identical list. It does not wait for room in the channel.
void CoreDirector::send_boost_snapshot(std::vector<ipc::BoostSnapshotEntry> entries) {
  if (state_.last_boost_snapshot && state_.last_boost_snapshot->epoch == state_.service_epoch &&
      state_.last_boost_snapshot->entries == entries)
    return;
  const auto& sender = context_->service_requests;
  if (!sender) {
    log::debug(kDirectorTarget, "core_director: service channel unavailable, boost snapshot deferred");
    return;
  }
  ipc::ClientMessage message =
      ipc::client::FrameMonitor{ipc::FrameMonitorRequest(ipc::frame_monitor::BoostSnapshot{entries})};
  if (auto queued = sender->sender.try_send(std::move(message)); !queued) {
    if (queued.error() == runtime::TrySendError::Closed)
      log::debug(kDirectorTarget, "core_director: service channel closed, boost snapshot deferred");
    else
      log::debug(kDirectorTarget, "core_director: service channel full, boost snapshot deferred");
    return;
  }
  // Remembered only after the message was queued. On the failure paths above the old value stays,
  // so the next update tries again without a retry flag.
  state_.last_boost_snapshot = LastBoostSnapshot{std::move(entries), state_.service_epoch};
}

// Publishes the current state: the entries are built once and serve the webviews, the shared
// payload and the service snapshot. Extra warnings appear in this update only, unless the caller
// has stored them as well.
void CoreDirector::emit_core_director_update(const std::vector<GameBoostWarning>& extra_warnings) {
  auto games = build_game_entries(extra_warnings);
  json::Writer w;
  contract::write_core_director_update(w, games);
  std::optional<std::vector<ipc::BoostSnapshotEntry>> snapshot;
  // Both the rendered JSON and the snapshot must be made before the swap below, after which
  // `games` holds the previous list.
  if (state_.connected) snapshot = boost_snapshot_of(games);
  {
    // The lock covers just the exchange of the two lists, so readers of the payload do not wait
    // for building or rendering.
    std::lock_guard lock(payload_->mu);
    payload_->games.swap(games);
  }
  games = {};  // the replaced list, freed outside the lock
  // A failed emit is only logged; the tray, the overlay signal and the service snapshot still
  // follow.
  if (auto sent = emit_rendered_to_all_webviews(context_->shell, kUpdateEvent, std::move(w).take()); !sent)
    log::warn(kHelpersTarget, "core_director: failed to emit update: {}", emit_error_text(sent).value_or(""));
  request_tray_refresh(context_->shell);
  // The overlay's live-boost lines; nothing happens while nobody registered the signal.
  if (const auto& refresh = context_->live_boost_refresh) refresh->signal.set(true);
  if (snapshot) send_boost_snapshot(std::move(*snapshot));
}

}  // namespace vexa::app::core_director
