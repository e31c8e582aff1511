#pragma once
// The drift-check schedule as stored under "scheduler" in "optimizer_reports", its baseline (the
// stored contract's expectations a drift check can verify) and the scheduler's error texts.
// Callers hold `OptimizerReportStoreLock` across load, change and save; nothing here takes it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/verification_contract.h"
#include "src/contract/optimizer_records.h"
#include "src/optimizer/report.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app::optimizer {

inline constexpr std::string_view kSchedulerTarget = "VEXA::optimizer::scheduler";
inline constexpr std::uint32_t kMaxCycleHours = 8760;
inline constexpr std::uint32_t kDefaultCycleHours = 24;

using contract::OptimizerSchedulerState;

struct OptimizerSchedulerError {
  enum class Kind : std::uint8_t { CycleHoursOutOfRange, NotConfigured, Stopped, Storage, Serialize };
  Kind kind = Kind::Storage;
  std::uint64_t hours = 0;  // CycleHoursOutOfRange
  std::string text;         // Storage, Serialize: the underlying error
  [[nodiscard]] std::string display() const;
  static OptimizerSchedulerError storage(std::string text) { return {Kind::Storage, 0, std::move(text)}; }
};

[[nodiscard]] OptimizerSchedulerState default_scheduler_state();

// Nothing stored: nullopt. A stored value of the wrong shape reads as the default state.
[[nodiscard]] std::expected<std::optional<OptimizerSchedulerState>, OptimizerSchedulerError>
load_optimizer_scheduler_state(FrontendStores& stores);
[[nodiscard]] std::expected<void, OptimizerSchedulerError> save_optimizer_scheduler_state(
    FrontendStores& stores, const OptimizerSchedulerState& state);
// Saves `state` with nextDueAt = now + 60 s.
[[nodiscard]] std::expected<void, OptimizerSchedulerError> save_scheduler_retry_due(
    FrontendStores& stores, OptimizerSchedulerState state, std::chrono::system_clock::time_point now);

// RFC 3339 with any offset, converted to UTC; nullopt when it does not parse.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_stored_time(std::string_view text);

// The baseline of the stored contract, without its obsolete items (frame_monitor/obsolete_tweaks.h);
// a missing contract is an empty baseline.
[[nodiscard]] std::expected<std::vector<ipc::VerificationExpectation>, std::string> load_scheduler_baseline(
    FrontendStores& stores);
// At most 256 expectations, each tweak 1 to 64 checks, at most 1024 checks in all.
[[nodiscard]] bool within_service_limits(const std::vector<ipc::VerificationExpectation>& baseline);

}  // namespace vexa::app::optimizer
