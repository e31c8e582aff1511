#include "libs/platform/win_path.h"

#include <algorithm>
#include <variant>

#include "libs/platform/ip_address.h"

namespace vexa::platform {
namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

// The next component of `rest` (separators skipped first); `rest` moves past it.
std::string_view next_component(std::string_view& rest, bool verbatim) {
  while (!rest.empty() && is_sep(rest.front(), verbatim)) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_sep(rest[end], verbatim)) ++end;
  auto component = rest.substr(0, end);
  rest.remove_prefix(end);
  return component;
}

std::weak_ordering compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = fold(a[i]);
    const char y = fold(b[i]);
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return a.size() <=> b.size();
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_folded(a, b) == std::weak_ordering::equivalent;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
}

WinPath::WinPath(std::string_view text) {
  std::string_view rest = text;
  bool verbatim = false;
  if (rest.starts_with("\\\\?\\")) {
    verbatim = true;
    rest.remove_prefix(4);
    if (rest.size() >= 4 && iequals(rest.substr(0, 4), "UNC\\")) {
      rest.remove_prefix(4);
      kind_ = Kind::VerbatimUnc;
      const auto server = next_component(rest, true);
      const auto share = next_component(rest, true);
      prefix_ = "\\\\?\\UNC\\" + std::string(server) + "\\" + std::string(share);
      has_root_ = true;
    } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
      kind_ = Kind::VerbatimDrive;
      prefix_ = std::string("\\\\?\\") + upper(rest[0]) + ":";
      rest.remove_prefix(2);
      has_root_ = true;
    } else {
      kind_ = Kind::Verbatim;
      prefix_ = "\\\\?\\" + std::string(next_component(rest, true));
      has_root_ = true;
    }
  } else if (rest.size() >= 4 && is_sep(rest[0], false) && is_sep(rest[1], false) &&
             (rest[2] == '.' || rest[2] == '?') && is_sep(rest[3], false)) {
    // "\\.\pipe\x" (and "//?/..." which, with forward slashes, is a device path too).
    rest.remove_prefix(4);
    kind_ = Kind::Device;
    prefix_ = "\\\\.\\" + std::string(next_component(rest, false));
    has_root_ = true;
  } else if (rest.size() >= 2 && is_sep(rest[0], false) && is_sep(rest[1], false)) {
    rest.remove_prefix(2);
    kind_ = Kind::Unc;
    const auto server = next_component(rest, false);
    const auto share = next_component(rest, false);
    prefix_ = "\\\\" + std::string(server);
    if (!share.empty()) prefix_.append("\\").append(share);
    has_root_ = true;
  } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
    prefix_ = std::string(1, upper(rest[0])) + ":";
    rest.remove_prefix(2);
    has_root_ = !rest.empty() && is_sep(rest.front(), false);
    kind_ = has_root_ ? Kind::DriveAbsolute : Kind::DriveRelative;
  } else {
    has_root_ = !rest.empty() && is_sep(rest.front(), false);
    kind_ = has_root_ ? Kind::Rooted : Kind::Relative;
  }
  while (true) {
    const auto component = next_component(rest, verbatim);
    if (component.empty()) break;
    push_component(component, verbatim);
  }
  rebuild_text();
}

void WinPath::push_component(std::string_view component, bool verbatim) {
  if (!verbatim && component == ".") return;
  if (!verbatim && component == "..") {
    if (!components_.empty() && components_.back() != "..") {
      components_.pop_back();
    } else if (kind_ == Kind::Relative || kind_ == Kind::DriveRelative) {
      components_.emplace_back(component);  // only relative paths keep a leading ".."
    }
    return;
  }
  components_.emplace_back(component);
}

void WinPath::rebuild_text() {
  text_ = prefix_;
  const bool root_after_prefix =
      has_root_ && (kind_ == Kind::Rooted || kind_ == Kind::DriveAbsolute || kind_ == Kind::VerbatimDrive);
  if (root_after_prefix) text_ += '\\';
  for (std::size_t i = 0; i < components_.size(); ++i) {
    const bool need_sep = i > 0 || (!root_after_prefix && !prefix_.empty() && kind_ != Kind::DriveRelative);
    if (need_sep) text_ += '\\';
    text_ += components_[i];
  }
}

bool WinPath::is_absolute() const {
  return kind_ != Kind::Relative && kind_ != Kind::DriveRelative && kind_ != Kind::Rooted;
}

std::optional<char> WinPath::drive_letter() const {
  switch (kind_) {
    case Kind::DriveAbsolute:
    case Kind::DriveRelative: return prefix_[0];
    case Kind::VerbatimDrive: return prefix_[4];
    default: return std::nullopt;
  }
}

std::string_view WinPath::unc_server() const {
  if (kind_ != Kind::Unc && kind_ != Kind::VerbatimUnc) return {};
  std::string_view rest = prefix_;
  rest.remove_prefix(kind_ == Kind::Unc ? 2 : 8);
  return rest.substr(0, rest.find('\\'));
}

std::string_view WinPath::unc_share() const {
  if (kind_ != Kind::Unc && kind_ != Kind::VerbatimUnc) return {};
  std::string_view rest = prefix_;
  rest.remove_prefix(kind_ == Kind::Unc ? 2 : 8);
  const auto pos = rest.find('\\');
  return pos == std::string_view::npos ? std::string_view{} : rest.substr(pos + 1);
}

WinPath WinPath::join(std::string_view rel_text) const {
  const WinPath rel(rel_text);
  if (rel.empty()) return *this;
  if (rel.kind_ == Kind::DriveRelative) {
    if (drive_letter() != rel.drive_letter()) return rel;
  } else if (rel.kind_ != Kind::Relative && rel.kind_ != Kind::Rooted) {
    return rel;
  }
  WinPath out = *this;
  const bool verbatim = kind_ == Kind::VerbatimDrive || kind_ == Kind::VerbatimUnc || kind_ == Kind::Verbatim;
  if (rel.kind_ == Kind::Rooted) {
    out.components_.clear();
    if (out.kind_ == Kind::Relative) out.kind_ = Kind::Rooted;
    if (out.kind_ == Kind::DriveRelative) out.kind_ = Kind::DriveAbsolute;
    out.has_root_ = true;
  }
  for (const auto& component : rel.components_) out.push_component(component, verbatim);
  out.rebuild_text();
  return out;
}

std::optional<WinPath> WinPath::parent() const {
  if (components_.empty()) return std::nullopt;
  WinPath out = *this;
  out.components_.pop_back();
  out.rebuild_text();
  return out;
}

std::string_view WinPath::file_name() const {
  return components_.empty() ? std::string_view{} : std::string_view(components_.back());
}

std::string_view WinPath::extension() const {
  const auto name = file_name();
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string_view WinPath::stem() const {
  const auto name = file_name();
  return name.substr(0, name.size() - extension().size());
}

WinPath WinPath::with_extension(std::string_view ext) const {
  if (components_.empty()) return *this;
  WinPath out = *this;
  std::string name(stem());
  if (!ext.empty()) {
    if (ext.front() != '.') name += '.';
    name += ext;
  }
  out.components_.back() = std::move(name);
  out.rebuild_text();
  return out;
}

WinPath WinPath::full_path(const WinPath& current_folder) const {
  switch (kind_) {
    case Kind::Relative:
    case Kind::Rooted: return current_folder.join(*this);
    case Kind::DriveRelative: {
      if (current_folder.drive_letter() == drive_letter()) return current_folder.join(*this);
      WinPath out(prefix_ + "\\");
      for (const auto& component : components_) out.push_component(component, false);
      out.rebuild_text();
      return out;
    }
    default: return *this;
  }
}

namespace {

// An IPv4 address in any form Windows' name resolution reads as one (inet_addr): one to four
// parts split by ".", each decimal, octal after a leading "0" or hexadecimal after "0x", the last
// part filling the bytes that are left ("127.1" is 127.0.0.1, "2130706433" and "0x7f.1" too).
std::optional<std::uint32_t> ipv4_number(std::string_view text) {
  std::uint64_t parts[4] = {};
  std::size_t count = 0;
  while (true) {
    if (count == 4) return std::nullopt;
    const auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    unsigned base = 10;
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
      base = 8;
      part.remove_prefix(1);
    }
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      unsigned digit = 16;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      if (digit >= base) return std::nullopt;
      value = value * base + digit;
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  std::uint32_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  }
  const unsigned last_bits = 32 - 8 * static_cast<unsigned>(count - 1);
  if (last_bits < 32 && parts[count - 1] >> last_bits != 0) return std::nullopt;
  return address | static_cast<std::uint32_t>(parts[count - 1]);
}

// Every address in 127.0.0.0/8 is this machine.
bool is_loopback_ipv4(std::uint32_t address) { return address >> 24 == 127; }

// "0--1.ipv6-literal.net", the name Windows gives an IPv6 address in a UNC path ("-" for ":",
// "s" before a zone index): ::1, or an IPv4-mapped loopback address.
bool is_loopback_ipv6_literal(std::string_view server) {
  constexpr std::string_view kSuffix = ".ipv6-literal.net";
  if (server.size() <= kSuffix.size() || !iequals(server.substr(server.size() - kSuffix.size()), kSuffix)) return false;
  std::string text(server.substr(0, server.size() - kSuffix.size()));
  if (const auto zone = text.find_first_of("sS"); zone != std::string::npos) text.resize(zone);
  std::replace(text.begin(), text.end(), '-', ':');
  const auto address = parse_ip_address(text);
  if (!address) return false;
  const auto* v6 = std::get_if<Ipv6Address>(&*address);
  if (v6 == nullptr) return false;
  const bool leading_zeros = std::all_of(v6->begin(), v6->begin() + 10, [](std::uint8_t b) { return b == 0; });
  if (leading_zeros && (*v6)[10] == 0 && (*v6)[11] == 0 && (*v6)[12] == 0 && (*v6)[13] == 0 && (*v6)[14] == 0 &&
      (*v6)[15] == 1)
    return true;
  return leading_zeros && (*v6)[10] == 0xFF && (*v6)[11] == 0xFF && (*v6)[12] == 127;
}

// A server name of a UNC path that is this machine: "localhost", a loopback address in any of
// its forms, the IPv6 loopback's literal name, or `computer_name`; a name may end in the dot of a
// fully qualified name ("LOCALHOST.").
bool names_this_machine(std::string_view server, std::string_view computer_name) {
  if (auto address = ipv4_number(server)) return is_loopback_ipv4(*address);
  if (server.ends_with('.')) server.remove_suffix(1);
  if (server.empty()) return false;
  return iequals(server, "localhost") || is_loopback_ipv6_literal(server) ||
         (!computer_name.empty() && iequals(server, computer_name));
}

// "C$", the administrative share of drive C:.
std::optional<char> administrative_share_drive(std::string_view share) {
  if (share.size() != 2 || !is_letter(share[0]) || share[1] != '$') return std::nullopt;
  return upper(share[0]);
}

// The drive that a device path names, and how many of `names` name it. `names` are the path's
// names after "\\?\" or "\\.\" (the first is the prefix's device name). They are read in
// Windows' object namespace: the DOS device names ("C:", "UNC\server\share", "Global", which is
// that namespace again, and "GLOBALROOT", its root), and at the root "??", "GLOBAL??" and
// "DosDevices" (the DOS device names) and "Device\Mup" (the UNC provider). Each name is one step,
// so a path of any length ends.
struct NamedDrive {
  char letter;
  std::size_t names;
};
std::optional<NamedDrive> device_path_drive(std::span<const std::string_view> names, std::string_view computer_name) {
  const auto share_drive = [&](std::size_t at) -> std::optional<NamedDrive> {
    if (at + 2 > names.size() || !names_this_machine(names[at], computer_name)) return std::nullopt;
    const auto letter = administrative_share_drive(names[at + 1]);
    if (!letter) return std::nullopt;
    return NamedDrive{*letter, at + 2};
  };
  bool at_root = false;
  for (std::size_t i = 0; i < names.size();) {
    const std::string_view name = names[i];
    if (at_root) {
      if (iequals(name, "??") || iequals(name, "GLOBAL??") || iequals(name, "DosDevices")) {
        at_root = false;
        ++i;
      } else if (iequals(name, "Device") && i + 1 < names.size() && iequals(names[i + 1], "Mup")) {
        return share_drive(i + 2);
      } else {
        return std::nullopt;
      }
    } else if (name.size() == 2 && is_letter(name[0]) && name[1] == ':') {
      return NamedDrive{upper(name[0]), i + 1};
    } else if (iequals(name, "UNC")) {
      return share_drive(i + 1);
    } else if (iequals(name, "Global")) {
      ++i;
    } else if (iequals(name, "GLOBALROOT")) {
      at_root = true;
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

WinPath WinPath::drive_form(std::string_view computer_name) const {
  std::optional<char> letter;
  std::size_t server_components = 0;  // components that name the drive ("\\.\UNC\srv\C$")
  switch (kind_) {
    case Kind::VerbatimDrive: letter = prefix_[4]; break;
    case Kind::Device:
    case Kind::Verbatim: {
      std::vector<std::string_view> names;
      names.reserve(components_.size() + 1);
      names.emplace_back(std::string_view(prefix_).substr(4));
      for (const auto& component : components_) names.emplace_back(component);
      if (const auto named = device_path_drive(names, computer_name)) {
        letter = named->letter;
        server_components = named->names - 1;
      }
      break;
    }
    case Kind::Unc:
    case Kind::VerbatimUnc:
      if (names_this_machine(unc_server(), computer_name)) letter = administrative_share_drive(unc_share());
      break;
    default: break;
  }
  if (!letter) return *this;
  WinPath out;
  out.kind_ = Kind::DriveAbsolute;
  out.prefix_ = std::string(1, *letter) + ":";
  out.has_root_ = true;
  out.components_.assign(components_.begin() + static_cast<std::ptrdiff_t>(server_components), components_.end());
  out.rebuild_text();
  return out;
}

bool WinPath::starts_with(const WinPath& base) const {
  if (kind_ != base.kind_ || has_root_ != base.has_root_ || !iequals(prefix_, base.prefix_)) return false;
  if (base.components_.size() > components_.size()) return false;
  for (std::size_t i = 0; i < base.components_.size(); ++i)
    if (!iequals(components_[i], base.components_[i])) return false;
  return true;
}

std::optional<WinPath> WinPath::relative_to(const WinPath& base) const {
  if (!starts_with(base)) return std::nullopt;
  WinPath out;
  out.components_.assign(components_.begin() + static_cast<std::ptrdiff_t>(base.components_.size()), components_.end());
  out.rebuild_text();
  return out;
}

bool operator==(const WinPath& a, const WinPath& b) { return (a <=> b) == std::weak_ordering::equivalent; }

std::weak_ordering operator<=>(const WinPath& a, const WinPath& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  if (auto c = compare_folded(a.prefix_, b.prefix_); c != 0) return c;
  if (auto c = a.has_root_ <=> b.has_root_; c != 0) return c;
  const std::size_t n = std::min(a.components_.size(), b.components_.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_folded(a.components_[i], b.components_[i]); c != 0) return c;
  return a.components_.size() <=> b.components_.size();
}

}  // namespace vexa::platform
