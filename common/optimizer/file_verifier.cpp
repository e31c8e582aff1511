/*
 * Runs the system file check as a chain of coroutines: scan, reboot test, component store stages,
 * second scan. Two stage wrappers open a progress phase and run one tool in it, the middle
 * function strings them together, and the outermost one converts errors and stores the completion
 * time. Three outcomes travel separately: an IoError of kind Interrupted means cancellation, other
 * IoErrors mean that a stage could not run, and everything learned about the system is an ordinary
 * result. The stages run strictly one after another and share the cancellation token and the
 * progress sender.
 */
#include "common/optimizer/file_verifier.h"

#include <array>

#include "common/optimizer/registry.h"
#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/tweaks.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

namespace fv = ipc::file_verifier;
using diagnostics::IoError;
using diagnostics::IoErrorKind;

// Searched for as an exact substring of the analysis output; different spacing or wording counts
// as no recommendation, and the cleanup is skipped.
constexpr std::string_view kCleanupRecommended = "Component Store Cleanup Recommended : Yes";
constexpr std::array<std::uint32_t, 4> kRepairSourceCodes{0x800F081F, 0x800F0906, 0x800F0907, 0x800F0915};
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorCantAccessFile = 1920;

bool is_interrupted(const IoError& e) { return e.kind == IoErrorKind::Interrupted; }

// The repair's outcome as the action's result, or nullopt when the second scan decides.
std::optional<ipc::FileVerifierResult> repair_result(const DismOutcome& outcome) {
  // An outcome of a kind other than Exited is reported as a timeout, and its exit code is not
  // looked at.
  if (outcome.kind != DismOutcome::Kind::Exited) return fv::RepairTimedOut{};
  if (!outcome.exit_code) return fv::RepairFailed{std::nullopt};
  // The repair source codes have their top bit set, so the comparison is done unsigned: a status
  // held as -2146498529 becomes 0x800F081F and matches.
  const auto code = static_cast<std::uint32_t>(*outcome.exit_code);
  // Neither code proves that the files are now good, so both leave the verdict to the second scan.
  if (code == 0 || code == 3010) return std::nullopt;
  for (const auto source : kRepairSourceCodes)
    if (code == source) return fv::RepairSourceUnavailable{code};
  return fv::RepairFailed{code};
}

// Stages 2 to 6: the result, or the error that stopped them.
asio::awaitable<std::expected<std::optional<ipc::FileVerifierResult>, IoError>> repair_component_store(
    const FileVerifierTools& tools, const runtime::Sender<ActionProgressEvent>& progress,
    runtime::CancellationToken cancel) {
  // An asio awaitable starts only when it is awaited, so this line runs nothing yet. tools and
  // progress are held by reference and must outlive the whole coroutine.
  auto analysing = run_dism_stage(tools, progress, cancel, dism_analyze_component_store(), 5.0F);
  auto analysis = co_await std::move(analysing);
  if (!analysis) co_return std::unexpected(analysis.error());
  // Only this text decides about the cleanup; the analysis run's own outcome is not examined.
  if (analysis->details.find(kCleanupRecommended) != std::string::npos) {
    auto cleaning = run_dism_stage(tools, progress, cancel, dism_start_component_cleanup(), 10.0F);
    auto cleanup = co_await std::move(cleaning);
    if (!cleanup) co_return std::unexpected(cleanup.error());
  }
  // For the stages before the repair, only an IoError stops the sequence. Their exit codes are not
  // read here, so a stage that ran and reported a problem still leads on to the repair.
  auto checking = run_dism_stage(tools, progress, cancel, dism_check_health(), 2.0F);
  auto check = co_await std::move(checking);
  if (!check) co_return std::unexpected(check.error());
  auto scanning = run_dism_stage(tools, progress, cancel, dism_scan_health(), 13.0F);
  auto scan = co_await std::move(scanning);
  if (!scan) co_return std::unexpected(scan.error());
  auto repairing = run_dism_stage(tools, progress, cancel, dism_restore_health(), 20.0F);
  auto repair = co_await std::move(repairing);
  if (!repair) co_return std::unexpected(repair.error());
  // Callers get three cases: an error, a final result, or nullopt, which asks for the second scan.
  co_return repair_result(repair->outcome);
}

}  // namespace

// Asks the registry first and the file only when the key is absent. The environment, registry and
// files pointers in tools are dereferenced unchecked and must be set.
std::expected<bool, IoError> servicing_reboot_pending(const FileVerifierTools& tools) {
  const std::string key_path = unscramble_str(scrambled::kServicingRebootKey);
  const auto pending = windows_folder(*tools.sfc.environment).join("WinSxS").join("pending.xml");
  auto key =
      open_key_if_exists(*tools.registry, platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                         key_path, platform::reg::kKeyRead);
  // The custom error keeps the kind derived from the Windows code, while its text also names the
  // failed operation and the key.
  if (!key)
    return std::unexpected(
        IoError::custom(diagnostics::io_error_kind_of(key.error().code),
                        RegistryError::from(RegistryOperation::Open, key_path, std::nullopt, key.error()).text()));
  // The key's existence alone is the signal; none of its values are read.
  if (*key) return true;
  // Opening for attributes is enough, because only the presence of the file matters, not its
  // contents.
  auto opened = tools.sfc.files->open_for_attributes(pending);
  if (opened) return true;
  const std::uint32_t code = opened.error().code;
  // Either the file or a folder on its path is missing, which is the one case that means no reboot
  // is pending.
  if (code == platform::win::kFileNotFound || code == platform::win::kPathNotFound) return false;
  // These codes show that something is there but cannot be opened, so the answer is still yes.
  if (code == kErrorSharingViolation || code == kErrorCantAccessFile) return true;
  return std::unexpected(IoError::from_os(opened.error()));
}

asio::awaitable<std::expected<SfcVerdict, IoError>> run_sfc_stage(const FileVerifierTools& tools,
                                                                  const runtime::Sender<ActionProgressEvent>& progress,
                                                                  runtime::CancellationToken cancel,
                                                                  ipc::ActionStage stage, float span) {
  // Tested before the phase begins, so a cancelled run does not announce a stage that will not
  // start.
  if (cancel.is_cancelled()) co_return std::unexpected(cancelled_io_error());
  auto beginning = begin_progress_phase(progress, stage, span);
  ProgressPhase phase = co_await std::move(beginning);
  auto scanning = run_sfc_scan(tools.sfc, phase, cancel);
  // Awaiting here, instead of handing the awaitable back, keeps phase alive in this frame until
  // the scan has ended.
  co_return co_await std::move(scanning);
}

asio::awaitable<std::expected<DismRun, IoError>> run_dism_stage(const FileVerifierTools& tools,
                                                                const runtime::Sender<ActionProgressEvent>& progress,
                                                                runtime::CancellationToken cancel,
                                                                DismOperation operation, float span) {
  if (cancel.is_cancelled()) co_return std::unexpected(cancelled_io_error());
  auto beginning = begin_progress_phase(progress, operation.stage, span);
  ProgressPhase phase = co_await std::move(beginning);
  auto running = run_dism(tools.dism, std::chrono::duration_cast<std::chrono::nanoseconds>(operation.limit),
                          operation.args, phase, cancel);
  co_return co_await std::move(running);
}

// progress is taken by value because the stages only refer to it; this frame's copy lives until
// the last of them is done.
asio::awaitable<std::expected<ipc::FileVerifierResult, IoError>> verify_system_files(
    const FileVerifierTools& tools, runtime::Sender<ActionProgressEvent> progress, runtime::CancellationToken cancel) {
  // The spans add up to 100 when all stages run: 30 here, 5 + 10 + 2 + 13 + 20 for the component
  // store and 20 for the rescan. Without the cleanup the sum is 90.
  auto scanning = run_sfc_stage(tools, progress, cancel, ipc::ActionStage::SystemFileScan, 30.0F);
  auto first = co_await std::move(scanning);
  if (!first) co_return std::unexpected(first.error());
  // Only Verified ends the action here; an Unconfirmed verdict goes on to the repair as well.
  if (*first == SfcVerdict::Verified) co_return fv::Verified{};

  // A reboot state that cannot be read is only logged and the repair goes ahead; a pending reboot
  // ends the action before DISM is started.
  auto pending = servicing_reboot_pending(tools);
  if (!pending)
    log::warn(kFileVerifierLogTarget, "could not read the servicing reboot state: {}", pending.error().text());
  else if (*pending)
    co_return fv::RestartRequired{};

  auto repairing = repair_component_store(tools, progress, cancel);
  auto repaired = co_await std::move(repairing);
  if (!repaired) {
    // Must come before the general handling below, or a cancelled repair would be reported as
    // RepairFailed.
    if (is_interrupted(repaired.error())) co_return std::unexpected(repaired.error());
    log::error(kFileVerifierLogTarget, "component store repair could not run: {}", repaired.error().text());
    co_return fv::RepairFailed{std::nullopt};
  }
  // The first star unwraps the expected, the second the optional result inside it.
  if (*repaired) co_return **repaired;

  auto rescanning = run_sfc_stage(tools, progress, cancel, ipc::ActionStage::SystemFileRescan, 20.0F);
  auto second = co_await std::move(rescanning);
  // Unlike an error in the repair stages, one in either scan is passed up as an error, even after
  // a successful repair.
  if (!second) co_return std::unexpected(second.error());
  if (*second == SfcVerdict::Verified) co_return fv::Repaired{};
  if (*second == SfcVerdict::Unconfirmed) co_return fv::FilesUnconfirmed{};
  co_return fv::FilesNotRepaired{};
}

asio::awaitable<std::expected<ipc::FileVerifierResult, OptimizerRunError>> run_file_verifier(
    const FileVerifierTools& tools, std::optional<store::Tree> database, runtime::Sender<ActionProgressEvent> progress,
    runtime::CancellationToken cancel) {
  auto verifying = verify_system_files(tools, std::move(progress), cancel);
  auto result = co_await std::move(verifying);
  if (!result) {
    if (is_interrupted(result.error())) co_return std::unexpected(OptimizerRunError::cancelled());
    co_return std::unexpected(OptimizerRunError::file_verification_failed(result.error()));
  }
  // Catches a cancellation that arrived after the last stage's own checks: the finished result is
  // then dropped, neither logged nor recorded.
  if (cancel.is_cancelled()) co_return std::unexpected(OptimizerRunError::cancelled());
  log::info(kRunLogTarget, "file verifier result: {}", debug::dbg(*result));
  if (database) {
    const auto seconds = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(tools.now().time_since_epoch()).count());
    std::array<std::uint8_t, 8> bytes{};
    // Writes the seconds lowest byte first whatever the machine's byte order: 258 is stored as 02
    // 01 followed by six zero bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(seconds) >> (8 * i));
    // A completed run is recorded whatever its result, RepairFailed included. A failed insert is
    // logged and does not change what the caller receives.
    if (auto stored = database->insert(kPreviouslyRestartedKey, std::span<const std::uint8_t>(bytes)); !stored)
      log::error(kRunLogTarget, "failed to set previously_restarted: {}", stored.error().text);
  }
  co_return std::move(*result);
}

}  // namespace vexa::optimizer
