#pragma once
// The package manager on this machine: a per-user package list kept in "<root>/packages.json"
// ({"packages":[{"full_name", "family_name", "display_name", "publisher_display_name",
// "framework", "resource", "installed_location", "external_path", "user_sid"}, ...]}, listing
// order = file order; an empty "user_sid" is the current user). The install folders are ordinary
// folders of the drives, holding the packages' real manifests.
// Faults (faults.h), facility "package": "package.FindPackagesForUser",
// "package.FindPackagesByUserSecurityIdPackageFamilyName", and per property
// "package.<Property>.<full name>" (or for every package without the qualifier), Property one of
// IsFramework, IsResourcePackage, FullName, FamilyName, InstalledLocation, DisplayName,
// PublisherDisplayName, EffectiveExternalLocation. Thread-safe.

#include <filesystem>
#include <memory>
#include <string>

#include "libs/platform/packages.h"

namespace vexa::platform::host {

struct HostPackage {
  std::string full_name;
  std::string family_name;
  std::string display_name;
  std::string publisher_display_name;
  bool framework = false;
  bool resource = false;
  std::string installed_location;  // a Windows path; empty: the package has no location
  std::string external_path;
  std::string user_sid;  // empty: the current user
};

// Test handle: appends a package to the list (creating the file).
bool add_package(const std::filesystem::path& root, const HostPackage& package);

[[nodiscard]] std::shared_ptr<PackageManager> make_package_manager(std::filesystem::path root);

}  // namespace vexa::platform::host
