#pragma once
// Removal of installed Store (AppX) packages for every user of the machine: the optimizer's debloat
// step (the packages the request names), the Copilot tweak and the OneDrive removal. Packages match
// by identity name, exactly (case-sensitive); every installed version or architecture of a matched
// name is removed by its full name, and the name is listed once. One failed removal never stops
// the others. Blocking; called from the pass's worker thread.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "libs/platform/packages.h"
#include "libs/runtime/cancellation.h"

namespace vexa::optimizer {

struct MatchedPackage {
  std::string identity_name;
  std::string full_name;
  friend bool operator==(const MatchedPackage&, const MatchedPackage&) = default;
};

// What a removal run did: the identity names removed (each once, in removal order) and one
// "error removing {full name}: {error}" per refused removal.
struct PackageRemovalOutcome {
  std::vector<std::string> removed;
  std::vector<std::string> errors;
};

using PackageError = diagnostics::WindowsError;

// The installed packages whose identity name is one of `selection`, in the manager's order; a
// package whose name or full name cannot be read is skipped.
[[nodiscard]] std::expected<std::vector<MatchedPackage>, PackageError> find_selected_packages(
    platform::PackageManager& packages, std::span<const std::string> selection);
// A refused removal carries the deployment result's error text.
[[nodiscard]] std::expected<void, PackageError> remove_package_for_all_users(platform::PackageManager& packages,
                                                                             std::string_view full_name);
// The debloat step: nothing when already cancelled; stops between packages once cancelled.
[[nodiscard]] std::expected<PackageRemovalOutcome, PackageError> debloat_packages(
    platform::PackageManager& packages, std::span<const std::string> selection,
    const runtime::CancellationToken& cancel);
// Every package of one identity name (the Copilot tweak, the OneDrive removal).
[[nodiscard]] std::expected<PackageRemovalOutcome, PackageError> remove_app_packages(platform::PackageManager& packages,
                                                                                     const std::string& identity_name);

}  // namespace vexa::optimizer
