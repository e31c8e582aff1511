/*
 * Works in two phases: the installed packages are listed and filtered into pairs of identity name
 * and full name, then each pair is removed by its full name. A failure to list ends the run with
 * an error, while a refused removal only becomes a line in the outcome. Both entry points share
 * one removal loop and differ in whether a cancellation token reaches it.
 */
#include "common/optimizer/app_packages.h"

#include <algorithm>

#include <fmt/format.h>

namespace vexa::optimizer {

namespace {

PackageError package_error(platform::WinError e) { return diagnostics::windows_error(e); }

std::expected<PackageRemovalOutcome, PackageError> remove_matched(platform::PackageManager& packages,
                                                                  std::span<const MatchedPackage> matched,
                                                                  const runtime::CancellationToken* cancel) {
  PackageRemovalOutcome outcome;
  for (const auto& package : matched) {
    // A null token means the run cannot be cancelled. The check sits between removals, so one
    // under way finishes, and the break returns the work done so far as a normal outcome, not as
    // an error.
    if (cancel != nullptr && cancel->is_cancelled()) break;
    if (auto removed = remove_package_for_all_users(packages, package.full_name); !removed) {
      outcome.errors.push_back(fmt::format("error removing {}: {}", package.full_name, removed.error().text()));
      continue;
    }
    // Two installed versions of one name are two matches. If both go, the name is listed once; if
    // one is refused, the name is in `removed` and the refusal in `errors`.
    if (std::ranges::find(outcome.removed, package.identity_name) == outcome.removed.end()) {
      outcome.removed.push_back(package.identity_name);
    }
  }
  return outcome;
}

}  // namespace

std::expected<std::vector<MatchedPackage>, PackageError> find_selected_packages(
    platform::PackageManager& packages, std::span<const std::string> selection) {
  auto listed = packages.find_packages();
  if (!listed) return std::unexpected(package_error(listed.error()));
  std::vector<MatchedPackage> matched;
  for (const auto& ref : *listed) {
    auto name = packages.identity_name(ref);
    if (!name || std::ranges::find(selection, *name) == selection.end()) continue;
    auto full_name = packages.full_name(ref);
    if (!full_name) continue;
    matched.push_back(MatchedPackage{std::move(*name), std::move(*full_name)});
  }
  return matched;
}

std::expected<void, PackageError> remove_package_for_all_users(platform::PackageManager& packages,
                                                               std::string_view full_name) {
  auto result = packages.remove_package(full_name, platform::kRemoveForAllUsers);
  if (!result) return std::unexpected(package_error(result.error()));
  // The call can return a result although the deployment failed. The code is a signed HRESULT,
  // negative on failure: -2147024891 is stored as 0x80070005.
  if (result->extended_error_code < 0) {
    return std::unexpected(PackageError{static_cast<std::uint32_t>(result->extended_error_code), result->error_text});
  }
  return {};
}

std::expected<PackageRemovalOutcome, PackageError> debloat_packages(platform::PackageManager& packages,
                                                                    std::span<const std::string> selection,
                                                                    const runtime::CancellationToken& cancel) {
  if (cancel.is_cancelled()) return PackageRemovalOutcome{};
  auto matched = find_selected_packages(packages, selection);
  if (!matched) return std::unexpected(matched.error());
  return remove_matched(packages, *matched, &cancel);
}

std::expected<PackageRemovalOutcome, PackageError> remove_app_packages(platform::PackageManager& packages,
                                                                       const std::string& identity_name) {
  // A one-element view of the caller's string, which outlives this call.
  auto matched = find_selected_packages(packages, std::span<const std::string>(&identity_name, 1));
  if (!matched) return std::unexpected(matched.error());
  return remove_matched(packages, *matched, nullptr);
}

}  // namespace vexa::optimizer
