#pragma once
// The optimizer's Windows Update installation: every update not installed yet is searched,
// downloaded and installed in one pass. Download and installation must both finish with result
// code 2 (succeeded); anything else fails the action with the code, so an update that did not
// install is never reported as installed. Progress lines go to `print_line` (the process's
// standard output in the service). Blocking; one blocking-pool thread.

#include <expected>
#include <functional>
#include <string_view>

#include "common/optimizer/errors.h"
#include "libs/platform/windows_update.h"

namespace vexa::optimizer {

inline constexpr std::string_view kUpdateSearchCriteria = "IsInstalled=0";

using PrintLine = std::function<void(std::string_view line)>;
// Writes the line and a line break to standard output.
void print_to_stdout(std::string_view line);

[[nodiscard]] std::expected<void, OptimizerRunError> install_updates(platform::UpdateAgent& agent,
                                                                     const PrintLine& print_line = print_to_stdout);

}  // namespace vexa::optimizer
