// product_setup.exe: the product's installer on this machine (product_setup.h), as the host's update
// installer runs a downloaded package:
//   product_setup.exe --package PATH --program PATH [--handed-over-by PID] [-- PROGRAM ARGUMENTS...]
// PATHs are host paths: the package file, and the desktop program to start again with the
// arguments after "--". It acts on VEXA_HOST_ROOT and writes what it does to
// <root>/desktop/updates/setup.log. Exit code 0, or the Windows error that kept the product from
// coming back; 87 for wrong arguments.

#include <charconv>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "libs/platform/host/duration_overrides.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/product_setup.h"
#include "libs/platform/win_error.h"

namespace host = vexa::platform::host;

namespace {

int usage() {
  fmt::print(stderr,
             "usage: product_setup.exe --package PATH --program PATH [--handed-over-by PID] [-- ARGUMENTS...]\n");
  return static_cast<int>(vexa::platform::win::kInvalidParameter);
}

}  // namespace

int main(int argc, char** argv) {
  host::SetupRun run;
  run.root = host::host_root();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      usage();
      return 0;
    }
    if (a == "--") {
      for (++i; i < argc; ++i) run.program_arguments.emplace_back(argv[i]);
      break;
    }
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    if (a == "--package") {
      run.package = std::string(value);
    } else if (a == "--program") {
      run.program = std::string(value);
    } else if (a == "--handed-over-by") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), run.handed_over_by);
      if (ec != std::errc() || end != value.data() + value.size() || run.handed_over_by <= 0) return usage();
    } else {
      return usage();
    }
  }
  if (run.package.empty() || run.program.empty()) return usage();
  if (!host::host_root_exists(run.root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(run.root));
    return 1;
  }
  if (auto limit = host::duration_override(run.root, "setup.program_exit_limit")) run.program_exit_limit = *limit;
  if (auto limit = host::duration_override(run.root, "setup.service_stop_limit")) run.service_stop_limit = *limit;
  return host::run_setup(run);
}
