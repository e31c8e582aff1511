#pragma once
// The one logger of every VEXA program.
//
// A line is "[<unix seconds>.<millis>] <LEVEL> [<target>] <message>\n". Targets are module paths
// ("vexa_service::host", "VEXA::options"). A caller formats its line on its own thread and puts it
// on an unbounded queue; one writer thread appends the lines to the log file in queue order, each
// with one write. The caller never waits for the disk.
//
// Threads: any thread may log. `init`, `shutdown` and `flush_sync` may be called from any thread
// except the writer itself. The logger is process-wide state, like the crash hook (panic.h).
//
// Before `init`, and after `shutdown`, nothing is written: a program that has no log (the service
// without a ProgramData folder, the overlay when it cannot create its folder) simply never calls
// `init`, and every log call is then a level comparison and nothing more.
//
// `init` opens the file before it returns. When it cannot be opened, or a write fails later, the
// logger closes the file, reports "Error writing log: <error>" once on standard error and ends:
// every later line is dropped for the rest of the run (no retry, no reopening), and nothing else
// in the program notices.
//
// How the programs configure it:
//   vexa_service      ProgramData\VEXA\service.log, append, INFO
//   sensor_worker     ProgramData\VEXA\sensor_worker.log, append, INFO (DEBUG with --debug)
//   VEXA (desktop)    <data folder>\<log name>, append, INFO
//   vexa_overlay      LocalAppData\VexaDigital\overlay.log, append, WARN
//   vexa_update_check <state folder>\update_check.log, truncate, WARN

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// "a::b" covers "a::b::c" but not "a::bc") are kept up to `max_level`. The longest matching
// target wins.
struct TargetFilter {
  std::string target;
  Level max_level;
};

// How the writer opens the log file. Both create a missing file but never a missing folder.
enum class OpenMode : std::uint8_t {
  Append,    // lines of successive runs follow one another (service, worker, desktop, overlay)
  Truncate,  // the file is emptied when opened (the update notifier keeps only its last run)
};

struct Config {
  // Host path of the log file; nullopt writes no file.
  std::optional<std::filesystem::path> file;
  OpenMode open_mode = OpenMode::Append;
  Level max_level = Level::Info;
  std::vector<TargetFilter> filters;
  // Also copy every line to standard error (console runs, debugging). With no file and no
  // mirror the logger is off.
  bool mirror_to_stderr = false;
  // Receives the one "Error writing log: <error>\n" report when the file cannot be opened or
  // written; unset writes it to standard error.
  std::function<void(std::string_view report)> on_failure;
};

// Starts the writer thread. Calling it again first stops the previous writer (after it has
// written its queued lines) and then starts over with the new configuration.
void init(Config config);
// Stops the writer thread after it has written every queued line; later lines are dropped.
void shutdown();

// True when a line of this level and target would be written. Lines below the most verbose
// level of the configuration cost one atomic load and a comparison.
[[nodiscard]] bool enabled(Level level, std::string_view target);
// The most bytes of a message one line holds. A longer message is cut on a UTF-8 sequence
// boundary and followed by "... (N more bytes)", so no call site can put a whole text from
// outside (a page's argument, a peer's field) into the log. The longest lines the programs write
// on purpose stay well under it: the CPU-set map of a machine with 2048 logical processors is
// about 40 KiB, the debug texts of records and error chains a few KiB.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// The message as a line holds it: whole when it fits in `max_bytes`, otherwise its prefix and
// "... (N more bytes)", N being the bytes left out.
[[nodiscard]] std::string bounded_message(std::string_view message, std::size_t max_bytes = kMaxMessageBytes);

// Formats and queues one line (the caller has checked `enabled`); the message is bounded by
// `kMaxMessageBytes`.
void write(Level level, std::string_view target, std::string_view message);

inline constexpr std::chrono::milliseconds kFlushSyncLimit{5000};
// Waits until every line queued before the call has been handed to the operating system (so it
// survives the process ending right after), at most `limit`. For fatal paths: a line logged
// just before the process ends on purpose. Returns false when the lines may not be written (no
// writer, the writer failed, or the limit passed). Never call it from the writer thread.
bool flush_sync(std::chrono::milliseconds limit = kFlushSyncLimit);

// Formats one line exactly as it is written. A time before 1970 is written as 0.000.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                                      std::string_view message);

// Escapes text that comes from outside (the front-end, a peer) before it goes into a log line,
// so that it can never start a line of its own or hide part of one: control characters (C0,
// DEL, C1) and the Unicode line and paragraph separators become \n, \r, \t, \0 or \u{h};
// bytes that are not UTF-8 become \xhh. Everything else is kept as it is.
[[nodiscard]] std::string escape_controls(std::string_view text);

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
