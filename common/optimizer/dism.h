#pragma once
// One DISM servicing operation on the running system (the disk cleanup's component store cleanup,
// the file verifier's analysis, health check, scan and repair): DISM is started from the system
// folder with the operation's arguments and /English, its output read as it comes (carriage-return
// redraws split like line feeds), its percentages turned into progress of the caller's phase and
// the lines that matter kept as details. It is stopped on cancellation, at the operation's limit,
// or after a long silence. The outcome is returned for the caller to judge. A run is polled inside
// its caller's task and owns its DISM process: none outlives it.
// Log targets common::optimizer::run::platform_impl::commands::dism (the run) and
// common::optimizer::run::platform_impl::commands (the outcome lines).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/diagnostics/io_error.h"
#include "common/ipc/optimizer_events.h"
#include "common/optimizer/progress.h"
#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/cancellation.h"

namespace vexa::optimizer {

inline constexpr std::string_view kDismSectionMarker = "Component Store (WinSxS) information";
inline constexpr std::chrono::seconds kDismSilenceLimit{600};

struct DismOperation {
  std::vector<std::string> args;  // without /English
  std::chrono::seconds limit;
  ipc::ActionStage stage;
};
[[nodiscard]] DismOperation dism_analyze_component_store();  // 600 s
[[nodiscard]] DismOperation dism_start_component_cleanup();  // 900 s
[[nodiscard]] DismOperation dism_check_health();             // 300 s
[[nodiscard]] DismOperation dism_scan_health();              // 1200 s
[[nodiscard]] DismOperation dism_restore_health();           // 1800 s

struct DismOutcome {
  enum class Kind : std::uint8_t { Exited, Stalled, LimitReached };
  Kind kind = Kind::Exited;
  std::optional<std::int32_t> exit_code;  // Exited
  friend bool operator==(const DismOutcome&, const DismOutcome&) = default;
};

struct DismRun {
  std::string details;  // kept lines, each trimmed and followed by "\n"
  DismOutcome outcome;
};

// Appends `bytes` to `buffer` and returns the complete lines: cut at every CR or LF, decoded
// (invalid sequences replaced), trimmed, empty ones dropped. The rest stays in the buffer.
[[nodiscard]] std::vector<std::string> split_output_lines(std::string& buffer, std::span<const std::uint8_t> bytes);
// Empties the buffer: its content decoded and trimmed, or nullopt when that is empty.
[[nodiscard]] std::optional<std::string> take_output_tail(std::string& buffer);

// The first run of digits and full stops holding a full stop that parses as a value 0..100.
[[nodiscard]] std::optional<float> dism_progress_value(std::string_view line);

// What a run keeps of DISM's lines: every line from the section marker on, before it only lines
// with "operation completed" or "component store corruption".
class DismDetails {
 public:
  void add_line(std::string_view line);
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::string take() { return std::move(text_); }

 private:
  bool in_section_ = false;
  std::string text_;
};

// Sets the phase to 100 and sends the rest of its span without waiting (nothing when the channel
// is full or closed, or nothing is due).
void complete_progress_phase(ProgressPhase& phase);

// How the tool runs of the health actions report a cancellation: kind Interrupted, "cancelled".
[[nodiscard]] diagnostics::IoError cancelled_io_error();

struct DismTools {
  std::shared_ptr<platform::Processes> processes;
  platform::WinPath system_folder;  // DISM.exe is started from here
  std::chrono::nanoseconds silence_limit = kDismSilenceLimit;
  std::chrono::nanoseconds exit_poll_interval = std::chrono::milliseconds(10);
};

// Cancellation is an Interrupted I/O error "cancelled".
[[nodiscard]] asio::awaitable<std::expected<DismRun, diagnostics::IoError>> run_dism(
    const DismTools& tools, std::optional<std::chrono::nanoseconds> limit, std::vector<std::string> args,
    ProgressPhase& phase, runtime::CancellationToken cancel);

}  // namespace vexa::optimizer
