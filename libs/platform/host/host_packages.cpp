/*
 * Serves a package manager's answers from a JSON list on disk instead of a real installation
 * database. Queries first ask the fault table for a planned failure, then load the whole list
 * again, so nothing is cached between calls and a PackageRef is no more than a full name to look
 * up later. Changes load the list, edit it in memory and write it back whole while holding one
 * mutex. Queries take no lock: the file is replaced by a rename, so they see either the old list
 * or the new one.
 */
#include "libs/platform/host/host_packages.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "package";
constexpr std::string_view kListFile = "packages.json";

// A file that cannot be opened, is not valid JSON or has no "packages" array gives an empty list
// rather than an error, so callers cannot tell these cases from a list with no entries.
std::vector<HostPackage> read_packages(const std::filesystem::path& root) {
  std::ifstream in(root / kListFile);
  if (!in) return {};
  // The last argument turns parse exceptions off; bad text comes back as a discarded value, which
  // is tested below.
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  std::vector<HostPackage> out;
  // The contains test has to come before the lookup, because operator[] on a const JSON value must
  // not be given a missing key.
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
    package.name = p.value("name", "");
    if (package.name.empty()) package.name = package.full_name.substr(0, package.full_name.find('_'));
    out.push_back(std::move(package));
  }
  return out;
}

// The keys must match those in read_packages. A key known to only one side is lost the next time
// the list is rewritten, since entries pass through HostPackage on the way.
nlohmann::json to_json(const HostPackage& package) {
  return {{"full_name", package.full_name},
          {"family_name", package.family_name},
          {"display_name", package.display_name},
          {"publisher_display_name", package.publisher_display_name},
          {"framework", package.framework},
          {"resource", package.resource},
          {"installed_location", package.installed_location},
          {"external_path", package.external_path},
          {"user_sid", package.user_sid},
          {"name", package.name}};
}

bool write_packages(const std::filesystem::path& root, const std::vector<HostPackage>& packages) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& package : packages) list.push_back(to_json(package));
  // The temporary file sits in the same folder as the list, so the rename stays within one file
  // system and can replace the list in one step.
  const auto temporary = root / (std::string(kListFile) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"packages", list}}.dump(2);
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, root / kListFile, ec);
  return !ec;
}

// Every read-modify-write of the list, across the processes of a run.
std::mutex& list_mutex() {
  // The mutex is not recursive and the read and write helpers do not take it. A caller that
  // changes the list must hold it from the read to the end of the write, or a change made in
  // between is lost.
  static std::mutex mutex;
  return mutex;
}

class HostPackageManager final : public PackageManager {
 public:
  // The fault table is built from the member root_, because the parameter has already been moved
  // from.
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

  WinResult<std::vector<PackageRef>> find_packages() override {
    if (auto fault = faults_.take(kFacility, "FindPackages")) return std::unexpected(*fault);
    std::vector<PackageRef> refs;
    for (const auto& package : read_packages(root_)) {
      // Compares with the names gathered so far, so a package with entries for three users is
      // returned once, at the place of its first entry.
      const bool listed = std::ranges::any_of(refs, [&](const PackageRef& r) { return r.key == package.full_name; });
      if (!listed) refs.push_back(PackageRef{package.full_name});
    }
    return refs;
  }

  WinResult<std::string> identity_name(const PackageRef& ref) override {
    return property<std::string>(ref, "Name", [](const HostPackage& p) { return p.name; });
  }

  // Failures come back in two ways: as an unexpected error when the call itself fails, and as a
  // DeploymentResult with a code and text when the removal ran and was refused. Callers have to
  // check both.
  WinResult<DeploymentResult> remove_package(std::string_view full_name, std::uint32_t options) override {
    if (auto fault = faults_.take(kFacility, "RemovePackage", full_name)) return std::unexpected(*fault);
    std::lock_guard lock(list_mutex());
    auto packages = read_packages(root_);
    if (!std::ranges::any_of(packages, [&](const HostPackage& p) { return p.full_name == full_name; })) {
      return DeploymentResult{static_cast<std::int32_t>(hresult_from_win32(win::kNotFound)),
                              fmt::format("Package {} was not found", full_name)};
    }
    // Looked up only once the package is known to be listed, so a missing package reports not
    // found even if a removal failure is planned for it. The list is left unchanged here.
    if (auto refused = faults_.take(kFacility, "RemoveResult", full_name)) {
      // A code with the top bit set is already a failure HRESULT and is kept; a smaller one is a
      // Win32 number and is converted, so 5 becomes 0x80070005.
      const std::uint32_t code = refused->code >= 0x80000000u ? refused->code : hresult_from_win32(refused->code);
      return DeploymentResult{static_cast<std::int32_t>(code), fmt::format("Removal of {} failed", full_name)};
    }
    const bool all_users = (options & kRemoveForAllUsers) != 0;
    // Without the all-users flag only entries with an empty user_sid go, and entries of other
    // users stay.
    std::erase_if(packages,
                  [&](const HostPackage& p) { return p.full_name == full_name && (all_users || p.user_sid.empty()); });
    if (!write_packages(root_, packages)) return std::unexpected(WinError{win::kAccessDenied});
    return DeploymentResult{};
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
    // An empty location gives the same error as a package that has left the list, so the code
    // alone does not tell the two apart.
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
  // Matches are exact and case-sensitive. A family of nullopt means no filter, while an empty
  // string selects only packages whose family name is empty.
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
    // With one entry per user the first one in file order answers, whichever user the reference
    // was found for.
    for (const auto& package : read_packages(root_))
      if (package.full_name == ref.key) return get(package);
    return std::unexpected(WinError{win::kNotFound});
  }

  // Must stay declared before faults_, which is initialized from it.
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

bool add_package(const std::filesystem::path& root, const HostPackage& package) {
  std::lock_guard lock(list_mutex());
  auto packages = read_packages(root);
  // Duplicates are not looked for: the same full name may be appended again, as is needed for a
  // second user.
  packages.push_back(package);
  return write_packages(root, packages);
}

std::vector<std::string> listed_package_full_names(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& package : read_packages(root)) names.push_back(package.full_name);
  return names;
}

std::shared_ptr<PackageManager> make_package_manager(std::filesystem::path root) {
  return std::make_shared<HostPackageManager>(std::move(root));
}

}  // namespace vexa::platform::host
