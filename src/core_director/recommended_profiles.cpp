/*
 * Turns a catalogue text into the store's recommended profiles, and a stored profile into CPU
 * masks for the present machine. A text is parsed and checked in full before the store is locked
 * to take it. A lookup normalizes the game to a key, finds its rules, tests them against the CPU
 * facts and resolves the options of a matching rule through their strategies, in listed order. The
 * functions that touch the store share its lock and treat a poisoned store as holding no profile;
 * the matching functions work on their arguments alone.
 */
#include "src/core_director/recommended_profiles.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/text/process_key.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/panic.h"
#include "src/core_director/builtin_catalog.h"

namespace vexa::app::core_director {
namespace {

// Independent of the locale: bytes outside A to Z, such as those of UTF-8 sequences, come back
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` holds `part` lower-cased (ASCII letters only), as text.find(lower(part)) tells it; an
// empty part is found everywhere.
bool contains_lowered(std::string_view text, std::string_view part) {
  // Only `part` is lowered, so an upper-case letter in `text` never matches. The test for an empty
  // part is needed when `text` is empty too: the search then returns its end, which would
  // otherwise read as not found.
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char t, char p) { return t == ascii_lower(p); }) != text.end() ||
         part.empty();
}

// `text` equals `other` lower-cased (ASCII letters only).
bool equals_lowered(std::string_view text, std::string_view other) {
  // Lengths must agree as well, so a mere prefix is not equal.
  return std::ranges::equal(text, other, [](char t, char o) { return t == ascii_lower(o); });
}

std::optional<codec::u128> resolve_option(const contract::MaskOption& option,
                                          std::span<const system::NamedCpuMask> named_masks) {
  // Strategies are tried in order and one without a mask passes the turn to the next. The test is
  // for a mask being present, not for its being non-zero.
  for (const auto& strategy : option.strategies)
    if (auto mask = resolve_strategy(strategy, named_masks)) return mask;
  return std::nullopt;
}

// `key` must already be normalized. The copy for the caller is made before the lock is released,
// so it stays valid when another thread replaces the catalogue.
std::optional<GameProfile> find_by_key(RecommendedProfileStore& store, const std::string& key) {
  auto catalog = store.catalog.lock();
  if (catalog.poisoned()) return std::nullopt;
  auto it = catalog->profiles.find(key);
  if (it == catalog->profiles.end()) return std::nullopt;
  return it->second;
}

// A missing profile, no matching rule and a matching rule with nothing resolved all end as the
// same empty list.
std::vector<RecommendedMask> options_or_empty(const std::optional<GameProfile>& profile, const CpuFacts& facts,
                                              std::span<const system::NamedCpuMask> named_masks) {
  if (!profile) return {};
  return recommended_mask_options(profile->rules, facts, named_masks).value_or(std::vector<RecommendedMask>{});
}

}  // namespace

std::expected<RecommendedProfileCatalog, json::JsonError> read_recommended_profile_catalog_text(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return contract::read_recommended_profile_catalog(*document);
}

void install_recommended_profile_catalog(RecommendedProfileStore& store, RecommendedProfileCatalog catalog) {
  auto held = store.catalog.lock();
  *held = std::move(catalog);
  // Comes after the assignment, with the lock still held, so no reader sees the poison gone while
  // the old contents remain.
  held.clear_poison();
}

std::expected<void, json::JsonError> load_recommended_profile_catalog(RecommendedProfileStore& store,
                                                                      std::string_view text) {
  // The text is read into a local catalogue first; an error returns before the store is touched.
  auto catalog = read_recommended_profile_catalog_text(text);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  install_recommended_profile_catalog(store, std::move(*catalog));
  return {};
}

void install_builtin_recommended_profiles(RecommendedProfileStore& store) {
  auto loaded = load_recommended_profile_catalog(store, builtin_recommended_profile_catalog());
  // The built-in text is part of the program; its tests read it with the same reader.
  if (!loaded) panic("the built-in recommended-profile catalogue is malformed: {}", loaded.error().text);
}

std::optional<GameProfile> find_recommended_profile(RecommendedProfileStore& store, std::string_view game) {
  return find_by_key(store, text::normalize_path_string(game));
}

// The conditions that are present must all hold, and absent ones are skipped, so a match without
// conditions fits any CPU. A name list that is present but empty fits none, as no part can be
// found.
bool rule_matches_cpu(const contract::MatchConditions& match, const CpuFacts& facts) {
  if (match.cpu_name_contains) {
    bool found = false;
    for (const auto& part : *match.cpu_name_contains) {
      if (contains_lowered(facts.name, part)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // The vendor is derived from the CPU name, which has to be in lower case. A name with neither
  // word fails any manufacturer condition; one with both counts as "amd".
  if (match.manufacturer) {
    std::string_view vendor;
    if (facts.name.find("amd") != std::string::npos)
      vendor = "amd";
    else if (facts.name.find("intel") != std::string::npos)
      vendor = "intel";
    if (vendor.empty() || !equals_lowered(vendor, *match.manufacturer)) return false;
  }
  // Bounds are inclusive: cores_min 8 with cores_max 8 accepts exactly 8 cores.
  if (match.cores_min && facts.cores < *match.cores_min) return false;
  if (match.cores_max && facts.cores > *match.cores_max) return false;
  if (match.threads_min && facts.threads < *match.threads_min) return false;
  if (match.threads_max && facts.threads > *match.threads_max) return false;
  return true;
}

std::optional<codec::u128> resolve_strategy(const contract::Strategy& strategy,
                                            std::span<const system::NamedCpuMask> named_masks) {
  if (const auto* hex = std::get_if<contract::HexStrategy>(&strategy)) return contract::parse_hex_mask(hex->hex);
  // The strategy's list sets the priority, not the order of `named_masks`. For the names a, b with
  // a = 0 and b = 0xF0 the result is 0xF0, because a zero mask counts as unresolved.
  for (const auto& name : std::get<contract::TopologiesStrategy>(strategy).topologies)
    for (const auto& named : named_masks)
      if (named.name == name && named.mask != 0) return named.mask;
  return std::nullopt;
}

// The first rule that matches the CPU decides alone: if none of its options resolves, later rules
// are not tried.
std::optional<std::vector<RecommendedMask>> recommended_mask_options(
    std::span<const MaskRule> rules, const CpuFacts& facts, std::span<const system::NamedCpuMask> named_masks) {
  for (const auto& rule : rules) {
    if (!rule_matches_cpu(rule.match, facts)) continue;
    std::vector<RecommendedMask> out;
    for (std::size_t p = 0; p < rule.options.size(); ++p) {
      const auto& option = rule.options[p];
      auto mask = resolve_option(option, named_masks);
      if (!mask) continue;
      // The default is tied to position 0 in the rule, not to the first entry returned. If option
      // 0 of three does not resolve, the other two are returned and neither is the default.
      out.push_back(RecommendedMask{rule.mask_kind, *mask, option.label, option.description, p == 0});
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Unlike recommended_mask_options, a matching rule that yields nothing does not end the search.
// With rule 1 matching but unresolved and rule 2 giving 0xFF, this returns 0xFF where the other
// returns none.
std::optional<MaskChoice> first_recommended_mask(std::span<const MaskRule> rules, const CpuFacts& facts,
                                                 std::span<const system::NamedCpuMask> named_masks) {
  for (const auto& rule : rules) {
    if (!rule_matches_cpu(rule.match, facts)) continue;
    for (const auto& option : rule.options)
      if (auto mask = resolve_option(option, named_masks)) return MaskChoice{rule.mask_kind, *mask};
  }
  return std::nullopt;
}

std::string recommended_masks_text(RecommendedProfileStore& store, std::string_view game, const CpuFacts& facts,
                                   std::span<const system::NamedCpuMask> named_masks) {
  json::Writer w;
  contract::write_recommended_masks(w, options_or_empty(find_recommended_profile(store, game), facts, named_masks));
  return std::move(w).take();
}

std::string recommended_profiles_batch_text(RecommendedProfileStore& store, std::span<const std::string> games,
                                            const CpuFacts& facts, std::span<const system::NamedCpuMask> named_masks) {
  // The keys seen are views of the members' own keys and of the keys without a profile, both
  // lists reserved for every game so that the keys never move.
  std::vector<std::pair<std::string, std::vector<RecommendedMask>>> members;
  // At most one element is added per game, so neither vector reallocates. A reallocation would
  // leave the views in `seen` dangling, since a short string keeps its characters inside the
  // object that moves.
  members.reserve(games.size());
  std::vector<std::string> without_profile;
  without_profile.reserve(games.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(games.size());
  for (const auto& game : games) {
    std::string key = text::normalize_path_string(game);
    // Different spellings that normalize to one key are answered once, at the place of the first.
    if (seen.contains(key)) continue;
    // The options are taken from the stored profile while the store is held for this one game,
    // rather than from a copy of the profile.
    std::optional<std::vector<RecommendedMask>> options;
    // Kept apart from `options`: a profile with nothing resolved still gets a member with an empty
    // list, while a game without a profile gets no member.
    bool found = false;
    {
      // Locked anew for each distinct key, so a catalogue installed during the batch applies to
      // the games that follow. The iterator is used only inside this block, while the lock is
      // held.
      auto catalog = store.catalog.lock();
      if (!catalog.poisoned()) {
        auto it = catalog->profiles.find(key);
        found = it != catalog->profiles.end();
        if (found) options = recommended_mask_options(it->second.rules, facts, named_masks);
      }
    }
    if (!found) {
      // The view must refer to the stored string, not to the local `key`, which is moved from and
      // ends with this pass.
      seen.insert(without_profile.emplace_back(std::move(key)));
      continue;
    }
    seen.insert(
        members.emplace_back(std::move(key), std::move(options).value_or(std::vector<RecommendedMask>{})).first);
  }
  json::Writer w;
  contract::write_recommended_profiles_batch(w, members);
  return std::move(w).take();
}

}  // namespace vexa::app::core_director
