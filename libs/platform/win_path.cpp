#include "libs/platform/win_path.h"

#include <algorithm>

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

// A dotted IPv4 address in 127.0.0.0/8: every one of them is this machine.
bool is_loopback_address(std::string_view text) {
  int parts = 0;
  int first = -1;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + (text[digits++] - '0');
    if (digits == 0 || value > 255) return false;
    if (first < 0) first = value;
    text.remove_prefix(digits);
    ++parts;
    if (parts < 4) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty() && first == 127;
}

bool names_this_machine(std::string_view server, std::string_view computer_name) {
  return iequals(server, "localhost") || iequals(server, "0--1.ipv6-literal.net") || is_loopback_address(server) ||
         (!computer_name.empty() && iequals(server, computer_name));
}

// "C$", the administrative share of drive C:.
std::optional<char> administrative_share_drive(std::string_view share) {
  if (share.size() != 2 || !is_letter(share[0]) || share[1] != '$') return std::nullopt;
  return upper(share[0]);
}

}  // namespace

WinPath WinPath::drive_form(std::string_view computer_name) const {
  std::optional<char> letter;
  std::size_t server_components = 0;  // components that name the server and share ("\\.\UNC\srv\C$")
  switch (kind_) {
    case Kind::VerbatimDrive: letter = prefix_[4]; break;
    case Kind::Device: {
      const std::string_view device = std::string_view(prefix_).substr(4);
      if (device.size() == 2 && is_letter(device[0]) && device[1] == ':') {
        letter = upper(device[0]);
      } else if (iequals(device, "UNC") && components_.size() >= 2 &&
                 names_this_machine(components_[0], computer_name)) {
        letter = administrative_share_drive(components_[1]);
        server_components = 2;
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
