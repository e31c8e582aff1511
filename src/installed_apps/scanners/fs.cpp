#include "src/installed_apps/scanners/fs.h"

#include <array>
#include <chrono>

#include "libs/platform/file_system.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr unsigned kProgramFilesDepth = 2;
constexpr unsigned kAppDataDepth = 2;
constexpr unsigned kPearlabyssDepth = 3;

// Roaming folders of tools and runtimes, not of programs worth listing.
constexpr std::array<std::string_view, 13> kExcludedVendorPrefixes = {
    "microsoft", "adobe",   "mozilla", "google", "apple computer", "nvidia", "intel",
    "amd",       ".vscode", "code",    "npm",    "nuget",          "python"};

ProviderOutput finish(ProviderDiagnosticsBuilder&& diagnostics, std::vector<WinPath>&& executables,
                      std::string_view provider, std::string_view label, bool user_scope,
                      std::chrono::steady_clock::time_point start) {
  const double ms = elapsed_ms(start);
  ProviderOutput out;
  out.summary = finish_provider_diagnostics(std::move(diagnostics), std::string(provider), ms, kDeriveStatus);
  log::debug(kFsTarget, "{} scan: status={} {} executables accepted in {:.1f}ms", label,
             provider_status_log_text(out.summary.status), out.summary.records_accepted, ms);
  out.candidates.reserve(executables.size());
  for (auto& exe : executables) out.candidates.push_back(ExecutableFind{std::move(exe), user_scope});
  return out;
}

void append(std::vector<WinPath>& to, std::vector<WinPath>&& from) {
  for (auto& p : from) to.push_back(std::move(p));
}

}  // namespace

ProviderOutput scan_program_files(const platform::Platform& platform, const ScannerContext&) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  ProviderDiagnosticsBuilder diagnostics;
  std::vector<WinPath> executables;
  log::debug(kFsTarget, "Scanning Program Files directories...");
  for (const auto reference : {"%ProgramFiles%", "%ProgramFiles(x86)%"}) {
    auto folder = expand_env_vars(platform, reference);
    if (!folder) continue;
    if (!files.metadata(*folder)) {
      diagnostics.count(RejectReason::NotFound);
      continue;
    }
    auto found = walk_folder_executables(files, *folder, kProgramFilesDepth, diagnostics);
    log::debug(kFsTarget, "Found {} executables in {}", found.size(), folder->text());
    append(executables, std::move(found));
  }
  log::debug(kFsTarget, "Found {} executables in Program Files directories", executables.size());
  return finish(std::move(diagnostics), std::move(executables), "program_files", "Program Files", false, start);
}

ProviderOutput scan_appdata(const platform::Platform& platform, const ScannerContext&) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  ProviderDiagnosticsBuilder diagnostics;
  std::vector<WinPath> executables;
  const auto profile = user_profile(platform);
  if (!profile) {
    log::warn(kFsTarget, "USERPROFILE environment variable not set, skipping AppData scan");
    return finish(std::move(diagnostics), std::move(executables), "appdata", "AppData", true, start);
  }
  log::debug(kFsTarget, "Scanning AppData directories...");
  const WinPath programs = *profile / "AppData\\Local\\Programs";
  if (files.metadata(programs)) {
    auto found = walk_folder_executables(files, programs, kAppDataDepth, diagnostics);
    log::debug(kFsTarget, "Found {} executables in {}", found.size(), programs.text());
    append(executables, std::move(found));
  }
  const WinPath roaming = *profile / "AppData\\Roaming";
  if (files.metadata(roaming)) {
    std::vector<WinPath> found;
    diagnostics.roots_examined.push_back(roaming.text());
    if (auto entries = files.list_directory(roaming); !entries) {
      record_scan_issue(diagnostics, "read_dir(" + roaming.text() + ")", entries.error());
      record_scan_io_error(roaming.text(), entries.error(), diagnostics);
    } else {
      for (const auto& entry : *entries) {
        const WinPath child = roaming / entry.name;
        auto metadata = files.metadata(child);
        if (!metadata || !metadata->is_directory || child.file_name().empty() || !is_utf8(child.file_name())) continue;
        const std::string name = unicode_lower(child.file_name());
        bool excluded = false;
        for (const auto prefix : kExcludedVendorPrefixes) excluded = excluded || name.starts_with(prefix);
        if (excluded) {
          log::debug(kFsTarget, "Skipping excluded directory: {}", child.text());
          diagnostics.count(RejectReason::Filtered);
          continue;
        }
        append(found, walk_folder_executables(files, child, kAppDataDepth, diagnostics));
      }
    }
    log::debug(kFsTarget, "Found {} executables in {} (filtered)", found.size(), roaming.text());
    append(executables, std::move(found));
  }
  log::debug(kFsTarget, "Found {} executables in AppData directories", executables.size());
  return finish(std::move(diagnostics), std::move(executables), "appdata", "AppData", true, start);
}

ProviderOutput scan_pearlabyss(const platform::Platform& platform, const ScannerContext&) {
  const auto start = std::chrono::steady_clock::now();
  ProviderDiagnosticsBuilder diagnostics;
  const WinPath root("C:\\Pearlabyss");
  // Without the game the folder is simply absent: nothing to find, no issue.
  if (auto attributes = platform.files->attributes(root); !attributes && is_not_found_error(attributes.error())) {
    diagnostics.roots_examined.push_back(root.text());
    return finish(std::move(diagnostics), {}, "pearlabyss", "Pearl Abyss", false, start);
  }
  auto executables = walk_folder_executables(*platform.files, root, kPearlabyssDepth, diagnostics);
  return finish(std::move(diagnostics), std::move(executables), "pearlabyss", "Pearl Abyss", false, start);
}

}  // namespace vexa::app::installed_apps
