#include "libs/platform/host/drive_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The characters a short name may hold besides letters and digits.
bool short_name_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool is_short_name(std::string_view name) {
  const auto dot = name.find('.');
  const auto base = name.substr(0, dot);
  const auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  return std::ranges::all_of(base, short_name_char) && std::ranges::all_of(ext, short_name_char);
}

// Spaces and dots left out, a character a short name may not hold as "_", upper case, at most
// `limit` characters.
std::string short_part(std::string_view part, std::size_t limit) {
  std::string out;
  for (const char c : part) {
    if (c == ' ' || c == '.') continue;
    if (out.size() == limit) break;
    out += short_name_char(c) ? upper_ascii(c) : '_';
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> short_names(std::vector<std::string> names) {
  std::ranges::sort(names, [](const std::string& a, const std::string& b) {
    return std::ranges::lexicographical_compare(a, b, {}, upper_ascii, upper_ascii);
  });
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::pair<std::string, int>> counts;  // base "~" extension -> names so far
  for (auto& name : names) {
    if (is_short_name(name)) continue;
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string base = short_part(std::string_view(name).substr(0, has_extension ? dot : name.size()), 6);
    const std::string ext = has_extension ? short_part(std::string_view(name).substr(dot + 1), 3) : std::string();
    if (base.empty()) continue;
    const std::string key = base + "." + ext;
    auto counted = std::ranges::find(counts, key, &std::pair<std::string, int>::first);
    if (counted == counts.end()) counted = counts.insert(counts.end(), {key, 0});
    // Appended rather than prefixed: g++ 12 at -O3 takes `"~" + std::to_string(...)` for an
    // overlapping copy of impossible size (a false -Wrestrict).
    std::string number = "~";
    number.append(std::to_string(++counted->second));
    std::string short_name(base, 0, std::min(base.size(), 8 - number.size()));
    short_name.append(number);
    if (!ext.empty()) short_name.append(".").append(ext);
    out.emplace_back(std::move(name), std::move(short_name));
  }
  return out;
}

std::optional<std::string> windows_component(std::string_view name, bool verbatim, bool linux_drive) {
  std::string out(name);
  // Windows drops the dots and spaces that end a name ("Users." and "Users " are "Users"; a name
  // of nothing else stays), except in the verbatim form, which names every file as written. The
  // Linux drive's names are Linux names, kept as they are, as its other rules are Linux's.
  if (!verbatim && !linux_drive)
    if (const auto end = out.find_last_not_of(". "); end != std::string::npos) out.resize(end + 1);
  if (!valid_component(out, linux_drive)) return std::nullopt;
  return out;
}

std::string folder_entry(int folder_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  // A descriptor of its own for the listing: closedir closes it, and an O_PATH one cannot list.
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return name;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return name;
  }
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (iequals(entry_name, name)) {
      std::string found(entry_name);
      ::closedir(dir);
      return found;
    }
    entries.emplace_back(entry_name);
  }
  ::closedir(dir);
  if (name.find('~') == std::string::npos) return name;
  for (auto& [long_name, short_name] : short_names(std::move(entries)))
    if (iequals(short_name, name)) return long_name;
  return name;
}

DriveTable::DriveTable(std::filesystem::path root)
    : root_(std::move(root)), drives_((root_ / "drives").lexically_normal()) {
  std::error_code ec;
  canonical_drives_ = std::filesystem::weakly_canonical(drives_, ec);
  if (ec) canonical_drives_ = drives_;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0)
    for (const char* c = host; *c != '\0'; ++c) computer_name_ += upper_ascii(*c);
}

WinPath DriveTable::current_folder() const {
  std::error_code ec;
  const auto current = std::filesystem::current_path(ec);
  // A working folder that was removed has no name; Windows keeps the name, which then fails.
  if (ec) return WinPath("C:\\");
  return to_windows(current);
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

}  // namespace

bool user_chose_file(const std::filesystem::path& host_path) {
  auto& table = user_chosen_files();
  std::lock_guard lock(table.mu);
  return std::ranges::find(table.files, host_path) != table.files.end();
}

void allow_user_chosen_file(const std::filesystem::path& host_path) {
  auto& table = user_chosen_files();
  std::lock_guard lock(table.mu);
  if (std::ranges::find(table.files, host_path) != table.files.end()) return;
  table.files.push_back(host_path);
  if (table.files.size() > kUserChosenFileLimit) table.files.pop_front();
}

WinResult<HostLocation> DriveTable::to_host(const WinPath& path) const {
  using K = WinPath::Kind;
  const bool verbatim = path.kind() == K::VerbatimDrive || path.kind() == K::VerbatimUnc || path.kind() == K::Verbatim;
  auto location = locate(path.drive_form(computer_name_), verbatim);
  if (location && location->read_only && user_chose_file(location->path)) location->read_only = false;
  return location;
}

WinResult<HostLocation> DriveTable::locate(const WinPath& path, bool verbatim) const {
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
  std::vector<std::string> components;
  bool valid = true;
  for (const auto& component : path.components()) {
    auto name = windows_component(component, verbatim, linux_drive);
    valid = valid && name.has_value();
    components.push_back(name ? std::move(*name) : component);
  }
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
  for (const auto& component : components) {
    const int folder = ::open(out.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      out.path /= component;  // a path about to be created, or one that fails where it is opened
      continue;
    }
    out.path /= folder_entry(folder, component);
    ::close(folder);
  }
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
