#pragma once
// The per-user app package list of the package manager (PackageManager.FindPackagesForUser,
// FindPackagesByUserSecurityIdPackageFamilyName) and the properties of one package (Package.Id,
// IsFramework, IsResourcePackage, InstalledLocation, DisplayName, PublisherDisplayName,
// EffectiveExternalLocation), the machine-wide list (FindPackages) and the removal of a package
// for every user (RemovePackageAsync with RemoveForAllUsers, waited for). A find call returns
// references in the manager's listing order; each property is its own call and can fail on its
// own with a Windows number, as the runtime's property getters do. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

// One package of a listing; only the facility that listed it reads its key.
struct PackageRef {
  std::string key;
};

// RemovalOptions.RemoveForAllUsers.
inline constexpr std::uint32_t kRemoveForAllUsers = 0x80000;

// DeploymentResult of a finished operation: ExtendedErrorCode (an HRESULT, negative on failure)
// and ErrorText.
struct DeploymentResult {
  std::int32_t extended_error_code = 0;
  std::string error_text;
};

class PackageManager {
 public:
  virtual ~PackageManager() = default;

  // An empty SID means the current user.
  [[nodiscard]] virtual WinResult<std::vector<PackageRef>> find_packages_for_user(std::string_view user_sid) = 0;
  [[nodiscard]] virtual WinResult<std::vector<PackageRef>> find_packages_for_user_and_family(
      std::string_view user_sid, std::string_view family_name) = 0;

  // Every package on the machine, each once.
  [[nodiscard]] virtual WinResult<std::vector<PackageRef>> find_packages() = 0;

  [[nodiscard]] virtual WinResult<bool> is_framework(const PackageRef& package) = 0;
  [[nodiscard]] virtual WinResult<bool> is_resource_package(const PackageRef& package) = 0;
  // Package.Id.FullName ("Name_Version_Arch_ResourceId_PublisherId") and Package.Id.FamilyName.
  [[nodiscard]] virtual WinResult<std::string> full_name(const PackageRef& package) = 0;
  [[nodiscard]] virtual WinResult<std::string> family_name(const PackageRef& package) = 0;
  // Package.InstalledLocation.Path; 1168 (element not found) when the package has no location.
  [[nodiscard]] virtual WinResult<std::string> installed_location(const PackageRef& package) = 0;
  [[nodiscard]] virtual WinResult<std::string> display_name(const PackageRef& package) = 0;
  [[nodiscard]] virtual WinResult<std::string> publisher_display_name(const PackageRef& package) = 0;
  // The external location of a package installed outside its package folder; empty when none.
  [[nodiscard]] virtual WinResult<std::string> effective_external_path(const PackageRef& package) = 0;
  // Package.Id.Name, the identity name ("Microsoft.BingNews").
  [[nodiscard]] virtual WinResult<std::string> identity_name(const PackageRef& package) = 0;

  // Removes the package named by its full name and waits until the operation has finished. A call
  // that fails is a Windows error; a removal Windows refuses is a result with a negative code.
  [[nodiscard]] virtual WinResult<DeploymentResult> remove_package(std::string_view full_name,
                                                                   std::uint32_t options) = 0;
};

}  // namespace vexa::platform
