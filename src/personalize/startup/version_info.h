#pragma once
// Readable names for programs: the version resource of an executable (product name, file
// description, company name of its first translation), a startup item's display name and
// publisher derived from it and from the install folders registered for uninstalling, indirect
// resource strings ("@..."), and the image a package manifest names when only its scaled variants
// ("Logo.scale-100.png") are on disk. Nothing here fails its caller: what cannot be read is absent
// (an indirect string stays as it was). Blocking; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/personalize/startup/startup_source.h"

namespace vexa::app::personalize::startup {

inline constexpr std::size_t kIndirectStringUnits = 1024;

struct VersionInfo {
  std::optional<std::string> product_name;
  std::optional<std::string> file_description;
  std::optional<std::string> company_name;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// nullopt when the file has no version resource or no translation of at least 4 bytes.
[[nodiscard]] std::optional<VersionInfo> read_version_info(const platform::Platform& platform, std::string_view path);

struct StartupDescription {
  std::string name;
  std::optional<std::string> publisher;
};
// The name: the file description (cut before " - " when a web address follows it), unless it is
// missing or equals the target's stem ignoring ASCII case, then `fallback`. The publisher: that of
// the longest hinted folder holding the target, else the company name.
[[nodiscard]] StartupDescription describe_startup_executable(const platform::Platform& platform,
                                                             const std::optional<std::string>& target,
                                                             std::string_view fallback,
                                                             std::span<const PublisherHint> hints);
// The file name without its last extension; ".profile" and ".." are their own stem. nullopt without
// a file name.
[[nodiscard]] std::optional<std::string> file_stem(std::string_view path);

// A text beginning with "@" resolved through the system; any other text, or one that cannot be
// resolved, unchanged.
[[nodiscard]] std::string resolve_indirect_string(const platform::Platform& platform, std::string_view text);

// The next entry of `listing` (from `*cursor` on) whose ASCII-lower-cased name begins with
// "<stem>.", ends with ".png" and does not contain "contrast"; its full path under `folder`.
[[nodiscard]] std::optional<platform::WinPath> next_asset_variant(std::span<const platform::DirectoryEntry> listing,
                                                                  std::size_t* cursor, const platform::WinPath& folder,
                                                                  std::string_view lower_stem);
// base\relative when that is a regular file; else the first (by name) scaled PNG variant of it in
// the same folder; nullopt when there is none.
[[nodiscard]] std::optional<platform::WinPath> resolve_package_asset(const platform::Platform& platform,
                                                                     std::string_view base, std::string_view relative);

}  // namespace vexa::app::personalize::startup
