#include "libs/platform/host/host_packages.h"

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "package";
constexpr std::string_view kListFile = "packages.json";

std::vector<HostPackage> read_packages(const std::filesystem::path& root) {
  std::ifstream in(root / kListFile);
  if (!in) return {};
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  std::vector<HostPackage> out;
  if (doc.is_discarded() || !doc.contains("packages") || !doc["packages"].is_array()) return out;
  for (const auto& p : doc["packages"]) {
    if (!p.is_object()) continue;
    HostPackage package;
    package.full_name = p.value("full_name", "");
    package.family_name = p.value("family_name", "");
    package.display_name = p.value("display_name", "");
    package.publisher_display_name = p.value("publisher_display_name", "");
    package.framework = p.value("framework", false);
    package.resource = p.value("resource", false);
    package.installed_location = p.value("installed_location", "");
    package.external_path = p.value("external_path", "");
    package.user_sid = p.value("user_sid", "");
    out.push_back(std::move(package));
  }
  return out;
}

class HostPackageManager final : public PackageManager {
 public:
  explicit HostPackageManager(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::vector<PackageRef>> find_packages_for_user(std::string_view user_sid) override {
    if (auto fault = faults_.take(kFacility, "FindPackagesForUser")) return std::unexpected(*fault);
    return list(user_sid, std::nullopt);
  }

  WinResult<std::vector<PackageRef>> find_packages_for_user_and_family(std::string_view user_sid,
                                                                       std::string_view family_name) override {
    if (auto fault = faults_.take(kFacility, "FindPackagesByUserSecurityIdPackageFamilyName"))
      return std::unexpected(*fault);
    return list(user_sid, family_name);
  }

  WinResult<bool> is_framework(const PackageRef& ref) override {
    return property<bool>(ref, "IsFramework", [](const HostPackage& p) { return p.framework; });
  }
  WinResult<bool> is_resource_package(const PackageRef& ref) override {
    return property<bool>(ref, "IsResourcePackage", [](const HostPackage& p) { return p.resource; });
  }
  WinResult<std::string> full_name(const PackageRef& ref) override {
    return property<std::string>(ref, "FullName", [](const HostPackage& p) { return p.full_name; });
  }
  WinResult<std::string> family_name(const PackageRef& ref) override {
    return property<std::string>(ref, "FamilyName", [](const HostPackage& p) { return p.family_name; });
  }
  WinResult<std::string> installed_location(const PackageRef& ref) override {
    auto location =
        property<std::string>(ref, "InstalledLocation", [](const HostPackage& p) { return p.installed_location; });
    if (location && location->empty()) return std::unexpected(WinError{win::kNotFound});
    return location;
  }
  WinResult<std::string> display_name(const PackageRef& ref) override {
    return property<std::string>(ref, "DisplayName", [](const HostPackage& p) { return p.display_name; });
  }
  WinResult<std::string> publisher_display_name(const PackageRef& ref) override {
    return property<std::string>(ref, "PublisherDisplayName",
                                 [](const HostPackage& p) { return p.publisher_display_name; });
  }
  WinResult<std::string> effective_external_path(const PackageRef& ref) override {
    return property<std::string>(ref, "EffectiveExternalLocation",
                                 [](const HostPackage& p) { return p.external_path; });
  }

 private:
  WinResult<std::vector<PackageRef>> list(std::string_view user_sid, std::optional<std::string_view> family) const {
    std::vector<PackageRef> refs;
    for (const auto& package : read_packages(root_)) {
      if (package.user_sid != user_sid) continue;
      if (family && package.family_name != *family) continue;
      refs.push_back(PackageRef{package.full_name});
    }
    return refs;
  }

  // The property of the listed package; 1168 when it left the list since.
  template <class T, class Get>
  WinResult<T> property(const PackageRef& ref, std::string_view name, Get&& get) const {
    if (auto fault = faults_.take(kFacility, name, ref.key)) return std::unexpected(*fault);
    for (const auto& package : read_packages(root_))
      if (package.full_name == ref.key) return get(package);
    return std::unexpected(WinError{win::kNotFound});
  }

  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

bool add_package(const std::filesystem::path& root, const HostPackage& package) {
  nlohmann::json doc = nlohmann::json::object();
  {
    std::ifstream in(root / kListFile);
    if (in) doc = nlohmann::json::parse(in, nullptr, false);
  }
  if (doc.is_discarded() || !doc.is_object()) doc = nlohmann::json::object();
  if (!doc.contains("packages") || !doc["packages"].is_array()) doc["packages"] = nlohmann::json::array();
  doc["packages"].push_back({{"full_name", package.full_name},
                             {"family_name", package.family_name},
                             {"display_name", package.display_name},
                             {"publisher_display_name", package.publisher_display_name},
                             {"framework", package.framework},
                             {"resource", package.resource},
                             {"installed_location", package.installed_location},
                             {"external_path", package.external_path},
                             {"user_sid", package.user_sid}});
  std::ofstream out(root / kListFile, std::ios::trunc);
  out << doc.dump(2);
  return static_cast<bool>(out);
}

std::shared_ptr<PackageManager> make_package_manager(std::filesystem::path root) {
  return std::make_shared<HostPackageManager>(std::move(root));
}

}  // namespace vexa::platform::host
