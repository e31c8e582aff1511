#include "src/app/own_data.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/recording/recording_id.h"
#include "libs/runtime/bounded_text.h"
#include "src/app/data_folder.h"

namespace vexa::app {
namespace {

inline constexpr auto kServiceFolderName = scramble(kDesktopKey, "VEXA");

// Links followed on the way to where a path lies before it counts as unknown: Windows gives up
// after 63 reparse points in one look-up.
constexpr int kLinkHops = 63;
// Folders below one of the program's own that are searched for its files.
constexpr int kFolderDepth = 16;

// Where `path` lies: its final path (every link followed, each name as it is on the disk) when it
// exists; else where its folder lies, with its name after it; and for a link whose target is
// missing, where that target would lie. nullopt when that cannot be told (a drive that does not
// exist, an entry that cannot be opened, links that never end).
std::optional<platform::WinPath> location(platform::FileSystem& files, const platform::WinPath& path, int hops) {
  if (auto final_path = files.canonicalize(path)) return final_path->drive_form();
  if (auto attributes = files.attributes(path)) {
    if (!attributes->reparse_point || hops == 0) return std::nullopt;
    auto target = files.read_link(path);
    if (!target) return std::nullopt;
    return location(files, *target, hops - 1);
  }
  const auto parent = path.parent();
  if (!parent || path.file_name().empty()) return std::nullopt;
  auto folder = location(files, *parent, hops);
  if (!folder) return std::nullopt;
  return folder->join(path.file_name());
}

bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume_serial == b.volume_serial && a.file_index == b.file_index;
}

// Whether a file in `folder` or below it is the file `target` (a second name of it: a hard link).
// Links inside the folder are not followed: what they point to is not the program's.
bool holds_file(platform::FileSystem& files, const platform::WinPath& folder, const platform::FileIdentity& target,
                int depth) {
  auto entries = files.list_directory(folder);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const auto path = folder.join(entry.name);
    auto attributes = files.attributes(path);
    if (!attributes || attributes->reparse_point) continue;
    if (attributes->directory) {
      if (depth > 0 && holds_file(files, path, target, depth - 1)) return true;
      continue;
    }
    if (auto identity = files.file_identity(path); identity && same_file(*identity, target)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> real_location(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::nullopt : std::optional(resolved);
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// The platform's own tables: where the target lies (`lies`, else as it is spelled) is inside them
// on this machine (and not in the drives), or it is the same file as one of theirs.
bool in_platform_tables(platform::FileSystem& files, const platform::WinPath& target,
                        const std::optional<platform::WinPath>& lies, const PlatformStateFolder& state) {
  const auto tables = real_location(state.tables);
  if (!tables) return false;
  const auto drives = real_location(state.drives);
  auto mapped = files.native_path(lies.value_or(target));
  if (!mapped) return false;
  if (const auto real = real_location(*mapped)) {
    const bool in_tables = *real == *tables || inside(*real, *tables);
    if (in_tables && !(drives && (*real == *drives || inside(*real, *drives)))) return true;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*mapped, ec)) return false;
  auto it = std::filesystem::recursive_directory_iterator(*tables, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (drives && it->path() == *drives) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    if (std::filesystem::equivalent(*mapped, it->path(), entry_ec)) return true;
  }
  return false;
}

}  // namespace

OwnData own_data(platform::KnownFolders& known_folders, std::string_view frontend_identifier,
                 PlatformStateFolder platform_state) {
  OwnData out;
  if (auto local = known_folders.get(platform::KnownFolder::LocalAppData)) {
    out.folders.push_back(local->join(unscramble_str(kDesktopKey, kMakerFolderName)));
    if (!frontend_identifier.empty()) out.folders.push_back(local->join(frontend_identifier));
  }
  if (auto program_data = known_folders.get(platform::KnownFolder::ProgramData))
    out.folders.push_back(program_data->join(unscramble_str(kDesktopKey, kServiceFolderName)));
  out.platform_state = std::move(platform_state);
  return out;
}

OwnData own_data(shell::Shell& shell) {
  auto state = shell.try_state<PlatformStateFolder>();
  return own_data(*services(shell).platform.known_folders, shell.context().identifier,
                  state ? *state : PlatformStateFolder{});
}

std::expected<void, std::string> refuse_own_data_target(platform::FileSystem& files, const platform::WinPath& target,
                                                        const OwnData& own) {
  const auto refusal = [&] {
    return std::unexpected(
        fmt::format("refusing to write into the program's own data ({})", text::quote_bounded(target.text())));
  };
  // By its spelling first: that needs no folder to exist.
  const platform::WinPath spelled = target.drive_form();
  for (const auto& folder : own.folders)
    if (spelled.starts_with(folder.drive_form())) return refusal();
  // Where it lies, links and every other spelling of a folder on the way resolved, a link at the
  // end too (one whose target is missing included).
  const auto lies = location(files, target, kLinkHops);
  if (lies) {
    for (const auto& folder : own.folders) {
      const auto folder_lies = location(files, folder, kLinkHops);
      if (folder_lies && lies->starts_with(*folder_lies)) return refusal();
    }
  }
  // Which file it is: a second name of one of the program's files is that file.
  if (const auto identity = files.file_identity(target)) {
    for (const auto& folder : own.folders)
      if (holds_file(files, folder, *identity, kFolderDepth)) return refusal();
  }
  if (in_platform_tables(files, target, lies, own.platform_state)) return refusal();
  return {};
}

platform::WinResult<std::unique_ptr<platform::ReplacementFile>> create_destination_file(platform::FileSystem& files,
                                                                                        const platform::WinPath& target,
                                                                                        std::size_t buffer_bytes) {
  const std::string temp_name = std::string(target.file_name()) + "." + recording::new_uuid_v4() + ".tmp";
  return files.create_replacement(target, temp_name, buffer_bytes);
}

platform::WinResult<void> write_destination_file(platform::FileSystem& files, const platform::WinPath& target,
                                                 std::span<const std::uint8_t> bytes) {
  auto file = create_destination_file(files, target, std::clamp<std::size_t>(bytes.size(), 1, kDestinationBufferBytes));
  if (!file) return std::unexpected(file.error());
  if (auto written = (*file)->write(bytes); !written) return written;
  if (auto synced = (*file)->flush_to_disk(); !synced) return synced;
  return (*file)->replace_target();
}

}  // namespace vexa::app
