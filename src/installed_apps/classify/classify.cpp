/*
 * Sorts programs into kinds by plain substring tests on the lower-cased path and name, and builds
 * the keys by which paths are compared. The tests run in a fixed order, game evidence first, so a
 * caller's assumption that the user installed the program never overrides a game match. The record
 * builder feeds its path and name through the same tests.
 */
#include "src/installed_apps/classify/classify.h"

#include <array>

#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"

namespace vexa::app::installed_apps {
namespace {

// Words in these tables must be lower case, since they are sought in lower-cased text. Separators
// are not converted for this search, so entries containing a backslash match only backslash paths.
constexpr std::array<std::string_view, 4> kSteamMarkers = {"steam", "steamapps", "program files (x86)\\steam",
                                                           "program files\\steam"};
constexpr std::array<std::string_view, 3> kEpicMarkers = {"epic games", "epicgameslauncher",
                                                          "program files\\epic games"};
constexpr std::array<std::string_view, 4> kXboxMarkers = {"windowsapps", "xbox", "xboxgames", "microsoft.gaming"};
constexpr std::array<std::string_view, 3> kGogMarkers = {"gog galaxy", "gog games", "program files (x86)\\gog galaxy"};
constexpr std::array<std::string_view, 21> kPublisherWords = {
    "valve",       "steam",      "epic games",     "ubisoft",  "electronic arts", "ea games",    "blizzard",
    "activision",  "riot games", "rockstar games", "bethesda", "2k games",        "cd projekt",  "bandai namco",
    "square enix", "capcom",     "sega",           "konami",   "nintendo",        "playstation", "pearlabyss"};
// Sought in the name only. The leading space in " hd" lets "Foo HD" match but not a name that
// begins with "HD".
constexpr std::array<std::string_view, 11> kTitleWords = {
    "game",   "launcher", " hd",      "remastered", "definitive edition", "goty",
    "deluxe", "premium",  "ultimate", "collector",  "call of duty"};
constexpr std::array<std::string_view, 3> kUserFolderMarkers = {"\\users\\", "\\appdata\\", "\\localappdata\\"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (const auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view app_kind_category(AppKind kind) {
  switch (kind) {
    case AppKind::Game: return "game";
    case AppKind::UserInstalled: return "user_installed";
    case AppKind::System: return "system";
  }
  // Reached only when the value is none of the enumerators.
  return "system";
}

AppKind classify_app_kind(std::string_view path, bool assume_user_installed, std::string_view name) {
  const std::string p = unicode_lower(path);
  const std::string n = unicode_lower(name);
  // system32 in the path cancels the Xbox markers alone; the other store markers and the word
  // lists below still apply.
  if (contains_any(p, kSteamMarkers) || contains_any(p, kEpicMarkers) ||
      (contains_any(p, kXboxMarkers) && p.find("system32") == std::string::npos) || contains_any(p, kGogMarkers))
    return AppKind::Game;
  for (const auto word : kPublisherWords)
    if (n.find(word) != std::string::npos || p.find(word) != std::string::npos) return AppKind::Game;
  if (contains_any(n, kTitleWords)) return AppKind::Game;
  // With C:\Program Files\7-Zip\7zFM.exe named "7-Zip", no game word matches: the flag gives
  // UserInstalled, and without it the path lacks a user folder and gives System.
  if (assume_user_installed) return AppKind::UserInstalled;
  return contains_any(p, kUserFolderMarkers) ? AppKind::UserInstalled : AppKind::System;
}

std::optional<contract::SplitTunnelApp> app_from_named_path(platform::FileSystem& files, std::string name,
                                                            const platform::WinPath& path) {
  // Only existence is tested, so a directory passes as well.
  if (!files.metadata(path)) return std::nullopt;
  contract::SplitTunnelApp app;
  app.full_path = path.text();
  // Must come before the name is moved from, because classification reads it.
  app.category = std::string(app_kind_category(classify_app_kind(app.full_path, false, name)));
  app.name = std::move(name);
  return app;
}

std::string normalize_path_key(std::string_view path_text) {
  std::string key(path_text);
  // Separators are unified first so that the trimming below also catches trailing backslashes. A
  // root such as "C:\" becomes "c:", and a path of separators alone becomes empty.
  for (char& c : key)
    if (c == '\\') c = '/';
  while (!key.empty() && key.back() == '/') key.pop_back();
  return unicode_lower(key);
}

CanonicalPathKey canonical_path_key(platform::FileSystem& files, const platform::WinPath& path) {
  // Different spellings that resolve to one file share a key here. After a fallback that no longer
  // holds, which the flag tells the caller.
  if (auto canonical = files.canonicalize(path)) return {normalize_path_key(canonical->text()), false};
  return {normalize_path_key(path.text()), true};
}

}  // namespace vexa::app::installed_apps
