#include "service/vexa-service/src/process_monitor/windows/emission.h"

#include <fmt/format.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_monitor/process_key.h"
#include "service/vexa-service/src/process_monitor/windows/detection.h"

namespace vexa::service::process_monitor {
namespace {

constexpr FileTime kUnixEpoch = 116444736000000000ull;

// Days since 1970-01-01 to (year, month, day) in the proleptic Gregorian calendar.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

asio::awaitable<EmissionResult> send_message(Emitter& emitter, const ipc::ServerMessage& message) {
  auto bytes = ipc::encode_server_message(emitter.encode_buffer, message);
  if (!bytes) co_return ProcessMonitorError{ProcessMonitorError::Kind::Encode, bytes.error().text()};
  OutboundFrame frame = std::move(*bytes);
  auto sent = co_await emitter.outbox.send(std::move(frame));
  if (!sent) co_return ProcessMonitorError{ProcessMonitorError::Kind::ChannelClosed, {}};
  co_return std::nullopt;
}

}  // namespace

ipc::GameMaskUpdate start_update(std::uint32_t pid, const TrackedProcess& record,
                                 std::optional<ipc::ProcessMaskSnapshot> masks) {
  ipc::GameMaskUpdate u;
  u.snapshot = std::move(masks);
  u.key = record.process_key;
  u.title = record.display_name;
  u.pid = pid;
  u.creation_time = record.creation_time;
  u.stopped = false;
  u.stopped_reason = ipc::GameMaskStoppedReason::Running;
  u.process_key = normalize_path_string(record.exe_name);
  u.inherited = record.root.has_value();
  return u;
}

ipc::GameMaskUpdate end_update(std::uint32_t pid, const TrackedProcess& record, EndReason reason) {
  ipc::GameMaskUpdate u = start_update(pid, record, std::nullopt);
  u.stopped = true;
  u.stopped_reason = static_cast<ipc::GameMaskStoppedReason>(reason);
  return u;
}

asio::awaitable<EmissionResult> emit_game_mask_update(Emitter& emitter, ipc::GameMaskUpdate update) {
  const ipc::ServerMessage message{ipc::server::GameMaskChanged{std::move(update)}};
  auto result = co_await send_message(emitter, message);
  co_return result;
}

std::optional<std::string> rfc3339_from_filetime(FileTime creation_time) {
  if (creation_time < kUnixEpoch) return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(creation_time / 10'000'000 - 11'644'473'600ull);
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  const std::string year_text = year > 9999 ? fmt::format("+{}", year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", year_text, month, day, rest / 3600, rest % 3600 / 60,
                     rest % 60);
}

ipc::GamesMap build_games_snapshot(const GamesSet& games, const TrackedMap& tracked,
                                   const GamesRegistryLookup& registry) {
  ipc::GamesMap snapshot;
  snapshot.reserve(games.size());
  for (const auto& [key, pid] : games) {
    auto hit = registry ? registry(key + ".exe") : std::nullopt;
    if (!hit) continue;
    std::optional<std::string> started_at;
    if (auto it = tracked.find(pid); it != tracked.end()) started_at = rfc3339_from_filetime(it->second.creation_time);
    auto [entry, inserted] = snapshot.try_emplace(key, ipc::GameEntry{hit->display_name, started_at});
    if (!inserted && started_at && (!entry->second.creation_time || *started_at < *entry->second.creation_time))
      entry->second.creation_time = started_at;
  }
  return snapshot;
}

asio::awaitable<EmissionResult> emit_games_snapshot(Emitter& emitter, const GamesSet& games, const TrackedMap& tracked,
                                                    const GamesRegistryLookup& registry) {
  const ipc::ServerMessage message{ipc::server::GamesUpdate{build_games_snapshot(games, tracked, registry)}};
  auto result = co_await send_message(emitter, message);
  if (result) co_return result;
  auto frame_sent = co_await emitter.frame_monitor_games.send(games);
  if (!frame_sent) co_return ProcessMonitorError{ProcessMonitorError::Kind::ChannelClosed, {}};
  auto latency_sent = co_await emitter.latency_games.send(games);
  if (!latency_sent) co_return ProcessMonitorError{ProcessMonitorError::Kind::ChannelClosed, {}};
  co_return std::nullopt;
}

TrackedGames tracked_games_of(const TrackedMap& tracked) {
  TrackedGames out;
  for (const auto& [pid, r] : tracked)
    out.insert(GameProcess{pid, normalize_path_string(r.exe_name), r.creation_time, r.root.has_value()});
  return out;
}

void publish_games_to_service_control(Emitter& emitter, const TrackedMap& tracked) {
  // The actor publishes after every change list; a set equal to the one the watch holds is not
  // news, and publishing it would wake background control and isolation for every process start
  // or end on the machine.
  auto next = tracked_games_of(tracked);
  (void)emitter.games_watch.send_if_modified([&](TrackedGames& current) {
    if (current == next) return false;
    current = std::move(next);
    return true;
  });
  if (emitter.games_watch.receiver_count() == 0)
    log::warn(kEmissionLogTarget, "process_monitor: failed to forward games snapshot to service_control: {}",
              "channel closed");
}

GamesSet games_of(const TrackedMap& tracked) {
  GamesSet out;
  for (const auto& [pid, r] : tracked)
    if (r.source == TrackedSource::RegistryGame && !r.root) out.emplace(r.process_key, pid);
  return out;
}

asio::awaitable<std::expected<bool, ProcessMonitorError>> apply_tracked_process_changes(
    TrackedProcessChanges changes, Emitter& emitter, TrackedMap& tracked, GamesSet& games, const MaskReader& masks) {
  const GamesSet before = games;
  for (auto& removal : changes.removed) {
    tracked.erase(removal.pid);
    auto sent = co_await emit_game_mask_update(emitter, end_update(removal.pid, removal.record, removal.reason));
    if (sent) co_return std::unexpected(*sent);
  }
  for (auto& [pid, record] : changes.added) {
    std::optional<TrackedProcess> previous;
    if (auto it = tracked.find(pid); it != tracked.end()) previous = std::move(it->second);
    tracked[pid] = record;
    const bool announce = record.creation_time != 0 &&
                          (!previous || previous->creation_time == 0 || tracked_process_differs(*previous, record));
    if (!announce) continue;
    auto update = start_update(pid, record, masks ? masks(pid) : std::nullopt);
    auto sent = co_await emit_game_mask_update(emitter, std::move(update));
    if (sent) co_return std::unexpected(*sent);
  }
  games = games_of(tracked);
  co_return games != before;
}

}  // namespace vexa::service::process_monitor
