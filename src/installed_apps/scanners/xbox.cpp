/*
 * Finds installed Xbox and Store games in up to three passes and turns each accepted executable
 * into a candidate. Store packages come first, the legacy folders stand in when the listing fails
 * or keeps no game out of a non-empty list, and the marker folders of the drive roots follow in
 * either case. Packages and marker folders share one path: manifests are parsed, then
 * emit_xbox_executable checks catalogue, file and duplicates, and a walk runs only if no manifest
 * entry got through. One EmitTarget carries the seen keys, candidates and diagnostics across these
 * two passes, while the legacy pass returns its own list. Problems are recorded and the scan goes
 * on with the next item. xbox_catalog_keys describes the same sources as sorted strings, without
 * emitting candidates.
 */
#include "src/installed_apps/scanners/xbox.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <pugixml.hpp>

#include "libs/platform/com.h"
#include "libs/platform/packages.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/icons/windows/image_data_url.h"
#include "src/installed_apps/classify/classify.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::string_view kProvider = "xbox_games";
constexpr std::string_view kAppxManifest = "AppxManifest.xml";
constexpr std::string_view kGameConfig = "MicrosoftGame.config";
constexpr std::string_view kMarkerName = ".GamingRoot";
constexpr std::string_view kLegacyFolder = "XboxGames";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// Both limits go to every walk_directory call here, but the file count lives in the WalkState: one
// package has the 10000 files to itself, while the legacy and marker folders draw on a single
// allowance.
constexpr unsigned kFolderWalkDepth = 5;
constexpr std::uint64_t kFolderWalkFileCap = 10000;
constexpr std::size_t kMarkerHeaderBytes = 8;
// The 8 header bytes plus one 2-byte code unit, so a marker that passes the length check has at
// least one unit of path.
constexpr std::size_t kMarkerMinBytes = 10;
// Joins executable names inside a catalogue key. Windows file names cannot hold this control
// character, so two names joined by it do not read as one longer name.
constexpr char kUnitSeparator = '\x1F';

// Parses `text`; the reader's message, or a refusal of a document type declaration.
std::optional<std::string> load_xml(pugi::xml_document& doc, std::string_view text) {
  // parse_doctype keeps the declaration as a node of the tree. Without the flag pugixml skips it
  // silently and the loop below would have nothing to refuse. load_buffer copies the text, so the
  // document does not depend on the caller's buffer.
  const auto result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!result) return std::string(result.description());
  for (const auto& node : doc.children())
    if (node.type() == pugi::node_doctype) return std::string("document type declarations are not allowed");
  return std::nullopt;
}

// Cuts a namespace prefix, so "uap:Application" and "Application" both give "Application". The
// view points into the name passed in and lives only as long as its document.
std::string_view local_name(const char* name) {
  const std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Every element of the document in document order, the root included, without recursion.
template <class F>
void for_each_element(const pugi::xml_document& doc, F&& f) {
  // Visits a node before its children, then its siblings. For a root holding b and c the order is
  // root, b, c; after c the climb passes the root and the document node, whose parent is null, and
  // that ends the loop.
  pugi::xml_node node = doc.first_child();
  while (node) {
    if (node.type() == pugi::node_element) f(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
}

// Attributes that differ only in prefix count as the same name and the first one wins. The view
// belongs to the document, so callers copy what they keep.
std::optional<std::string_view> attribute(const pugi::xml_node& node, std::string_view name) {
  for (const auto& a : node.attributes())
    if (local_name(a.name()) == name) return std::string_view(a.value());
  return std::nullopt;
}

// The text that directly opens the element's content.
std::optional<std::string_view> element_text(const pugi::xml_node& node) {
  // Only the first child is looked at: text that follows a child element is not found. Default
  // parsing drops comments and white-space-only text, so neither of them hides the text behind it.
  const auto first = node.first_child();
  if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return std::string_view(first.value());
  return std::nullopt;
}

// The linear search keeps the order in which values were first seen, which a set would lose. The
// comparison is exact, so names that differ in case both stay.
void append_unique(std::vector<std::string>& list, std::string_view value) {
  if (std::ranges::find(list, value) == list.end()) list.emplace_back(value);
}

// Reads a manifest as UTF-8 text; an error's message otherwise.
std::expected<std::string, std::string> read_utf8(platform::FileSystem& files, const WinPath& file,
                                                  std::optional<platform::WinError>* io_error = nullptr) {
  auto bytes = files.read_file(file);
  if (!bytes) {
    // Filled only when the read itself failed. It stays empty for bytes that are not UTF-8, and
    // read_manifest_file uses that to choose the reject reason.
    if (io_error != nullptr) *io_error = bytes.error();
    return std::unexpected(platform::os_error_text(bytes.error()));
  }
  if (!is_utf8(*bytes)) return std::unexpected(std::string(kNotUtf8));
  return std::string(as_chars(*bytes));
}

// Splits a Windows path text: true when it has a drive, UNC or device prefix, a root, or "..".
// `normal` counts its other components ("." ignored).
bool has_unsafe_component(std::string_view path, std::size_t& normal) {
  // The early returns leave the count partial, so it means something only when the result is
  // false.
  normal = 0;
  const auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  // Catches "C:\Games" as well as the drive-relative "C:Games".
  if (path.size() >= 2 && path[1] == ':') return true;
  // One leading separator is enough to cover a rooted path, a UNC path and a device prefix.
  if (!path.empty() && is_sep(path[0])) return true;
  std::size_t start = 0;
  // The bound includes the size so that the piece after a trailing separator is read too; it is
  // empty and not counted. "Content\.\Game.exe" gives the pieces "Content", "." and "Game.exe",
  // and a count of 2.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_sep(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return true;
    if (!part.empty() && part != ".") ++normal;
    start = end + 1;
  }
  return false;
}

// A path whose metadata cannot be read counts as no plain file, so callers that need to tell
// missing from unreadable use probe_file instead.
bool is_plain_file(platform::FileSystem& files, const WinPath& path) {
  auto meta = files.metadata(path);
  return meta && !meta->is_directory && !meta->is_symbolic_link;
}

bool is_plain_directory(platform::FileSystem& files, const WinPath& path) {
  auto meta = files.metadata(path);
  return meta && meta->is_directory && !meta->is_symbolic_link;
}

// The executables both manifests of a package folder name, for its catalog key; nothing recorded.
std::vector<std::string> manifest_executables(platform::FileSystem& files, const WinPath& folder) {
  std::vector<std::string> out;
  const std::pair<std::string_view, ManifestParser> kFiles[] = {{kAppxManifest, &parse_appx_manifest},
                                                                {kGameConfig, &parse_microsoft_game_config}};
  // A manifest that cannot be read or parsed simply adds no names. Names stay as written and
  // repeats are kept, since they serve only as key text and are not opened.
  for (const auto& [name, parser] : kFiles) {
    auto text = read_utf8(files, folder / name);
    if (!text) continue;
    auto info = parser(*text);
    if (!info) continue;
    out.insert(out.end(), info->executables.begin(), info->executables.end());
  }
  return out;
}

std::vector<WinPath> xbox_roots(const ScannerContext& context) {
  // An override replaces the fixed drives altogether, even when its list is empty. The scan and
  // the catalogue keys both take their roots from here, so they look at the same places.
  if (auto it = context.provider_overrides.find(std::string(kProvider)); it != context.provider_overrides.end())
    return it->second;
  return context.fixed_drives;
}

}  // namespace

std::expected<ManifestInfo, std::string> parse_appx_manifest(std::string_view text) {
  pugi::xml_document doc;
  if (auto error = load_xml(doc, text)) return std::unexpected(std::move(*error));
  ManifestInfo info;
  bool properties_seen = false;
  for_each_element(doc, [&](const pugi::xml_node& node) {
    const std::string_view name = local_name(node.name());
    // Only the first "Properties" element can give the title; a later one matches neither branch
    // and is passed over.
    if (name == "Properties" && !properties_seen) {
      properties_seen = true;
      for (const auto& child : node.children()) {
        if (child.type() != pugi::node_element || local_name(child.name()) != "DisplayName") continue;
        if (auto value = element_text(child)) {
          const std::string_view trimmed = text::trim_white_space(*value);
          if (!trimmed.empty()) info.display_name = std::string(trimmed);
        }
        // Stops at the first "DisplayName" even if it is blank, which leaves the title unset.
        break;
      }
    } else if (name == "Application") {
      if (auto exe = attribute(node, "Executable")) {
        const std::string_view trimmed = text::trim_white_space(*exe);
        // Stored as a string because the view dies with the document. Repeats are kept here and
        // dropped when read_manifest_file merges the list.
        if (!trimmed.empty()) info.executables.emplace_back(trimmed);
      }
    }
  });
  return info;
}

std::expected<ManifestInfo, std::string> parse_microsoft_game_config(std::string_view text) {
  pugi::xml_document doc;
  if (auto error = load_xml(doc, text)) return std::unexpected(std::move(*error));
  ManifestInfo info;
  for_each_element(doc, [&](const pugi::xml_node& node) {
    // Matches any element whose local name contains the word, so a list element passes too; it
    // adds nothing unless it has one of the attributes or opens with text.
    if (local_name(node.name()).find("Executable") == std::string_view::npos) return;
    const std::optional<std::string_view> values[] = {attribute(node, "Executable"), attribute(node, "Name"),
                                                      attribute(node, "Path"), element_text(node)};
    // Takes every value that is present, not just the first. An element with Name "Game.exe" and
    // Path "bin\Game.exe" adds both in that order, and the later checks on each path decide which
    // one exists.
    for (const auto& value : values) {
      if (!value) continue;
      const std::string_view trimmed = text::trim_white_space(*value);
      if (!trimmed.empty()) append_unique(info.executables, trimmed);
    }
  });
  return info;
}

void read_manifest_file(platform::FileSystem& files, const WinPath& file, ManifestParser parser, std::string_view label,
                        ManifestInfo& into, ProviderDiagnosticsBuilder& diagnostics) {
  // Any metadata failure ends here with nothing recorded, as most folders hold only one of the two
  // manifests or neither.
  if (!files.metadata(file)) return;
  std::optional<platform::WinError> io_error;
  auto text = read_utf8(files, file, &io_error);
  const std::string subject = std::string(label) + "(" + file.text() + ")";
  if (!text) {
    record_scan_issue_str(diagnostics, "read_" + subject, text.error());
    // A failed read is counted by its system error, while text that is not UTF-8 has no such error
    // and counts as other.
    if (io_error) {
      record_scan_io_error(file.text(), *io_error, diagnostics);
    } else {
      diagnostics.count(RejectReason::Other);
    }
    return;
  }
  auto parsed = parser(*text);
  if (!parsed) {
    record_scan_issue_str(diagnostics, "parse_" + subject, parsed.error());
    diagnostics.count(RejectReason::Malformed);
    return;
  }
  // The first file that has a title keeps it, so the order of the calls decides. A file that
  // failed above has left `into` unchanged.
  if (!into.display_name) into.display_name = std::move(parsed->display_name);
  for (const auto& exe : parsed->executables) append_unique(into.executables, exe);
}

std::expected<bool, std::string> probe_file(platform::FileSystem& files, const WinPath& path) {
  auto meta = files.metadata(path);
  if (!meta) {
    // Only a not-found error means absent. Other failures are passed on, so that an unreadable
    // folder is not taken for one without a game.
    if (is_not_found_error(meta.error())) return false;
    return std::unexpected("metadata(" + path.text() + "): " + platform::os_error_text(meta.error()));
  }
  if (meta->is_directory || meta->is_symbolic_link) return std::unexpected(path.text() + " is not a file");
  return true;
}

std::expected<bool, std::string> is_game_package(platform::FileSystem& files, const WinPath& folder) {
  auto config = probe_file(files, folder / kGameConfig);
  if (!config) return std::unexpected(config.error());
  // The presence of the game config is enough and its content is not read. The other manifest is
  // parsed only when the config is absent.
  if (*config) return true;
  const WinPath manifest = folder / kAppxManifest;
  auto present = probe_file(files, manifest);
  if (!present) return std::unexpected(present.error());
  if (!*present) return false;
  auto text = read_utf8(files, manifest);
  if (!text) return std::unexpected("read AppxManifest.xml: " + text.error());
  auto parsed = parse_appx_manifest(*text);
  if (!parsed) return std::unexpected("parse AppxManifest.xml: " + parsed.error());
  return !parsed->executables.empty();
}

std::u16string copy_code_units(std::span<const std::uint8_t> little_endian) {
  std::u16string units;
  units.reserve(little_endian.size() / 2);
  // Stopping at i + 1 drops an odd last byte: 41 00 42 gives the single unit 0x0041. Building
  // units by shifts makes the result independent of the host's byte order and of the buffer's
  // alignment.
  for (std::size_t i = 0; i + 1 < little_endian.size(); i += 2)
    units.push_back(static_cast<char16_t>(little_endian[i] | (little_endian[i + 1] << 8)));
  return units;
}

bool is_safe_relative_path(std::string_view path) {
  std::size_t normal = 0;
  // The count rules out "" and ".", which have nothing unsafe in them but would name the drive
  // root itself.
  return !has_unsafe_component(path, normal) && normal > 0;
}

std::expected<std::string, std::string> read_gaming_root_marker(platform::FileSystem& files, const WinPath& marker) {
  // Asks for attributes rather than metadata in order to refuse every kind of reparse point, not
  // just symbolic links, and does so before any byte is read.
  auto attributes = files.attributes(marker);
  if (!attributes) return std::unexpected("metadata: " + platform::os_error_text(attributes.error()));
  if (attributes->directory || attributes->reparse_point) return std::unexpected(std::string("marker is not a file"));
  auto bytes = files.read_file(marker);
  if (!bytes) return std::unexpected("read: " + platform::os_error_text(bytes.error()));
  return parse_gaming_root_marker(*bytes);
}

std::expected<std::string, std::string> parse_gaming_root_marker(std::span<const std::uint8_t> bytes) {
  // Must come first: taking the first 4 bytes or the part after the header of a shorter span is
  // undefined behaviour.
  if (bytes.size() < kMarkerMinBytes)
    return std::unexpected(std::string("marker is shorter than the RGBX header and UTF-16LE path"));
  if (!std::ranges::equal(bytes.first(4), std::string_view("RGBX"),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }))
    return std::unexpected(std::string("marker does not start with RGBX"));
  // The header length is even, so an odd total means an odd path. copy_code_units would drop the
  // last byte without a word.
  if (bytes.size() % 2 != 0) return std::unexpected(std::string("marker path has an odd UTF-16LE byte count"));
  auto text = platform::utf16_to_utf8_strict(copy_code_units(bytes.subspan(kMarkerHeaderBytes)));
  if (!text) return std::unexpected("marker path is invalid UTF-16LE: " + text.error());
  // A NUL unit is a NUL byte in UTF-8, and no other unit yields one.
  std::string path = std::move(*text);
  while (!path.empty() && path.back() == '\0') path.pop_back();
  // Trailing NULs are gone by now, so a NUL still found lies inside the path. A path made of NULs
  // alone has become empty and is refused here too.
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::unexpected(std::string("marker path is empty or contains an embedded NUL"));
  if (!is_safe_relative_path(path)) return std::unexpected(std::string("marker path is not a safe relative path"));
  return path;
}

std::expected<PackageEnumeration, std::string> enumerate_store_packages(const platform::Platform& platform,
                                                                        platform::PackageManager* packages) {
  if (platform.com) {
    if (auto com = platform.com->initialize(platform::ComApartment::MultiThreaded); !com)
      return std::unexpected("CoInitializeEx: " + platform::windows_error_text(com.error()));
  }
  // A null manager is reported with the not-supported error's text, in the same form as a real
  // failure, so callers need no separate case.
  if (packages == nullptr)
    return std::unexpected("PackageManager::new: " +
                           platform::windows_error_text(platform::WinError{platform::win::kNotSupported}));
  auto& manager = *packages;
  auto refs = manager.find_packages_for_user("");
  if (!refs) return std::unexpected("FindPackagesForUser: " + platform::windows_error_text(refs.error()));
  const auto message = [](platform::WinError error) { return platform::windows_error_text(error); };
  PackageEnumeration out;
  for (const auto& ref : *refs) {
    // Counted before any check, so packages that fail or are left out are included. A framework, a
    // package with an error and a game give a raw count of 3, one error and one package.
    ++out.raw_count;
    auto framework = manager.is_framework(ref);
    if (!framework) {
      out.errors.push_back("IsFramework: " + message(framework.error()));
      continue;
    }
    auto resource = manager.is_resource_package(ref);
    if (!resource) {
      out.errors.push_back("IsResourcePackage: " + message(resource.error()));
      continue;
    }
    // Leaves frameworks and resource packages out without an error, and before is_game_package has
    // to touch the disk for them.
    if (*framework || *resource) continue;
    auto full_name = manager.full_name(ref);
    if (!full_name) {
      out.errors.push_back("PackageId.FullName: " + message(full_name.error()));
      continue;
    }
    auto location = manager.installed_location(ref);
    if (!location) {
      out.errors.push_back("InstalledLocation.Path: " + message(location.error()));
      continue;
    }
    auto game = is_game_package(*platform.files, WinPath(*location));
    if (!game) {
      out.errors.push_back(std::move(game.error()));
      continue;
    }
    if (!*game) continue;
    StorePackage package{std::move(*full_name), std::move(*location), std::nullopt};
    // A missing display name does not cost the package its place; the title then comes from the
    // manifest or from the executable's name.
    if (auto name = manager.display_name(ref)) package.display_name = std::move(*name);
    out.packages.push_back(std::move(package));
  }
  return out;
}

bool emit_xbox_executable(const platform::Platform& platform, const ScannerContext& context, const WinPath& path,
                          const std::optional<std::string>& title, EmitTarget& target) {
  auto& files = *platform.files;
  auto& d = target.diagnostics;
  // The catalogue check runs before the file is looked at, so an executable outside the catalogue
  // is counted as a miss whether it exists or not.
  if (!catalog_accepts(context.games_registry, false, path)) {
    d.count(RejectReason::CatalogMiss);
    return false;
  }
  auto meta = files.metadata(path);
  if (!meta) {
    if (is_access_denied_error(meta.error())) {
      record_permission_denied(d, path.text());
    } else {
      count_io_error(d, meta.error());
    }
    return false;
  }
  if (meta->is_directory || meta->is_symbolic_link) {
    d.count(RejectReason::NotFound);
    return false;
  }
  // The key is added only after the file passed the checks above, so a rejected path does not
  // block a later one. The canonical key lets two spellings of one file meet.
  if (!target.seen.insert(canonical_path_key(files, path).key).second) {
    d.count(RejectReason::Duplicate);
    // Still true, because the caller asks whether the manifests led to a known game. False would
    // make it walk the folder for nothing.
    return true;
  }
  contract::SplitTunnelApp app;
  // A title of white space only counts as none. The name then comes from the file stem, "Game.exe"
  // giving "Game", and display_name stays unset.
  const std::string_view trimmed = title ? text::trim_white_space(*title) : std::string_view();
  if (!trimmed.empty()) {
    app.name = std::string(trimmed);
    app.display_name = std::string(trimmed);
  } else {
    app.name = file_stem_text(path).value_or("Unknown");
  }
  app.full_path = path.text();
  app.category = std::string(app_kind_category(AppKind::Game));
  if (auto parent = path.parent()) {
    // Looks beside the executable, which need not be the top of the install folder. Without an
    // image codec, or when the logo is a link or missing, the app keeps no icon.
    if (const WinPath logo = *parent / "Logo.png"; context.images && is_plain_file(files, logo))
      app.icon = icons::image_file_to_data_url(files, *context.images, logo.text());
  }
  ++d.records_accepted;
  target.candidates.push_back(AppFind{std::move(app)});
  return true;
}

void scan_xbox_game_folder(const platform::Platform& platform, const ScannerContext& context, const WinPath& folder,
                           const std::optional<std::string>& given_name, bool is_package, WalkState& walk,
                           EmitTarget& target) {
  auto& files = *platform.files;
  auto& d = target.diagnostics;
  auto meta = files.metadata(folder);
  if (!meta) {
    // The two calls complement each other: the first keeps the message for this path, the second
    // classes the error for the counts.
    record_scan_issue(d, "metadata(" + folder.text() + ")", meta.error());
    record_scan_io_error(folder.text(), meta.error(), d);
    return;
  }
  if (!meta->is_directory) {
    d.count(RejectReason::NotFound);
    return;
  }
  d.roots_examined.push_back(folder.text());
  ManifestInfo info;
  // This manifest goes first so that its title and its executables take precedence;
  // parse_microsoft_game_config never sets a title.
  read_manifest_file(files, folder / kAppxManifest, &parse_appx_manifest, "AppxManifest", info, d);
  read_manifest_file(files, folder / kGameConfig, &parse_microsoft_game_config, "MicrosoftGame.config", info, d);
  // The given name wins whenever there is one, even a blank one, and emit_xbox_executable then
  // falls back to the file stem rather than the manifest's title.
  const std::optional<std::string> title = given_name ? given_name : info.display_name;
  bool found = false;
  for (const auto& exe : info.executables) {
    std::size_t normal = 0;
    // One unsafe entry is counted and skipped while the others are still tried. It has to be
    // refused before the join, or the result could lie outside the install folder.
    if (has_unsafe_component(exe, normal)) {
      d.count(RejectReason::Malformed);
      continue;
    }
    if (emit_xbox_executable(platform, context, folder.join(exe), title, target)) found = true;
  }
  if (found) return;
  // A package can qualify through its AppxManifest.xml alone; if none of its named executables is
  // accepted, it ends here without a walk.
  if (is_package && !is_plain_file(files, folder / kGameConfig)) return;
  std::vector<WinPath> executables;
  walk_directory(files, folder, kFolderWalkDepth, kFolderWalkFileCap, walk, d, executables);
  // Walked files pass the same catalogue, file and duplicate checks as named ones. The result is
  // ignored because no further step depends on it.
  for (const auto& exe : executables) (void)emit_xbox_executable(platform, context, exe, title, target);
}

std::vector<AppCandidate> scan_xbox_games_folders(const platform::Platform& platform, std::span<const WinPath> roots,
                                                  const ScannerContext& context, WalkState& walk,
                                                  ProviderDiagnosticsBuilder& d) {
  auto& files = *platform.files;
  d.roots_examined.push_back("fixed_drives(" + std::to_string(roots.size()) + ")");
  std::vector<WinPath> kept;
  for (const auto& root : roots) {
    // Once the cap is set, more walks would return at once, so the loops stop. What was found up
    // to then is still checked and returned.
    if (walk.cap_reached) break;
    const WinPath folder = root / kLegacyFolder;
    // A root without the folder is the normal case and records nothing.
    if (!is_plain_directory(files, folder)) continue;
    d.roots_examined.push_back(folder.text());
    auto entries = files.list_directory(folder);
    if (!entries) {
      record_scan_issue(d, "read_dir(" + folder.text() + ")", entries.error());
      if (is_access_denied_error(entries.error())) {
        record_permission_denied(d, folder.text());
      } else {
        count_io_error(d, entries.error());
      }
      continue;
    }
    for (const auto& entry : *entries) {
      if (walk.cap_reached) break;
      const WinPath game = folder / entry.name;
      if (!is_plain_directory(files, game)) continue;
      std::vector<WinPath> found;
      walk_directory(files, game, kFolderWalkDepth, kFolderWalkFileCap, walk, d, found);
      for (auto& exe : found) {
        // Helpers are dropped before the catalogue check, so they count as filtered and not as
        // catalogue misses.
        if (exclude_helper_executable(files, exe)) {
          d.count(RejectReason::Filtered);
        } else {
          kept.push_back(std::move(exe));
        }
      }
    }
  }
  std::vector<AppCandidate> candidates;
  for (auto& exe : kept) {
    // Passes the registry's present state, where emit_xbox_executable passes a plain false.
    // scan_xbox_games calls either of them only while the registry is available.
    if (catalog_accepts(context.games_registry, context.games_registry.unavailable(), exe)) {
      ++d.records_accepted;
      candidates.push_back(ExecutableFind{std::move(exe), true});
    } else {
      d.count(RejectReason::CatalogMiss);
    }
  }
  return candidates;
}

ProviderOutput scan_xbox_games(const platform::Platform& platform, const ScannerContext& context) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  EmitTarget target;
  auto& d = target.diagnostics;
  std::vector<AppCandidate> fallback;
  // Without the games registry no source is examined, yet the summary below is still produced,
  // with no candidates.
  if (!context.games_registry.unavailable()) {
    const std::vector<WinPath> roots = xbox_roots(context);
    // Shared by the legacy and the marker pass. When a marker names the legacy folder, the
    // directories already walked are not entered again and the file count runs on.
    WalkState shared_walk;
    const auto run_fallback = [&] { fallback = scan_xbox_games_folders(platform, roots, context, shared_walk, d); };
    auto enumeration = enumerate_store_packages(platform, context.packages.get());
    if (!enumeration) {
      record_scan_issue_str(d, "PackageManager FindPackagesForUser", enumeration.error());
      d.count(RejectReason::Other);
      run_fallback();
    } else {
      d.roots_examined.push_back("PackageManager(raw=" + std::to_string(enumeration->raw_count) +
                                 ", filtered=" + std::to_string(enumeration->packages.size()) + ")");
      for (const auto& error : enumeration->errors) {
        record_scan_issue_str(d, "PackageManager package", error);
        d.count(RejectReason::Other);
      }
      // Falls back only if something was listed and nothing kept: 40 listed and 0 kept runs the
      // legacy pass, 0 listed does not and goes straight on to the markers.
      if (enumeration->raw_count != 0 && enumeration->packages.empty()) {
        record_scan_issue_str(d, "PackageManager filter",
                              "raw package count " + std::to_string(enumeration->raw_count) +
                                  " but filtered package count 0; using legacy XboxGames fallback");
        d.count(RejectReason::Filtered);
        run_fallback();
      } else {
        for (const auto& package : enumeration->packages) {
          // A fresh state for each package keeps one very large package from using up the file
          // allowance of those after it.
          WalkState package_walk;
          scan_xbox_game_folder(platform, context, WinPath(package.install_path), package.display_name, true,
                                package_walk, target);
          if (package_walk.cap_reached) {
            record_scan_issue_str(d, "guarded_walk(package " + package.full_name + ")", "file cap reached");
            d.count(RejectReason::Other);
          }
        }
      }
    }
    for (const auto& root : roots) {
      if (shared_walk.cap_reached) break;
      const WinPath marker = root / kMarkerName;
      // Most roots may have no marker, so its absence is passed over silently; only a marker that
      // is there and cannot be used is counted as malformed.
      if (!files.metadata(marker)) continue;
      d.roots_examined.push_back(marker.text());
      auto relative = read_gaming_root_marker(files, marker);
      if (!relative) {
        record_scan_issue_str(d, "parse_gaming_root(" + marker.text() + ")", relative.error());
        d.count(RejectReason::Malformed);
        continue;
      }
      // The join stays below the root because the reader has refused prefixes, rooted paths and
      // "..".
      const WinPath games = root.join(*relative);
      auto entries = files.list_directory(games);
      if (!entries) {
        record_scan_issue(d, "read_dir(" + games.text() + ")", entries.error());
        record_scan_io_error(games.text(), entries.error(), d);
        continue;
      }
      for (const auto& entry : *entries) {
        if (shared_walk.cap_reached) break;
        const WinPath game = games / entry.name;
        if (!is_plain_directory(files, game)) continue;
        // No name is given, so the title can come only from the manifests, and the false lets the
        // walk run even without a game config.
        scan_xbox_game_folder(platform, context, game, std::nullopt, false, shared_walk, target);
      }
    }
    // Reported once for both passes that share the state; package walks report their own cap
    // above.
    if (shared_walk.cap_reached) {
      record_scan_issue_str(d, "guarded_walk(xbox)", "file cap reached");
      d.count(RejectReason::Other);
    }
  }
  ProviderOutput out;
  // Moves the diagnostics out, so `d` must not be used after this. The candidates are a separate
  // member and can still be moved below.
  out.summary = finish_explicit_scan(std::move(d), kProvider, kXboxScannerTarget, "Xbox", start);
  out.candidates = std::move(fallback);
  for (auto& candidate : target.candidates) out.candidates.push_back(std::move(candidate));
  return out;
}

std::vector<std::string> xbox_catalog_keys(const platform::Platform& platform, const ScannerContext& context) {
  auto& files = *platform.files;
  const std::string provider(kProvider);
  std::vector<std::string> keys;
  for (const auto& root : xbox_roots(context)) {
    const WinPath marker = root / kMarkerName;
    const std::string marker_key = provider + ":marker:" + normalize_path_key(marker.text());
    auto meta = files.metadata(marker);
    if (!meta) {
      // A root without a marker still gets a key, so the list changes when a marker appears or
      // goes away.
      keys.push_back(marker_key + ":missing");
      continue;
    }
    // File times count 100-nanosecond ticks, 10,000 to the millisecond: 25,000 ticks past the Unix
    // epoch give 2. Times before the epoch become 0, which keeps the subtraction from going below
    // zero.
    const std::uint64_t modified_ms = meta->last_write_time < platform::kUnixEpochAsFileTime
                                          ? 0
                                          : (meta->last_write_time - platform::kUnixEpochAsFileTime) / 10'000;
    auto relative = read_gaming_root_marker(files, marker);
    // The error text becomes part of the key, so a marker that starts to fail, or fails in another
    // way, changes it as well.
    const std::string target =
        relative ? normalize_path_key(root.join(*relative).text()) : "invalid:" + relative.error();
    keys.push_back(marker_key + ":" + std::to_string(modified_ms) + ":" + std::to_string(meta->size) + ":" + target);
  }
  auto enumeration = enumerate_store_packages(platform, context.packages.get());
  if (!enumeration) {
    // A failed listing is a key of its own, which makes it differ from a listing that found no
    // packages.
    keys.push_back(provider + ":packages:error:" + enumeration.error());
  } else {
    keys.push_back(provider + ":packages:raw=" + std::to_string(enumeration->raw_count) +
                   ":filtered=" + std::to_string(enumeration->packages.size()));
    for (const auto& package : enumeration->packages) {
      auto executables = manifest_executables(files, WinPath(package.install_path));
      // Sorted so that reordering the entries of a manifest does not change the key.
      std::ranges::sort(executables);
      std::string joined;
      for (const auto& exe : executables) {
        if (!joined.empty()) joined += kUnitSeparator;
        joined += exe;
      }
      keys.push_back(provider + ":package:" + package.full_name + ":" + normalize_path_key(package.install_path) + ":" +
                     package.display_name.value_or("") + ":" + joined);
    }
  }
  // Makes the result independent of the order in which drives and packages were listed, so two
  // lists can be compared directly.
  std::ranges::sort(keys);
  return keys;
}

}  // namespace vexa::app::installed_apps
