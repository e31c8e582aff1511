#pragma once
// The live-boost settings the core director decides from: the front-end store "live_boost"
// ("enabled", "coreDirectorMode", "customProfilesByGameId") read into one `CoreDirectorConfig`
// value, the store listener that tells the core director about a change, and the turning of one
// custom per-game selection into the mask to apply.
//
// A snapshot never fails: a missing key, a value of the wrong type or a store that cannot be read
// gives that field's default, and one malformed custom selection empties the whole map (never a
// partial map). The listener signals `CoreDirectorConfigChanged` on every write to the store but
// raises `CoreDirectorConfigGeneration` only when the configuration changed in effect
// (`arbitraryProcess` plays no part). The last configuration seen is shared between the core
// director and the listener behind a poison mutex; a poisoned one stops the listener's thread
// with the panic "core director config snapshot poisoned".

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/codec/encoder.h"
#include "libs/json/value.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/system/cpu_info.h"
#include "src/contract/core_director_records.h"
#include "src/contract/cpu_profiles.h"
#include "src/core_director/core_director_context.h"
#include "src/core_director/cpu_facts.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app::core_director {

inline constexpr std::string_view kEnabledKey = "enabled";
inline constexpr std::string_view kModeKey = "coreDirectorMode";
inline constexpr std::string_view kCustomProfilesKey = "customProfilesByGameId";
// The selection id that stands for "the game's recommended profile".
inline constexpr std::string_view kRecommendedProfileId = "vexa-recommended";
inline constexpr std::string_view kConfigPoisoned = "core director config snapshot poisoned";

// One game's custom selection: an object with these keys, or an array of at most four of them in
// this order.
struct CustomProfileSelection {
  std::optional<std::string> id;
  std::optional<contract::MaskKind> mask_kind;
  std::optional<std::string> mask;  // hexadecimal mask text, parsed only when used
  bool arbitrary_process = false;
  friend bool operator==(const CustomProfileSelection&, const CustomProfileSelection&) = default;
};

struct CoreDirectorConfig {
  std::string mode;  // as stored; "disabled" and "manual" change the behaviour
  std::map<std::string, CustomProfileSelection> custom_profiles;  // game key (exact) -> selection
  bool enabled = false;
  friend bool operator==(const CoreDirectorConfig&, const CoreDirectorConfig&) = default;
};

using SharedCoreDirectorConfig = std::shared_ptr<PoisonMutex<CoreDirectorConfig>>;

struct ProfileChoice {
  codec::u128 mask = 0;                         // meaningful only with a mask kind
  std::optional<contract::MaskKind> mask_kind;  // none: apply no mask
  std::optional<std::string> applied_profile_id;
  contract::BoostProfileSource profile_source = contract::BoostProfileSource::UserOverride;
  friend bool operator==(const ProfileChoice&, const ProfileChoice&) = default;
};

[[nodiscard]] std::expected<CustomProfileSelection, json::JsonError> read_custom_profile_selection(
    const json::Value& v);

[[nodiscard]] CoreDirectorConfig core_director_config_snapshot(FrontendStores* stores);
// Through the context's stores (none handed: the defaults).
[[nodiscard]] CoreDirectorConfig core_director_config_snapshot(const CoreDirectorContext& context);

// Equal for the core director: `arbitraryProcess` is not compared.
[[nodiscard]] bool same_effective_config(const CoreDirectorConfig& a, const CoreDirectorConfig& b);

// The body of the store listener on "live_boost".
void core_director_config_watch(const CoreDirectorContext& context, PoisonMutex<CoreDirectorConfig>& last_seen);

// A custom mask text: one optional leading '+', hexadecimal digits (beyond 32 only while the value
// fits 128 bits), not zero; an affinity mask must also fit 64 bits and, with a hint of 1 to 127,
// must not be every one of the hint's processors.
[[nodiscard]] std::optional<codec::u128> parse_custom_mask(std::string_view text, contract::MaskKind kind,
                                                           std::uint64_t thread_count_hint);

[[nodiscard]] ProfileChoice resolve_custom_profile(RecommendedProfileStore& store, std::string_view game_key,
                                                   const CustomProfileSelection& selection, const CpuFacts& facts,
                                                   std::span<const system::NamedCpuMask> named_masks,
                                                   std::optional<std::uint64_t> thread_count_hint);

}  // namespace vexa::app::core_director
