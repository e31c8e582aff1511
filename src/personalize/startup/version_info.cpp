/*
 * Turns a program path into display text and finds the image files packages refer to.
 * describe_startup_executable reads the version block, settles the name against the file's stem,
 * and then searches the publisher hints by path key. resolve_package_asset tries the exact file
 * first and otherwise walks the folder listing through next_asset_variant. Failures from the
 * platform end as absent values or as the unchanged input, and no state is kept between calls.
 */
#include "src/personalize/startup/version_info.h"

#include <algorithm>

#include "libs/platform/file_versions.h"
#include "libs/platform/indirect_strings.h"
#include "libs/platform/utf16.h"
#include "libs/platform/version_resource.h"
#include "libs/runtime/white_space.h"
#include "src/personalize/startup/startup_targets.h"
#include "src/personalize/system_texts.h"

namespace vexa::app::personalize::startup {

std::optional<VersionInfo> read_version_info(const platform::Platform& platform, std::string_view path) {
  if (!platform.file_versions) return std::nullopt;
  std::u16string units = platform::utf8_to_utf16(path);
  // The path is handed over as UTF-16 with its terminator counted among the units, so it must be
  // appended before both calls below.
  units.push_back(u'\0');
  auto size = platform.file_versions->get_file_version_info_size(units);
  if (!size || *size == 0) return std::nullopt;
  std::vector<std::uint8_t> block(*size, 0);
  if (!platform.file_versions->get_file_version_info(units, block)) return std::nullopt;
  auto translation = platform::ver_query_value(block, u"\\VarFileInfo\\Translation");
  // Four bytes are read below, so both the bytes at hand and the reported length must cover them.
  if (!translation || translation->data.size() < 4 || translation->length < 4) return std::nullopt;
  const auto& t = translation->data;
  // Both halves are little-endian: bytes 09 04 B0 04 give language 0x0409 and code page 0x04B0.
  // Further translations in the block are ignored.
  const auto language = static_cast<std::uint16_t>(t[0] | (t[1] << 8));
  const auto code_page = static_cast<std::uint16_t>(t[2] | (t[3] << 8));
  VersionInfo info;
  info.product_name = query_version_string(block, language, code_page, "ProductName");
  info.file_description = query_version_string(block, language, code_page, "FileDescription");
  info.company_name = query_version_string(block, language, code_page, "CompanyName");
  return info;
}

std::optional<std::string> file_stem(std::string_view path) {
  const platform::WinPath p(path);
  const std::string_view name = p.file_name();
  if (name.empty()) return std::nullopt;
  // Without this case the last dot, at index 1, would cut ".." down to ".".
  if (name == "..") return std::string(name);
  const auto dot = name.rfind('.');
  // A dot at index 0 starts the name and is no extension mark. Otherwise only the last extension
  // goes: "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

StartupDescription describe_startup_executable(const platform::Platform& platform,
                                               const std::optional<std::string>& target, std::string_view fallback,
                                               std::span<const PublisherHint> hints) {
  if (!target) return {std::string(fallback), std::nullopt};
  const auto info = read_version_info(platform, *target);
  const auto stem = file_stem(*target);

  std::optional<std::string> description;
  if (info && info->file_description) {
    const std::string& whole = *info->file_description;
    const auto dash = whole.find(" - ");
    if (dash != std::string::npos && whole.find("://", dash + 3) != std::string::npos)
      description = std::string(text::trim_white_space(std::string_view(whole).substr(0, dash)));
    else
      description = whole;
  }
  StartupDescription out;
  // The cut text is what gets compared, and it can be empty when nothing but white space stood
  // before the dash.
  if (!description || description->empty() || (stem && platform::iequals(*description, *stem)))
    out.name = std::string(fallback);
  else
    out.name = *description;

  const std::string key = path_match_key(*target);
  const PublisherHint* best = nullptr;
  for (const auto& hint : hints) {
    // The size test comes first so that indexing the key at the folder's length stays in range.
    // The backslash test keeps "d:\games\foo" from claiming "d:\games\foobar\x.exe".
    const bool inside = key.size() > hint.folder.size() && key.compare(0, hint.folder.size(), hint.folder) == 0 &&
                        key[hint.folder.size()] == '\\';
    // Two matches of equal length are prefixes of the same key and so the same folder; ">=" lets
    // the later hint win.
    if (inside && (best == nullptr || hint.folder.size() >= best->folder.size())) best = &hint;
  }
  if (best != nullptr)
    out.publisher = best->publisher;
  else if (info)
    out.publisher = info->company_name;
  return out;
}

std::string resolve_indirect_string(const platform::Platform& platform, std::string_view text) {
  if (text.empty() || text.front() != '@' || !platform.indirect_strings) return std::string(text);
  auto resolved = platform.indirect_strings->load_indirect_string(text, kIndirectStringUnits);
  if (!resolved) return std::string(text);
  // The result may hold text beyond a terminator, so it ends at the first NUL.
  const auto nul = resolved->find('\0');
  return nul == std::string::npos ? std::move(*resolved) : resolved->substr(0, nul);
}

// The cursor moves past each entry examined, the returned one included, so repeated calls walk the
// listing once. `lower_stem` must already be lower-cased, while the returned path keeps the
// entry's own spelling.
std::optional<platform::WinPath> next_asset_variant(std::span<const platform::DirectoryEntry> listing,
                                                    std::size_t* cursor, const platform::WinPath& folder,
                                                    std::string_view lower_stem) {
  // The dot belongs to the prefix so that "logo" does not match "logo2.scale-100.png".
  const std::string prefix = std::string(lower_stem) + ".";
  while (*cursor < listing.size()) {
    const auto& entry = listing[(*cursor)++];
    const std::string lower = platform::ascii_lower(entry.name);
    if (lower.starts_with(prefix) && lower.ends_with(".png") && lower.find("contrast") == std::string::npos)
      return folder.join(entry.name);
  }
  return std::nullopt;
}

std::optional<platform::WinPath> resolve_package_asset(const platform::Platform& platform, std::string_view base,
                                                       std::string_view relative) {
  const platform::WinPath joined = platform::WinPath(base).join(relative);
  if (is_regular_file(platform, joined)) return joined;
  auto parent = joined.parent();
  if (!parent || joined.file_name().empty()) return std::nullopt;
  auto stem = file_stem(joined.text());
  if (!stem) return std::nullopt;
  auto listing = platform.files->list_directory(*parent);
  if (!listing) return std::nullopt;
  std::vector<platform::WinPath> candidates;
  std::size_t cursor = 0;
  const std::string lower_stem = platform::ascii_lower(*stem);
  while (auto next = next_asset_variant(*listing, &cursor, *parent, lower_stem)) candidates.push_back(std::move(*next));
  // With no candidates min_element would return the end iterator, which must not be dereferenced.
  if (candidates.empty()) return std::nullopt;
  // All candidates share one folder, so the file name decides, whatever the listing order. This is
  // text order, not scale order: "Logo.scale-125.png" comes before "Logo.scale-80.png".
  return *std::min_element(candidates.begin(), candidates.end(),
                           [](const platform::WinPath& a, const platform::WinPath& b) { return a.text() < b.text(); });
}

}  // namespace vexa::app::personalize::startup
