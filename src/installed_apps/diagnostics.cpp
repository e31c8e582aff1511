/*
 * Collects what went wrong while applications were scanned for and turns it into JSON for the
 * front-end and into log lines. The record_ and count_ helpers fill a ProviderDiagnosticsBuilder
 * during a scan; finish_provider_diagnostics then consumes it, settles the provider's status and
 * yields the ProviderDiagnostics held in a ScanDiagnostics. Two sets of texts exist for status and
 * cache state: snake_case names for the JSON and capitalised ones for the log.
 */
#include "src/installed_apps/diagnostics.h"

#include <cmath>

#include <fmt/format.h>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::app::installed_apps {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new reason without a text. The return after it serves values outside the enum.
std::string_view reject_reason_text(RejectReason reason) {
  switch (reason) {
    case RejectReason::AccessDenied: return "access_denied";
    case RejectReason::Malformed: return "malformed";
    case RejectReason::Filtered: return "filtered";
    case RejectReason::NotFound: return "not_found";
    case RejectReason::Duplicate: return "duplicate";
    case RejectReason::CatalogMiss: return "catalog_miss";
    case RejectReason::Other: return "other";
  }
  return "other";
}

std::string_view provider_status_json_text(ProviderStatus status) {
  switch (status) {
    case ProviderStatus::Ok: return "ok";
    case ProviderStatus::Empty: return "empty";
    case ProviderStatus::Partial: return "partial";
    case ProviderStatus::Failed: return "failed";
  }
  return "failed";
}

std::string_view provider_status_log_text(ProviderStatus status) {
  switch (status) {
    case ProviderStatus::Ok: return "Ok";
    case ProviderStatus::Empty: return "Empty";
    case ProviderStatus::Partial: return "Partial";
    case ProviderStatus::Failed: return "Failed";
  }
  return "Failed";
}

// Adds "context: error" to the builder's errors. This is more than a note: when the status is
// derived later, a single entry is enough to make the provider Partial.
void record_scan_issue(ProviderDiagnosticsBuilder& d, std::string context, std::string_view error_text) {
  context += ": ";
  context += error_text;
  // Logged before the text is moved into the list, which leaves `context` unspecified.
  log::debug(kDiagnosticsTarget, "scan: {}", context);
  d.errors.push_back(std::move(context));
}

void record_scan_issue_str(ProviderDiagnosticsBuilder& d, std::string_view context, std::string_view error_text) {
  record_scan_issue(d, std::string(context), error_text);
}

void record_scan_issue(ProviderDiagnosticsBuilder& d, std::string context, platform::WinError error) {
  record_scan_issue(d, std::move(context), platform::os_error_text(error));
}

// Notes a denial twice, as a path for the reader and as a count among the rejections, so the two
// figures must not be added up as separate events.
void record_permission_denied(ProviderDiagnosticsBuilder& d, std::string path) {
  log::debug(kDiagnosticsTarget, "scan: permission denied at {}", path);
  d.permission_errors.push_back(std::move(path));
  d.count(RejectReason::AccessDenied);
}

// Counts an unreachable share or a drive that does not exist as absent, just like a missing file
// or folder.
bool is_not_found_error(platform::WinError error) {
  namespace win = platform::win;
  return error.code == win::kFileNotFound || error.code == win::kPathNotFound || error.code == win::kBadNetPath ||
         error.code == win::kBadNetName || error.code == win::kInvalidDrive;
}

bool is_access_denied_error(platform::WinError error) { return error.code == platform::win::kAccessDenied; }

// Keeps the path only for a denial. Other errors are merely counted and their path is dropped, so
// they do not fill the error list.
void record_scan_io_error(std::string path, platform::WinError error, ProviderDiagnosticsBuilder& d) {
  if (is_access_denied_error(error)) {
    record_permission_denied(d, std::move(path));
  } else {
    count_io_error(d, error);
  }
}

void count_io_error(ProviderDiagnosticsBuilder& d, platform::WinError error) {
  // Not reached from record_scan_io_error, which has handled denials already; it serves callers
  // that have no path to record.
  if (is_access_denied_error(error)) {
    d.count(RejectReason::AccessDenied);
  } else if (is_not_found_error(error)) {
    d.count(RejectReason::NotFound);
  } else {
    d.count(RejectReason::Other);
  }
}

// Consumes the builder. A `status` within the range of ProviderStatus is taken as it is; a larger
// number asks for the status to be derived from what was recorded.
ProviderDiagnostics finish_provider_diagnostics(ProviderDiagnosticsBuilder&& d, std::string provider,
                                                double duration_ms, std::uint8_t status) {
  ProviderDiagnostics out;
  // Records the provider itself leaves out (filtered, duplicates) are its choice, not a failure:
  // only the other reasons make an otherwise empty scan partial.
  bool any_rejected = false;
  for (std::size_t i = 0; i < kRejectReasonCount; ++i) {
    // Reasons that did not occur are left out, so the list holds only counts above zero, in
    // enumerator order.
    if (d.rejected[i] == 0) continue;
    const auto reason = static_cast<RejectReason>(i);
    any_rejected = any_rejected || (reason != RejectReason::Filtered && reason != RejectReason::Duplicate);
    out.records_rejected.emplace_back(static_cast<RejectReason>(i), d.rejected[i]);
  }
  // Relies on Failed being the highest ProviderStatus value; an enumerator added after it would be
  // mistaken for a request to derive the status.
  if (status <= static_cast<std::uint8_t>(ProviderStatus::Failed)) {
    out.status = static_cast<ProviderStatus>(status);
  } else if (!d.errors.empty()) {
    // Derivation starts here and never gives Failed. Recorded errors weigh most, whatever was
    // accepted. Next, 5 accepted and 2 malformed is Ok, since counted rejections do not lower a
    // scan that found something, but a denied path does. With nothing accepted, 3 filtered is
    // Empty and 1 not found is Partial.
    out.status = ProviderStatus::Partial;
  } else if (d.records_accepted > 0) {
    out.status = d.permission_errors.empty() ? ProviderStatus::Ok : ProviderStatus::Partial;
  } else {
    out.status = !d.permission_errors.empty() || any_rejected ? ProviderStatus::Partial : ProviderStatus::Empty;
  }
  out.provider = std::move(provider);
  out.duration_ms = duration_ms;
  out.roots_examined = std::move(d.roots_examined);
  out.records_accepted = d.records_accepted;
  out.permission_errors = std::move(d.permission_errors);
  out.errors = std::move(d.errors);
  return out;
}

nlohmann::ordered_json provider_diagnostics_json(const ProviderDiagnostics& d) {
  nlohmann::ordered_json j;
  j["provider"] = d.provider;
  j["status"] = provider_status_json_text(d.status);
  // JSON has no way to write infinity or NaN, so such a duration becomes null.
  j["duration_ms"] = std::isfinite(d.duration_ms) ? nlohmann::ordered_json(d.duration_ms) : nullptr;
  j["roots_examined"] = d.roots_examined;
  j["records_accepted"] = d.records_accepted;
  auto rejected = nlohmann::ordered_json::array();
  // Each pair becomes a two-element array such as ["not_found", 3], not an object.
  for (const auto& [reason, count] : d.records_rejected) rejected.push_back({reject_reason_text(reason), count});
  j["records_rejected"] = std::move(rejected);
  j["permission_errors"] = d.permission_errors;
  j["errors"] = d.errors;
  return j;
}

std::string duration_debug_text(std::chrono::nanoseconds d) {
  std::string out;
  debug::append_duration(out, d);
  return out;
}

// Stands in for a provider whose task ended without a result. The status is given outright,
// because derivation would see the recorded error and call a core provider Partial instead of
// Failed.
ProviderDiagnostics join_provider_task(std::string_view provider, std::string_view failure_text, bool is_core) {
  ProviderDiagnosticsBuilder d;
  record_scan_issue(d, std::string(provider) + "_task_join", failure_text);
  return finish_provider_diagnostics(
      std::move(d), std::string(provider), 0.0,
      static_cast<std::uint8_t>(is_core ? ProviderStatus::Failed : ProviderStatus::Partial));
}

// Starts from a fresh builder, so nothing the provider had gathered before the timeout appears in
// the entry. It is Partial for any provider; unlike join_provider_task, it makes no exception for
// core ones.
ProviderDiagnostics provider_timeout_diagnostics(std::string_view provider, std::chrono::nanoseconds budget,
                                                 std::chrono::nanoseconds elapsed) {
  ProviderDiagnosticsBuilder d;
  record_scan_issue(d, std::string(provider) + "_timeout",
                    fmt::format("scan exceeded its {} budget (elapsed {})", duration_debug_text(budget),
                                duration_debug_text(elapsed)));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Adds whole seconds and the nanosecond rest, then scales to milliseconds: 2,500,000,000 ns is 2
  // s plus 0.5 s, giving 2500.0.
  const double ms =
      (static_cast<double>(seconds.count()) + static_cast<double>((elapsed - seconds).count()) / 1e9) * 1000.0;
  return finish_provider_diagnostics(std::move(d), std::string(provider), ms,
                                     static_cast<std::uint8_t>(ProviderStatus::Partial));
}

// These texts go into the JSON, so changing one changes what the front-end receives; the log has
// its own set below.
std::string_view cache_state_json_text(CacheState state) {
  switch (state) {
    case CacheState::Unknown: return "unknown";
    case CacheState::MemoryCache: return "memory_cache";
    case CacheState::DiskCache: return "disk_cache";
    case CacheState::FreshScan: return "fresh_scan";
    case CacheState::StaleFallback: return "stale_fallback";
    case CacheState::Empty: return "empty";
  }
  return "unknown";
}

std::string_view cache_state_log_text(CacheState state) {
  switch (state) {
    case CacheState::Unknown: return "Unknown";
    case CacheState::MemoryCache: return "MemoryCache";
    case CacheState::DiskCache: return "DiskCache";
    case CacheState::FreshScan: return "FreshScan";
    case CacheState::StaleFallback: return "StaleFallback";
    case CacheState::Empty: return "Empty";
  }
  return "Unknown";
}

nlohmann::ordered_json scan_diagnostics_json(const ScanDiagnostics& d) {
  nlohmann::ordered_json j;
  auto providers = nlohmann::ordered_json::array();
  for (const auto& p : d.providers) providers.push_back(provider_diagnostics_json(p));
  j["providers"] = std::move(providers);
  j["total_duration_ms"] = std::isfinite(d.total_duration_ms) ? nlohmann::ordered_json(d.total_duration_ms)
                                                              : nlohmann::ordered_json(nullptr);
  j["cache_state"] = cache_state_json_text(d.cache_state);
  // Optional values that are absent are written as null rather than left out, so the set of keys
  // stays the same.
  j["cache_fingerprint"] = d.cache_fingerprint ? nlohmann::ordered_json(*d.cache_fingerprint) : nullptr;
  j["last_successful_scan_unix"] =
      d.last_successful_scan_unix ? nlohmann::ordered_json(*d.last_successful_scan_unix) : nullptr;
  j["used_stale_last_known_good"] = d.used_stale_last_known_good;
  j["refused_to_pin_empty"] = d.refused_to_pin_empty;
  j["merge_duplicates_dropped"] = d.merge_duplicates_dropped;
  return j;
}

// Writes one summary at Info, then for each provider its denied paths at Warn and its errors at
// Debug. Each level is tested on its own, so the warnings appear even when Info is off.
void log_scan_diagnostics(const ScanDiagnostics& d, std::string_view caller) {
  // The totals and the provider texts are built only if the line will be written.
  if (log::enabled(log::Level::Info, kDiagnosticsTarget)) {
    std::uint64_t total_records = 0, total_errors = 0;
    std::string items;
    for (const auto& p : d.providers) {
      total_records += p.records_accepted;
      // Counts denied paths and recorded errors; records that were merely rejected are shown per
      // provider instead.
      total_errors += p.permission_errors.size() + p.errors.size();
      std::string rejected;
      for (const auto& [reason, count] : p.records_rejected) {
        // Builds a list such as "filtered=3,duplicate=1", or "none" if there were no rejections.
        if (!rejected.empty()) rejected += ',';
        rejected += fmt::format("{}={}", reject_reason_text(reason), count);
      }
      if (rejected.empty()) rejected = "none";
      if (!items.empty()) items += "; ";
      items += fmt::format("{}({}) {:.1f}ms accepted={} rejected=[{}] perm_errors={} other_errors={} roots={})",
                           p.provider, provider_status_log_text(p.status), p.duration_ms, p.records_accepted, rejected,
                           p.permission_errors.size(), p.errors.size(), p.roots_examined.size());
    }
    log::info(kDiagnosticsTarget,
              "{}: scan diagnostics cache_state={} fingerprint={} total_records={} merge_dup_dropped={} "
              "total_errors={} stale_lkg={} refused_pin_empty={} last_success_unix={} duration_ms={:.1f}; "
              "providers=[{}]",
              caller, cache_state_log_text(d.cache_state), d.cache_fingerprint.value_or("none"), total_records,
              d.merge_duplicates_dropped, total_errors, d.used_stale_last_known_good, d.refused_to_pin_empty,
              d.last_successful_scan_unix ? std::to_string(*d.last_successful_scan_unix) : std::string("none"),
              d.total_duration_ms, items);
  }
  // The limit holds per provider and for the Debug lines only: 13 errors give 10 lines and one
  // that mentions the other 3. Denied paths above are listed in full.
  constexpr std::size_t kErrorLines = 10;
  for (const auto& p : d.providers) {
    if (!p.permission_errors.empty() && log::enabled(log::Level::Warn, kDiagnosticsTarget)) {
      std::string paths;
      for (const auto& path : p.permission_errors) {
        if (!paths.empty()) paths += ", ";
        paths += path;
      }
      log::warn(kDiagnosticsTarget, "{}: {} reported {} permission-denied paths: [{}]", caller, p.provider,
                p.permission_errors.size(), paths);
    }
    // Skips only the error lines of this provider, so it has to stay below the warning about
    // denied paths.
    if (!log::enabled(log::Level::Debug, kDiagnosticsTarget)) continue;
    for (std::size_t i = 0; i < p.errors.size() && i < kErrorLines; ++i)
      log::debug(kDiagnosticsTarget, "{}: {} error: {}", caller, p.provider, p.errors[i]);
    if (p.errors.size() > kErrorLines)
      log::debug(kDiagnosticsTarget, "{}: {} suppressed {} additional error entries (see IPC for full list)", caller,
                 p.provider, p.errors.size() - kErrorLines);
  }
}

}  // namespace vexa::app::installed_apps
