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

// The folders the folder open as `folder` holds, itself included, down to `depth` folders below
// it, and with `files` their files too. Links inside are not followed: what they point to is not
// the program's.
void collect_identities(platform::EntryHandle& folder, int depth, bool files,
                        std::vector<platform::FileIdentity>& out) {
  if (auto identity = folder.identity()) out.push_back(*identity);
  auto entries = folder.list();
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.attributes.reparse_point || (!entry.attributes.directory && !files)) continue;
    auto child = folder.open_child(entry.name);
    if (!child) continue;
    if (entry.attributes.directory) {
      if (depth > 0) collect_identities(**child, depth - 1, files, out);
    } else if (auto identity = (*child)->identity()) {
      out.push_back(*identity);
    }
  }
}

// The program's own folders (those that exist) and, with `files`, every file in them, by identity.
std::vector<platform::FileIdentity> own_identities(platform::FileSystem& files, const OwnData& own, bool with_files) {
  std::vector<platform::FileIdentity> out;
  for (const auto& folder : own.folders)
    if (auto opened = files.open_folder(folder)) collect_identities(**opened, kFolderDepth, with_files, out);
  return out;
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

// The platform's own tables: `lies` (where an entry lies, links resolved) is inside them on this
// machine (and not in the drives), or is the same file or folder as one of theirs.
bool in_platform_tables(platform::FileSystem& files, const platform::WinPath& lies, const PlatformStateFolder& state) {
  const auto tables = real_location(state.tables);
  if (!tables) return false;
  const auto drives = real_location(state.drives);
  auto mapped = files.native_path(lies);
  if (!mapped) return false;
  if (const auto real = real_location(*mapped)) {
    const bool in_tables = *real == *tables || inside(*real, *tables);
    if (in_tables && !(drives && (*real == *drives || inside(*real, *drives)))) return true;
  }
  std::error_code ec;
  if (!std::filesystem::exists(*mapped, ec)) return false;
  if (std::filesystem::equivalent(*mapped, *tables, ec)) return true;
  auto it = std::filesystem::recursive_directory_iterator(*tables, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (drives && it->path() == *drives) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec)) continue;
    if (std::filesystem::equivalent(*mapped, it->path(), entry_ec)) return true;
  }
  return false;
}

// Whether `lies`, where an entry lies, is in one of the program's folders or the platform's tables.
bool lies_in_own_data(platform::FileSystem& files, const platform::WinPath& lies, const OwnData& own) {
  for (const auto& folder : own.folders) {
    const auto folder_lies = location(files, folder, kLinkHops);
    if (folder_lies && lies.starts_with(*folder_lies)) return true;
  }
  return in_platform_tables(files, lies, own.platform_state);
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

Destination::Destination(std::unique_ptr<platform::EntryHandle> folder, std::string name, std::string temp_stem)
    : folder_(std::move(folder)), name_(std::move(name)), temp_stem_(std::move(temp_stem)) {}

platform::WinResult<std::unique_ptr<platform::ReplacementFile>> Destination::create_file(std::size_t buffer_bytes) {
  return folder_->create_replacement(name_, temp_stem_ + "." + recording::new_uuid_v4() + ".tmp", buffer_bytes);
}

std::expected<Destination, DestinationError> open_destination(platform::FileSystem& files,
                                                              const platform::WinPath& target, const OwnData& own) {
  using Kind = DestinationError::Kind;
  const auto refusal = [&] {
    return std::unexpected(DestinationError{
        Kind::OwnData,
        fmt::format("refusing to write into the program's own data ({})", text::quote_bounded(target.text()))});
  };
  const auto a_folder = [&] {
    return std::unexpected(DestinationError{
        Kind::Folder, fmt::format("the destination is a folder, not a file ({})", text::quote_bounded(target.text()))});
  };
  const auto failed = [](platform::WinError error) {
    return std::unexpected(DestinationError{Kind::System, platform::os_error_text(error), error});
  };
  if (target.empty()) return failed(platform::WinError{platform::win::kPathNotFound});
  const platform::WinPath full = files.full_path(target);
  // By its spelling first: that needs no folder to exist.
  const platform::WinPath spelled = full.drive_form();
  for (const auto& folder : own.folders)
    if (spelled.starts_with(folder.drive_form())) return refusal();
  const auto parent = full.parent();
  if (!parent || full.file_name().empty()) return a_folder();  // a drive's or a share's root

  // The folder, opened once: what it is and where it lies are judged on the open handle, and the
  // file is made and moved through it.
  auto folder = files.open_folder(*parent);
  // A missing folder is what creating a file in it reports: the path is not found.
  if (!folder && folder.error().code == platform::win::kFileNotFound)
    return failed(platform::WinError{platform::win::kPathNotFound});
  if (!folder) return failed(folder.error());
  auto folder_path = (*folder)->final_path();
  if (!folder_path) return failed(folder_path.error());
  const platform::WinPath folder_lies = folder_path->drive_form();
  if (lies_in_own_data(files, folder_lies, own)) return refusal();
  // Which folder it is (a folder's second name, such as a bind mount, is that folder), and later
  // which file the name is: the program's folders are walked for their files only then.
  const auto holds = [](const std::vector<platform::FileIdentity>& ids, const platform::FileIdentity& id) {
    return std::ranges::any_of(ids, [&](const platform::FileIdentity& o) { return same_file(o, id); });
  };
  auto folder_id = (*folder)->identity();
  if (!folder_id) return failed(folder_id.error());
  if (holds(own_identities(files, own, false), *folder_id)) return refusal();
  std::optional<std::vector<platform::FileIdentity>> own_files;
  const auto is_own = [&](const platform::FileIdentity& id) {
    if (!own_files) own_files = own_identities(files, own, true);
    return holds(*own_files, id);
  };

  // The name, as it is in that folder.
  auto name = (*folder)->entry_name(full.file_name());
  if (!name) return failed(name.error());
  auto entry = (*folder)->open_child(*name);
  if (!entry && entry.error().code != platform::win::kFileNotFound) return failed(entry.error());
  if (entry) {
    auto attributes = (*entry)->attributes();
    if (!attributes) return failed(attributes.error());
    if (attributes->reparse_point) {
      // Replacing the link replaces the link itself, but a name that leads into the program's
      // data is refused as that data.
      auto pointed = (*entry)->read_link();
      if (!pointed) return failed(pointed.error());
      if (const auto lies = location(files, *pointed, kLinkHops - 1)) {
        if (lies_in_own_data(files, *lies, own)) return refusal();
        if (auto identity = files.file_identity(*lies); identity && is_own(*identity)) return refusal();
        if (auto metadata = files.metadata(*lies); metadata && metadata->is_directory) return a_folder();
      }
    } else if (attributes->directory) {
      return a_folder();
    } else if (auto identity = (*entry)->identity(); !identity || is_own(*identity)) {
      if (!identity) return failed(identity.error());
      return refusal();
    }
  }
  return Destination(std::move(*folder), std::move(*name), std::string(full.file_name()));
}

platform::WinResult<void> Destination::write_whole(std::span<const std::uint8_t> bytes) {
  auto file = create_file(std::clamp<std::size_t>(bytes.size(), 1, kDestinationBufferBytes));
  if (!file) return std::unexpected(file.error());
  if (auto written = (*file)->write(bytes); !written) return written;
  if (auto synced = (*file)->flush_to_disk(); !synced) return synced;
  return (*file)->replace_target();
}

std::expected<void, DestinationError> write_destination_file(platform::FileSystem& files,
                                                             const platform::WinPath& target, const OwnData& own,
                                                             std::span<const std::uint8_t> bytes) {
  auto destination = open_destination(files, target, own);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (auto written = destination->write_whole(bytes); !written)
    return std::unexpected(
        DestinationError{DestinationError::Kind::System, platform::os_error_text(written.error()), written.error()});
  return {};
}

}  // namespace vexa::app
