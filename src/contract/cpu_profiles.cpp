/*
 * Turns parsed JSON into the CPU profile catalogue records, and writes those records and the masks
 * resolved from them as JSON. Reading goes down a chain from catalogue to profile, rule, option
 * and strategy; each step fills a local record and hands the first error straight up, so a caller
 * gets a complete record or an error, not a half-filled one. The writers follow the same nesting
 * on one shared json::Writer, each adding one finished value where the caller stands. The mask
 * helpers count bits and convert 128-bit masks to and from hexadecimal text. Nothing is remembered
 * between calls.
 */
#include "src/contract/cpu_profiles.h"

#include <bit>

#include "src/contract/record_form.h"
#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// The order matters twice: an array is read by position in this order, and read_match_conditions
// takes the four bound names from index 2 onwards.
constexpr std::array<std::string_view, 6> kMatchFields = {"cpu_name_contains", "manufacturer", "cores_min",
                                                          "cores_max",         "threads_min",  "threads_max"};
// Array form: the strategies first.
constexpr std::array<std::string_view, 3> kOptionFields = {"strategies", "label", "description"};
// The size of this table is also passed to open_record as the least element count, so adding a
// name here changes which arrays are accepted.
constexpr std::array<std::string_view, 3> kRuleFields = {"mask_kind", "match", "options"};
constexpr std::array<std::string_view, 3> kProfileFields = {"id", "display_name", "rules"};
constexpr std::array<std::string_view, 2> kCatalogFields = {"version", "profiles"};

// Used for every refused strategy, so the reason why a "topologies" list could not be read does
// not reach the caller.
constexpr std::string_view kNoStrategy = "data did not match any variant of untagged enum Strategy";

}  // namespace

// The enumerator's number is the index into kMaskKindNames, so both must keep the same order. The
// index is not checked: kind has to be one of the two named values.
std::string_view mask_kind_name(MaskKind kind) { return kMaskKindNames[static_cast<std::size_t>(kind)]; }

// The inverse of mask_kind_name: the position of the matched name is cast back to the enumerator.
std::expected<MaskKind, json::JsonError> read_mask_kind(const json::Value& v) {
  auto index = read_unit_variant(v, kMaskKindNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<MaskKind>(*index);
}

// Takes the lowest four bits each round and puts their digit in front, stopping once nothing is
// left, which is why no leading zeros appear. For 0x2f the text grows from "f" to "2f".
std::string mask_hex_text(codec::u128 mask) {
  // The loop below would not run for zero and would leave the text empty.
  if (mask == 0) return "0";
  std::string out;
  while (mask != 0) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(mask & 0xF)]);
    mask >>= 4;
  }
  return out;
}

// std::popcount has no portable 128-bit form, so the halves are counted apart: the first cast
// keeps the low 64 bits, the shift brings down the high ones. With bits 0, 1 and 64 set the result
// is 2 + 1 = 3.
std::uint64_t mask_thread_count(codec::u128 mask) {
  return static_cast<std::uint64_t>(std::popcount(static_cast<std::uint64_t>(mask)) +
                                    std::popcount(static_cast<std::uint64_t>(mask >> 64)));
}

// Bad text and a zero mask give the same empty result, so a caller cannot tell them apart.
std::optional<codec::u128> parse_hex_mask(std::string_view text) {
  // Only one sign is removed: "++f" fails in the loop on its second plus, and a lone "+" is caught
  // by the empty check that follows.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  codec::u128 value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    // The test looks at the value and not at the number of digits, so leading zeros cost nothing
    // and a long "000...01" still reads as 1. After 32 digits of f the top four bits are taken and
    // a 33rd digit is refused.
    if ((value >> 124) != 0) return std::nullopt;  // one more digit would pass 128 bits
    value = (value << 4) | digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// The least count of 0 lets an empty object or array through, which gives conditions with nothing
// set.
std::expected<MatchConditions, json::JsonError> read_match_conditions(const json::Value& v) {
  auto record = open_record(v, "MatchConditions", kMatchFields, 0);
  if (!record) return std::unexpected(record.error());
  MatchConditions match;
  auto names = record->optional<std::vector<std::string>>("cpu_name_contains");
  if (!names) return std::unexpected(names.error());
  match.cpu_name_contains = std::move(*names);
  auto manufacturer = record->optional<std::string>("manufacturer");
  if (!manufacturer) return std::unexpected(manufacturer.error());
  match.manufacturer = std::move(*manufacturer);
  // These pointers run parallel to kMatchFields[2] to [5]. At i = 2 the loop reads "threads_min"
  // and stores it through &match.threads_min; reordering one list without the other would swap
  // bounds silently.
  std::optional<std::uint64_t>* bounds[] = {&match.cores_min, &match.cores_max, &match.threads_min, &match.threads_max};
  for (std::size_t i = 0; i < 4; ++i) {
    auto bound = record->optional<std::uint64_t>(kMatchFields[2 + i]);
    if (!bound) return std::unexpected(bound.error());
    *bounds[i] = *bound;
  }
  return match;
}

std::expected<Strategy, json::JsonError> read_strategy(const json::Value& v) {
  if (v.is_object()) {
    // A "topologies" value that is not a list of strings does not end the read. {"topologies": 5,
    // "hex": "ff"} becomes a HexStrategy, while two readable members give the topologies.
    if (auto it = v.find("topologies"); it != v.end()) {
      if (auto names = json::read<std::vector<std::string>>(*it)) return TopologiesStrategy{std::move(*names)};
    }
    // Only the type is checked. Text such as "zz" is accepted here and is refused later, when
    // parse_hex_mask is given it.
    if (auto it = v.find("hex"); it != v.end() && it->is_string()) return HexStrategy{it->get<std::string>()};
  }
  return std::unexpected(json::JsonError{std::string(kNoStrategy)});
}

// Members are looked up by name, so reading the label first works for the array form too, although
// strategies stand first there. The order here only decides which error is reported when several
// members are bad.
std::expected<MaskOption, json::JsonError> read_mask_option(const json::Value& v) {
  auto record = open_record(v, "MaskOption", kOptionFields, 0);
  if (!record) return std::unexpected(record.error());
  MaskOption option;
  auto label = record->optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  option.label = std::move(*label);
  auto description = record->optional<std::string>("description");
  if (!description) return std::unexpected(description.error());
  option.description = std::move(*description);
  // Without this key the option keeps its empty strategy list.
  if (const json::Value* strategies = record->find("strategies")) {
    auto list = read_list<Strategy>(*strategies, read_strategy);
    if (!list) return std::unexpected(list.error());
    option.strategies = std::move(*list);
  }
  return option;
}

std::expected<MaskRule, json::JsonError> read_mask_rule(const json::Value& v) {
  auto record = open_record(v, "MaskRule", kRuleFields, kRuleFields.size());
  if (!record) return std::unexpected(record.error());
  MaskRule rule;
  const json::Value* kind = record->find("mask_kind");
  // Members with their own reader function are fetched with find, which gives a null pointer when
  // the member is absent, so the missing-field error has to be raised by hand.
  if (kind == nullptr) return std::unexpected(json::missing_field("mask_kind"));
  auto mask_kind = read_mask_kind(*kind);
  if (!mask_kind) return std::unexpected(mask_kind.error());
  rule.mask_kind = *mask_kind;
  // A rule without "match" keeps the default MatchConditions, in which no condition is set.
  if (const json::Value* match = record->find("match")) {
    auto conditions = read_match_conditions(*match);
    if (!conditions) return std::unexpected(conditions.error());
    rule.match = std::move(*conditions);
  }
  const json::Value* options = record->find("options");
  if (options == nullptr) return std::unexpected(json::missing_field("options"));
  auto list = read_list<MaskOption>(*options, read_mask_option);
  if (!list) return std::unexpected(list.error());
  rule.options = std::move(*list);
  return rule;
}

std::expected<GameProfile, json::JsonError> read_game_profile(const json::Value& v) {
  auto record = open_record(v, "GameProfile", kProfileFields, kProfileFields.size());
  if (!record) return std::unexpected(record.error());
  GameProfile profile;
  auto id = record->required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  profile.id = std::move(*id);
  auto name = record->required<std::string>("display_name");
  if (!name) return std::unexpected(name.error());
  profile.display_name = std::move(*name);
  const json::Value* rules = record->find("rules");
  if (rules == nullptr) return std::unexpected(json::missing_field("rules"));
  auto list = read_list<MaskRule>(*rules, read_mask_rule);
  if (!list) return std::unexpected(list.error());
  profile.rules = std::move(*list);
  return profile;
}

// The map key is taken as it stands and is not compared with the id inside the profile. std::map
// sorts by key, so the order of the source text is not kept.
std::expected<std::map<std::string, GameProfile>, json::JsonError> read_game_profiles(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, GameProfile> out;
  for (const auto& [key, value] : v.items()) {
    auto profile = read_game_profile(value);
    // The error is passed on unchanged, without the key of the profile that caused it.
    if (!profile) return std::unexpected(profile.error());
    out.insert_or_assign(key, std::move(*profile));
  }
  return out;
}

// The version is stored but not judged: comparing it with a supported one is up to the caller.
std::expected<RecommendedProfileCatalog, json::JsonError> read_recommended_profile_catalog(const json::Value& v) {
  auto record = open_record(v, "RecommendedProfileCatalog", kCatalogFields, kCatalogFields.size());
  if (!record) return std::unexpected(record.error());
  RecommendedProfileCatalog catalog;
  auto version = record->required<std::uint32_t>("version");
  if (!version) return std::unexpected(version.error());
  catalog.version = *version;
  const json::Value* profiles = record->find("profiles");
  if (profiles == nullptr) return std::unexpected(json::missing_field("profiles"));
  auto map = read_game_profiles(*profiles);
  if (!map) return std::unexpected(map.error());
  catalog.profiles = std::move(*map);
  return catalog;
}

void write_match_conditions(json::Writer& w, const MatchConditions& match) {
  w.begin_object();
  w.key("cpu_name_contains");
  // An absent list is written as null and an empty one as [], so reading the text back keeps the
  // two apart.
  if (match.cpu_name_contains) {
    w.begin_array();
    for (const auto& name : *match.cpu_name_contains) w.string(name);
    w.end_array();
  } else {
    w.null();
  }
  w.key("manufacturer");
  if (match.manufacturer)
    w.string(*match.manufacturer);
  else
    w.null();
  write_optional_u64(w, "cores_min", match.cores_min);
  write_optional_u64(w, "cores_max", match.cores_max);
  write_optional_u64(w, "threads_min", match.threads_min);
  write_optional_u64(w, "threads_max", match.threads_max);
  w.end_object();
}

void write_strategy(json::Writer& w, const Strategy& strategy) {
  w.begin_object();
  if (const auto* topologies = std::get_if<TopologiesStrategy>(&strategy)) {
    w.key("topologies").begin_array();
    for (const auto& name : topologies->topologies) w.string(name);
    w.end_array();
  } else {
    // The variant has two alternatives, so this branch must hold a HexStrategy. If a third were
    // added, std::get would throw here.
    w.key("hex").string(std::get<HexStrategy>(strategy).hex);
  }
  w.end_object();
}

// This key order differs from the array form, where strategies come first; it does no harm because
// object members are found by name.
void write_mask_option(json::Writer& w, const MaskOption& option) {
  w.begin_object();
  write_optional_text(w, "label", option.label);
  write_optional_text(w, "description", option.description);
  w.key("strategies").begin_array();
  for (const auto& strategy : option.strategies) write_strategy(w, strategy);
  w.end_array();
  w.end_object();
}

void write_mask_rule(json::Writer& w, const MaskRule& rule) {
  w.begin_object();
  w.key("mask_kind").string(mask_kind_name(rule.mask_kind));
  w.key("match");
  write_match_conditions(w, rule.match);
  w.key("options").begin_array();
  for (const auto& option : rule.options) write_mask_option(w, option);
  w.end_array();
  w.end_object();
}

void write_game_profile(json::Writer& w, const GameProfile& profile) {
  w.begin_object();
  w.key("id").string(profile.id);
  w.key("display_name").string(profile.display_name);
  w.key("rules").begin_array();
  for (const auto& rule : profile.rules) write_mask_rule(w, rule);
  w.end_array();
  w.end_object();
}

void write_recommended_profile_catalog(json::Writer& w, const RecommendedProfileCatalog& catalog) {
  w.begin_object();
  w.key("version").u64(catalog.version);
  w.key("profiles").begin_object();
  for (const auto& [key, profile] : catalog.profiles) {
    w.key(key);
    write_game_profile(w, profile);
  }
  w.end_object();
  w.end_object();
}

// The hexadecimal text and the thread count both come from the same mask, so they cannot disagree:
// 0xff gives "ff" and 8.
void write_recommended_masks(json::Writer& w, const std::vector<RecommendedMask>& masks) {
  w.begin_object();
  w.key("masks").begin_array();
  for (const auto& m : masks) {
    w.begin_object();
    w.key("maskKind").string(mask_kind_name(m.mask_kind));
    w.key("mask").string(mask_hex_text(m.mask));
    write_optional_text(w, "label", m.label);
    write_optional_text(w, "description", m.description);
    w.key("isDefault").boolean(m.is_default);
    w.key("threadCount").u64(mask_thread_count(m.mask));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// A vector of pairs is used so that the caller's order survives, which a std::map would replace by
// key order. Keys are not compared with each other, so the caller must pass each game once.
void write_recommended_profiles_batch(json::Writer& w,
                                      const std::vector<std::pair<std::string, std::vector<RecommendedMask>>>& games) {
  w.begin_object();
  w.key("profiles").begin_object();
  for (const auto& [key, masks] : games) {
    w.key(key);
    write_recommended_masks(w, masks);
  }
  w.end_object();
  w.end_object();
}

}  // namespace vexa::app::contract
