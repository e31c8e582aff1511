#pragma once
// What one scanner provider records while it scans: the issues it met, the paths it was denied,
// how many finds it rejected and why, and how many it accepted. A provider owns one
// ProviderDiagnosticsBuilder for the length of one scan (never shared between threads) and turns
// it into its ProviderDiagnostics with finish_provider_diagnostics at the end. Recording never
// fails: an error is reduced to its display text.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/win_error.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kDiagnosticsTarget = "VEXA::installed_apps::diagnostics";

// The seven rejection counters, in this order.
enum class RejectReason : std::uint8_t {
  AccessDenied = 0,
  Malformed = 1,
  Filtered = 2,
  NotFound = 3,
  Duplicate = 4,
  CatalogMiss = 5,
  Other = 6,
};
inline constexpr std::size_t kRejectReasonCount = 7;
// "access_denied", "malformed", "filtered", "not_found", "duplicate", "catalog_miss", "other".
[[nodiscard]] std::string_view reject_reason_text(RejectReason reason);

enum class ProviderStatus : std::uint8_t { Ok = 0, Empty = 1, Partial = 2, Failed = 3 };
// The status byte that asks finish_provider_diagnostics to derive the status.
inline constexpr std::uint8_t kDeriveStatus = 255;
// "ok", "empty", "partial", "failed" (JSON) and "Ok", "Empty", "Partial", "Failed" (log lines).
[[nodiscard]] std::string_view provider_status_json_text(ProviderStatus status);
[[nodiscard]] std::string_view provider_status_log_text(ProviderStatus status);

struct ProviderDiagnosticsBuilder {
  std::vector<std::string> roots_examined;  // appended by the provider itself
  std::vector<std::string> permission_errors;
  std::vector<std::string> errors;  // "<context>: <error text>"
  std::array<std::uint64_t, kRejectReasonCount> rejected{};
  std::uint64_t records_accepted = 0;

  void count(RejectReason reason, std::uint64_t n = 1) { rejected[static_cast<std::size_t>(reason)] += n; }
  [[nodiscard]] std::uint64_t rejected_count(RejectReason reason) const {
    return rejected[static_cast<std::size_t>(reason)];
  }
};

struct ProviderDiagnostics {
  std::string provider;
  ProviderStatus status = ProviderStatus::Empty;
  double duration_ms = 0.0;
  std::vector<std::string> roots_examined;
  std::uint64_t records_accepted = 0;
  std::vector<std::pair<RejectReason, std::uint64_t>> records_rejected;  // non-zero only, reason order
  std::vector<std::string> permission_errors;
  std::vector<std::string> errors;
};

// Appends "<context>: <error_text>" to `errors` and logs "scan: " and that text at DEBUG.
void record_scan_issue(ProviderDiagnosticsBuilder& d, std::string context, std::string_view error_text);
void record_scan_issue_str(ProviderDiagnosticsBuilder& d, std::string_view context, std::string_view error_text);
// The same with a Windows I/O error, shown as "<message> (os error N)".
void record_scan_issue(ProviderDiagnosticsBuilder& d, std::string context, platform::WinError error);
// Appends the path to `permission_errors`, counts one access_denied and logs it at DEBUG.
void record_permission_denied(ProviderDiagnosticsBuilder& d, std::string path);
// By the error's kind: denied as record_permission_denied; not found counts not_found; any other
// counts other. The error itself is not stored.
void record_scan_io_error(std::string path, platform::WinError error, ProviderDiagnosticsBuilder& d);
// The counter an I/O error counts by its kind, without recording anything else.
void count_io_error(ProviderDiagnosticsBuilder& d, platform::WinError error);

// Windows I/O errors by kind: 2, 3 (and a missing drive or network path) are not found; 5 is
// permission denied.
[[nodiscard]] bool is_not_found_error(platform::WinError error);
[[nodiscard]] bool is_access_denied_error(platform::WinError error);

// Consumes the builder; `status` is a ProviderStatus value or kDeriveStatus.
[[nodiscard]] ProviderDiagnostics finish_provider_diagnostics(ProviderDiagnosticsBuilder&& d, std::string provider,
                                                              double duration_ms, std::uint8_t status);

// The record as the scan-diagnostics answer writes it (keys in field order).
[[nodiscard]] nlohmann::ordered_json provider_diagnostics_json(const ProviderDiagnostics& d);

// The record of a provider task that ended without an outcome: one "<name>_task_join" issue,
// duration 0, failed for a core provider, else partial.
[[nodiscard]] ProviderDiagnostics join_provider_task(std::string_view provider, std::string_view failure_text,
                                                     bool is_core);
// The record of a provider that ran out of its budget: one "<name>_timeout" issue, partial.
[[nodiscard]] ProviderDiagnostics provider_timeout_diagnostics(std::string_view provider,
                                                               std::chrono::nanoseconds budget,
                                                               std::chrono::nanoseconds elapsed);

// Where one catalogue answer came from.
enum class CacheState : std::uint8_t {
  Unknown = 0,
  MemoryCache = 1,
  DiskCache = 2,
  FreshScan = 3,
  StaleFallback = 4,
  Empty = 5,
};
// "unknown", "memory_cache", ... (JSON) and "Unknown", "MemoryCache", ... (log lines).
[[nodiscard]] std::string_view cache_state_json_text(CacheState state);
[[nodiscard]] std::string_view cache_state_log_text(CacheState state);

// How one catalogue answer was produced.
struct ScanDiagnostics {
  std::vector<ProviderDiagnostics> providers;  // empty when no scan ran for this answer
  double total_duration_ms = 0.0;
  CacheState cache_state = CacheState::Unknown;
  std::optional<std::string> cache_fingerprint;
  std::optional<std::uint64_t> last_successful_scan_unix;
  bool used_stale_last_known_good = false;
  bool refused_to_pin_empty = false;
  std::uint64_t merge_duplicates_dropped = 0;
};

// The answer of get_installed_apps_scan_diagnostics (keys in field order).
[[nodiscard]] nlohmann::ordered_json scan_diagnostics_json(const ScanDiagnostics& d);

// The summary line (INFO) and, per provider, its denied paths (WARN) and first ten errors
// (DEBUG), each line starting with "<caller>: ".
void log_scan_diagnostics(const ScanDiagnostics& d, std::string_view caller);

// The debug form of a duration as these lines print it: "20s", "1.5s", "250ms".
[[nodiscard]] std::string duration_debug_text(std::chrono::nanoseconds d);

}  // namespace vexa::app::installed_apps
