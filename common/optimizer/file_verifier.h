#pragma once
// The file verifier health action: a System File Checker scan; when it is not clean and Windows is
// not waiting for a servicing reboot, DISM's component store stages (analysis, a recommended
// cleanup, health check, scan, repair) and, after a successful repair, a second scan. Each stage
// reports its own progress phase. A completed run records its time in the service database under
// "previously_restarted". Log target common::optimizer::file_verifier.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <asio.hpp>

#include "common/diagnostics/io_error.h"
#include "common/ipc/optimizer_events.h"
#include "common/optimizer/dism.h"
#include "common/optimizer/errors.h"
#include "common/optimizer/sfc_scan.h"
#include "libs/platform/registry.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/store.h"

namespace vexa::optimizer {

inline constexpr std::string_view kFileVerifierLogTarget = "common::optimizer::file_verifier";
inline constexpr std::string_view kPreviouslyRestartedKey = "previously_restarted";

struct FileVerifierTools {
  SfcTools sfc;
  DismTools dism;
  std::shared_ptr<platform::Registry> registry;
  // The time the record holds (the system clock outside tests).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Whether Windows waits for a servicing reboot: the reboot key, else WinSxS\pending.xml below the
// Windows folder (present, in use or unopenable counts as pending).
[[nodiscard]] std::expected<bool, diagnostics::IoError> servicing_reboot_pending(const FileVerifierTools& tools);

[[nodiscard]] asio::awaitable<std::expected<SfcVerdict, diagnostics::IoError>> run_sfc_stage(
    const FileVerifierTools& tools, const runtime::Sender<ActionProgressEvent>& progress,
    runtime::CancellationToken cancel, ipc::ActionStage stage, float span);
[[nodiscard]] asio::awaitable<std::expected<DismRun, diagnostics::IoError>> run_dism_stage(
    const FileVerifierTools& tools, const runtime::Sender<ActionProgressEvent>& progress,
    runtime::CancellationToken cancel, DismOperation operation, float span);

// The stage sequence; cancellation is the Interrupted error "cancelled".
[[nodiscard]] asio::awaitable<std::expected<ipc::FileVerifierResult, diagnostics::IoError>> verify_system_files(
    const FileVerifierTools& tools, runtime::Sender<ActionProgressEvent> progress, runtime::CancellationToken cancel);

// The action: Cancelled or FileVerificationFailed, or the result (recorded in `database` when given).
[[nodiscard]] asio::awaitable<std::expected<ipc::FileVerifierResult, OptimizerRunError>> run_file_verifier(
    const FileVerifierTools& tools, std::optional<store::Tree> database, runtime::Sender<ActionProgressEvent> progress,
    runtime::CancellationToken cancel);

}  // namespace vexa::optimizer
