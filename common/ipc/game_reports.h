#pragma once
// Game and process reports of the service: the games registry and games snapshot (`ServerMessage`
// 15 and 16), per-game latency or frame rate (12) and the process snapshot list (21). Wire order and
// enum indices are fixed (append only).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::ipc {

// One game of the registry or the snapshot: its display title and, in the snapshot, the process's
// creation time as text (absent for every registry row).
struct GameEntry {
  static constexpr std::string_view kTypeName = "GameEntry";
  std::string title;
  std::optional<std::string> creation_time;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("title", r.title);
    v("creation_time", r.creation_time);
  }
  friend bool operator==(const GameEntry&, const GameEntry&) = default;
};

// Registry: process key followed by ".exe" → entry; snapshot: game key → entry. Order means nothing.
using GamesMap = std::unordered_map<std::string, GameEntry>;

// Process key → the latest value, absent when there is none.
using GameMetricMap = std::unordered_map<std::string, std::optional<float>>;

namespace game_metric {
struct GameLatency {
  static constexpr std::string_view kTypeName = "GameLatency";
  GameMetricMap latency_ms;  // round-trip time in milliseconds
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("latency_ms", r.latency_ms);
  }
  friend bool operator==(const GameLatency&, const GameLatency&) = default;
};
struct GameFps {
  static constexpr std::string_view kTypeName = "GameFps";
  GameMetricMap fps;  // frames per second
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("fps", r.fps);
  }
  friend bool operator==(const GameFps&, const GameFps&) = default;
};
}  // namespace game_metric

// Index 0 from the latency monitor, 1 from the frame monitor.
struct LatencyOrFps : std::variant<game_metric::GameLatency, game_metric::GameFps> {
  static constexpr std::string_view kTypeName = "LatencyOrFps";
  using variant::variant;
};

// One running process of the snapshot the front-end asked for (the names are its JSON keys).
struct ProcessSnapshotEntry {
  static constexpr std::string_view kTypeName = "ProcessSnapshotEntry";
  std::string name;  // executable name
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> working_set_bytes;
  std::optional<std::string> executable_path;
  std::optional<float> average_cpu_percent;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("pid", r.pid);
    v("working_set_bytes", r.working_set_bytes);
    v("executable_path", r.executable_path);
    v("average_cpu_percent", r.average_cpu_percent);
  }
  friend bool operator==(const ProcessSnapshotEntry&, const ProcessSnapshotEntry&) = default;
};

}  // namespace vexa::ipc
