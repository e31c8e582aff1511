#include "common/optimizer/sfc_scan.h"

#include <charconv>
#include <vector>

#include "common/optimizer/dism.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {
namespace {

constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kMinimumKeptText = 6;
constexpr std::string_view kCannotRepair = "[SR] Cannot repair member file";
constexpr std::string_view kCouldNotReproject = "[SR] Could not reproject corrupted file";
constexpr std::string_view kVerifyComplete = "[SR] Verify complete";

using runtime::Clock;

Clock::duration clock_duration(std::chrono::nanoseconds d) { return std::chrono::duration_cast<Clock::duration>(d); }

std::string decode(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool has_exited(platform::ChildProcess& child) {
  auto ended = child.wait(std::chrono::milliseconds(0));
  return ended && *ended;
}

// Gives the process the grace period to end by itself, then terminates it.
asio::awaitable<SfcExit> wait_for_sfc_exit(const SfcTools& tools, platform::ChildProcess& child) {
  const auto deadline = Clock::now() + clock_duration(tools.durations.exit_grace);
  for (;;) {
    if (has_exited(child)) co_return SfcExit::Finished;
    if (Clock::now() >= deadline) break;
    co_await runtime::sleep(clock_duration(tools.durations.exit_poll));
  }
  const auto terminated = child.terminate(0);
  log::warn(kCommandsLogTarget, "sfc stopped before exiting, r={}",
            terminated ? std::string("Ok(())") : fmt::format("Err({})", terminated.error().code));
  co_return SfcExit::Stopped;
}

SfcVerdict read_verdict(platform::FileSystem& files, const platform::WinPath& log_path,
                        const platform::WinResult<platform::FileIdentity>& mark) {
  if (!mark) {
    log::warn(kCommandsLogTarget, "could not mark {} before SFC: {}", log_path.text(),
              diagnostics::IoError::from_os(mark.error()).text());
    return SfcVerdict::Unconfirmed;
  }
  auto now = files.file_identity(log_path);
  if (!now) {
    log::warn(kCommandsLogTarget, "could not read {}: {}", log_path.text(),
              diagnostics::IoError::from_os(now.error()).text());
    return SfcVerdict::Unconfirmed;
  }
  const auto replaced = [&](const platform::FileIdentity& id) {
    return id.volume_serial != mark->volume_serial || id.file_index != mark->file_index || id.size < mark->size;
  };
  if (replaced(*now)) {
    log::warn(kCommandsLogTarget, "{} was replaced or truncated during SFC", log_path.text());
    return SfcVerdict::Unconfirmed;
  }
  auto tail = files.read_file_from(log_path, mark->size);
  if (!tail) {
    log::warn(kCommandsLogTarget, "could not read {}: {}", log_path.text(),
              diagnostics::IoError::from_os(tail.error()).text());
    return SfcVerdict::Unconfirmed;
  }
  // The file read must still be the marked one.
  if (replaced(tail->identity)) {
    log::warn(kCommandsLogTarget, "{} was replaced or truncated during SFC", log_path.text());
    return SfcVerdict::Unconfirmed;
  }
  return sfc_verdict_of_log_text(decode(tail->bytes));
}

}  // namespace

std::string_view sfc_verdict_name(SfcVerdict verdict) {
  switch (verdict) {
    case SfcVerdict::Verified: return "Verified";
    case SfcVerdict::Unrepaired: return "Unrepaired";
    case SfcVerdict::Unconfirmed: break;
  }
  return "Unconfirmed";
}

std::string_view sfc_exit_name(SfcExit exit) { return exit == SfcExit::Finished ? "Finished" : "Stopped"; }

platform::WinPath windows_folder(platform::SystemEnvironment& environment) {
  return platform::WinPath(environment.variable("SystemRoot").value_or("C:\\Windows"));
}

std::optional<int> sfc_chunk_percentage(std::string_view text) {
  const auto percent = text.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  const std::string_view before = text::trim_trailing_white_space(text.substr(0, percent));
  std::size_t digits = 0;
  while (digits < before.size() && before[before.size() - 1 - digits] >= '0' &&
         before[before.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view number = before.substr(before.size() - digits);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || value > 100) return std::nullopt;
  return value;
}

SfcVerdict sfc_verdict_of_log_text(std::string_view appended) {
  if (appended.find(kCannotRepair) != std::string_view::npos ||
      appended.find(kCouldNotReproject) != std::string_view::npos)
    return SfcVerdict::Unrepaired;
  if (appended.find(kVerifyComplete) != std::string_view::npos) return SfcVerdict::Verified;
  return SfcVerdict::Unconfirmed;
}

asio::awaitable<std::expected<SfcVerdict, diagnostics::IoError>> run_sfc_scan(const SfcTools& tools,
                                                                              ProgressPhase& phase,
                                                                              runtime::CancellationToken cancel) {
  const platform::WinPath windows = windows_folder(*tools.environment);
  const platform::WinPath log_path = windows.join("Logs").join("CBS").join("CBS.log");
  const auto mark = tools.files->file_identity(log_path);

  // cmd.exe and sfc.exe by their full paths in System32, never by a search.
  const platform::WinPath system = windows.join("System32");
  platform::SpawnOptions options;
  options.image = system.join("cmd.exe");
  options.arguments = {"/C", system.join("sfc.exe").text(), "/scannow"};
  options.pseudo_console = platform::SpawnOptions::ConsoleSize{80, 25};
  auto spawned = tools.processes->spawn(co_await asio::this_coro::executor, options);
  if (!spawned) co_return std::unexpected(diagnostics::IoError::from_os(spawned.error()));
  std::unique_ptr<platform::ChildProcess> child = std::move(*spawned);
  platform::PipeStream* console = child->std_out();
  if (console == nullptr)
    co_return std::unexpected(
        diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, "the pseudo console has no output"));

  std::vector<std::uint8_t> chunk(kReadChunk, 0);
  std::string details;
  // Set when the run was cancelled: the line to log. The console is closed only once the loop's
  // abandoned read is gone.
  std::string_view cancelled;

  for (;;) {
    if (has_exited(*child)) break;
    if (cancel.is_cancelled()) {
      cancelled = "SFC cancelled, exiting";
      break;
    }
    // The read, the cancellation and the silence limit race in one select, so a read that loses
    // has ended before the select returns: the console it reads stays alive until then.
    auto reading = console->read_some(std::span(chunk));
    // Named events: g++ 12 may destroy temporaries of a co_await's full expression twice.
    auto on_cancel = cancel.on_cancelled();
    auto on_output = runtime::on_complete(std::move(reading));
    auto silence = runtime::after(clock_duration(tools.durations.silence_limit));
    auto selecting = runtime::select(std::move(on_cancel), std::move(on_output), std::move(silence));
    auto got = co_await std::move(selecting);
    if (got.index() == 0) {
      cancelled = "SFC cancelled while reading, exiting";
      break;
    }
    if (got.index() == 2) {
      log::warn(kCommandsLogTarget, "sfc produced no output for {}", debug::dbg(tools.durations.silence_limit));
      break;
    }
    auto* read = &std::get<1>(got);
    if (!*read) {
      log::error(kCommandsLogTarget, "sfc read error (exiting): {}",
                 diagnostics::IoError::from_os(read->error()).text());
      console->close();
      break;
    }
    if (**read == 0) {
      log::info(kCommandsLogTarget, "sfc read==0, exiting");
      console->close();
      break;
    }
    const std::string text = decode(std::span(chunk.data(), **read));
    if (auto percent = sfc_chunk_percentage(text)) {
      auto advancing = advance_progress_to(phase, static_cast<float>(*percent));
      if (!co_await std::move(advancing)) {
        log::info(kCommandsLogTarget, "sfc progress receiver closed, exiting");
        break;
      }
      continue;
    }
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.size() >= kMinimumKeptText) {
      details.append(trimmed);
      details.push_back('\n');
    }
  }

  // An abandoned read ends on the executor: let it go before the console is closed.
  const auto let_abandoned_read_end = []() -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  };
  if (!cancelled.empty()) {
    log::warn(kCommandsLogTarget, "{}", cancelled);
    (void)child->terminate(0);
    co_await let_abandoned_read_end();
    child.reset();
    co_return std::unexpected(cancelled_io_error());
  }

  auto waiting = wait_for_sfc_exit(tools, *child);
  const SfcExit exit = co_await std::move(waiting);
  log::info(kCommandsLogTarget, "sfc read loop exited: {}", sfc_exit_name(exit));
  auto advancing = advance_progress_to(phase, 100.0F);
  (void)co_await std::move(advancing);
  co_await let_abandoned_read_end();
  child.reset();

  log::info(kCommandsLogTarget, "sfc details: {}", details);
  SfcVerdict verdict = SfcVerdict::Unconfirmed;
  if (exit == SfcExit::Finished) verdict = read_verdict(*tools.files, log_path, mark);
  log::info(kCommandsLogTarget, "sfc result: {}", sfc_verdict_name(verdict));
  co_return verdict;
}

}  // namespace vexa::optimizer
