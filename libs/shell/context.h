#pragma once
// The application context: everything the shell needs to know about the program before any
// window exists (identity, window entries, the command permission table, the opener's URL scope,
// the deep-link scheme, the updater's settings and the built-in asset table). Built once on the
// start-up thread and handed to the shell, which only reads it afterwards, from any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/shell/assets.h"
#include "libs/shell/tray.h"

namespace vexa::shell {

// One configured window; sizes in logical pixels. Unset optionals take the shell's default.
struct WindowEntry {
  std::string label;
  std::string url;  // relative to the built-in pages ("index.html", "/vpn_tray")
  std::optional<std::string> title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::optional<std::uint32_t> min_width, min_height, max_width, max_height;
  bool visible = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool file_drop = true;  // the shell's own file-drop handling; off: the page gets the drag events
  bool focus = true;
  // The window and its page's background are transparent: only what the page draws is opaque.
  bool transparent = false;
};

// When one plug-in command key may be called: from the program's own pages (`local`) in a window
// whose label matches one of `windows` (glob patterns: * any run, ? one character).
struct Grant {
  bool local = true;
  std::vector<std::string> windows;
};

// Command key ("plugin:window|show") -> grants. A key is callable when one grant matches.
class PermissionTable {
 public:
  void grant(std::string key, Grant grant) { grants_by_key_[std::move(key)].push_back(std::move(grant)); }
  [[nodiscard]] bool allows(std::string_view key, std::string_view window_label, bool local) const;
  [[nodiscard]] std::size_t key_count() const { return grants_by_key_.size(); }
  [[nodiscard]] std::size_t grant_count() const;
  [[nodiscard]] std::vector<std::string> keys() const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> grants_by_key_;
};

// Glob match of `text` against `pattern` (* any run, ? one character, everything else literal).
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);
// Checks that `pattern` is one glob_match understands: not empty, no character classes or
// alternatives (which it would take literally). The error names the pattern.
[[nodiscard]] std::expected<void, std::string> parse_glob(std::string_view pattern);

// MAJOR.MINOR.PATCH[-PRE][+BUILD], numbers without leading zeros.
struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// What the program says about itself (the values of its version resource on Windows).
struct ProgramInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string build_name;
};

// URLs the opener may open: allowed when one allow pattern matches and no deny pattern does.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  [[nodiscard]] bool permits(std::string_view url) const;
};

struct UpdaterSettings {
  // Templates with {{target}}, {{arch}} and {{current_version}} (also percent-encoded).
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file; empty means no key, so no check and no download.
  std::string public_key;
};

struct Context {
  std::string product_name = "VEXA";
  std::string version = "1.2.3";
  std::string identifier = "com.vexa-digital-llc.vexa";
  ProgramInfo program;
  std::vector<WindowEntry> windows;
  PermissionTable permissions;
  // The plug-in namespaces whose permissions the table draws on.
  std::vector<std::string> plugin_namespaces;
  UrlScope opener_scope;
  // Local files pages may load through the asset scheme: glob patterns over Windows paths, which
  // may start with a folder variable ("$LOCALDATA/VexaDigital/assets/**"; see asset_scope.h).
  std::vector<std::string> asset_scope;
  // The content-security policy of every ".html" answer; the asset table's script hashes and the
  // page's inline-script hashes join its script-src (assets.h). None: pages carry no policy.
  std::optional<std::string> content_security_policy;
  // Where development builds load pages from instead of the asset table, when asked to.
  std::optional<std::string> dev_url;
  // The icon of every window that sets none; absent when the program's icon could not be read.
  std::optional<TrayImage> default_window_icon;
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
  AssetTable assets;

  [[nodiscard]] const WindowEntry* window_entry(std::string_view label) const;
};

}  // namespace vexa::shell
