#include "libs/runtime/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log_file_cap.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/utf8.h"

namespace vexa::log {
namespace {

// One writer thread and the queue in front of it. Callers push finished lines; the writer takes
// them in order and writes each with one write call. Shared by the callers and the writer thread
// (which holds its own reference), so a replaced sink lives until its writer has ended.
class Sink {
 public:
  explicit Sink(Config config) : config_(std::move(config)) {}

  void start(std::shared_ptr<Sink> self) {
    // The file is opened before `init` returns, so whether the run has a log is settled at its
    // start, never by what the program creates (its folder) while the writer thread starts.
    std::FILE* file = nullptr;
    if (config_.file) {
      file = open_at_start();
      if (file == nullptr) return;  // reported, and every line is dropped
    }
    writer_ = std::thread([self = std::move(self), file] {
      runtime::set_current_thread_name("log-writer");
      self->run(file);
    });
    std::lock_guard lock(mutex_);
    writer_id_ = writer_.get_id();
  }

  void push(std::string line) {
    std::lock_guard lock(mutex_);
    // A writer that has failed or stopped takes no more lines: they are dropped here rather than
    // kept in memory for ever.
    if (receiver_gone_ || closing_) return;
    lines_.push_back(std::move(line));
    ++pushed_;
    wake_writer_.notify_one();
  }

  bool flush_sync(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == writer_id_) return false;
    const auto target = pushed_;
    // A failed writer has written nothing it was given, whether the lines came before or after
    // its failure.
    return written_changed_.wait_for(lock, limit, [&] { return written_ >= target || finished_; }) && !failed_ &&
           written_ >= target;
  }

  // Lets the writer finish the queued lines, then joins it.
  void close_and_join() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      wake_writer_.notify_one();
    }
    if (writer_.joinable()) writer_.join();
  }

 private:
  // The log file opened for the run (appended to, or moved aside first once it is at its cap);
  // nullptr once the failure is reported.
  std::FILE* open_at_start() {
    bool append = config_.open_mode == OpenMode::Append;
    if (append) {
      std::error_code ec;
      file_bytes_ = std::filesystem::file_size(*config_.file, ec);
      if (ec) file_bytes_ = 0;
      if (file_bytes_ >= cap()) {
        move_aside();
        append = false;
      }
    }
    if (!append) file_bytes_ = 0;
    std::FILE* file = open_file(append);
    if (file == nullptr) fail(os_error_text(errno), nullptr);
    return file;
  }

  // The writer thread: `file` is the opened log file, or nullptr for a run without one.
  void run(std::FILE* file) {
    std::deque<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_writer_.wait(lock, [&] { return !lines_.empty() || closing_; });
        if (lines_.empty()) break;
        batch.swap(lines_);
      }
      for (const auto& line : batch) {
        if (file != nullptr) {
          std::string_view text = line;
          if (text.size() > cap()) text = text.substr(0, cap());
          if (file_bytes_ != 0 && file_bytes_ + text.size() > cap()) {
            std::fclose(file);
            move_aside();
            file = open_file(false);
            file_bytes_ = 0;
            if (file == nullptr) return fail(os_error_text(errno), nullptr);
          }
          if (auto error = write_all(file, text)) return fail(*error, file);
          file_bytes_ += text.size();
        }
        if (config_.mirror_to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
      }
      std::lock_guard lock(mutex_);
      written_ += batch.size();
      written_changed_.notify_all();
      batch.clear();
    }
    if (file != nullptr) std::fclose(file);
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    finished_ = true;
    written_changed_.notify_all();
  }

  std::uint64_t cap() const { return cap_; }

  // Opens the log file, appending or emptied. Unbuffered: each line goes to the operating system
  // in its own write call, so nothing sits in this process's memory once it has been taken off
  // the queue.
  std::FILE* open_file(bool append) const {
    std::FILE* file = std::fopen(config_.file->c_str(), append ? "ab" : "wb");
    if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
  }

  // Moves the full file to its ".1" name. When that is refused the file stays, and the caller's
  // emptying open then keeps the cap.
  void move_aside() const {
    std::error_code ec;
    std::filesystem::rename(*config_.file, rotated_path(*config_.file), ec);
  }

  // Writes the whole line, continuing partial writes and retrying interrupted ones.
  static std::optional<std::string> write_all(std::FILE* file, std::string_view line) {
    while (!line.empty()) {
      errno = 0;
      const auto n = std::fwrite(line.data(), 1, line.size(), file);
      line.remove_prefix(n);
      if (line.empty()) break;
      if (std::ferror(file) != 0) {
        if (errno == EINTR) {
          std::clearerr(file);
          continue;
        }
        return os_error_text(errno);
      }
      if (n == 0) return std::string("failed to write whole buffer");
    }
    return std::nullopt;
  }

  static std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
  }

  void fail(const std::string& error, std::FILE* file) {
    if (file != nullptr) std::fclose(file);
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      failed_ = true;
      lines_.clear();
    }
    const auto report = fmt::format("Error writing log: {}\n", error);
    if (config_.on_failure) {
      config_.on_failure(report);
    } else {
      std::fwrite(report.data(), 1, report.size(), stderr);
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    written_changed_.notify_all();
  }

  const Config config_;
  const std::uint64_t cap_ = max_file_bytes();
  std::thread writer_;
  std::uint64_t file_bytes_ = 0;  // the log file's size as this writer knows it; writer thread only (once started)

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_changed_;
  // Guarded by mutex_:
  std::deque<std::string> lines_;
  std::uint64_t pushed_ = 0;   // lines accepted since the start
  std::uint64_t written_ = 0;  // lines handed to the operating system (or dropped by a mirror-only run)
  bool closing_ = false;
  bool receiver_gone_ = false;  // no more lines are taken
  bool finished_ = false;       // the writer has ended (after its failure report, if any)
  bool failed_ = false;         // the file could not be opened or written
  std::thread::id writer_id_;
};

// The installed configuration. Never destroyed: the writer thread may still be running when the
// process exits, and lines still queued then are lost, as with any log that is not flushed.
struct Logger {
  std::mutex mutex;
  std::shared_ptr<Sink> sink;         // guarded by mutex
  Level max_level = Level::Info;      // guarded by mutex
  std::vector<TargetFilter> filters;  // guarded by mutex, longest target first
  // The most verbose level any target can reach (0 when the logger is off): the fast test.
  std::atomic<std::uint8_t> most_verbose{0};
  std::atomic<bool> has_filters{false};
};

Logger& logger() {
  static auto* const instance = new Logger;
  return *instance;
}

bool target_covers(std::string_view filter, std::string_view target) {
  if (!target.starts_with(filter)) return false;
  return target.size() == filter.size() || target.substr(filter.size()).starts_with("::");
}

void replace_sink(Logger& l, std::shared_ptr<Sink> next) {
  std::shared_ptr<Sink> previous;
  {
    std::lock_guard lock(l.mutex);
    previous = std::exchange(l.sink, std::move(next));
  }
  if (previous) previous->close_and_join();
}

void append_escape(std::string& out, char32_t c) {
  switch (c) {
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

// The cap of writers started from now on (set_max_file_bytes).
std::atomic<std::uint64_t> g_max_file_bytes{kDefaultMaxFileBytes};

}  // namespace

void set_max_file_bytes(std::uint64_t bytes) { g_max_file_bytes.store(bytes == 0 ? kDefaultMaxFileBytes : bytes); }
std::uint64_t max_file_bytes() { return g_max_file_bytes.load(); }

std::filesystem::path rotated_path(const std::filesystem::path& file) {
  auto out = file;
  out += ".1";
  return out;
}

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

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::string line;
  line.reserve(32 + target.size() + message.size());
  fmt::format_to(std::back_inserter(line), "[{}.{:03}] {} [{}] {}\n", ms / 1000, ms % 1000, level_text(level), target,
                 message);
  return line;
}

void init(Config config) {
  auto& l = logger();
  l.most_verbose.store(0);
  const bool has_output = config.file.has_value() || config.mirror_to_stderr;
  auto filters = config.filters;
  std::stable_sort(filters.begin(), filters.end(),
                   [](const auto& a, const auto& b) { return a.target.size() > b.target.size(); });
  auto most_verbose = config.max_level;
  for (const auto& f : filters) most_verbose = std::max(most_verbose, f.max_level);
  const auto level = config.max_level;

  std::shared_ptr<Sink> sink;
  if (has_output) {
    sink = std::make_shared<Sink>(std::move(config));
    sink->start(sink);
  }
  replace_sink(l, sink);
  {
    std::lock_guard lock(l.mutex);
    l.max_level = level;
    l.filters = std::move(filters);
    l.has_filters.store(!l.filters.empty());
  }
  l.most_verbose.store(has_output ? static_cast<std::uint8_t>(most_verbose) : 0);
}

void shutdown() {
  auto& l = logger();
  l.most_verbose.store(0);
  replace_sink(l, nullptr);
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  if (static_cast<std::uint8_t>(level) > l.most_verbose.load(std::memory_order_relaxed)) return false;
  if (!l.has_filters.load(std::memory_order_relaxed)) return true;
  std::lock_guard lock(l.mutex);
  for (const auto& f : l.filters) {
    if (target_covers(f.target, target)) return level <= f.max_level;
  }
  return level <= l.max_level;
}

std::string bounded_message(std::string_view message, std::size_t max_bytes) {
  if (message.size() <= max_bytes) return std::string(message);
  const auto kept = text::bounded_prefix(message, max_bytes);
  return fmt::format("{}... ({} more bytes)", kept, message.size() - kept.size());
}

void write(Level level, std::string_view target, std::string_view message) {
  auto line = message.size() <= kMaxMessageBytes
                  ? format_line(std::chrono::system_clock::now(), level, target, message)
                  : format_line(std::chrono::system_clock::now(), level, target, bounded_message(message));
  std::shared_ptr<Sink> sink;
  {
    auto& l = logger();
    std::lock_guard lock(l.mutex);
    sink = l.sink;
  }
  if (sink) sink->push(std::move(line));
}

bool flush_sync(std::chrono::milliseconds limit) {
  std::shared_ptr<Sink> sink;
  {
    auto& l = logger();
    std::lock_guard lock(l.mutex);
    sink = l.sink;
  }
  return sink && sink->flush_sync(limit);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A malformed sequence costs its first byte only.
    const auto [c, len] = decode_utf8(text.substr(i));
    if (len == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      append_escape(out, c);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace vexa::log
