#include "libs/platform/host/host_wlan.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kFacility = "wlan";
constexpr std::uint32_t kNotFound = 1168;
constexpr std::uint32_t kInvalidParameter = 87;

fs::path state_file(const fs::path& root) { return root / "wlan.json"; }

// Deletions of one process never interleave their read and rewrite.
std::mutex& state_mutex() {
  static std::mutex mu;
  return mu;
}

class HostWlanClient final : public WlanClient {
 public:
  explicit HostWlanClient(fs::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::vector<WlanInterfaceInfo>> enum_interfaces() override {
    if (auto f = faults_.take(kFacility, "enum_interfaces")) return std::unexpected(*f);
    std::vector<WlanInterfaceInfo> out;
    for (const auto& i : wlan_interfaces(root_)) out.push_back({i.guid, i.description});
    return out;
  }

  WinResult<std::vector<std::string>> profile_names(const Guid& interface) override {
    if (auto f = faults_.take(kFacility, "get_profile_list")) return std::unexpected(*f);
    for (const auto& i : wlan_interfaces(root_))
      if (i.guid == interface) return i.profiles;
    return std::unexpected(WinError{kInvalidParameter});
  }

  WinResult<void> delete_profile(const Guid& interface, std::string_view name) override {
    if (auto f = faults_.take(kFacility, "delete_profile", name)) return std::unexpected(*f);
    std::lock_guard lock(state_mutex());
    auto list = wlan_interfaces(root_);
    for (auto& i : list) {
      if (i.guid != interface) continue;
      auto it = std::find(i.profiles.begin(), i.profiles.end(), name);
      if (it == i.profiles.end()) return std::unexpected(WinError{kNotFound});
      i.profiles.erase(it);
      if (!set_wlan_interfaces(root_, list)) return std::unexpected(WinError{win::kAccessDenied});
      return {};
    }
    return std::unexpected(WinError{kInvalidParameter});
  }

 private:
  fs::path root_;
  FaultTable faults_;
};

class HostWlan final : public Wlan {
 public:
  explicit HostWlan(fs::path root) : root_(std::move(root)), faults_(root_) {}
  WinResult<std::unique_ptr<WlanClient>> open(std::uint32_t client_version) override {
    if (auto f = faults_.take(kFacility, "open")) return std::unexpected(*f);
    if (client_version != 1 && client_version != 2) return std::unexpected(WinError{kInvalidParameter});
    return std::unique_ptr<WlanClient>(std::make_unique<HostWlanClient>(root_));
  }

 private:
  fs::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<Wlan> make_host_wlan(const fs::path& root) { return std::make_shared<HostWlan>(root); }

std::vector<SimWlanInterface> wlan_interfaces(const fs::path& root) {
  std::vector<SimWlanInterface> out;
  std::ifstream in(state_file(root));
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  const Json j = Json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& i : j.value("interfaces", Json::array())) {
    if (!i.is_object()) continue;
    auto guid = parse_guid(i.value("guid", std::string()));
    if (!guid) continue;
    SimWlanInterface entry{*guid, i.value("description", std::string()), {}};
    for (const auto& p : i.value("profiles", Json::array()))
      if (p.is_string()) entry.profiles.push_back(p.get<std::string>());
    out.push_back(std::move(entry));
  }
  return out;
}

bool set_wlan_interfaces(const fs::path& root, const std::vector<SimWlanInterface>& list) {
  Json j;
  j["interfaces"] = Json::array();
  for (const auto& i : list)
    j["interfaces"].push_back(
        Json{{"guid", guid_text(i.guid)}, {"description", i.description}, {"profiles", i.profiles}});
  const fs::path temp = state_file(root).string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump(2) << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, state_file(root), ec);
  return !ec;
}

}  // namespace vexa::platform::host
