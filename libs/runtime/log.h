#pragma once
// The one logger of every VEXA program.
//
// A line is "[<unix seconds>.<millis>] <LEVEL> [<target>] <message>\n". Targets are module paths
// ("vexa_service::host", "VEXA::options"). Callers format on their own thread; one writer thread
// appends lines behind an unbounded queue. Until `init` is called, lines go to standard error so
// that early failures are never lost.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace vexa::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

[[nodiscard]] std::string_view level_text(Level level);

// A per-target override of the program's level: lines of `target` (or of any module below it,
// "a::b" covers "a::b::c") are kept up to `max_level`.
struct TargetFilter {
  std::string target;
  Level max_level;
};

struct Config {
  // Host path of the log file; nullopt logs to standard error only.
  std::optional<std::filesystem::path> file;
  Level max_level = Level::Info;
  std::vector<TargetFilter> filters;
  // Also copy every line to standard error (console programs, debug runs).
  bool mirror_to_stderr = false;
};

// Starts the writer thread. Calling it again replaces the configuration.
void init(Config config);
// Stops the writer thread after it has written every queued line.
void shutdown();

[[nodiscard]] bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message);
// Writes every queued line and returns only when they are on disk; for fatal paths.
void flush_sync();

// Formats one line exactly as it is written (used by the writer and by tests).
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when, Level level,
                                      std::string_view target, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Trace, target, f, std::forward<Args>(args)...);
}

}  // namespace vexa::log
