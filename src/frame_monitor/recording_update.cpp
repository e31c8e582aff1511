#include "src/frame_monitor/recording_update.h"

#include <cmath>

#include <fmt/core.h>

#include "common/recording/recording_boost.h"
#include "common/text/process_key.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "src/events/emit.h"
#include "src/icon_cache/icon_cache.h"

namespace vexa::app::frame_monitor {
namespace {

void finite_f32_or_null(json::Writer& w, float v, bool present) {
  if (present && v != 0.0f && std::isfinite(v)) {
    w.f32(v);
  } else {
    w.null();
  }
}

void optional_u64(json::Writer& w, const std::optional<std::uint64_t>& v) {
  if (v) {
    w.u64(*v);
  } else {
    w.null();
  }
}

void boost_summary_json(json::Writer& w, std::span<const float> floats) {
  const auto summary = recording::decode_boost_summary_floats(floats);
  if (!summary) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("total_frames").u64(summary->total_frames);
  w.key("boosted_frames").u64(summary->boosted_frames);
  w.key("degraded_frames").u64(summary->degraded_frames);
  w.key("unknown_frames").u64(summary->unknown_frames);
  w.key("mixed_profiles").boolean(summary->mixed_profiles);
  w.key("profile");
  if (summary->profile) {
    w.begin_object();
    w.key("id").string(summary->profile->id);
    w.key("source").string(summary->profile->source == ipc::BoostProfileSource::VexaRecommended ? "vexa_recommended"
                                                                                                : "user_override");
    w.key("mask_kind").string(summary->profile->mask_kind == ipc::MaskKind::CpuSet ? "cpu_set" : "affinity");
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

// The stored executable path: by recording id first (two recordings of one second keep their own
// games), then by the timestamp key.
std::optional<std::string> persisted_exe_path(const store::Tree& tree, std::string_view id, std::int64_t timestamp) {
  for (const std::string& key : {exe_path_key(id), exe_path_key(timestamp)}) {
    auto stored = tree.get(key);
    if (!stored) {
      log::warn(kLogTarget, "Error reading persisted exe path for recording {}: {}", timestamp, stored.error().text);
      return std::nullopt;
    }
    if (!*stored) continue;
    std::string path = std::move(**stored);
    if (!is_utf8(path)) {
      log::warn(kLogTarget, "Failed to decode persisted exe path for recording {}: invalid utf-8", timestamp);
      return std::nullopt;
    }
    log::debug(kLogTarget, "Retrieved persisted exe path for recording {}: {}", timestamp, path);
    return path;
  }
  return std::nullopt;
}

std::optional<std::string> known_game_title(const json::Value& available_games, std::string_view name) {
  if (!available_games.is_object()) return std::nullopt;
  auto it = available_games.find(text::normalize_path_string(name));
  if (it == available_games.end() || !it->is_object()) return std::nullopt;
  auto title = it->find("title");
  if (title == it->end() || !title->is_string()) return std::nullopt;
  return title->get<std::string>();
}

void write_recording(json::Writer& w, const std::string& id, const RecordingSnapshotValue& s,
                     const json::Value& available_games, const store::Tree* tree) {
  const ipc::Recording& r = s.record;
  const auto& floats = r.summary_floats;
  w.begin_object();
  w.key("started");
  optional_u64(w, r.started);
  w.key("stopped");
  optional_u64(w, r.stopped);
  w.key("process_filter").begin_object();
  if (const auto* pid = std::get_if<ipc::filter::Pid>(&r.process_filter)) {
    w.key("Pid").u64(pid->pid);
  } else {
    w.key("Name").string(std::get<ipc::filter::Name>(r.process_filter).name);
  }
  w.end_object();
  w.key("length").u64(s.length);
  w.key("averaged_cpu_fps");
  finite_f32_or_null(w, floats.empty() ? 0.0f : floats[0], !floats.empty());
  w.key("finished").boolean(r.finished);
  w.key("timestamp").i64(r.timestamp);
  w.key("details_only").boolean(r.details_only);
  w.key("duration");
  optional_u64(w, r.duration);
  w.key("qpc_frequency");
  finite_f32_or_null(w, floats.size() >= 2 ? floats[1] : 0.0f, floats.size() >= 2);
  w.key("boost_summary");
  boost_summary_json(w, floats);
  w.key("time_away_seconds");
  if (s.time_away_seconds && std::isfinite(*s.time_away_seconds)) {
    w.f64(*s.time_away_seconds);
  } else {
    w.null();
  }
  w.key("away_ranges").begin_array();
  for (const auto& [start, end] : s.away_ranges_seconds) w.begin_array().f32(start).f32(end).end_array();
  w.end_array();
  const auto title = read_extra_floats_text(floats);
  w.key("title");
  if (const auto* pid = std::get_if<ipc::filter::Pid>(&r.process_filter)) {
    if (title) {
      w.string(*title);
    } else {
      w.null();
    }
    w.key("pid").u64(pid->pid);
  } else {
    const std::string& name = std::get<ipc::filter::Name>(r.process_filter).name;
    w.string(title ? *title : known_game_title(available_games, name).value_or(name));
    w.key("executable").string(name);
  }
  w.key("icon");
  std::optional<std::string> icon;
  if (tree != nullptr) {
    if (auto path = persisted_exe_path(*tree, id, r.timestamp))
      icon = icon_cache::load_cached_icon(*tree, icon_cache::kGameIconPrefix, *path);
  }
  if (icon) {
    w.string(*icon);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace

std::string exe_path_key(std::int64_t timestamp) { return fmt::format("{}{}", kExePathKeyPrefix, timestamp); }
std::string exe_path_key(std::string_view recording_id) { return fmt::format("{}{}", kExePathKeyPrefix, recording_id); }

std::string serialize_recording_update(const RecordingSnapshotMap& recordings, const json::Value& available_games,
                                       const store::Tree* tree) {
  json::Writer w;
  w.begin_object();
  for (const auto& [id, snapshot] : recordings) {
    w.key(id);
    write_recording(w, id, *snapshot, available_games, tree);
  }
  w.end_object();
  return std::move(w).take();
}

std::expected<void, std::string> emit_recording_update(shell::Shell& shell, const RecordingSnapshotMap& recordings,
                                                       const json::Value& available_games, const store::Tree* tree) {
  auto sent = emit_rendered_to_all_webviews(shell, kRecordingUpdateEvent,
                                            serialize_recording_update(recordings, available_games, tree));
  if (!sent) return std::unexpected(sent.error().text);
  return {};
}

}  // namespace vexa::app::frame_monitor
