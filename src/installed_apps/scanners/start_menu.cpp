#include "src/installed_apps/scanners/start_menu.h"

#include <chrono>
#include <unordered_set>

#include "libs/platform/file_system.h"
#include "libs/runtime/log.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/shell_link.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::string_view kCommonPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

// One folder being read: its listing and the next entry to look at.
struct FolderFrame {
  WinPath folder;
  std::vector<platform::DirectoryEntry> entries;
  std::size_t next = 0;
};

}  // namespace

void read_start_menu_folder(const platform::Platform& platform, const WinPath& folder,
                            std::vector<StartMenuShortcut>& shortcuts, ProviderDiagnosticsBuilder& diagnostics) {
  auto& files = *platform.files;
  // canonical_path_key of each folder entered. Kept per call; the two Programs folders never
  // overlap on a sound system, and a folder linked from both is still read only once per tree.
  std::unordered_set<std::string> visited;
  std::vector<FolderFrame> stack;
  // Enters a folder: lists it and pushes its frame; false when it is skipped or cannot be listed.
  const auto enter = [&](const WinPath& path) {
    if (!visited.insert(canonical_path_key(files, path).key).second) return;
    diagnostics.roots_examined.push_back(path.text());
    auto entries = files.list_directory(path);
    if (!entries) {
      record_scan_issue(diagnostics, "read_dir(" + path.text() + ")", entries.error());
      record_scan_io_error(path.text(), entries.error(), diagnostics);
      return;
    }
    stack.push_back(FolderFrame{path, std::move(*entries), 0});
  };
  enter(folder);
  while (!stack.empty()) {
    FolderFrame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const WinPath path = frame.folder / frame.entries[frame.next++].name;
    auto metadata = files.metadata(path);
    if (metadata && metadata->is_directory) {
      if (metadata->is_symbolic_link) {
        // A link to a folder (a reparse point) is never entered: it may lead back to an ancestor.
        diagnostics.count(RejectReason::Filtered);
      } else {
        enter(path);  // may invalidate `frame`
      }
      continue;
    }
    if (!has_extension(path, "lnk")) continue;
    if (auto shortcut = read_start_menu_shortcut(platform, path, diagnostics)) {
      shortcuts.push_back(std::move(*shortcut));
      ++diagnostics.records_accepted;
    }
  }
}

std::optional<StartMenuShortcut> read_start_menu_shortcut(const platform::Platform& platform,
                                                          const WinPath& shortcut_file,
                                                          ProviderDiagnosticsBuilder& diagnostics) {
  auto link = open_shortcut(platform, shortcut_file);
  if (!link) {
    record_scan_issue(diagnostics, "parse_shortcut(" + shortcut_file.text() + ")", link.error().text);
    diagnostics.count(RejectReason::Malformed);
    return std::nullopt;
  }
  auto target = resolve_shortcut_target(platform, *link, shortcut_file);
  if (!target) {
    diagnostics.count(RejectReason::Malformed);
    return std::nullopt;
  }
  if (!has_extension(*target, "exe") || exclude_helper_executable(*platform.files, *target)) {
    diagnostics.count(RejectReason::Filtered);
    return std::nullopt;
  }
  if (!platform.files->metadata(*target)) {
    diagnostics.count(RejectReason::NotFound);
    return std::nullopt;
  }
  return StartMenuShortcut{file_stem_text(shortcut_file).value_or("Unknown"), std::move(*target)};
}

std::pair<std::vector<StartMenuShortcut>, ProviderDiagnostics> scan_start_menu_shortcuts(
    const platform::Platform& platform) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  ProviderDiagnosticsBuilder diagnostics;
  std::vector<StartMenuShortcut> shortcuts;
  std::vector<WinPath> folders;
  if (auto profile = user_profile(platform)) {
    const WinPath programs = *profile / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    if (files.metadata(programs)) folders.push_back(programs);
  }
  if (const WinPath common(kCommonPrograms); files.metadata(common)) folders.push_back(common);
  log::debug(kStartMenuTarget, "Scanning {} Start Menu directories for shortcuts...", folders.size());
  for (const auto& folder : folders) read_start_menu_folder(platform, folder, shortcuts, diagnostics);
  log::debug(kStartMenuTarget, "Found {} shortcuts in Start Menu", shortcuts.size());
  const double ms = elapsed_ms(start);
  auto summary = finish_provider_diagnostics(std::move(diagnostics), "start_menu", ms, kDeriveStatus);
  log::debug(kStartMenuTarget, "Start Menu scan: status={} {} shortcuts accepted in {:.1f}ms",
             provider_status_log_text(summary.status), summary.records_accepted, ms);
  return {std::move(shortcuts), std::move(summary)};
}

ProviderOutput scan_start_menu(const platform::Platform& platform, const ScannerContext&) {
  auto [shortcuts, summary] = scan_start_menu_shortcuts(platform);
  ProviderOutput out;
  out.summary = std::move(summary);
  for (auto& s : shortcuts) out.candidates.push_back(ShortcutFind{std::move(s.name), std::move(s.target)});
  return out;
}

}  // namespace vexa::app::installed_apps
