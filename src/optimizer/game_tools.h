#pragma once
// The game tools page's two commands for the one supported game (key "bdo"): the game's install
// folders found in the installed-apps catalogue (`get_game_paths`), and a batch file that starts
// the game pinned to the recommended logical processors of this CPU (`build_bat_file`).
//
// The batch file elevates itself, so the game folder written into it must not change what it
// runs: a folder holding a character Windows forbids in paths is refused, and each "%" is doubled
// so the command prompt reads the folder literally. Pure functions besides the file write; any
// thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/system/cpu_info.h"
#include "src/core_director/cpu_facts.h"

namespace vexa::app {
struct OwnData;
}  // namespace vexa::app

namespace vexa::app::optimizer {

inline constexpr std::string_view kSupportedGame = "bdo";
inline constexpr std::string_view kGameProfileKey = "blackdesert64";
inline constexpr std::string_view kGameSearchText = "black desert";

inline constexpr std::string_view kUnknownGame = "Unknown game.";
inline constexpr std::string_view kInvalidGamePath = "Invalid game path.";
inline constexpr std::string_view kNoAffinity = "Failed to get affinity.";
inline constexpr std::string_view kCreateFailed = "Failed to create file.";
inline constexpr std::string_view kWriteFailed = "Failed to write to file.";

// The batch file's text (eight CR LF lines) for `game_path`, or one of the texts above.
// `cpu` is absent while the program has no system snapshot from the service.
[[nodiscard]] std::expected<std::string, std::string_view> affinity_batch_text(
    std::string_view game, std::string_view game_path, const std::optional<core_director::CpuFacts>& cpu,
    std::span<const system::NamedCpuMask> named_masks);

// Writes affinity_batch_text at `output_path` (an existing file is replaced) as a destination
// (own_data.h): the destination's refusal or folder text first, else one of the texts above.
[[nodiscard]] std::expected<void, std::string> build_affinity_batch_file(
    platform::FileSystem& files, std::string_view game, std::string_view game_path, std::string_view output_path,
    const std::optional<core_director::CpuFacts>& cpu, std::span<const system::NamedCpuMask> named_masks,
    const OwnData& own);

// One installed app as the catalogue lists it.
struct InstalledAppEntry {
  std::string name;
  std::string full_path;
};
// The folders two levels above the executables of the apps whose lower-cased name contains
// "black desert", each once, in first-seen order; apps without such a folder are skipped.
[[nodiscard]] std::vector<std::string> game_folders(std::span<const InstalledAppEntry> apps);

}  // namespace vexa::app::optimizer
