#pragma once
// Opening the option database at start. A corrupt file (or a folder or other non-file where the
// database belongs) is moved aside as "<name>.corrupt-<unix seconds>" (with its side files) and a
// fresh database is opened in its place; any other failure is retried, 4 attempts 250 ms apart,
// and then stops the start-up with the error, leaving the file as it is: a database that is only
// locked or unreadable for a moment is never thrown away.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "libs/runtime/store.h"
#include "src/options/option_store.h"

namespace vexa::app {

inline constexpr int kOptionDatabaseOpenAttempts = 4;
inline constexpr std::chrono::milliseconds kOptionDatabaseRetryDelay{250};

struct OptionDatabaseOpenOptions {
  int attempts = kOptionDatabaseOpenAttempts;
  std::chrono::milliseconds retry_delay = kOptionDatabaseRetryDelay;
  std::function<void(std::chrono::milliseconds)> sleep;        // default: this thread sleeps
  std::function<std::chrono::system_clock::time_point()> now;  // the quarantine name's clock
  store::OpenOptions store;
};

// The open database, or the text start-up stops with.
[[nodiscard]] std::expected<OptionDatabase, std::string> open_option_database(const std::filesystem::path& path,
                                                                              OptionDatabaseOpenOptions options = {});

}  // namespace vexa::app
