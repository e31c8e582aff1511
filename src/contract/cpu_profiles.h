#pragma once
// The recommended CPU profile catalogue and the masks the front-end is offered from it.
//
// The catalogue ({"version", "profiles": game key -> GameProfile}) is JSON text: the program's
// built-in one and the profiles of the core director's recommended-profile store share this form.
// It is read, never written by the product; the writers of the catalogue records below exist for
// the contract fixtures and write the canonical object form (every member, absent ones null).
//
// Reading rules: objects (unknown keys skipped, a missing required key refused naming it, an
// optional key missing or null), or arrays of the members in declaration order:
//   GameProfile    [id, display_name, rules]                 exactly 3
//   MaskRule       [mask_kind, match, options]               exactly 3 ("struct MaskRule with 3 elements")
//   MatchConditions [cpu_name_contains, manufacturer, cores_min, cores_max, threads_min, threads_max]
//                  at most 6; left-out trailing members set no condition
//   MaskOption     [strategies, label, description]          at most 3
// A member with a default (`match`, `strategies`) may be missing but not null. A `Strategy` is an
// object only: {"topologies": [names]} is tried first, then {"hex": text}; anything else is
// "data did not match any variant of untagged enum Strategy".
//
// `RecommendedMasks` ({"masks": [...]}) answers `get_recommended_masks`; each entry has maskKind,
// mask, label, description, isDefault, threadCount in this order, all always present. Masks are
// 128-bit logical-processor masks written as lowercase hexadecimal without prefix or leading zeros.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/codec/encoder.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/system/desired_mask.h"

namespace vexa::app::contract {

using MaskKind = system::MaskKind;
inline constexpr std::array<std::string_view, 2> kMaskKindNames = {"cpu_set", "affinity"};

[[nodiscard]] std::string_view mask_kind_name(MaskKind kind);
// The name, or {"name": null}.
[[nodiscard]] std::expected<MaskKind, json::JsonError> read_mask_kind(const json::Value& v);

// Lowercase hexadecimal digits, no prefix, no leading zeros ("0" for an empty mask).
[[nodiscard]] std::string mask_hex_text(codec::u128 mask);
// The number of logical processors in the mask (its population count).
[[nodiscard]] std::uint64_t mask_thread_count(codec::u128 mask);
// A `hex` strategy's text: digits 0-9 a-f A-F with an optional single leading '+'; none when empty,
// malformed, wider than 128 bits or zero.
[[nodiscard]] std::optional<codec::u128> parse_hex_mask(std::string_view text);

struct MatchConditions {
  std::optional<std::vector<std::string>> cpu_name_contains;
  std::optional<std::string> manufacturer;
  std::optional<std::uint64_t> cores_min;
  std::optional<std::uint64_t> cores_max;
  std::optional<std::uint64_t> threads_min;
  std::optional<std::uint64_t> threads_max;
  friend bool operator==(const MatchConditions&, const MatchConditions&) = default;
};

struct TopologiesStrategy {
  std::vector<std::string> topologies;  // names of the CPU topology's named masks
  friend bool operator==(const TopologiesStrategy&, const TopologiesStrategy&) = default;
};
struct HexStrategy {
  std::string hex;
  friend bool operator==(const HexStrategy&, const HexStrategy&) = default;
};
using Strategy = std::variant<TopologiesStrategy, HexStrategy>;

struct MaskOption {
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::vector<Strategy> strategies;
  friend bool operator==(const MaskOption&, const MaskOption&) = default;
};

struct MaskRule {
  MaskKind mask_kind = MaskKind::CpuSet;
  MatchConditions match;
  std::vector<MaskOption> options;
  friend bool operator==(const MaskRule&, const MaskRule&) = default;
};

struct GameProfile {
  std::string id;
  std::string display_name;
  std::vector<MaskRule> rules;
  friend bool operator==(const GameProfile&, const GameProfile&) = default;
};

struct RecommendedProfileCatalog {
  std::uint32_t version = 0;
  std::map<std::string, GameProfile> profiles;  // game key -> profile; order means nothing
  friend bool operator==(const RecommendedProfileCatalog&, const RecommendedProfileCatalog&) = default;
};

[[nodiscard]] std::expected<MatchConditions, json::JsonError> read_match_conditions(const json::Value& v);
[[nodiscard]] std::expected<Strategy, json::JsonError> read_strategy(const json::Value& v);
[[nodiscard]] std::expected<MaskOption, json::JsonError> read_mask_option(const json::Value& v);
[[nodiscard]] std::expected<MaskRule, json::JsonError> read_mask_rule(const json::Value& v);
[[nodiscard]] std::expected<GameProfile, json::JsonError> read_game_profile(const json::Value& v);
// The "profiles" object; the first unreadable profile refuses the whole object.
[[nodiscard]] std::expected<std::map<std::string, GameProfile>, json::JsonError> read_game_profiles(
    const json::Value& v);
[[nodiscard]] std::expected<RecommendedProfileCatalog, json::JsonError> read_recommended_profile_catalog(
    const json::Value& v);

void write_match_conditions(json::Writer& w, const MatchConditions& match);
void write_strategy(json::Writer& w, const Strategy& strategy);
void write_mask_option(json::Writer& w, const MaskOption& option);
void write_mask_rule(json::Writer& w, const MaskRule& rule);
void write_game_profile(json::Writer& w, const GameProfile& profile);
void write_recommended_profile_catalog(json::Writer& w, const RecommendedProfileCatalog& catalog);

// One resolved option of a game profile.
struct RecommendedMask {
  MaskKind mask_kind = MaskKind::CpuSet;
  codec::u128 mask = 0;
  std::optional<std::string> label;
  std::optional<std::string> description;
  bool is_default = false;
  friend bool operator==(const RecommendedMask&, const RecommendedMask&) = default;
};

// {"masks": [...]}; `threadCount` is the mask's population count.
void write_recommended_masks(json::Writer& w, const std::vector<RecommendedMask>& masks);
// {"profiles": {game key: {"masks": [...]}, ...}} in the given order.
void write_recommended_profiles_batch(json::Writer& w,
                                      const std::vector<std::pair<std::string, std::vector<RecommendedMask>>>& games);

}  // namespace vexa::app::contract
