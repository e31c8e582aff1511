#pragma once
// The product's own installer on this machine: what the downloaded "VEXA_<version>_x64-setup.exe"
// does on Windows once the updater has handed it over.
//
// A setup package here is a short text, "VEXA host setup package\nversion=1.3.0\n" (any bytes may
// follow), signed by the update server like any package. Running one (build/bin/product_setup.exe,
// started by the host's update installer, host_desktop.h) does, in order:
//   1. waits until the desktop program that handed it over has ended (it ends itself after the
//      hand-over); one that is still running after the exit limit (30 s, duration name
//      "setup.program_exit_limit") is ended, as a Windows installer closes the program it replaces;
//   2. stops VEXAService when it still runs (waiting at most "setup.service_stop_limit", 30 s);
//   3. records the version it installs in the product's uninstall entry,
//      HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VEXA (DisplayName "VEXA",
//      DisplayVersion, Publisher, InstallLocation): the version information that the installed
//      images carry, which every program of the product reports (installed_product_version);
//   4. starts VEXAService through the service control manager and the desktop program again with
//      the arguments it ran with (the environment is the one the installer inherited from it).
// A package that is no setup package installs nothing (the log says why), and the starts of 4 still run:
// the product always comes back, at the version it had.
// Every step is one line of "<root>/desktop/updates/setup.log" ("setup: ...").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

inline constexpr std::string_view kSetupPackageHeader = "VEXA host setup package\n";
inline constexpr std::string_view kSetupProgram = "product_setup.exe";
inline constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VEXA";

// A setup package installing `version`.
[[nodiscard]] std::vector<std::uint8_t> make_setup_package(std::string_view version);
// The version a setup package installs; nullopt for any other bytes.
[[nodiscard]] std::optional<std::string> setup_package_version(std::span<const std::uint8_t> package);

// The DisplayVersion of the product's uninstall entry; nullopt when the product was never
// installed by a setup package (the programs then report the version they were built as).
[[nodiscard]] std::optional<std::string> installed_product_version(const std::filesystem::path& root);
// The version the programs report: the installed one, else the one they were built as.
[[nodiscard]] std::string program_version(const std::filesystem::path& root);
[[nodiscard]] WinResult<void> record_installed_version(const std::filesystem::path& root, std::string_view version,
                                                       std::string_view install_location);

[[nodiscard]] std::filesystem::path setup_log_file(const std::filesystem::path& root);
// The lines of the setup log, in order.
[[nodiscard]] std::vector<std::string> setup_log(const std::filesystem::path& root);

struct SetupRun {
  std::filesystem::path root;
  std::filesystem::path package;  // host path of the package file
  std::filesystem::path program;  // host path of the desktop program to start again
  std::vector<std::string> program_arguments;
  pid_t handed_over_by = 0;  // the desktop program that handed the package over; 0: none to wait for
  std::chrono::milliseconds program_exit_limit{30000};
  std::chrono::milliseconds service_stop_limit{30000};
};

// All of the above. Returns 0, or the exit code of the installer when the product could not be
// brought back (the service or the program did not start).
[[nodiscard]] int run_setup(const SetupRun& run);

}  // namespace vexa::platform::host
