#pragma once
// The package manager on this machine: a per-user package list kept in "<root>/packages.json"
// ({"packages":[{"full_name", "family_name", "display_name", "publisher_display_name",
// "framework", "resource", "installed_location", "external_path", "user_sid", "name"}, ...]},
// listing order = file order; an empty "user_sid" is the current user; "name" is the identity name,
// by default the full name up to its first "_"). A package installed for several users has one
// entry per user; the machine-wide list names it once, and removing it for all users drops every
// entry. The install folders are ordinary folders of the drives, holding the packages' real
// manifests.
// Faults (faults.h), facility "package": "package.FindPackagesForUser",
// "package.FindPackagesByUserSecurityIdPackageFamilyName", and per property
// "package.<Property>.<full name>" (or for every package without the qualifier), Property one of
// IsFramework, IsResourcePackage, FullName, FamilyName, InstalledLocation, DisplayName,
// PublisherDisplayName, EffectiveExternalLocation, Name; "package.FindPackages"; and
// "package.RemovePackage.<full name>": the call itself fails with that number, while
// "package.RemoveResult.<full name>" lets it finish with that extended error (a Win32 number is
// given as its HRESULT) and the error text "Removal of <full name> failed". Thread-safe.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
  std::string name;      // the identity name; empty: the full name up to its first "_"
};

// Test handle: appends a package to the list (creating the file).
bool add_package(const std::filesystem::path& root, const HostPackage& package);

// Test handle: the full names of the entries left, in list order (one per user entry).
[[nodiscard]] std::vector<std::string> listed_package_full_names(const std::filesystem::path& root);

[[nodiscard]] std::shared_ptr<PackageManager> make_package_manager(std::filesystem::path root);

}  // namespace vexa::platform::host
