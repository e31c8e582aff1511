#include "src/personalize/pip/watchdog/pip_watchdog.h"

#include <charconv>
#include <set>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "src/options/option_store.h"
#include "src/personalize/pip/watchdog/argument_modes.h"

namespace vexa::app::personalize {
namespace {

constexpr std::uint32_t kRefreshFlags = platform::kSwpNoSize | platform::kSwpNoMove | platform::kSwpNoZOrder |
                                        platform::kSwpNoActivate | platform::kSwpFrameChanged;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> number(std::string_view text, bool minus_allowed) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  } else if (!text.empty() && text.front() == '-' && !minus_allowed) {
    return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The write end of a launcher's standard input, which the watchdog inherits.
class ChildWatchdogInput final : public WatchdogInput {
 public:
  ChildWatchdogInput(std::unique_ptr<asio::io_context> io, std::unique_ptr<platform::ChildProcess> child)
      : io_(std::move(io)), child_(std::move(child)) {}
  // Closing the input releases a launcher that is still starting the watchdog; the launcher is
  // then awaited (ended after kLauncherWait) so that no ended child is left unreaped.
  ~ChildWatchdogInput() override {
    if (child_->std_in() != nullptr) child_->std_in()->close();
    auto ended = child_->wait(kLauncherWait);
    if (ended && *ended) return;
    (void)child_->terminate(1);
    (void)child_->wait(kLauncherWait);
  }

  std::expected<void, std::string> write_line(std::string_view line) override {
    std::string text(line);
    text += '\n';
    std::optional<platform::WinResult<void>> written;
    asio::co_spawn(
        *io_,
        [&]() -> asio::awaitable<void> {
          written = co_await child_->std_in()->write_all(
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        },
        asio::detached);
    io_->restart();
    io_->run();
    if (!written || !*written)
      return std::unexpected(platform::windows_error_text(written ? written->error() : platform::WinError{995}));
    return {};
  }

 private:
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<platform::ChildProcess> child_;
};

}  // namespace

std::variant<WatchdogRelease, WatchdogRecord, WatchdogIgnored> parse_watchdog_line(std::string_view line) {
  if (trim(line) == "release") return WatchdogRelease{};
  const auto parts = fields(line);
  if (parts.size() < 3) return WatchdogIgnored{};
  WatchdogRecord record;
  if (parts[0] == "style")
    record.kind = WatchdogRecord::Kind::Style;
  else if (parts[0] == "region")
    record.kind = WatchdogRecord::Kind::Region;
  else
    return WatchdogIgnored{};
  auto hwnd = number<std::int64_t>(parts[1], true);
  auto pid = number<std::uint32_t>(parts[2], false);
  if (!hwnd || !pid) return WatchdogIgnored{};
  record.hwnd = *hwnd;
  record.pid = *pid;
  if (record.kind == WatchdogRecord::Kind::Style) {
    if (parts.size() < 4) return WatchdogIgnored{};
    auto style = number<std::int64_t>(parts[3], true);
    if (!style) return WatchdogIgnored{};
    record.ex_style = *style;
  }
  return record;
}

void WatchdogEvents::send(WatchdogEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
  }
  cv_.notify_all();
}

void WatchdogEvents::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void WatchdogEvents::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  cv_.notify_all();
}

std::optional<WatchdogEvent> WatchdogEvents::receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !queue_.empty() || senders_ <= 0; };
  if (deadline)
    cv_.wait_until(lock, *deadline, ready);
  else
    cv_.wait(lock, ready);
  if (queue_.empty()) return std::nullopt;
  const auto event = queue_.front();
  queue_.pop_front();
  return event;
}

void read_watchdog_input(std::istream& input, WatchdogRecords& records, WatchdogEvents& events) {
  std::string line;
  while (std::getline(input, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) break;
    auto parsed = parse_watchdog_line(line);
    if (std::holds_alternative<WatchdogRelease>(parsed)) {
      events.send(WatchdogEvent::Release);
      return;
    }
    if (auto* record = std::get_if<WatchdogRecord>(&parsed)) {
      std::lock_guard lock(records.mutex);
      records.list.push_back(*record);
    }
  }
  events.send(WatchdogEvent::InputClosed);
}

void wait_for_parent_exit(platform::ProcessHandle& process, WatchdogEvents& events) {
  for (;;) {
    auto ended = process.wait(std::chrono::hours(24));
    if (!ended || *ended) break;
  }
  events.send(WatchdogEvent::ParentExited);
}

void restore_watchdog_records(platform::TopLevelWindows& windows, const std::vector<WatchdogRecord>& records) {
  std::set<std::uint64_t> touched;
  for (const auto& r : records) {
    const auto hwnd = static_cast<std::uint64_t>(r.hwnd);
    if (hwnd == 0 || !windows.is_window(hwnd) || windows.window_process_id(hwnd) != r.pid) continue;
    if (r.kind == WatchdogRecord::Kind::Region)
      (void)windows.set_window_region(hwnd, platform::WindowRegion::None, true);
    else
      (void)windows.set_window_long(hwnd, platform::kGwlExStyle, r.ex_style);
    touched.insert(hwnd);
  }
  for (auto hwnd : touched) (void)windows.set_window_pos(hwnd, 0, 0, 0, 0, 0, kRefreshFlags);
}

void run_pip_watchdog(std::unique_ptr<platform::ProcessHandle> parent, std::shared_ptr<std::istream> input,
                      std::shared_ptr<platform::TopLevelWindows> windows, std::chrono::milliseconds grace) {
  auto records = std::make_shared<WatchdogRecords>();
  auto events = std::make_shared<WatchdogEvents>();
  std::shared_ptr<platform::ProcessHandle> watched(std::move(parent));
  events->add_sender();
  events->add_sender();
  try {
    std::thread([input, records, events] {
      read_watchdog_input(*input, *records, *events);
      events->drop_sender();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no worker, nothing restored
  }
  try {
    std::thread([watched, events]() mutable {
      wait_for_parent_exit(*watched, *events);
      watched.reset();
      events->drop_sender();
    }).detach();
  } catch (const std::system_error&) {
    return;
  }

  enum class State { InputOpen, InputClosed, Grace } state = State::InputOpen;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool restore = false;
  for (;;) {
    auto event = events->receive(deadline);
    if (!event) {
      restore = state == State::Grace;
      break;
    }
    if (*event == WatchdogEvent::Release && state != State::InputClosed) break;
    if (*event == WatchdogEvent::InputClosed) {
      if (state == State::Grace) {
        restore = true;
        break;
      }
      state = State::InputClosed;
    }
    if (*event == WatchdogEvent::ParentExited) {
      if (state == State::InputClosed) {
        restore = true;
        break;
      }
      if (state == State::InputOpen) {
        state = State::Grace;
        deadline = std::chrono::steady_clock::now() + grace;
      }
    }
  }
  if (!restore) return;
  std::vector<WatchdogRecord> copy;
  {
    std::lock_guard lock(records->mutex);
    copy = records->list;
  }
  restore_watchdog_records(*windows, copy);
}

platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn_hidden_child(platform::Processes& processes,
                                                                                const asio::any_io_executor& executor,
                                                                                platform::SpawnOptions options) {
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  options.discard_output = true;
  options.creation_flags = kCreateBreakawayFromJob | kCreateNoWindow;
  auto child = processes.spawn(executor, options);
  if (child) return child;
  options.creation_flags = kCreateNoWindow;
  return processes.spawn(executor, options);
}

platform::WinResult<std::unique_ptr<platform::ChildProcess>> launch_pip_watchdog(platform::Processes& processes,
                                                                                 std::uint32_t pid,
                                                                                 const platform::WinPath& program) {
  platform::SpawnOptions options;
  options.image = program;
  options.arguments = {std::string(kPipWatchdogFlag), std::to_string(pid)};
  asio::io_context io;
  return spawn_hidden_child(processes, io.get_executor(), std::move(options));
}

WatchdogLauncher make_watchdog_launcher(std::shared_ptr<platform::Processes> processes) {
  return [processes]() -> std::expected<std::unique_ptr<WatchdogInput>, std::string> {
    auto self = processes->current_executable();
    if (!self) return std::unexpected(platform::windows_error_text(self.error()));
    auto io = std::make_unique<asio::io_context>();
    platform::SpawnOptions options;
    options.image = *self;
    options.arguments = {std::string(kPipWatchdogLaunchFlag), std::to_string(processes->current_process_id())};
    options.pipe_stdin = true;
    auto child = spawn_hidden_child(*processes, io->get_executor(), std::move(options));
    if (!child) return std::unexpected(platform::windows_error_text(child.error()));
    if ((*child)->std_in() == nullptr) return std::unexpected(std::string("watchdog stdin unavailable"));
    return std::make_unique<ChildWatchdogInput>(std::move(io), std::move(*child));
  };
}

}  // namespace vexa::app::personalize
