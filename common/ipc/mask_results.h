#pragma once
// What the service tells the desktop about CPU masks of game processes: a mask error
// (`ServerMessage` 11), the result of one desktop mask operation (23) and a game-mask record of the
// process monitor (13) with the snapshot of the process's current masks. Wire order of every record
// and every enum index is fixed (append only).

#include <cstdint>
#include <optional>
#include <string>

#include "common/ipc/masks.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

enum class CpuMaskErrorReason : std::uint8_t {
  ApplyFailed,   // applying or confirming the mask failed; the message says why
  TargetExited,  // the target process no longer exists
  PidRecycled,   // the process id now belongs to another executable
};
constexpr auto codec_enum(CpuMaskErrorReason) {
  return codec::EnumDescription<3>{"CpuMaskErrorReason", {"ApplyFailed", "TargetExited", "PidRecycled"}};
}

// A mask failure about one process.
struct CpuMaskError {
  static constexpr std::string_view kTypeName = "CpuMaskError";
  std::string executable;  // the executable the coordinator recorded for the target
  std::uint32_t pid = 0;
  MaskKind mask_kind = MaskKind::CpuSet;
  CpuMaskErrorReason reason = CpuMaskErrorReason::ApplyFailed;
  std::optional<std::string> current_process;  // PidRecycled: the executable now holding the id
  std::string message;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("executable", r.executable);
    v("pid", r.pid);
    v("mask_kind", r.mask_kind);
    v("reason", r.reason);
    v("current_process", r.current_process);
    v("message", r.message);
  }
  friend bool operator==(const CpuMaskError&, const CpuMaskError&) = default;
};

// How one correlated mask operation ended. The names follow what the coordinator sends each code
// for: 0 while the operation will be tried again, 4 when the request carried a connection epoch
// other than the live one.
enum class MaskOperationStatus : std::uint8_t {
  Pending,
  Applied,
  Cleared,
  PersistenceFailed,
  StaleEpoch,
  Failed,  // carries a CpuMaskError whenever the failure has a text
};
constexpr auto codec_enum(MaskOperationStatus) {
  return codec::EnumDescription<6>{"MaskOperationStatus",
                                   {"pending", "applied", "cleared", "persistence_failed", "stale_epoch", "failed"}};
}

struct MaskOperationResult {
  static constexpr std::string_view kTypeName = "MaskOperationResult";
  std::uint64_t operation_id = 0;  // the desktop's id; never 0 on the wire
  MaskOperationStatus status = MaskOperationStatus::Pending;
  std::optional<CpuMaskError> error;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation_id", r.operation_id);
    v("status", r.status);
    v("error", r.error);
  }
  friend bool operator==(const MaskOperationResult&, const MaskOperationResult&) = default;
};

// 0 on a start or running record; on an end record why tracking ended (1: the desktop removed the
// override key, 2: the process it was inherited from ended). The desktop keeps only "is it 0".
enum class GameMaskStoppedReason : std::uint8_t { Running, OverrideRemoved, ParentEnded };
constexpr auto codec_enum(GameMaskStoppedReason) {
  return codec::EnumDescription<3>{"GameMaskStoppedReason", {"running", "override_removed", "parent_ended"}};
}

// The masks a process had when the service looked. At least one field is present in what the
// service sends; the reader accepts both absent.
struct ProcessMaskSnapshot {
  static constexpr std::string_view kTypeName = "ProcessMaskSnapshot";
  std::optional<codec::u128> cpu_set_mask;     // bit i: a default CPU set maps to logical processor i
  std::optional<std::uint64_t> affinity_mask;  // present when it differs from the system's

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("cpu_set_mask", r.cpu_set_mask);
    v("affinity_mask", r.affinity_mask);
  }
  friend bool operator==(const ProcessMaskSnapshot&, const ProcessMaskSnapshot&) = default;
};

// One tracked game process starting, still running, or ending.
struct GameMaskUpdate {
  static constexpr std::string_view kTypeName = "GameMaskUpdate";
  std::optional<ProcessMaskSnapshot> snapshot;  // absent on an end record
  std::string key;                              // the tracked key: registry key of a registry game, or the override key
  std::string title;                            // display title (the process key for an override)
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;  // FILETIME: 100 ns units since 1601-01-01 UTC
  bool stopped = false;
  GameMaskStoppedReason stopped_reason = GameMaskStoppedReason::Running;
  std::string process_key;  // lower-case file stem of the executable
  bool inherited = false;   // tracked because a tracked game started it

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("snapshot", r.snapshot);
    v("key", r.key);
    v("title", r.title);
    v("pid", r.pid);
    v("creation_time", r.creation_time);
    v("stopped", r.stopped);
    v("stopped_reason", r.stopped_reason);
    v("process_key", r.process_key);
    v("inherited", r.inherited);
  }
  friend bool operator==(const GameMaskUpdate&, const GameMaskUpdate&) = default;
};

}  // namespace vexa::ipc
