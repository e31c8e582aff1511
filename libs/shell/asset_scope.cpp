/*
 * Turns a requested path into a canonical host file and returns it only if a scope pattern
 * matches. The request is decoded, mapped and resolved first; then each pattern has its variable
 * expanded, is split at its first wildcard component, and has its fixed folder resolved the same
 * way. Both sides are then compared as host paths with "/" separators. A pattern that cannot be
 * used is skipped, while a problem with the request itself refuses it.
 */
#include "libs/shell/asset_scope.h"

#include "libs/shell/assets.h"
#include "libs/shell/context.h"

namespace vexa::shell {
namespace {

// The pattern's components before the first one holding a wildcard, and the rest.
std::pair<platform::WinPath, std::string> split_pattern(std::string_view pattern) {
  // "C:\a\b*\c" gives "C:\a" and "b*\c": a component that holds a wildcard names no real folder,
  // so it cannot be resolved on disk.
  const auto wild = pattern.find_first_of("*?");
  std::string_view fixed = pattern.substr(0, wild);
  const auto sep = fixed.find_last_of("\\/");
  if (wild == std::string_view::npos) return {platform::WinPath(pattern), std::string()};
  if (sep == std::string_view::npos) return {platform::WinPath(), std::string(pattern)};
  return {platform::WinPath(pattern.substr(0, sep)), std::string(pattern.substr(sep + 1))};
}

}  // namespace

std::optional<std::string> expand_scope_pattern(std::string_view pattern, platform::KnownFolders* folders) {
  if (!pattern.starts_with('$')) return std::string(pattern);
  static constexpr std::pair<std::string_view, platform::KnownFolder> kVariables[] = {
      {"LOCALDATA", platform::KnownFolder::LocalAppData}, {"DATA", platform::KnownFolder::RoamingAppData},
      {"HOME", platform::KnownFolder::Profile},           {"DESKTOP", platform::KnownFolder::Desktop},
      {"DOCUMENT", platform::KnownFolder::Documents},     {"TEMP", platform::KnownFolder::Temp}};
  const auto end = pattern.find_first_of("/\\");
  // The name starts after the "$", hence end - 1: in "$DATA/x" the separator is at 5 and the name
  // is 4 long. It is compared whole, so DATA does not match LOCALDATA.
  const std::string_view name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  for (const auto& [variable, folder] : kVariables) {
    if (variable != name) continue;
    if (folders == nullptr) return std::nullopt;
    auto path = folders->get(folder);
    if (!path) return std::nullopt;
    std::string out = path->text();
    if (end != std::string_view::npos) out += pattern.substr(end);
    for (char& c : out)
      if (c == '/') c = '\\';
    return out;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> resolve_scoped_asset(std::string_view request_path,
                                                                       const std::vector<std::string>& scope,
                                                                       platform::FileSystem& files,
                                                                       platform::KnownFolders* folders) {
  std::string decoded = percent_decode(request_path);
  while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  const std::string refusal = std::string(kAssetScopeRefusal) + decoded;
  // A std::string carries a zero byte along, but C-style file calls stop there, so the path
  // checked and the path opened could differ.
  if (decoded.find('\0') != std::string::npos) return std::unexpected(refusal);
  platform::WinPath wanted(decoded);
  if (!wanted.is_absolute() || wanted.kind() != platform::WinPath::Kind::DriveAbsolute) return std::unexpected(refusal);
  auto native = files.native_path(wanted);
  if (!native) return std::unexpected(refusal);
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(*native, ec);
  // canonical fails for a file that does not exist, so missing files, folders and files outside
  // the scope all get the same refusal text.
  if (ec || !std::filesystem::is_regular_file(canonical, ec)) return std::unexpected(refusal);
  const std::string file = canonical.generic_string();
  for (const auto& configured : scope) {
    const auto pattern = expand_scope_pattern(configured, folders);
    if (!pattern) continue;
    auto [fixed, rest] = split_pattern(*pattern);
    if (fixed.empty() || !fixed.is_absolute()) continue;
    auto fixed_native = files.native_path(fixed);
    if (!fixed_native) continue;
    const std::filesystem::path fixed_canonical = std::filesystem::canonical(*fixed_native, ec);
    // A fixed folder that does not exist drops only this pattern; the next successful canonical
    // call clears ec.
    if (ec) continue;
    std::string host_pattern = fixed_canonical.generic_string();
    if (!rest.empty()) {
      for (char& c : rest)
        if (c == '\\') c = '/';
      host_pattern += "/" + rest;
    }
    // With an empty rest the pattern has no wildcard and stands for one file. The result is the
    // path that was matched, not the one requested, so the links are already followed.
    if (glob_match(host_pattern, file)) return canonical;
  }
  return std::unexpected(refusal);
}

}  // namespace vexa::shell
