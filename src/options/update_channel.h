#pragma once
// The update channel: the option `selectedBranch` ("stable" unless chosen) mirrored into the file
// `selected_branch` in the maker folder, which the update notifier reads without access to the
// option database. The file holds exactly the channel's UTF-8 bytes.
//
// A publication runs on the blocking pool and reads the option when it runs, so the last one to
// finish writes the value current then. Publications take the lock that comes with the option
// database (`OptionDatabase::branch_publication`, one for the program's database and its
// copies); an unchanged file is not touched; the database is flushed before the file announces
// the value; the file is replaced through ".tmp" + 6 random characters and a rename.

#include <expected>
#include <string>

#include "libs/runtime/store.h"
#include "libs/runtime/task.h"
#include "libs/shell/shell.h"
#include "src/options/option_store.h"

namespace vexa::platform {
class FileSystem;
class KnownFolders;
}  // namespace vexa::platform

namespace vexa::app {

inline constexpr std::string_view kSelectedBranchKey = "selectedBranch";
inline constexpr std::string_view kDefaultBranch = "stable";
inline constexpr std::string_view kSelectedBranchFileName = "selected_branch";
inline constexpr std::string_view kUpdateChannelTarget = "VEXA::update_channel";

// The stored text, "stable" when absent or not UTF-8, or the read error.
[[nodiscard]] std::expected<std::string, store::Error> read_selected_branch(const store::Tree& tree);

// One publication; logs its own failure.
void publish_selected_branch(platform::KnownFolders& known_folders, platform::FileSystem& files,
                             const OptionDatabase& db);
// Starts a publication on the blocking pool and returns its handle without waiting.
[[nodiscard]] runtime::TaskHandle<void> spawn_selected_branch_publish(shell::Shell& shell, const OptionDatabase& db);

}  // namespace vexa::app
