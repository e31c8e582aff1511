#pragma once
// The title and the boost summary of a recording, carried as floats in its `summary_floats` list
// (the recording file has no other place for them):
//
//   [0] averaged CPU fps   [1] QPC frequency
//   [2] title length L in bytes (0: no title), then the title packed four bytes per float
//   then the boost-summary block, always last:
//     +0 magic "VXBS" (the float's four bytes)  +1 version 1.0
//     +2..+5 total, boosted, degraded, unknown frames   +6 mixed profiles 1.0 / 0.0
//     +7 profile source 0 none, 1 vexa_recommended, 2 user_override
//     +8 profile mask kind 0 none, 1 cpu_set, 2 affinity
//     +9 profile id length C (0 without a profile, 1 to 128), then the id packed
//
// A packed text is its bytes in a zero-filled buffer rounded up to a multiple of 4, each group of
// four the little-endian bit pattern of one float; such floats are copied bit for bit, never
// through arithmetic. The desktop program decodes the same block with these rules, so they are
// part of the stored format: a block that breaks them is simply not there. Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/recording.h"
#include "common/optimizer/split_tunnel_texts.h"

namespace vexa::recording {

inline constexpr std::size_t kMaxTitleBytes = 4096;
inline constexpr std::size_t kMaxProfileIdBytes = 128;

struct BoostSummaryProfile {
  std::string id;  // 1 to 128 bytes
  ipc::BoostProfileSource source = ipc::BoostProfileSource::VexaRecommended;
  ipc::MaskKind mask_kind = ipc::MaskKind::CpuSet;
  friend bool operator==(const BoostSummaryProfile&, const BoostSummaryProfile&) = default;
};

// How many of a recording's frames ran boosted, degraded or with an unknown boost state.
struct BoostSummary {
  std::uint32_t total_frames = 0;
  std::uint32_t boosted_frames = 0;
  std::uint32_t degraded_frames = 0;
  std::uint32_t unknown_frames = 0;
  bool mixed_profiles = false;
  std::optional<BoostSummaryProfile> profile;
  friend bool operator==(const BoostSummary&, const BoostSummary&) = default;
};

// The length as a float and the packed bytes; "" gives 0.0 and no floats.
[[nodiscard]] std::pair<float, std::vector<float>> encode_float_text(std::string_view text);
// The first min(length, 4 × floats) bytes as text; nothing for a length of 0 or of 4097 and more
// (a negative or NaN length counts as 0 bytes), or for bytes that are not UTF-8.
[[nodiscard]] std::optional<std::string> decode_float_text(float length, std::span<const float> floats);

// Rewrites `summary_floats` from index 2: the title (when given and at most 4096 bytes), then the
// block (when given). With neither the list keeps exactly its first two entries. The writer
// checks neither counts nor id length: a block that breaks the reader's rules is not found again.
void encode_boost_summary_floats(ipc::Recording& recording, std::optional<std::string_view> title,
                                 const std::optional<BoostSummary>& summary);
// The block that ends the list, or nothing when there is none that meets every rule.
[[nodiscard]] std::optional<BoostSummary> decode_boost_summary_floats(std::span<const float> floats);
// The title stored at index 2 (when index 2 is a length of 1 to 4096), or nothing.
[[nodiscard]] std::optional<std::string> decode_recording_title(std::span<const float> floats);
// Stores `summary` and keeps the stored title.
void replace_boost_summary(ipc::Recording& recording, const BoostSummary& summary);

// The frame monitor's boost snapshot: process key (normalize_path_string) -> the desktop's entry
// for that game. Replaced whole by each accepted snapshot.
using BoostSnapshotTable = std::unordered_map<std::string, ipc::BoostSnapshotEntry>;

// Where a process stands in the boost snapshot.
struct BoostLookup {
  bool in_snapshot = false;
  bool degraded = false;                             // the entry's flag (in_snapshot only)
  const ipc::BoostSnapshotEntry* profile = nullptr;  // profile_id, source and mask_kind (in_snapshot only)
};
[[nodiscard]] BoostLookup lookup_boost_entry(const BoostSnapshotTable& snapshot, std::string_view process_name);
// The same with the process key already taken.
[[nodiscard]] BoostLookup lookup_boost_entry_by_key(const BoostSnapshotTable& snapshot, const std::string& process_key);

inline constexpr std::size_t kMaxBoostSnapshotGames = optimizer::kBoostSnapshotGameLimit;
inline constexpr std::size_t kMaxBoostExecutableBytes = 260;
inline constexpr std::string_view kRecordingBoostLogTarget = "common::recording_boost";

// The table of a BoostSnapshot request: each entry under the process key of its executable, a later
// entry of the same key replacing an earlier one. An entry whose executable is over 260 bytes or has
// no key, or whose profile id is not 1 to 128 bytes, is dropped (counted in one WARN under
// "common::recording_boost"). More than 64 entries refuse the whole list: the error reads
// "received BoostSnapshot with {n} games (limit 64)".
[[nodiscard]] std::expected<BoostSnapshotTable, std::string> build_boost_snapshot(
    std::span<const ipc::BoostSnapshotEntry> entries);

}  // namespace vexa::recording
