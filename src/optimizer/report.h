#pragma once
// The stored records of the optimizer, in the front-end store "optimizer_reports":
//   reports               the report history, newest first, at most 20
//   verificationContract  {"expectations":[...]}: what the latest run proved applied, the drift
//                         check's baseline
//   scheduler             the drift-check schedule (src/optimizer/scheduler_state.h)
// Every read-modify-write of the store holds the one `OptimizerReportStoreLock`; the functions
// here that take a `std::mutex&` take it themselves, the others expect their caller to hold it.
// Stored times are RFC 3339 in UTC with three fraction digits and "Z".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/verification_contract.h"
#include "libs/json/value.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app::optimizer {

inline constexpr std::string_view kOptimizerReportsStore = "optimizer_reports";
inline constexpr std::string_view kReportsKey = "reports";
inline constexpr std::string_view kContractKey = "verificationContract";
inline constexpr std::string_view kSchedulerKey = "scheduler";
inline constexpr std::string_view kModelTarget = "common::optimizer::scan::model";

inline constexpr std::size_t kReportHistory = 20;
// The limits the service accepts for a contract.
inline constexpr std::size_t kMaxChecksPerTweak = 64;
inline constexpr std::size_t kMaxExpectations = 256;
inline constexpr std::size_t kMaxContractChecks = 1024;

// A failure of the store: `Data` when a stored value does not have its shape, `Store` when the
// store could not be read or written, `NotFound` when the key is not there.
struct StoreError {
  enum class Kind : std::uint8_t { NotFound, Data, Store };
  Kind kind = Kind::Store;
  std::string text;
};

// "2025-03-01T18:05:09.042Z" (milliseconds truncated).
[[nodiscard]] std::string format_stored_time(std::chrono::system_clock::time_point when);

// Expectations of the run's `Applied` observations, without repeats, within the service's limits
// (a tweak keeps its first 64 checks; the walk stops at the first expectation that would pass 256
// expectations or 1024 checks). Each truncation logs its WARN line once.
[[nodiscard]] std::vector<ipc::VerificationExpectation> build_verification_contract(
    const ipc::VerificationObservations& observations);

// The report of one run outcome, as stored.
struct ReportInputs {
  std::string sid;
  const ipc::OptimizerVerifiedRunOutcome* outcome = nullptr;
  double runtime_seconds = 0;
  std::string report_id;  // a fresh UUID
  std::string timestamp;  // format_stored_time of now
};
[[nodiscard]] json::Value build_optimizer_report(const ReportInputs& inputs);

// Sets {"expectations":[...]} under "verificationContract" (the store writes it at once).
[[nodiscard]] std::expected<void, StoreError> store_verification_contract(
    FrontendStores& stores, const std::vector<ipc::VerificationExpectation>& expectations);
[[nodiscard]] std::expected<ipc::VerificationContract, StoreError> load_verification_contract(FrontendStores& stores);

// What persisting a run outcome needs besides the store.
struct ReportContext {
  FrontendStores* stores = nullptr;
  std::mutex* store_lock = nullptr;
  // Emits `optimizer_failed` with the rendered payload; its failure is not ours to report.
  std::function<void(std::string payload)> emit_failed;
  std::function<std::chrono::system_clock::time_point()> wall_now;
  std::function<std::string()> new_uuid;
};

// Builds the report and the contract and stores both; on a storage failure emits optimizer_failed
// {"run_optimizer","Critical","ERROR_REPORT_PERSISTENCE_FAILED",text} and returns the text.
[[nodiscard]] std::expected<void, std::string> persist_verified_optimizer_report(
    const ReportContext& context, const std::string& sid, const ipc::OptimizerVerifiedRunOutcome& outcome,
    double runtime_seconds);

}  // namespace vexa::app::optimizer
