#include "src/installed_apps/scanners/walk.h"

#include <array>
#include <cctype>

#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/classify/classify.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::array<std::string_view, 25> kHelperNames = {
    "update.exe",        "updater.exe",       "autoupdate.exe",   "selfupdate.exe",    "softwareupdater.exe",
    "updateservice.exe", "updatehelper.exe",  "uninstall.exe",    "uninst.exe",        "uninstaller.exe",
    "installer.exe",     "setup.exe",         "install.exe",      "crashreporter.exe", "crashsender.exe",
    "crashhandler.exe",  "bugreport.exe",     "errorreport.exe",  "dxsetup.exe",       "dxwebsetup.exe",
    "vc_redist.x64.exe", "vc_redist.x86.exe", "vcredist_x64.exe", "vcredist_x86.exe",  "vexa_service.exe"};
constexpr std::array<std::string_view, 4> kHelperPrefixes = {"vcredist", "directx", "crs-", "bootstrapper"};
constexpr std::string_view kUbisoftDownloadFolder = "uplay_download";
constexpr std::string_view kUbisoftInstallState = "uplay_install.state";

// "unins" + three ASCII digits + ".exe", exactly twelve characters.
bool is_numbered_uninstaller(std::string_view name) {
  return name.size() == 12 && name.starts_with("unins") && name.ends_with(".exe") &&
         std::isdigit(static_cast<unsigned char>(name[5])) && std::isdigit(static_cast<unsigned char>(name[6])) &&
         std::isdigit(static_cast<unsigned char>(name[7]));
}

}  // namespace

void walk_directory(platform::FileSystem& files, const WinPath& folder, unsigned depth, std::uint64_t cap,
                    WalkState& state, ProviderDiagnosticsBuilder& diagnostics, std::vector<WinPath>& out) {
  if (depth == 0 || state.cap_reached) return;
  if (is_pending_ubisoft_download(files, folder)) {
    diagnostics.count(RejectReason::Filtered);
    return;
  }
  std::string key;
  if (auto canonical = files.canonicalize(folder)) {
    key = normalize_path_key(canonical->text());
  } else {
    record_scan_issue(diagnostics, "canonicalize(" + folder.text() + ")", canonical.error());
    count_io_error(diagnostics, canonical.error());
    key = normalize_path_key(folder.text());
  }
  if (!state.visited.insert(std::move(key)).second) return;
  diagnostics.roots_examined.push_back(folder.text());

  auto entries = files.list_directory(folder);
  if (!entries) {
    record_scan_issue(diagnostics, "read_dir(" + folder.text() + ")", entries.error());
    record_scan_io_error(folder.text(), entries.error(), diagnostics);
    return;
  }
  for (const auto& entry : *entries) {
    if (state.cap_reached) return;
    const WinPath path = folder / entry.name;
    auto attributes = files.attributes(path);
    if (!attributes) {
      record_scan_issue(diagnostics, "metadata(" + path.text() + ")", attributes.error());
      record_scan_io_error(path.text(), attributes.error(), diagnostics);
      continue;
    }
    if (attributes->reparse_point) {
      diagnostics.count(RejectReason::Filtered);
      continue;
    }
    if (attributes->directory) {
      walk_directory(files, path, depth - 1, cap, state, diagnostics, out);
      continue;
    }
    ++state.files_seen;
    if (state.files_seen > cap) {
      state.cap_reached = true;
      continue;
    }
    if (has_extension(path, "exe")) out.push_back(path);
  }
}

std::vector<WinPath> guarded_walk(platform::FileSystem& files, const WinPath& root, unsigned max_depth,
                                  std::uint64_t cap, ProviderDiagnosticsBuilder& diagnostics) {
  WalkState state;
  std::vector<WinPath> out;
  walk_directory(files, root, max_depth, cap, state, diagnostics, out);
  if (state.cap_reached) {
    record_scan_issue(diagnostics, "guarded_walk(" + root.text() + ")", std::string_view("file cap reached"));
    diagnostics.count(RejectReason::Other);
  }
  return out;
}

std::vector<WinPath> walk_folder_executables(platform::FileSystem& files, const WinPath& root, unsigned max_depth,
                                             ProviderDiagnosticsBuilder& diagnostics) {
  std::vector<WinPath> kept;
  for (auto& path : guarded_walk(files, root, max_depth, kNoFileCap, diagnostics)) {
    if (exclude_helper_executable(files, path)) {
      diagnostics.count(RejectReason::Filtered);
      continue;
    }
    ++diagnostics.records_accepted;
    kept.push_back(std::move(path));
  }
  return kept;
}

bool exclude_helper_executable(platform::FileSystem& files, const WinPath& path) {
  const std::string_view file_name = path.file_name();
  if (file_name.empty() || !is_utf8(file_name)) return false;
  const std::string name = unicode_lower(file_name);
  for (const auto helper : kHelperNames)
    if (name == helper) return true;
  for (const auto prefix : kHelperPrefixes)
    if (name.starts_with(prefix)) return true;
  if (is_numbered_uninstaller(name)) return true;
  return is_pending_ubisoft_download(files, path);
}

bool is_pending_ubisoft_download(platform::FileSystem& files, const WinPath& path) {
  bool named = false;
  for (const auto& component : path.components())
    if (platform::iequals(component, kUbisoftDownloadFolder)) named = true;
  if (!named) return false;
  auto canonical = files.canonicalize(path);
  if (!canonical) return false;
  for (std::optional<WinPath> current = *canonical; current; current = current->parent()) {
    if (!platform::iequals(current->file_name(), kUbisoftDownloadFolder)) continue;
    const WinPath state_file = *current / kUbisoftInstallState;
    auto attributes = files.attributes(state_file);
    if (attributes && !attributes->directory && !attributes->reparse_point) return true;
  }
  return false;
}

}  // namespace vexa::app::installed_apps
