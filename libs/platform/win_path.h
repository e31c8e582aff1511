#pragma once
// Windows path texts without any I/O: "C:\ProgramData\VEXA\service.db", "\\server\share\x",
// "\\?\C:\long\path", "\\.\pipe\vexa-service-pipe". Product code keeps every path in this form;
// the file facility (file_system.h) maps it onto this machine's folders.
//
// Parsing accepts "\" and "/" as separators (except after the verbatim prefix "\\?\", where only
// "\" separates, as on Windows), collapses repeated separators, drops "." components and resolves
// ".." lexically (never above the root). Drive letters are kept in upper case. Comparison is
// case-insensitive (ASCII letters), component by component, so "C:/a/B" == "c:\A\b". Names keep
// the dots and spaces that end them ("fight." has an empty extension); the file facility drops
// them as Windows does when it opens the file.
// A value type: copy it freely between threads.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

// ASCII case-insensitive comparison of two names ("cs2.exe" and "CS2.EXE").
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
[[nodiscard]] std::string ascii_lower(std::string_view text);

class WinPath {
 public:
  enum class Kind : std::uint8_t {
    Relative,       // "a\b"
    DriveRelative,  // "C:a\b" (relative to the drive's current folder)
    Rooted,         // "\a\b" (the root of the current drive)
    DriveAbsolute,  // "C:\a\b"
    Unc,            // "\\server\share\a"
    VerbatimDrive,  // "\\?\C:\a"
    VerbatimUnc,    // "\\?\UNC\server\share\a"
    Verbatim,       // "\\?\Volume{...}\a" and other verbatim forms
    Device,         // "\\.\pipe\name", "\\.\C:"
  };

  WinPath() = default;
  explicit WinPath(std::string_view text);

  // The normalised text: "\" separators, no trailing separator except right after a root.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  // Drive, UNC and verbatim/device forms, and "C:\..." — not "\a" or "C:a".
  [[nodiscard]] bool is_absolute() const;
  // "C", for drive forms (plain and verbatim); nullopt otherwise.
  [[nodiscard]] std::optional<char> drive_letter() const;
  // The root name: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share", "\\.\pipe"; or "".
  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  // "\\server\share" split: server and share (UNC kinds only).
  [[nodiscard]] std::string_view unc_server() const;
  [[nodiscard]] std::string_view unc_share() const;
  [[nodiscard]] bool has_root() const { return has_root_; }
  [[nodiscard]] std::span<const std::string> components() const { return components_; }

  // `rel` appended; an absolute `rel` (or one with another drive) replaces this path, a rooted
  // `rel` ("\x") keeps only this path's root name.
  [[nodiscard]] WinPath join(std::string_view rel) const;
  [[nodiscard]] WinPath join(const WinPath& rel) const { return join(rel.text()); }
  [[nodiscard]] WinPath operator/(std::string_view rel) const { return join(rel); }
  // Without the last component; nullopt when there is none ("C:\", "", "\\server\share").
  [[nodiscard]] std::optional<WinPath> parent() const;
  // The last component ("service.db"), or "" when there is none.
  [[nodiscard]] std::string_view file_name() const;
  // ".db" for "service.db", "" for "README" and ".profile"; the last dot counts (".tar.gz" -> ".gz").
  [[nodiscard]] std::string_view extension() const;
  // The file name without its extension.
  [[nodiscard]] std::string_view stem() const;
  // The same path with the last component's extension replaced (`ext` with or without its dot,
  // empty removes it).
  [[nodiscard]] WinPath with_extension(std::string_view ext) const;

  // The full path (GetFullPathNameW) of a relative form, from `current_folder`, the current folder
  // of the process (an absolute path): "a" and "..\a" from it, "\a" from its root, "C:a" from it
  // when it lies on drive C: and from "C:\" otherwise. Absolute paths are returned as they are.
  [[nodiscard]] WinPath full_path(const WinPath& current_folder) const;
  // The plain drive form "C:\a" of a path that names a drive's file another way:
  // - the verbatim and device forms "\\?\C:\a" and "\\.\C:\a";
  // - the object-namespace forms, read name by name as Windows' object manager reads them:
  //   "\\?\GLOBALROOT\GLOBAL??\C:\a", "\\.\GLOBALROOT\??\C:\a", "\\?\GLOBALROOT\DosDevices\C:\a",
  //   "\\?\Global\C:\a", "\\?\GLOBALROOT\Device\Mup\localhost\C$\a" (names compared ignoring case);
  // - the administrative share of a drive on this machine, "\\localhost\C$\a" (also through
  //   "\\?\UNC\", "\\.\UNC\" or the namespace forms), where the server is "localhost", a
  //   loopback IPv4 address in any form Windows reads one ("127.0.0.1", "127.1", "0x7f.1",
  //   "2130706433"), the IPv6 loopback's literal name ("0--1.ipv6-literal.net") or
  //   `computer_name`, each name also with the dot that ends a fully qualified name ("LOCALHOST.").
  // Any other path is returned as it is. Components are kept as they are (a verbatim form's "a."
  // stays "a.").
  [[nodiscard]] WinPath drive_form(std::string_view computer_name = {}) const;

  // Case-insensitive, component-wise.
  [[nodiscard]] bool starts_with(const WinPath& base) const;
  // The components after `base` as a relative path, when this path starts with it.
  [[nodiscard]] std::optional<WinPath> relative_to(const WinPath& base) const;

  friend bool operator==(const WinPath& a, const WinPath& b);
  // A case-insensitive total order, for sorted containers.
  friend std::weak_ordering operator<=>(const WinPath& a, const WinPath& b);

 private:
  void rebuild_text();
  void push_component(std::string_view component, bool verbatim);

  Kind kind_ = Kind::Relative;
  std::string prefix_;
  bool has_root_ = false;
  std::vector<std::string> components_;
  std::string text_;
};

}  // namespace vexa::platform
