#include "libs/platform/host/host_power_schemes.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "power";
constexpr std::string_view kBalancedPersonality = "00000002-0000-0000-0000-000000000000";
constexpr std::string_view kVideoSubgroup = "7516b95f-f776-4464-8c53-06167f40cc99";
constexpr std::string_view kSleepSubgroup = "238c9fa8-0aad-41ed-83f4-97be242c8f20";
constexpr std::string_view kScreenOff = "3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e";
constexpr std::string_view kSleep = "29f6c1db-86da-48c5-9fdb-f2b67b1f44da";
constexpr std::string_view kHibernate = "9d7815a6-7ee4-497e-8888-515a05f02364";
constexpr std::string_view kNoSubgroup = "fea3413e-7e05-4911-9a71-700331f1c294";
constexpr std::string_view kPersonalitySetting = "245d8541-3943-4422-b025-13a784f679b7";

std::filesystem::path table_path(const std::filesystem::path& root) { return root / "power" / "schemes.json"; }

std::mutex& table_lock() {
  static std::mutex mu;
  return mu;
}

std::string key(std::string_view subgroup, std::string_view setting) {
  return std::string(subgroup) + "/" + std::string(setting);
}

nlohmann::json balanced_values() {
  return {{key(kVideoSubgroup, kScreenOff), {{"ac", 600}, {"dc", 300}}},
          {key(kSleepSubgroup, kSleep), {{"ac", 1800}, {"dc", 900}}},
          {key(kSleepSubgroup, kHibernate), {{"ac", 10800}, {"dc", 10800}}}};
}

nlohmann::json seeded_table() {
  nlohmann::json t;
  t["active"] = std::string(kBalancedScheme);
  t["schemes"][std::string(kBalancedScheme)] = {
      {"name", "Balanced"}, {"personality", std::string(kBalancedPersonality)}, {"values", balanced_values()}};
  t["defaults"][std::string(kBalancedPersonality)] = balanced_values();
  t["capabilities"] = {{"s1", false},       {"s2", false},      {"s3", true},   {"s4", true},
                       {"hiberFile", true}, {"battery", false}, {"aoac", false}};
  t["policyDenied"] = nlohmann::json::array();
  return t;
}

nlohmann::json load(const std::filesystem::path& root) {
  std::ifstream in(table_path(root));
  if (!in) return seeded_table();
  auto parsed = nlohmann::json::parse(in, nullptr, false);
  return parsed.is_object() ? parsed : seeded_table();
}

bool save(const std::filesystem::path& root, const nlohmann::json& table) {
  std::error_code ec;
  std::filesystem::create_directories(table_path(root).parent_path(), ec);
  const auto temp = table_path(root).string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << table.dump(2);
    if (!out) return false;
  }
  std::filesystem::rename(temp, table_path(root), ec);
  return !ec;
}

std::string text(const Guid& g) {
  std::string t = guid_text(g).substr(1, 36);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

const char* source_key(PowerSource s) { return s == PowerSource::Ac ? "ac" : "dc"; }

class HostPowerSchemes final : public PowerSchemes {
 public:
  explicit HostPowerSchemes(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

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
    if (s == nullptr || !s->contains("name")) return std::unexpected(WinError{win::kFileNotFound});
    return (*s)["name"].get<std::string>();
  }

  WinResult<PowerCapabilities> capabilities() override {
    if (auto f = faults_.take(kFacility, "capabilities")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const auto c = t.value("capabilities", nlohmann::json::object());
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

  std::uint32_t setting_access_check(PowerSource source, const Guid& setting) override {
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    const std::string wanted = text(setting) + "/" + source_key(source);
    for (const auto& entry : t.value("policyDenied", nlohmann::json::array()))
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
    return index_in(s->value("values", nlohmann::json::object()), source, subgroup, setting);
  }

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
    std::vector<std::uint8_t> bytes(16);
    const Guid& g = *personality;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(g.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<std::uint8_t>(g.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<std::uint8_t>(g.data3 >> (8 * i));
    std::copy(g.data4.begin(), g.data4.end(), bytes.begin() + 8);
    return bytes;
  }

  WinResult<std::uint32_t> read_default_index(PowerSource source, const Guid& personality, const Guid& subgroup,
                                              const Guid& setting) override {
    if (auto f = faults_.take(kFacility, "read_default_index")) return std::unexpected(*f);
    std::lock_guard lock(table_lock());
    auto t = load(root_);
    auto defaults = t.value("defaults", nlohmann::json::object());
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
    if (schemes == t.end() || !schemes->contains(text(scheme))) return std::unexpected(WinError{win::kFileNotFound});
    (*schemes)[text(scheme)]["values"][key(text(subgroup), text(setting))][source_key(source)] = value;
    if (!save(root_, t)) return std::unexpected(WinError{win::kAccessDenied});
    return {};
  }

 private:
  static const nlohmann::json* scheme_of(const nlohmann::json& t, const Guid& scheme) {
    auto schemes = t.find("schemes");
    if (schemes == t.end() || !schemes->is_object()) return nullptr;
    auto it = schemes->find(text(scheme));
    return it == schemes->end() ? nullptr : &*it;
  }
  static WinResult<std::uint32_t> index_in(const nlohmann::json& values, PowerSource source, const Guid& subgroup,
                                           const Guid& setting) {
    auto it = values.find(key(text(subgroup), text(setting)));
    if (it == values.end() || !it->contains(source_key(source))) return std::unexpected(WinError{win::kFileNotFound});
    return (*it)[source_key(source)].get<std::uint32_t>();
  }

  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<PowerSchemes> make_power_schemes(const std::filesystem::path& root) {
  return std::make_shared<HostPowerSchemes>(root);
}

bool write_power_table(const std::filesystem::path& root, std::string_view json_text) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (!parsed.is_object()) return false;
  std::lock_guard lock(table_lock());
  return save(root, parsed);
}

std::string read_power_table(const std::filesystem::path& root) {
  std::lock_guard lock(table_lock());
  return load(root).dump();
}

}  // namespace vexa::platform::host
