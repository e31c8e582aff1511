#pragma once
// The System Restore bracket around a machine change: `create_before_restore_point` opens it (a
// BEGIN_SYSTEM_CHANGE point) and `finalize_after_restore_point` closes it with the same number.
// While it opens a bracket the service sets the machine's SystemRestorePointCreationFrequency to
// 0, so that Windows does not skip the point because another was made that day, and puts the value
// back as it was right afterwards. A process-wide lock serialises the BEGIN calls (the optimizer
// pass and the OneDrive removal), so two overrides never interleave.
// Blocking; called from blocking worker threads. Log target
// common::optimizer::run::platform_impl::restore_points.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/diagnostics/io_error.h"
#include "libs/platform/registry.h"
#include "libs/platform/system_restore.h"

namespace vexa::optimizer {

inline constexpr std::string_view kRestorePointsLogTarget = "common::optimizer::run::platform_impl::restore_points";
inline constexpr std::string_view kOptimizerRestorePointDescription = "VEXA optimizer";
inline constexpr std::string_view kRemoveOneDriveRestorePointDescription = "VEXA Remove OneDrive";
inline constexpr std::string_view kRestorePointFrequencyValue = "SystemRestorePointCreationFrequency";
// At most this many UTF-16 units of a description reach the point.
inline constexpr std::size_t kRestorePointDescriptionUnits = 63;

// A refused point: the thread's last error as an HRESULT (0 becomes E_FAIL).
using RestorePointError = diagnostics::WindowsError;
[[nodiscard]] RestorePointError restore_point_error(std::uint32_t last_error);

// The description as the request carries it: UTF-16, cut after 63 units.
[[nodiscard]] std::u16string restore_point_description(std::string_view description);

[[nodiscard]] std::expected<std::int64_t, RestorePointError> create_before_restore_point(
    platform::Registry& registry, platform::SystemRestore& restore, std::string_view description);
[[nodiscard]] std::expected<void, RestorePointError> finalize_after_restore_point(platform::SystemRestore& restore,
                                                                                  std::string_view description,
                                                                                  std::int64_t sequence_number);

}  // namespace vexa::optimizer
