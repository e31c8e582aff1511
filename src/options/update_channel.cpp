/*
 * Copies the selected channel from the option database into a small file for a reader outside it.
 * A spawned task resolves the folder, takes the publication lock and then reads, compares, flushes
 * and replaces, in that order. Errors travel up as text and end as a warning in
 * `publish_selected_branch`, so the task handle carries no result that tells of a failure.
 */
#include "src/options/update_channel.h"

#include <mutex>
#include <random>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/app/data_folder.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempNameAttempts = 16;

std::string temp_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Both bounds are inclusive, hence size minus 1: indices 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kTempAlphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kTempAlphabet[pick(random)]);
  return name;
}

std::expected<void, std::string> publish_locked(platform::FileSystem& files, const platform::WinPath& folder,
                                                const OptionDatabase& db) {
  // Read under the caller's lock: if read earlier, an older value could overwrite one published in
  // the meantime.
  auto branch = read_selected_branch(db.tree);
  if (!branch) return std::unexpected(branch.error().text);
  const auto file = folder.join(kSelectedBranchFileName);
  // A missing file or folder counts as nothing published yet and goes on to the write; any other
  // read error ends the publication and leaves the file as it was.
  auto current = files.read_file(file);
  if (current) {
    if (std::string_view(reinterpret_cast<const char*>(current->data()), current->size()) == *branch) return {};
  } else if (current.error().code != platform::win::kFileNotFound &&
             current.error().code != platform::win::kPathNotFound) {
    return std::unexpected(platform::windows_error_text(current.error()));
  }
  if (auto flushed = db.database.flush(); !flushed) return std::unexpected(flushed.error().text);
  if (auto made = files.create_directories(folder); !made)
    return std::unexpected(platform::windows_error_text(made.error()));
  std::string name = temp_name();
  // Draws at most 16 names: the first above and up to 15 more while the name is taken.
  for (int i = 1; i < kTempNameAttempts && files.exists(folder.join(name)); ++i) name = temp_name();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(branch->data()), branch->size());
  if (auto replaced = files.replace_file(file, bytes, name); !replaced)
    return std::unexpected(platform::windows_error_text(replaced.error()));
  return {};
}

}  // namespace

std::expected<std::string, store::Error> read_selected_branch(const store::Tree& tree) {
  auto stored = tree.get(kSelectedBranchKey);
  if (!stored) return std::unexpected(stored.error());
  // Only a missing or malformed value becomes the default. A failed read has returned above, so it
  // cannot replace the published channel with "stable".
  if (!*stored || !valid_utf8(**stored)) return std::string(kDefaultBranch);
  return std::move(**stored);
}

void publish_selected_branch(platform::KnownFolders& known_folders, platform::FileSystem& files,
                             const OptionDatabase& db) {
  auto local = known_folders.get(platform::KnownFolder::LocalAppData);
  if (!local) {
    log::warn(kUpdateChannelTarget, "failed to resolve local app data for selected_branch");
    return;
  }
  const auto folder = local->join(unscramble_str(kDesktopKey, kMakerFolderName));
  std::expected<void, std::string> published;
  {
    std::lock_guard lock(*db.branch_publication);
    published = publish_locked(files, folder, db);
  }
  if (!published) log::warn(kUpdateChannelTarget, "failed to publish selected_branch: {}", published.error());
}

runtime::TaskHandle<void> spawn_selected_branch_publish(shell::Shell& shell, const OptionDatabase& db) {
  auto& app = services(shell);
  // The task captures copies, because it can run after the caller's `db` reference is gone.
  return app.runtime->spawn_blocking([known = app.platform.known_folders, files = app.platform.files, db] {
    publish_selected_branch(*known, *files, db);
  });
}

}  // namespace vexa::app
