#pragma once
// One System File Checker run for the file verifier: "sfc /scannow" through cmd.exe in a pseudo
// console of 80 x 25, its percentages moving the caller's progress phase and its other text kept
// as details for the log, stopped on cancellation or when the console stays silent. The verdict
// comes from what the run appended to the servicing log C:\Windows\Logs\CBS\CBS.log, never from
// the console. Log target common::optimizer::run::platform_impl::commands.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "common/diagnostics/io_error.h"
#include "common/optimizer/progress.h"
#include "libs/platform/file_system.h"
#include "libs/platform/processes.h"
#include "libs/platform/system_environment.h"
#include "libs/runtime/cancellation.h"

namespace vexa::optimizer {

inline constexpr std::string_view kCommandsLogTarget = "common::optimizer::run::platform_impl::commands";

enum class SfcVerdict : std::uint8_t { Verified, Unrepaired, Unconfirmed };
enum class SfcExit : std::uint8_t { Finished, Stopped };
[[nodiscard]] std::string_view sfc_verdict_name(SfcVerdict verdict);
[[nodiscard]] std::string_view sfc_exit_name(SfcExit exit);

struct SfcDurations {
  std::chrono::nanoseconds silence_limit = std::chrono::seconds(120);  // per read
  std::chrono::nanoseconds exit_grace = std::chrono::seconds(5);
  std::chrono::nanoseconds exit_poll = std::chrono::milliseconds(100);
};

struct SfcTools {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::SystemEnvironment> environment;
  SfcDurations durations;
};

// %SystemRoot% (C:\Windows when unset).
[[nodiscard]] platform::WinPath windows_folder(platform::SystemEnvironment& environment);

// The percentage one console chunk shows: the digits right before its first "%" (white space
// between allowed), 0..100; nothing otherwise.
[[nodiscard]] std::optional<int> sfc_chunk_percentage(std::string_view text);

// The verdict of text appended to the servicing log.
[[nodiscard]] SfcVerdict sfc_verdict_of_log_text(std::string_view appended);

// The scan; cancellation is the Interrupted error "cancelled".
[[nodiscard]] asio::awaitable<std::expected<SfcVerdict, diagnostics::IoError>> run_sfc_scan(
    const SfcTools& tools, ProgressPhase& phase, runtime::CancellationToken cancel);

}  // namespace vexa::optimizer
