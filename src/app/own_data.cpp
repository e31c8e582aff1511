#include "src/app/own_data.h"

#include <fmt/core.h>

#include "libs/runtime/bounded_text.h"
#include "src/app/data_folder.h"

namespace vexa::app {
namespace {

inline constexpr auto kServiceFolderName = scramble(kDesktopKey, "VEXA");

// Where the path really lies: mapped onto this machine, links and ".." resolved as far as the
// path exists.
std::optional<std::filesystem::path> real_location(platform::FileSystem& files, const platform::WinPath& path) {
  auto mapped = files.native_path(path);
  if (!mapped) return std::nullopt;
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(*mapped, ec);
  return ec ? std::nullopt : std::optional(resolved);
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

// "\\?\C:\a" is "C:\a": the verbatim form names the same file.
platform::WinPath plain_form(const platform::WinPath& path) {
  if (path.kind() != platform::WinPath::Kind::VerbatimDrive) return path;
  std::string text = std::string(1, *path.drive_letter()) + ":\\";
  for (const auto& component : path.components()) text += component + "\\";
  return platform::WinPath(text);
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
  const platform::WinPath spelled = plain_form(target);
  const auto target_real = real_location(files, spelled);
  for (const auto& folder : own.folders) {
    if (spelled.starts_with(folder)) return refusal();
    const auto folder_real = real_location(files, folder);
    if (target_real && folder_real && (*target_real == *folder_real || inside(*target_real, *folder_real)))
      return refusal();
  }
  if (const auto tables = real_location(own.platform_state.tables); target_real && tables) {
    const auto drives = real_location(own.platform_state.drives);
    const bool in_tables = *target_real == *tables || inside(*target_real, *tables);
    if (in_tables && !(drives && inside(*target_real, *drives))) return refusal();
  }
  return {};
}

}  // namespace vexa::app
