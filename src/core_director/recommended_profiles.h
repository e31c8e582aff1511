#pragma once
// Recommended profiles: the catalogue document and the store that holds the one in force, the
// lookup of a game's profile by its process key, the test of a rule against the machine's CPU,
// and the two resolutions of a profile for this CPU: every option of the first matching rule
// (what the front-end offers, `get_recommended_masks`) and the first mask any matching rule yields
// (what the core director applies, also for the custom selection "vexa-recommended").
//
// The catalogue is outside input: a document that breaks the format anywhere is refused whole and
// leaves the store as it was. Lookups copy the profile out and match without holding the store's
// lock; a store left poisoned by a failed holder finds nothing. Pure functions otherwise; any thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/codec/encoder.h"
#include "libs/json/value.h"
#include "libs/system/cpu_info.h"
#include "src/contract/cpu_profiles.h"
#include "src/core_director/cpu_facts.h"
#include "src/state/shared_state.h"

namespace vexa::app::core_director {

using contract::GameProfile;
using contract::MaskKind;
using contract::MaskRule;
using contract::RecommendedMask;
using contract::RecommendedProfileCatalog;

struct MaskChoice {
  MaskKind kind = MaskKind::CpuSet;
  codec::u128 mask = 0;
  friend bool operator==(const MaskChoice&, const MaskChoice&) = default;
};

// The whole document through the strict reader; the first breach is the error.
[[nodiscard]] std::expected<RecommendedProfileCatalog, json::JsonError> read_recommended_profile_catalog_text(
    std::string_view text);

// Replaces the store's catalogue (clearing a poison: the new catalogue is whole).
void install_recommended_profile_catalog(RecommendedProfileStore& store, RecommendedProfileCatalog catalog);
// Reads `text` and installs it; a refused document changes nothing.
[[nodiscard]] std::expected<void, json::JsonError> load_recommended_profile_catalog(RecommendedProfileStore& store,
                                                                                    std::string_view text);
// The built-in catalogue into the store (at start).
void install_builtin_recommended_profiles(RecommendedProfileStore& store);

// The profile under the process key of `game` (a name or a path), copied out.
[[nodiscard]] std::optional<GameProfile> find_recommended_profile(RecommendedProfileStore& store,
                                                                  std::string_view game);

[[nodiscard]] bool rule_matches_cpu(const contract::MatchConditions& match, const CpuFacts& facts);
// A strategy's mask: a `hex` text, or the first non-zero named mask of the listed names.
[[nodiscard]] std::optional<codec::u128> resolve_strategy(const contract::Strategy& strategy,
                                                          std::span<const system::NamedCpuMask> named_masks);
// The resolving options of the first matching rule (the rule's first option alone is the
// default); none when no rule matches or none of its options resolves.
[[nodiscard]] std::optional<std::vector<RecommendedMask>> recommended_mask_options(
    std::span<const MaskRule> rules, const CpuFacts& facts, std::span<const system::NamedCpuMask> named_masks);
// The first mask of any matching rule, in rule, option and strategy order.
[[nodiscard]] std::optional<MaskChoice> first_recommended_mask(std::span<const MaskRule> rules, const CpuFacts& facts,
                                                               std::span<const system::NamedCpuMask> named_masks);

// {"masks": [...]} for one game; no profile or nothing resolved gives {"masks": []}.
[[nodiscard]] std::string recommended_masks_text(RecommendedProfileStore& store, std::string_view game,
                                                 const CpuFacts& facts,
                                                 std::span<const system::NamedCpuMask> named_masks);
// {"profiles": {process key: {"masks": [...]}}}: one member per distinct key with a profile.
[[nodiscard]] std::string recommended_profiles_batch_text(RecommendedProfileStore& store,
                                                          std::span<const std::string> games, const CpuFacts& facts,
                                                          std::span<const system::NamedCpuMask> named_masks);

}  // namespace vexa::app::core_director
