#include "libs/platform/host/drive_table.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace vexa::platform::host {
namespace {

bool valid_component(std::string_view name, bool linux_drive) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
    if (linux_drive) continue;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') return false;
  }
  return true;
}

// The entry of `folder` named `name`: exact when it exists, else the first that matches ignoring
// case, else `name` itself (a path about to be created).
std::string match_entry(const std::filesystem::path& folder, const std::string& name) {
  struct stat st {};
  const auto exact = folder / name;
  if (::lstat(exact.c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(dir)) {
    if (iequals(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

DriveTable::DriveTable(std::filesystem::path root)
    : root_(std::move(root)), drives_((root_ / "drives").lexically_normal()) {
  std::error_code ec;
  canonical_drives_ = std::filesystem::weakly_canonical(drives_, ec);
  if (ec) canonical_drives_ = drives_;
}

std::filesystem::path DriveTable::drive_folder(char letter) const { return drives_ / std::string(1, letter); }

namespace {

struct UserChosenFiles {
  std::mutex mu;
  std::deque<std::filesystem::path> files;  // guarded by mu; oldest first
};

UserChosenFiles& user_chosen_files() {
  static UserChosenFiles table;
  return table;
}

bool user_chose(const std::filesystem::path& host_path) {
  auto& table = user_chosen_files();
  std::lock_guard lock(table.mu);
  return std::ranges::find(table.files, host_path) != table.files.end();
}

}  // namespace

void allow_user_chosen_file(const std::filesystem::path& host_path) {
  auto& table = user_chosen_files();
  std::lock_guard lock(table.mu);
  if (std::ranges::find(table.files, host_path) != table.files.end()) return;
  table.files.push_back(host_path);
  if (table.files.size() > kUserChosenFileLimit) table.files.pop_front();
}

WinResult<HostLocation> DriveTable::to_host(const WinPath& path) const {
  auto location = locate(path);
  if (location && location->read_only && user_chose(location->path)) location->read_only = false;
  return location;
}

WinResult<HostLocation> DriveTable::locate(const WinPath& path) const {
  using K = WinPath::Kind;
  switch (path.kind()) {
    case K::Unc:
    case K::VerbatimUnc: return std::unexpected(WinError{win::kBadNetPath});
    case K::DriveAbsolute:
    case K::VerbatimDrive: break;
    default: return std::unexpected(WinError{win::kBadPathname});
  }
  const char letter = *path.drive_letter();
  const bool linux_drive = letter == kLinuxDrive;
  HostLocation out;
  out.read_only = linux_drive;
  out.path = linux_drive ? std::filesystem::path("/") : drive_folder(letter);
  const auto components = path.components();
  const bool valid =
      std::ranges::all_of(components, [&](const std::string& c) { return valid_component(c, linux_drive); });
  // A path that exists as spelled shows its drive there and names every folder on its way as
  // spelled too: one look-up instead of one for the drive and one per component.
  if (valid && !components.empty()) {
    std::filesystem::path exact = out.path;
    for (const auto& component : components) exact /= component;
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0) {
      out.path = std::move(exact);
      return out;
    }
  }
  if (!linux_drive) {
    struct stat st {};
    if (::stat(out.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(WinError{win::kPathNotFound});
  }
  if (!valid) return std::unexpected(WinError{win::kInvalidName});
  for (const auto& component : components) out.path /= match_entry(out.path, component);
  return out;
}

WinPath DriveTable::to_windows(const std::filesystem::path& host_path) const {
  // A path in normal form below a drive folder (as the kernel names an open file) is read off
  // its text.
  const std::string_view text = host_path.native();
  if (text.find("/.") == std::string_view::npos && text.find("//") == std::string_view::npos && !text.ends_with('/')) {
    for (const auto* base : {&drives_, &canonical_drives_}) {
      const std::string_view prefix = base->native();
      if (text.size() <= prefix.size() + 1 || !text.starts_with(prefix) || text[prefix.size()] != '/') continue;
      std::string_view rest = text.substr(prefix.size() + 1);
      auto slash = rest.find('/');
      const std::string_view letter = rest.substr(0, slash);
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) continue;
      WinPath out(std::string(letter) + ":\\");
      while (slash != std::string_view::npos) {
        rest = rest.substr(slash + 1);
        slash = rest.find('/');
        out = out.join(rest.substr(0, slash));
      }
      return out;
    }
    // Outside both drive folders it is a Z: path, read off its text the same way (a snapshot maps
    // the image of every process, most of them outside the drives).
    const bool under_drives = text.starts_with(drives_.native()) || text.starts_with(canonical_drives_.native());
    if (text.starts_with('/') && !under_drives) {
      WinPath out("Z:\\");
      std::string_view rest = text.substr(1);
      while (!rest.empty()) {
        const auto slash = rest.find('/');
        out = out.join(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
      }
      return out;
    }
  }
  const auto normal = host_path.lexically_normal();
  for (const auto* base : {&drives_, &canonical_drives_}) {
    auto rel = normal.lexically_relative(*base);
    if (rel.empty() || rel.native().starts_with("..")) continue;
    auto it = rel.begin();
    const std::string letter = it->string();
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) continue;
    WinPath out(letter + ":\\");
    for (++it; it != rel.end(); ++it)
      if (!it->empty() && *it != ".") out = out.join(it->string());
    return out;
  }
  WinPath out("Z:\\");
  for (const auto& part : normal.relative_path()) {
    if (!part.empty() && part != ".") out = out.join(part.string());
  }
  return out;
}

}  // namespace vexa::platform::host
