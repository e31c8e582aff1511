#pragma once
// `FrameMonitorRequest`: the recording requests and boost state the desktop sends to the service's
// frame monitor (the payload of `ClientMessage` 1). Indices 0 to 9; field order and indices are
// fixed (append only).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/ipc/masks.h"
#include "common/ipc/recording.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

enum class BoostProfileSource : std::uint8_t { VexaRecommended, UserOverride };
constexpr auto codec_enum(BoostProfileSource) {
  return codec::EnumDescription<2>{"BoostProfileSource", {"vexa_recommended", "user_override"}};
}

// The desktop core director's view of one game's CPU boost.
struct BoostSnapshotEntry {
  static constexpr std::string_view kTypeName = "BoostSnapshotEntry";
  std::string executable;  // process name or path of the game
  std::string profile_id;
  BoostProfileSource source = BoostProfileSource::VexaRecommended;
  MaskKind mask_kind = MaskKind::CpuSet;
  bool degraded = false;  // the game's boost failed or is degraded: its frames count as degraded
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("executable", r.executable);
    v("profile_id", r.profile_id);
    v("source", r.source);
    v("mask_kind", r.mask_kind);
    v("degraded", r.degraded);
  }
  friend bool operator==(const BoostSnapshotEntry&, const BoostSnapshotEntry&) = default;
};

// `id` is a recording's UUID text; `folder` is the user's recordings folder (LocalAppData, then
// VexaDigital, then FrameMonitor); `*_qpc` are QueryPerformanceCounter values of this machine.
namespace frame_monitor {
struct New {
  static constexpr std::string_view kTypeName = "New";
  std::string id;
  Recording recording;  // only its process filter, timestamp and duration are taken
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("recording", r.recording);
  }
  friend bool operator==(const New&, const New&) = default;
};
struct Start {
  static constexpr std::string_view kTypeName = "Start";
  std::string id;
  std::string folder;
  std::uint64_t start_qpc = 0;  // the counter at the command plus the requested delay; may lie ahead
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("folder", r.folder);
    v("start_qpc", r.start_qpc);
  }
  friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
  static constexpr std::string_view kTypeName = "Stop";
  std::string id;
  std::uint64_t stop_qpc = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("stop_qpc", r.stop_qpc);
  }
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Load {
  static constexpr std::string_view kTypeName = "Load";
  std::string id;
  std::string folder;
  bool details_only = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("folder", r.folder);
    v("details_only", r.details_only);
  }
  friend bool operator==(const Load&, const Load&) = default;
};
// Folder first, then id.
struct Delete {
  static constexpr std::string_view kTypeName = "Delete";
  std::string folder;
  std::string id;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("folder", r.folder);
    v("id", r.id);
  }
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct Rename {
  static constexpr std::string_view kTypeName = "Rename";
  std::string id;
  std::string folder;
  std::string title;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("folder", r.folder);
    v("title", r.title);
  }
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct BoostSnapshot {
  static constexpr std::string_view kTypeName = "BoostSnapshot";
  std::vector<BoostSnapshotEntry> entries;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("entries", r.entries, codec::Reserve{64});
  }
  friend bool operator==(const BoostSnapshot&, const BoostSnapshot&) = default;
};
// 7, 8 and 9 each carry a process id and a counter value.
#define VEXA_IPC_PID_AT_QPC(Name)                               \
  struct Name {                                                 \
    static constexpr std::string_view kTypeName = #Name;        \
    std::uint32_t pid = 0;                                      \
    std::uint64_t qpc = 0;                                      \
    template <typename V, typename Self>                        \
    static void fields(V& v, Self& r) {                         \
      v("pid", r.pid);                                          \
      v("qpc", r.qpc);                                          \
    }                                                           \
    friend bool operator==(const Name&, const Name&) = default; \
  };
// The foreground process changed.
VEXA_IPC_PID_AT_QPC(ForegroundChanged)
// The latest foreground, sent after the desktop's foreground queue overflowed; taken like 7.
VEXA_IPC_PID_AT_QPC(ForegroundSnapshot)
// Stop away tracking for the user's recordings and empty their away ranges.
VEXA_IPC_PID_AT_QPC(DisableAwayTracking)
#undef VEXA_IPC_PID_AT_QPC
}  // namespace frame_monitor

struct FrameMonitorRequest : std::variant<frame_monitor::New, frame_monitor::Start, frame_monitor::Stop,
                                          frame_monitor::Load, frame_monitor::Delete, frame_monitor::Rename,
                                          frame_monitor::BoostSnapshot, frame_monitor::ForegroundChanged,
                                          frame_monitor::ForegroundSnapshot, frame_monitor::DisableAwayTracking> {
  static constexpr std::string_view kTypeName = "FrameMonitorRequest";
  using variant::variant;
};

}  // namespace vexa::ipc
