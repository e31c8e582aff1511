/*
 * Emulates the power scheme calls on a JSON table under the root folder, with a built-in table
 * standing in until a usable file exists. Calls load the whole table under one process-wide mutex,
 * and those that change something save it whole before the mutex is released. Schemes, subgroups
 * and settings are found by their GUID as lower-case text, so GUIDs go through one conversion
 * before a lookup. The JSON type keeps insertion order, which makes a scheme's place in the file
 * its enumeration index. Most calls ask the fault table for a planned error before they touch the
 * table.
 */
#include "libs/platform/host/host_power_schemes.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFacility = "power";
// These GUIDs are written in lower case without braces, the form text() produces, because they are
// compared as plain strings and serve as keys in the table.
constexpr std::string_view kBalancedPersonality = "00000002-0000-0000-0000-000000000000";
constexpr std::string_view kPerformancePersonality = "00000001-0000-0000-0000-000000000000";
constexpr std::string_view kSaverPersonality = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kVideoSubgroup = "7516b95f-f776-4464-8c53-06167f40cc99";
constexpr std::string_view kSleepSubgroup = "238c9fa8-0aad-41ed-83f4-97be242c8f20";
constexpr std::string_view kScreenOff = "3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e";
constexpr std::string_view kSleep = "29f6c1db-86da-48c5-9fdb-f2b67b1f44da";
constexpr std::string_view kHibernate = "9d7815a6-7ee4-497e-8888-515a05f02364";
// This subgroup and the setting below form the one pair that read_value answers.
constexpr std::string_view kNoSubgroup = "fea3413e-7e05-4911-9a71-700331f1c294";
constexpr std::string_view kPersonalitySetting = "245d8541-3943-4422-b025-13a784f679b7";

std::filesystem::path table_path(const std::filesystem::path& root) { return root / "power" / "schemes.json"; }

// Held by the callers around load and save, which do not lock themselves; the mutex is not
// recursive, so locking inside those helpers would deadlock.
std::mutex& table_lock() {
  static std::mutex mu;
  return mu;
}

// Joins the two GUID texts with a slash, so a scheme's values are one flat object instead of one
// nested by subgroup.
std::string key(std::string_view subgroup, std::string_view setting) {
  return std::string(subgroup) + "/" + std::string(setting);
}

// Builds the "values" object of a scheme: three settings, each with an "ac" and a "dc" number. For
// the balanced scheme the screen entry is 600 on ac and 300 on dc, the sleep entry 1800 and 900,
// and the hibernate entry 10800 on both.
Json timeouts(std::uint32_t screen_ac, std::uint32_t screen_dc, std::uint32_t sleep_ac, std::uint32_t sleep_dc,
              std::uint32_t hibernate_ac, std::uint32_t hibernate_dc) {
  return {{key(kVideoSubgroup, kScreenOff), {{"ac", screen_ac}, {"dc", screen_dc}}},
          {key(kSleepSubgroup, kSleep), {{"ac", sleep_ac}, {"dc", sleep_dc}}},
          {key(kSleepSubgroup, kHibernate), {{"ac", hibernate_ac}, {"dc", hibernate_dc}}}};
}

Json balanced_values() { return timeouts(600, 300, 1800, 900, 10800, 10800); }

Json scheme(std::string_view name, std::string_view description, std::string_view personality, Json values) {
  return {{"name", name}, {"description", description}, {"personality", personality}, {"values", std::move(values)}};
}

// The order of the insertions is the enumeration order: Balanced is index 0 and Ultimate
// Performance index 3. Defaults are seeded for the balanced personality only, so
// read_default_index reports not found for the other personalities.
Json seeded_table() {
  Json t;
  t["active"] = std::string(kBalancedScheme);
  // A reference into t, whose ordered object stores its members in a vector. Adding another key to
  // t can move them, so all schemes are filled in before "defaults" is added, and the reference
  // must not be used after that.
  auto& schemes = t["schemes"];
  schemes[std::string(kBalancedScheme)] =
      scheme("Balanced", "Automatically balances performance with energy consumption on capable hardware.",
             kBalancedPersonality, balanced_values());
  schemes[std::string(kHighPerformanceScheme)] =
      scheme("High performance", "Favors performance, but may use more energy.", kPerformancePersonality,
             timeouts(900, 600, 0, 3600, 0, 10800));
  schemes[std::string(kPowerSaverScheme)] =
      scheme("Power saver", "Saves energy by reducing your computer's performance where possible.", kSaverPersonality,
             timeouts(300, 120, 900, 600, 10800, 10800));
  schemes[std::string(kUltimatePerformanceScheme)] =
      scheme("Ultimate Performance", "Provides ultimate performance on higher end PCs.", kPerformancePersonality,
             timeouts(900, 600, 0, 0, 0, 0));
  t["defaults"][std::string(kBalancedPersonality)] = balanced_values();
  t["capabilities"] = {{"s1", false},       {"s2", false},      {"s3", true},   {"s4", true},
                       {"hiberFile", true}, {"battery", false}, {"aoac", false}};
  t["policyDenied"] = Json::array();
  return t;
}

// Never writes: the built-in table reaches the disk only when a later change saves it.
Json load(const std::filesystem::path& root) {
  std::ifstream in(table_path(root));
  if (!in) return seeded_table();
  auto parsed = Json::parse(in, nullptr, false);
  // A failed parse yields a discarded value, which is not an object, so bad text and valid JSON of
  // another kind both end in the built-in table.
  return parsed.is_object() ? parsed : seeded_table();
}

bool save(const std::filesystem::path& root, const Json& table) {
  std::error_code ec;
  // The error is not tested here, because a folder that could not be made shows up as a failure to
  // open the file below. The rename then sets ec anew.
  std::filesystem::create_directories(table_path(root).parent_path(), ec);
  const auto temp = table_path(root).string() + ".tmp";
  {
    // Written beside the real file and renamed over it, so a failed write leaves the previous
    // table in place. The block closes the stream before the rename.
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << table.dump(2);
    if (!out) return false;
  }
  std::filesystem::rename(temp, table_path(root), ec);
  return !ec;
}

std::string text(const Guid& g) {
  // Drops the first character and keeps the next 36, the length of a GUID with its hyphens and
  // without braces.
  std::string t = guid_text(g).substr(1, 36);
  // The lambda takes an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

// A GUID as Windows lays it out in memory.
std::vector<std::uint8_t> guid_bytes(const Guid& g) {
  // The first three fields go in lowest byte first and the last eight bytes as they stand. For
  // 7516b95f-f776-4464-8c53-06167f40cc99 the result starts 5f b9 16 75, 76 f7, 64 44, 8c 53.
  std::vector<std::uint8_t> bytes(16);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(g.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<std::uint8_t>(g.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<std::uint8_t>(g.data3 >> (8 * i));
  std::copy(g.data4.begin(), g.data4.end(), bytes.begin() + 8);
  return bytes;
}

const char* source_key(PowerSource s) { return s == PowerSource::Ac ? "ac" : "dc"; }

class HostPowerSchemes final : public PowerSchemes {
 public:
  explicit HostPowerSchemes(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  // An "active" entry that is missing, not a string or not a GUID is a success with an empty
  // optional; only a planned fault gives an error. Callers must check both levels. The scheme
  // named is not looked up in the table.
  WinResult<std::optional<Guid>> active_scheme() override {
    if (auto f = faults_.take(kFacility, "active_scheme")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    auto it = t.find("active");
    if (it == t.end() || !it->is_string()) return std::optional<Guid>();
    auto g = parse_guid(it->get<std::string>());
    if (!g) return std::optional<Guid>();
    return std::optional<Guid>(*g);
  }

  WinResult<void> set_active_scheme(const Guid& scheme) override {
    if (auto f = faults_.take(kFacility, "set_active_scheme")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    // Only a listed scheme can become active, so the entry is not pointed at a scheme whose name
    // or values cannot be read.
    if (!scheme_of(t, scheme)) return std::unexpected(WinError{win::kFileNotFound});
    t["active"] = text(scheme);
    if (!save(root_, t)) return std::unexpected(WinError{win::kAccessDenied});
    return {};
  }

  WinResult<std::string> friendly_name(const Guid& scheme) override {
    if (auto f = faults_.take(kFacility, "friendly_name")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const auto* s = scheme_of(t, scheme);
    // A scheme without a name is reported as not found, whereas description() answers an empty
    // string when only the description is missing.
    if (s == nullptr || !s->contains("name")) return std::unexpected(WinError{win::kFileNotFound});
    return (*s)["name"].get<std::string>();
  }

  WinResult<std::string> description(const Guid& scheme) override {
    if (auto f = faults_.take(kFacility, "description")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const auto* s = scheme_of(t, scheme);
    if (s == nullptr) return std::unexpected(WinError{win::kFileNotFound});
    return s->value("description", std::string());
  }

  // Callers count up from 0 until kNoMoreItems, which the built-in table gives at index 4. Each
  // call loads the table again, so deleting a scheme moves later ones down: once index 1 is gone,
  // the former index 2 answers there, and a loop that deletes as it goes must not advance past it.
  WinResult<std::vector<std::uint8_t>> enumerate_scheme(std::uint32_t index) override {
    if (auto f = faults_.take(kFacility, "enumerate")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    auto schemes = t.find("schemes");
    if (schemes == t.end() || !schemes->is_object() || index >= schemes->size())
      return std::unexpected(WinError{win::kNoMoreItems});
    auto it = schemes->begin();
    std::advance(it, index);
    auto g = parse_guid(it.key());
    // A key that is not a GUID is an error of its own, distinct from the end of the list, and the
    // schemes after it can still be read with higher indexes.
    if (!g) return std::unexpected(WinError{win::kInvalidData});
    return guid_bytes(*g);
  }

  WinResult<std::optional<Guid>> duplicate_scheme(const Guid& source) override {
    if (auto f = faults_.take(kFacility, "duplicate_scheme")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const auto* s = scheme_of(t, source);
    if (s == nullptr) return std::unexpected(WinError{win::kFileNotFound});
    auto fresh = uuid_create();
    if (!fresh) return std::unexpected(WinError{static_cast<std::uint32_t>(fresh.error())});
    // Copied before the new key is added: s points into the schemes object, whose storage may move
    // when it grows.
    const Json copy = *s;
    // The duplicate takes over everything, including the name and description, and goes to the end
    // of the enumeration. The active scheme does not change.
    t["schemes"][text(*fresh)] = copy;
    if (!save(root_, t)) return std::unexpected(WinError{win::kAccessDenied});
    return std::optional<Guid>(*fresh);
  }

  WinResult<void> delete_scheme(const Guid& scheme) override {
    if (auto f = faults_.take(kFacility, "delete_scheme", text(scheme))) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    if (scheme_of(t, scheme) == nullptr) return std::unexpected(WinError{win::kFileNotFound});
    // The active scheme cannot be deleted; another one has to be made active first. If the table
    // has no "active" entry, the null default equals no GUID text and the deletion goes ahead.
    if (t.value("active", Json()) == Json(text(scheme))) return std::unexpected(WinError{win::kAccessDenied});
    t["schemes"].erase(text(scheme));
    if (!save(root_, t)) return std::unexpected(WinError{win::kAccessDenied});
    return {};
  }

  WinResult<PowerCapabilities> capabilities() override {
    if (auto f = faults_.take(kFacility, "capabilities")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    // A missing block or flag reads as false, also for s3 and s4, which are true in the built-in
    // table. A table that replaces it must therefore name every capability it wants.
    const auto c = t.value("capabilities", Json::object());
    PowerCapabilities caps;
    caps.system_s1 = c.value("s1", false);
    caps.system_s2 = c.value("s2", false);
    caps.system_s3 = c.value("s3", false);
    caps.system_s4 = c.value("s4", false);
    caps.hiber_file_present = c.value("hiberFile", false);
    caps.batteries_present = c.value("battery", false);
    caps.ao_ac = c.value("aoac", false);
    return caps;
  }

  // Returns a plain code, 0 for allowed, and is not subject to planned faults. An entry names a
  // setting and a source, such as "29f6c1db-86da-48c5-9fdb-f2b67b1f44da/dc", which denies that
  // setting on dc and leaves ac allowed. The list is consulted only here; write_value_index does
  // not look at it.
  std::uint32_t setting_access_check(PowerSource source, const Guid& setting) override {
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const std::string wanted = text(setting) + "/" + source_key(source);
    for (const auto& entry : t.value("policyDenied", Json::array()))
      if (entry.is_string() && entry.get<std::string>() == wanted) return kErrorAccessDisabledByPolicy;
    return 0;
  }

  WinResult<std::uint32_t> read_value_index(PowerSource source, const Guid& scheme, const Guid& subgroup,
                                            const Guid& setting) override {
    if (auto f = faults_.take(kFacility, "read_value_index")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const auto* s = scheme_of(t, scheme);
    if (s == nullptr) return std::unexpected(WinError{win::kFileNotFound});
    return index_in(s->value("values", Json::object()), source, subgroup, setting);
  }

  // The source is unnamed because the personality is stored once per scheme and is the same for ac
  // and dc. It is returned as the 16 bytes of the GUID, not as text.
  WinResult<std::vector<std::uint8_t>> read_value(PowerSource, const Guid& scheme, const Guid& subgroup,
                                                  const Guid& setting) override {
    if (auto f = faults_.take(kFacility, "read_value")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const auto* s = scheme_of(t, scheme);
    if (s == nullptr) return std::unexpected(WinError{win::kFileNotFound});
    if (text(subgroup) != kNoSubgroup || text(setting) != kPersonalitySetting)
      return std::unexpected(WinError{win::kFileNotFound});
    auto personality = parse_guid(s->value("personality", std::string()));
    if (!personality) return std::unexpected(WinError{win::kFileNotFound});
    return guid_bytes(*personality);
  }

  // Keyed by personality, not by scheme, so schemes that share a personality share their defaults.
  WinResult<std::uint32_t> read_default_index(PowerSource source, const Guid& personality, const Guid& subgroup,
                                              const Guid& setting) override {
    if (auto f = faults_.take(kFacility, "read_default_index")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    auto defaults = t.value("defaults", Json::object());
    auto it = defaults.find(text(personality));
    if (it == defaults.end()) return std::unexpected(WinError{win::kFileNotFound});
    return index_in(*it, source, subgroup, setting);
  }

  WinResult<void> write_value_index(PowerSource source, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                    std::uint32_t value) override {
    if (auto f = faults_.take(kFacility, "write_value_index")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    auto schemes = t.find("schemes");
    // Checked first because operator[] below creates what is missing, and would otherwise add a
    // nameless scheme for an unknown GUID. For a known scheme that is wanted: a setting it did not
    // have is added. Writing only its ac value leaves dc absent, and reading dc then reports not
    // found.
    if (schemes == t.end() || !schemes->contains(text(scheme))) return std::unexpected(WinError{win::kFileNotFound});
    (*schemes)[text(scheme)]["values"][key(text(subgroup), text(setting))][source_key(source)] = value;
    if (!save(root_, t)) return std::unexpected(WinError{win::kAccessDenied});
    return {};
  }

 private:
  // The pointer refers into t, so it is valid only while that table lives and its schemes object
  // is not changed. Null covers both an unknown scheme and a table without a schemes object.
  static const Json* scheme_of(const Json& t, const Guid& scheme) {
    auto schemes = t.find("schemes");
    if (schemes == t.end() || !schemes->is_object()) return nullptr;
    auto it = schemes->find(text(scheme));
    return it == schemes->end() ? nullptr : &*it;
  }
  // Shared by the scheme values and the defaults, which have the same layout. A missing setting
  // and a setting without a number for this source give the same error.
  static WinResult<std::uint32_t> index_in(const Json& values, PowerSource source, const Guid& subgroup,
                                           const Guid& setting) {
    auto it = values.find(key(text(subgroup), text(setting)));
    if (it == values.end() || !it->contains(source_key(source))) return std::unexpected(WinError{win::kFileNotFound});
    return (*it)[source_key(source)].get<std::uint32_t>();
  }

  // Must stay declared before faults_, which the constructor builds from this member.
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<PowerSchemes> make_power_schemes(const std::filesystem::path& root) {
  return std::make_shared<HostPowerSchemes>(root);
}

// Replaces the whole table without merging in the built-in one: after "{}" there are no schemes
// and no active one. Text that is not a JSON object is refused before the file is touched.
bool write_power_table(const std::filesystem::path& root, std::string_view json_text) {
  auto parsed = Json::parse(json_text, nullptr, false);
  if (!parsed.is_object()) return false;
  std::lock_guard lock(table_lock());
  return save(root, parsed);
}

// Gives the built-in table when there is no usable file, so the result is always a JSON object.
std::string read_power_table(const std::filesystem::path& root) {
  std::lock_guard lock(table_lock());
  return load(root).dump();
}

std::string_view powercfg_output_mode(const std::filesystem::path& root) {
  std::lock_guard lock(table_lock());
  const auto mode = load(root).value("powercfgOutput", std::string());
  // Returns the matching constant rather than mode, because a view of that local string would
  // dangle after the return. An absent or unknown mode falls through to the plain one.
  for (const std::string_view known : {kPowercfgBraces, kPowercfgUpperCase, kPowercfgFailure})
    if (mode == known) return known;
  return kPowercfgPlain;
}

bool set_powercfg_output_mode(const std::filesystem::path& root, std::string_view mode) {
  std::lock_guard lock(table_lock());
  auto t = load(root);
  // Stored without a check; an unknown word is kept in the file but reads back as the plain mode.
  // Without a file yet, this also writes out the whole built-in table.
  t["powercfgOutput"] = mode;
  return save(root, t);
}

}  // namespace vexa::platform::host
