#include "common/recording/recording_boost.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "common/text/process_key.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"

namespace vexa::recording {
namespace {

// "VXBS" as the float's bytes in file order (little-endian).
constexpr std::uint32_t kMagicBits = 'V' | ('X' << 8) | ('B' << 16) | (std::uint32_t{'S'} << 24);
constexpr float kLargestWhole = 16'777'215.0f;  // 2^24 - 1: every whole f32 up to it is exact

std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }
float float_of_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// A finite float >= 0 (negative zero counts as 0), at most 2^24 - 1, without a fraction.
std::optional<std::uint32_t> whole_number(float f) {
  if (!std::isfinite(f) || f < 0.0f || f > kLargestWhole || f != std::trunc(f)) return std::nullopt;
  return static_cast<std::uint32_t>(f);
}

std::size_t packed_count(std::size_t bytes) { return (bytes + 3) / 4; }

void append_packed(std::vector<float>& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t b = 0;
    for (std::size_t k = 0; k < 4 && i + k < text.size(); ++k)
      b |= std::uint32_t{static_cast<std::uint8_t>(text[i + k])} << (8 * k);
    out.push_back(float_of_bits(b));
  }
}

// A title length at index 2 that names a title: 1 to 4096, whole.
std::optional<std::uint32_t> title_length(std::span<const float> floats) {
  if (floats.size() < 3) return std::nullopt;
  const float l = floats[2];
  if (!(l > 0.0f) || l > static_cast<float>(kMaxTitleBytes) || l != std::trunc(l)) return std::nullopt;
  return static_cast<std::uint32_t>(l);
}

}  // namespace

std::pair<float, std::vector<float>> encode_float_text(std::string_view text) {
  std::vector<float> packed;
  packed.reserve(packed_count(text.size()));
  append_packed(packed, text);
  return {static_cast<float>(text.size()), std::move(packed)};
}

std::optional<std::string> decode_float_text(float length, std::span<const float> floats) {
  if (length == 0.0f) return std::nullopt;
  // Saturating conversion: NaN and negatives are 0, +inf is huge.
  const std::uint64_t wanted = std::isnan(length) || length < 0.0f ? 0
                               : length >= 1e19f                   ? UINT64_MAX
                                                                   : static_cast<std::uint64_t>(length);
  if (wanted > kMaxTitleBytes) return std::nullopt;
  const std::size_t n = std::min<std::size_t>(wanted, floats.size() * 4);
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>((bits_of(floats[i / 4]) >> (8 * (i % 4))) & 0xFF);
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

void encode_boost_summary_floats(ipc::Recording& recording, std::optional<std::string_view> title,
                                 const std::optional<BoostSummary>& summary) {
  auto& floats = recording.summary_floats;
  floats.resize(2, 0.0f);
  const bool usable_title = title.has_value() && title->size() <= kMaxTitleBytes;
  if (!usable_title && !summary) return;
  if (usable_title) {
    floats.push_back(static_cast<float>(title->size()));
    append_packed(floats, *title);
  } else {
    floats.push_back(0.0f);
  }
  if (!summary) return;
  floats.push_back(float_of_bits(kMagicBits));
  floats.push_back(1.0f);
  for (std::uint32_t count :
       {summary->total_frames, summary->boosted_frames, summary->degraded_frames, summary->unknown_frames})
    floats.push_back(static_cast<float>(count));
  floats.push_back(summary->mixed_profiles ? 1.0f : 0.0f);
  if (summary->profile) {
    floats.push_back(1.0f + static_cast<float>(static_cast<std::uint32_t>(summary->profile->source)));
    floats.push_back(1.0f + static_cast<float>(static_cast<std::uint32_t>(summary->profile->mask_kind)));
    floats.push_back(static_cast<float>(summary->profile->id.size()));
    append_packed(floats, summary->profile->id);
  } else {
    floats.insert(floats.end(), {0.0f, 0.0f, 0.0f});
  }
}

std::optional<BoostSummary> decode_boost_summary_floats(std::span<const float> floats) {
  if (floats.size() < 3) return std::nullopt;
  std::size_t start = 3;
  if (bits_of(floats[2]) != 0) {
    const auto l = title_length(floats);
    if (!l) return std::nullopt;
    start = 3 + packed_count(*l);
    if (floats.size() < start) return std::nullopt;
  }
  const std::span<const float> block = floats.subspan(start);
  if (block.size() < 10) return std::nullopt;
  if (bits_of(block[0]) != kMagicBits || block[1] != 1.0f) return std::nullopt;
  const auto mixed = whole_number(block[6]);
  if (!mixed || *mixed > 1) return std::nullopt;
  const auto source = whole_number(block[7]);
  const auto kind = whole_number(block[8]);
  if (!source || !kind || *source >= 3 || *kind >= 3) return std::nullopt;
  const auto id_length = whole_number(block[9]);
  if (!id_length || *id_length > kMaxProfileIdBytes || block.size() != 10 + packed_count(*id_length))
    return std::nullopt;

  BoostSummary summary;
  summary.mixed_profiles = *mixed == 1;
  if (*source == 0) {
    if (*kind != 0 || *id_length != 0) return std::nullopt;
  } else {
    if (*id_length == 0 || *kind == 0) return std::nullopt;
    auto id = decode_float_text(block[9], block.subspan(10));
    if (!id) return std::nullopt;
    summary.profile = BoostSummaryProfile{std::move(*id), static_cast<ipc::BoostProfileSource>(*source - 1),
                                          static_cast<ipc::MaskKind>(*kind - 1)};
  }
  const auto total = whole_number(block[2]);
  const auto boosted = whole_number(block[3]);
  const auto degraded = whole_number(block[4]);
  const auto unknown = whole_number(block[5]);
  if (!total || !boosted || !degraded || !unknown) return std::nullopt;
  summary.total_frames = *total;
  summary.boosted_frames = *boosted;
  summary.degraded_frames = *degraded;
  summary.unknown_frames = *unknown;
  // Counts are at most 2^24 - 1 each, so the sum cannot overflow.
  if (*total < 1 || *total < *boosted + *unknown || *boosted < *degraded) return std::nullopt;
  if (summary.profile ? (*boosted < 1 || summary.profile->id.empty() || summary.profile->id.size() > kMaxProfileIdBytes)
                      : *boosted != 0)
    return std::nullopt;
  return summary;
}

std::optional<std::string> decode_recording_title(std::span<const float> floats) {
  const auto l = title_length(floats);
  if (!l) return std::nullopt;
  return decode_float_text(floats[2], floats.subspan(3));
}

void replace_boost_summary(ipc::Recording& recording, const BoostSummary& summary) {
  const auto title = decode_recording_title(recording.summary_floats);
  encode_boost_summary_floats(recording, title ? std::optional<std::string_view>(*title) : std::nullopt, summary);
}

BoostLookup lookup_boost_entry(const BoostSnapshotTable& snapshot, std::string_view process_name) {
  if (snapshot.empty()) return {};
  return lookup_boost_entry_by_key(snapshot, text::normalize_path_string(process_name));
}

BoostLookup lookup_boost_entry_by_key(const BoostSnapshotTable& snapshot, const std::string& process_key) {
  const auto it = snapshot.find(process_key);
  if (it == snapshot.end()) return {};
  return BoostLookup{.in_snapshot = true, .degraded = it->second.degraded, .profile = &it->second};
}

std::expected<BoostSnapshotTable, std::string> build_boost_snapshot(std::span<const ipc::BoostSnapshotEntry> entries) {
  if (entries.size() > kMaxBoostSnapshotGames) {
    return std::unexpected(optimizer::boost_snapshot_size_error_text(entries.size()));
  }
  BoostSnapshotTable table;
  std::size_t dropped = 0;
  for (const auto& entry : entries) {
    std::string key = text::normalize_path_string(entry.executable);
    const bool valid = entry.executable.size() <= kMaxBoostExecutableBytes && !key.empty() &&
                       !entry.profile_id.empty() && entry.profile_id.size() <= kMaxProfileIdBytes;
    if (!valid) {
      ++dropped;
      continue;
    }
    table.insert_or_assign(std::move(key), entry);
  }
  if (dropped > 0) log::warn(kRecordingBoostLogTarget, "dropped {} invalid BoostSnapshot entries", dropped);
  return table;
}

}  // namespace vexa::recording
