#include "src/installed_apps/diagnostics.h"

#include <cmath>

#include "libs/runtime/log.h"

namespace vexa::app::installed_apps {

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

void record_scan_issue(ProviderDiagnosticsBuilder& d, std::string context, std::string_view error_text) {
  context += ": ";
  context += error_text;
  log::debug(kDiagnosticsTarget, "scan: {}", context);
  d.errors.push_back(std::move(context));
}

void record_scan_issue_str(ProviderDiagnosticsBuilder& d, std::string_view context, std::string_view error_text) {
  record_scan_issue(d, std::string(context), error_text);
}

void record_scan_issue(ProviderDiagnosticsBuilder& d, std::string context, platform::WinError error) {
  record_scan_issue(d, std::move(context), platform::os_error_text(error));
}

void record_permission_denied(ProviderDiagnosticsBuilder& d, std::string path) {
  log::debug(kDiagnosticsTarget, "scan: permission denied at {}", path);
  d.permission_errors.push_back(std::move(path));
  d.count(RejectReason::AccessDenied);
}

bool is_not_found_error(platform::WinError error) {
  namespace win = platform::win;
  return error.code == win::kFileNotFound || error.code == win::kPathNotFound || error.code == win::kBadNetPath ||
         error.code == win::kBadNetName || error.code == win::kInvalidDrive;
}

bool is_access_denied_error(platform::WinError error) { return error.code == platform::win::kAccessDenied; }

void record_scan_io_error(std::string path, platform::WinError error, ProviderDiagnosticsBuilder& d) {
  if (is_access_denied_error(error)) {
    record_permission_denied(d, std::move(path));
  } else {
    count_io_error(d, error);
  }
}

void count_io_error(ProviderDiagnosticsBuilder& d, platform::WinError error) {
  if (is_access_denied_error(error)) {
    d.count(RejectReason::AccessDenied);
  } else if (is_not_found_error(error)) {
    d.count(RejectReason::NotFound);
  } else {
    d.count(RejectReason::Other);
  }
}

ProviderDiagnostics finish_provider_diagnostics(ProviderDiagnosticsBuilder&& d, std::string provider,
                                                double duration_ms, std::uint8_t status) {
  ProviderDiagnostics out;
  bool any_rejected = false;
  for (std::size_t i = 0; i < kRejectReasonCount; ++i) {
    if (d.rejected[i] == 0) continue;
    any_rejected = true;
    out.records_rejected.emplace_back(static_cast<RejectReason>(i), d.rejected[i]);
  }
  if (status <= static_cast<std::uint8_t>(ProviderStatus::Failed)) {
    out.status = static_cast<ProviderStatus>(status);
  } else if (!d.errors.empty()) {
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
  j["duration_ms"] = std::isfinite(d.duration_ms) ? nlohmann::ordered_json(d.duration_ms) : nullptr;
  j["roots_examined"] = d.roots_examined;
  j["records_accepted"] = d.records_accepted;
  auto rejected = nlohmann::ordered_json::array();
  for (const auto& [reason, count] : d.records_rejected) rejected.push_back({reject_reason_text(reason), count});
  j["records_rejected"] = std::move(rejected);
  j["permission_errors"] = d.permission_errors;
  j["errors"] = d.errors;
  return j;
}

}  // namespace vexa::app::installed_apps
