#include "common/optimizer/dism.h"

#include <charconv>
#include <deque>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/child_output.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRunLogTarget = "common::optimizer::run::platform_impl::commands::dism";
constexpr std::string_view kOutcomeLogTarget = "common::optimizer::run::platform_impl::commands";
constexpr std::size_t kReadChunkBytes = 4096;

DismOperation operation(std::string_view verb, std::chrono::seconds limit, ipc::ActionStage stage) {
  return {{"/Online", "/Cleanup-Image", std::string(verb)}, limit, stage};
}

// Valid UTF-8 (DISM's usual output) is trimmed in place; only other bytes are decoded first.
std::optional<std::string> clean_line(std::string_view raw) {
  if (is_utf8(raw)) {
    const std::string_view trimmed = text::trim_white_space(raw);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  const std::string decoded = utf8_lossy(raw);
  const std::string_view trimmed = text::trim_white_space(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Ends DISM on every way out that did not see it end by itself.
class DismProcess {
 public:
  DismProcess(std::unique_ptr<platform::ChildProcess> child, std::chrono::nanoseconds poll)
      : child_(std::move(child)), poll_(poll) {}
  DismProcess(const DismProcess&) = delete;
  DismProcess& operator=(const DismProcess&) = delete;
  ~DismProcess() {
    if (!settled_) {
      (void)child_->terminate(1);
      (void)child_->wait(std::chrono::milliseconds(5000));
    }
  }
  [[nodiscard]] platform::ChildProcess& child() { return *child_; }

  asio::awaitable<void> kill_and_wait() {
    (void)child_->terminate(1);
    auto waiting = platform::wait_for_exit(*child_, poll_);
    (void)co_await std::move(waiting);
    settled_ = true;
  }
  asio::awaitable<platform::WinResult<std::uint32_t>> wait_exit() {
    auto waiting = platform::wait_for_exit(*child_, poll_);
    auto waited = co_await std::move(waiting);
    if (!waited) co_return std::unexpected(waited.error());
    settled_ = true;
    co_return child_->exit_code();
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::chrono::nanoseconds poll_;
  bool settled_ = false;
};

void log_outcome(std::span<const std::string> args, const DismRun& run, std::optional<std::chrono::nanoseconds> limit,
                 std::chrono::steady_clock::time_point started) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::vector<std::string> arg_list(args.begin(), args.end());
  const auto shown = debug::dbg(arg_list);
  switch (run.outcome.kind) {
    case DismOutcome::Kind::Exited: {
      const auto code = run.outcome.exit_code;
      if (code && (*code == 0 || *code == 3010)) {
        log::info(kOutcomeLogTarget, "DISM {} finished after {:.1f}s", shown, elapsed);
      } else {
        const std::string code_text =
            code ? fmt::format("Some(\"0x{:08X}\")", static_cast<std::uint32_t>(*code)) : std::string("None");
        log::warn(kOutcomeLogTarget, "DISM {} exited with code {} after {:.1f}s", shown, code_text, elapsed);
      }
      break;
    }
    case DismOutcome::Kind::Stalled:
      log::warn(kOutcomeLogTarget, "DISM {} stalled after {:.1f}s", shown, elapsed);
      break;
    case DismOutcome::Kind::LimitReached:
      log::warn(kOutcomeLogTarget, "DISM {} stopped at its {}s limit", shown,
                limit ? std::chrono::duration_cast<std::chrono::seconds>(*limit).count() : 0);
      break;
  }
  log::info(kOutcomeLogTarget, "DISM {} details: {}", shown, run.details);
}

}  // namespace

DismOperation dism_analyze_component_store() {
  return operation("/AnalyzeComponentStore", 600s, ipc::ActionStage::ComponentStoreAnalysis);
}
DismOperation dism_start_component_cleanup() {
  return operation("/StartComponentCleanup", 900s, ipc::ActionStage::ComponentStoreCleanup);
}
DismOperation dism_check_health() {
  return operation("/CheckHealth", 300s, ipc::ActionStage::ComponentStoreHealthCheck);
}
DismOperation dism_scan_health() { return operation("/ScanHealth", 1200s, ipc::ActionStage::ComponentStoreScan); }
DismOperation dism_restore_health() {
  return operation("/RestoreHealth", 1800s, ipc::ActionStage::ComponentStoreRepair);
}

std::vector<std::string> split_output_lines(std::string& buffer, std::span<const std::uint8_t> bytes) {
  std::vector<std::string> lines;
  std::string_view incoming(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (;;) {
    const auto brk = incoming.find_first_of("\r\n");
    if (brk == std::string_view::npos) {
      buffer.append(incoming);
      return lines;
    }
    // A line that began in an earlier read is joined first; others are cut from the read itself.
    std::optional<std::string> line;
    if (buffer.empty()) {
      line = clean_line(incoming.substr(0, brk));
    } else {
      buffer.append(incoming.substr(0, brk));
      line = clean_line(buffer);
      buffer.clear();
    }
    if (line) lines.push_back(std::move(*line));
    incoming.remove_prefix(brk + 1);
  }
}

std::optional<std::string> take_output_tail(std::string& buffer) {
  auto line = clean_line(buffer);
  buffer.clear();
  return line;
}

std::optional<float> dism_progress_value(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto is_run_char = [&](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!is_run_char(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && is_run_char(line[i])) ++i;
    const std::string_view run = line.substr(start, i - start);
    if (run.find('.') == std::string_view::npos) continue;
    float value = 0;
    auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (ec != std::errc() || end != run.data() + run.size()) continue;
    if (value >= 0.0F && value <= 100.0F) return value;
  }
  return std::nullopt;
}

void DismDetails::add_line(std::string_view line) {
  if (!in_section_ && line.find(kDismSectionMarker) != std::string_view::npos) in_section_ = true;
  if (in_section_ || line.find("operation completed") != std::string_view::npos ||
      line.find("component store corruption") != std::string_view::npos) {
    text_.append(text::trim_white_space(line));
    text_.push_back('\n');
  }
}

void complete_progress_phase(ProgressPhase& phase) {
  const float old = phase.current;
  phase.current = 100.0F;
  const float increment = (100.0F - old) * phase.span / 100.0F;
  if (increment > 0.0F) (void)phase.sender.try_send(ActionProgressEvent::progress(increment));
}

diagnostics::IoError cancelled_io_error() {
  return diagnostics::IoError::custom(diagnostics::IoErrorKind::Interrupted, "cancelled");
}

asio::awaitable<std::expected<DismRun, diagnostics::IoError>> run_dism(const DismTools& tools,
                                                                       std::optional<std::chrono::nanoseconds> limit,
                                                                       std::vector<std::string> args,
                                                                       ProgressPhase& phase,
                                                                       runtime::CancellationToken cancel) {
  const auto started = std::chrono::steady_clock::now();
  platform::SpawnOptions options;
  options.image = tools.system_folder.join("DISM.exe");
  options.arguments = args;
  options.arguments.push_back("/English");
  options.pipe_stdout = true;
  auto spawned = tools.processes->spawn(co_await asio::this_coro::executor, options);
  if (!spawned) co_return std::unexpected(diagnostics::IoError::from_os(spawned.error()));
  DismProcess dism(std::move(*spawned), tools.exit_poll_interval);
  platform::PipeStream* out = dism.child().std_out();
  if (out == nullptr)
    co_return std::unexpected(
        diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, "DISM stdout was not captured"));

  std::optional<runtime::Clock::time_point> deadline;
  if (limit) deadline = runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(*limit);
  std::deque<std::string> pending;
  std::string buffer;
  std::vector<std::uint8_t> chunk(kReadChunkBytes);
  bool end_of_output = false;
  bool reporting = true;
  DismDetails details;
  DismRun run;

  for (;;) {
    // Cancellation before the deadline before output.
    if (cancel.is_cancelled()) {
      co_await dism.kill_and_wait();
      co_return std::unexpected(cancelled_io_error());
    }
    if (deadline && runtime::Clock::now() >= *deadline) {
      log::warn(kRunLogTarget, "DISM ran for {}; killing it", debug::dbg(limit));
      co_await dism.kill_and_wait();
      complete_progress_phase(phase);
      run.outcome = {DismOutcome::Kind::LimitReached, std::nullopt};
      break;
    }
    if (!pending.empty()) {
      const std::string line = std::move(pending.front());
      pending.pop_front();
      details.add_line(line);
      if (reporting) {
        if (auto value = dism_progress_value(line)) {
          auto advancing = advance_progress_to(phase, *value);
          if (!co_await std::move(advancing)) {
            log::warn(kRunLogTarget, "completion sender closed in run_dism; still reading DISM output");
            reporting = false;
          }
        }
      }
      continue;
    }
    if (end_of_output) {
      auto waiting = dism.wait_exit();
      auto code = co_await std::move(waiting);
      if (!code) co_return std::unexpected(diagnostics::IoError::from_os(code.error()));
      auto advancing = advance_progress_to(phase, 100.0F);
      (void)co_await std::move(advancing);
      run.outcome = {DismOutcome::Kind::Exited, static_cast<std::int32_t>(*code)};
      break;
    }

    auto reading = out->read_some(std::span(chunk));
    auto bounded = runtime::with_timeout(std::chrono::duration_cast<runtime::Clock::duration>(tools.silence_limit),
                                         std::move(reading));
    // Named events: g++ 12 may destroy temporaries of a co_await's full expression twice.
    auto on_cancel = cancel.on_cancelled();
    runtime::When on_deadline(deadline.has_value(), runtime::Deadline(deadline.value_or(runtime::Clock::now())));
    auto on_output = runtime::on_complete(std::move(bounded));
    auto selecting = runtime::select(std::move(on_cancel), std::move(on_deadline), std::move(on_output));
    auto got = co_await std::move(selecting);
    if (got.index() == 0) continue;  // cancelled: handled at the top of the loop
    if (got.index() == 1) continue;  // the deadline: likewise
    auto& read = std::get<2>(got);
    if (!read) {
      log::warn(kRunLogTarget, "DISM produced no output for {}; killing it", debug::dbg(tools.silence_limit));
      co_await dism.kill_and_wait();
      auto advancing = advance_progress_to(phase, 100.0F);
      (void)co_await std::move(advancing);
      run.outcome = {DismOutcome::Kind::Stalled, std::nullopt};
      break;
    }
    if (!*read) {
      co_await dism.kill_and_wait();
      co_return std::unexpected(diagnostics::IoError::from_os(read->error()));
    }
    if (**read == 0) {
      end_of_output = true;
      if (auto tail = take_output_tail(buffer)) pending.push_back(std::move(*tail));
      continue;
    }
    auto lines = split_output_lines(buffer, std::span(chunk.data(), **read));
    for (auto& line : lines) pending.push_back(std::move(line));
  }
  run.details = details.take();
  log_outcome(args, run, limit, started);
  co_return run;
}

}  // namespace vexa::optimizer
