#include "libs/runtime/log.h"

#include <cstdio>
#include <mutex>

// Placeholder writer: synchronous lines on standard error until the writer thread lands.

namespace vexa::log {
namespace {
std::mutex g_mutex;
Config g_config;
}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return fmt::format("[{}.{:03}] {} [{}] {}\n", ms / 1000, ms % 1000, level_text(level), target, message);
}

void init(Config config) {
  std::lock_guard lock(g_mutex);
  g_config = std::move(config);
}
void shutdown() {}

bool enabled(Level level, std::string_view) {
  std::lock_guard lock(g_mutex);
  return level <= g_config.max_level;
}

void write(Level level, std::string_view target, std::string message) {
  const auto line = format_line(std::chrono::system_clock::now(), level, target, message);
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void flush_sync() { std::fflush(stderr); }

}  // namespace vexa::log
