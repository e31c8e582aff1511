#include "src/core_director/config.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "src/core_director/recommended_profiles.h"
#include "src/stores/live_boost.h"

namespace vexa::app::core_director {
namespace {

constexpr std::string_view kTarget = "VEXA::core_director";
constexpr std::array<std::string_view, 4> kSelectionFields = {"id", "maskKind", "mask", "arbitraryProcess"};

std::optional<json::Value> store_value(FrontendStores* stores, std::string_view key) {
  if (stores == nullptr) return std::nullopt;
  auto value = stores->get(kLiveBoostStore, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::map<std::string, CustomProfileSelection> read_custom_profiles(const std::optional<json::Value>& value) {
  std::map<std::string, CustomProfileSelection> out;
  if (!value || !value->is_object()) return out;
  for (const auto& [key, member] : value->items()) {
    auto selection = read_custom_profile_selection(member);
    if (!selection) return {};
    out.insert_or_assign(key, std::move(*selection));
  }
  return out;
}

}  // namespace

std::expected<CustomProfileSelection, json::JsonError> read_custom_profile_selection(const json::Value& v) {
  auto record = json::RecordReader::open(v, "CustomProfileSelection", kSelectionFields);
  if (!record) return std::unexpected(std::move(record.error()));
  CustomProfileSelection selection;
  auto id = record->optional<std::string>("id");
  if (!id) return std::unexpected(std::move(id.error()));
  selection.id = std::move(*id);
  if (const json::Value* kind = record->find("maskKind"); kind != nullptr && !kind->is_null()) {
    auto mask_kind = contract::read_mask_kind(*kind);
    if (!mask_kind) return std::unexpected(std::move(mask_kind.error()));
    selection.mask_kind = *mask_kind;
  }
  auto mask = record->optional<std::string>("mask");
  if (!mask) return std::unexpected(std::move(mask.error()));
  selection.mask = std::move(*mask);
  auto arbitrary = record->optional<bool>("arbitraryProcess");
  if (!arbitrary) return std::unexpected(std::move(arbitrary.error()));
  selection.arbitrary_process = arbitrary->value_or(false);
  return selection;
}

CoreDirectorConfig core_director_config_snapshot(FrontendStores* stores) {
  CoreDirectorConfig config;
  if (auto enabled = store_value(stores, kEnabledKey); enabled && enabled->is_boolean())
    config.enabled = enabled->get<bool>();
  if (auto mode = store_value(stores, kModeKey); mode && mode->is_string()) config.mode = mode->get<std::string>();
  config.custom_profiles = read_custom_profiles(store_value(stores, kCustomProfilesKey));
  return config;
}

CoreDirectorConfig core_director_config_snapshot(const CoreDirectorContext& context) {
  return core_director_config_snapshot(context.stores.get());
}

bool same_effective_config(const CoreDirectorConfig& a, const CoreDirectorConfig& b) {
  if (a.enabled != b.enabled || a.mode != b.mode || a.custom_profiles.size() != b.custom_profiles.size()) return false;
  for (const auto& [key, old] : a.custom_profiles) {
    auto it = b.custom_profiles.find(key);
    if (it == b.custom_profiles.end()) return false;
    const auto& now = it->second;
    if (old.id != now.id || old.mask_kind != now.mask_kind || old.mask != now.mask) return false;
  }
  return true;
}

void core_director_config_watch(const CoreDirectorContext& context, PoisonMutex<CoreDirectorConfig>& last_seen) {
  CoreDirectorConfig fresh = core_director_config_snapshot(context);
  bool changed = false;
  {
    auto last = last_seen.lock();
    if (last.poisoned()) panic("{}", kConfigPoisoned);
    if (!same_effective_config(*last, fresh)) {
      *last = std::move(fresh);
      changed = true;
    }
  }
  if (changed) context.config_generation->value.fetch_add(1);
  if (auto sent = context.config_changed->signal.send(true); !sent)
    log::warn(kTarget, "core_director: config change watch send failed: SendError {{ .. }}");
}

std::optional<codec::u128> parse_custom_mask(std::string_view text, contract::MaskKind kind,
                                             std::uint64_t thread_count_hint) {
  auto mask = contract::parse_hex_mask(text);
  if (!mask || kind != contract::MaskKind::Affinity) return mask;
  if ((*mask >> 64) != 0) return std::nullopt;
  if (thread_count_hint >= 1 && thread_count_hint <= 127) {
    const codec::u128 all = (codec::u128{1} << thread_count_hint) - 1;
    if (*mask == all) return std::nullopt;
  }
  return mask;
}

ProfileChoice resolve_custom_profile(RecommendedProfileStore& store, std::string_view game_key,
                                     const CustomProfileSelection& selection, const CpuFacts& facts,
                                     std::span<const system::NamedCpuMask> named_masks,
                                     std::optional<std::uint64_t> thread_count_hint) {
  ProfileChoice choice;
  if (selection.id && *selection.id == kRecommendedProfileId) {
    choice.profile_source = contract::BoostProfileSource::VexaRecommended;
    auto profile = find_recommended_profile(store, game_key);
    if (!profile) {
      choice.applied_profile_id = std::string(kRecommendedProfileId);
      return choice;
    }
    choice.applied_profile_id = profile->id;
    if (auto first = first_recommended_mask(profile->rules, facts, named_masks)) {
      choice.mask_kind = first->kind;
      choice.mask = first->mask;
    }
    return choice;
  }
  if (selection.id) {
    choice.applied_profile_id = *selection.id;
    return choice;
  }
  if (!selection.mask) return choice;
  choice.applied_profile_id = *selection.mask;
  const auto kind = selection.mask_kind.value_or(contract::MaskKind::Affinity);
  if (auto mask = parse_custom_mask(*selection.mask, kind, thread_count_hint.value_or(0))) {
    choice.mask_kind = kind;
    choice.mask = *mask;
  }
  return choice;
}

}  // namespace vexa::app::core_director
