#pragma once
// Wire forms of two small values that other subsystems store with the record codec:
//  - the optional `DesiredMask` of the process-mask coordinator's ledger (and the legacy form of
//    older ledgers, `LegacyDesiredMask`, which has no variant index), and
//  - an optional one-byte value (the last field of the stored VPN configuration).
//
// `DesiredMask` is a tagged value: index 0 `CpuSetIds` (a list of CPU-set ids, each a varint u32),
// index 1 `Mask` (the `MaskKind` index, then the group-0 logical-processor mask as a varint u64).
// A reader refuses another `DesiredMask` or `MaskKind` index as an unexpected variant naming the type.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::system {

// Wire index order is fixed (append only).
enum class MaskKind : std::uint8_t {
  CpuSet,    // Windows CPU sets
  Affinity,  // the classic affinity mask
};
constexpr auto codec_enum(MaskKind) { return codec::EnumDescription<2>{"MaskKind", {"cpu_set", "affinity"}}; }

struct CpuSetIds {
  static constexpr std::string_view kTypeName = "CpuSetIds";
  std::vector<std::uint32_t> ids;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("ids", r.ids);
  }
  friend bool operator==(const CpuSetIds&, const CpuSetIds&) = default;
};

// A group-0 mask (bit n = logical processor n of processor group 0) with its kind.
struct Mask {
  static constexpr std::string_view kTypeName = "Mask";
  MaskKind kind = MaskKind::CpuSet;
  std::uint64_t mask = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("kind", r.kind);
    v("mask", r.mask);
  }
  friend bool operator==(const Mask&, const Mask&) = default;
};

struct DesiredMask : std::variant<CpuSetIds, Mask> {
  static constexpr std::string_view kTypeName = "DesiredMask";
  using std::variant<CpuSetIds, Mask>::variant;

  friend bool operator==(const DesiredMask& a, const DesiredMask& b) {
    return static_cast<const std::variant<CpuSetIds, Mask>&>(a) == static_cast<const std::variant<CpuSetIds, Mask>&>(b);
  }
};

// The desired mask as older ledgers stored it: kind and mask, no variant index.
struct LegacyDesiredMask {
  static constexpr std::string_view kTypeName = "LegacyDesiredMask";
  MaskKind kind = MaskKind::CpuSet;
  std::uint64_t mask = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("kind", r.kind);
    v("mask", r.mask);
  }
  friend bool operator==(const LegacyDesiredMask&, const LegacyDesiredMask&) = default;
};

// Tag 0, or tag 1 and the mask. Appends to `out`.
void encode_optional_desired_mask(std::vector<std::uint8_t>& out, const std::optional<DesiredMask>& mask);
[[nodiscard]] std::uint64_t optional_desired_mask_encoded_size(const std::optional<DesiredMask>& mask);
// Tag (charged 1), index (charged 4), then the form's fields.
[[nodiscard]] codec::DecodeResult<std::optional<DesiredMask>> decode_optional_desired_mask(codec::Decoder& d);
// Tag (charged 1), `MaskKind` index (charged 4), mask (charged 8).
[[nodiscard]] codec::DecodeResult<std::optional<LegacyDesiredMask>> decode_optional_legacy_desired_mask(
    codec::Decoder& d);

// Tag 0, or tag 1 and the byte.
void encode_optional_byte(std::vector<std::uint8_t>& out, std::optional<std::uint8_t> value);
[[nodiscard]] codec::DecodeResult<std::optional<std::uint8_t>> decode_optional_byte(codec::Decoder& d);

}  // namespace vexa::system
