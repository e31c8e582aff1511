/*
 * Tries to open the database in a loop and returns the handle with its default tree at the first
 * success. Corruption is dealt with inside the attempt that finds it; other errors only wait for
 * the next one.
 */
#include "src/options/option_database.h"

#include <thread>

#include "libs/runtime/log.h"
#include "src/app/app.h"

namespace vexa::app {

std::expected<OptionDatabase, std::string> open_option_database(const std::filesystem::path& path,
                                                                OptionDatabaseOpenOptions options) {
  // Filled in before the loop, as calling an empty std::function throws.
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  std::string last_error;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    // A folder in the database's place opens as Corrupt: it is moved aside like a corrupt file.
    auto opened = store::Database::open(path, options.store);
    if (opened) return OptionDatabase{*opened, opened->default_tree()};
    if (opened.error().kind == store::ErrorKind::Corrupt) {
      auto moved = store::quarantine(path, options.now(), "vexa.db");
      // A failed move ends the start at once, without using the attempts that are left.
      if (!moved)
        return std::unexpected("option database at " + path.string() + " is corrupt (" + opened.error().text +
                               ") and could not be moved aside: " + moved.error().text);
      log::warn(kTarget, "option database was corrupt ({}); moved aside as {}", opened.error().text,
                moved->filename().string());
      auto fresh = store::Database::open(path, options.store);
      if (fresh) return OptionDatabase{*fresh, fresh->default_tree()};
      // A fresh database that will not open counts as this attempt's failure, and the loop goes
      // on.
      last_error = fresh.error().text;
    } else {
      last_error = opened.error().text;
    }
    // No pause follows the last attempt: 4 attempts wait 3 times, 750 ms in all by default.
    if (attempt < options.attempts) {
      log::warn(kTarget, "failed to open option database (attempt {} of {}): {}", attempt, options.attempts,
                last_error);
      options.sleep(options.retry_delay);
    }
  }
  return std::unexpected("failed to open option database at " + path.string() + ": " + last_error);
}

}  // namespace vexa::app
