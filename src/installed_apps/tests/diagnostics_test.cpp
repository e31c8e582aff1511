/*
 * Pins how a provider's raw counters and issue lists become a finished summary: its status, its
 * list of rejection reasons and its JSON form. The tests fill a ProviderDiagnosticsBuilder,
 * directly or through the record helpers, then either read the builder itself or move it into
 * finish_provider_diagnostics. The move ends the builder's use, so everything has to be recorded
 * before it. Paths and error codes are made by hand, so no scan fixture is needed.
 */
#include "src/installed_apps/diagnostics.h"

#include <gtest/gtest.h>

namespace vexa::app::installed_apps {
namespace {

struct StatusCase {
  std::string_view name;
  std::uint64_t accepted;
  std::size_t permission_errors;
  std::size_t errors;
  std::uint64_t filtered;
  // kDeriveStatus asks for the status to be worked out from the counts. The last row passes Failed
  // instead, and that wins over its three accepted records.
  std::uint8_t given;
  ProviderStatus want;
};

// Without errors the accepted count decides: 3 accepted and 4 filtered is Ok, 0 accepted and 1
// filtered is Empty. A single permission error or a single error turns 3 accepted into Partial.
const StatusCase kStatusCases[] = {
    {"nothing_recorded", 0, 0, 0, 0, kDeriveStatus, ProviderStatus::Empty},
    {"only_filtered", 0, 0, 0, 1, kDeriveStatus, ProviderStatus::Empty},
    {"accepted_only", 3, 0, 0, 0, kDeriveStatus, ProviderStatus::Ok},
    {"accepted_and_filtered", 3, 0, 0, 4, kDeriveStatus, ProviderStatus::Ok},
    {"accepted_and_permission_error", 3, 1, 0, 0, kDeriveStatus, ProviderStatus::Partial},
    {"one_error_whatever_else", 3, 0, 1, 0, kDeriveStatus, ProviderStatus::Partial},
    {"caller_failed_kept", 3, 0, 0, 0, static_cast<std::uint8_t>(ProviderStatus::Failed), ProviderStatus::Failed},
};

TEST(ProviderDiagnostics, StatusIsDerivedOrTakenFromTheCaller) {
  for (const auto& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    ProviderDiagnosticsBuilder d;
    d.records_accepted = c.accepted;
    for (std::size_t i = 0; i < c.permission_errors; ++i) d.permission_errors.push_back("C:\\x");
    for (std::size_t i = 0; i < c.errors; ++i) d.errors.push_back("read_dir(C:\\x): boom");
    // Rows without filtered records still make this call with an amount of 0, so a zero count must
    // leave the status alone.
    d.count(RejectReason::Filtered, c.filtered);
    EXPECT_EQ(finish_provider_diagnostics(std::move(d), "p", 1.0, c.given).status, c.want);
  }
}

TEST(ProviderDiagnostics, RejectionsOtherThanTheProvidersOwnChoicesMakeAnEmptyScanPartial) {
  for (const auto reason : {RejectReason::Malformed, RejectReason::NotFound, RejectReason::Other,
                            RejectReason::CatalogMiss, RejectReason::Filtered, RejectReason::Duplicate}) {
    SCOPED_TRACE(static_cast<int>(reason));
    ProviderDiagnosticsBuilder d;
    d.count(reason);
    // These two are records dropped on purpose, so the scan stays Empty. The other four reasons
    // make it Partial even though no error text was recorded.
    const bool own_choice = reason == RejectReason::Filtered || reason == RejectReason::Duplicate;
    EXPECT_EQ(finish_provider_diagnostics(std::move(d), "p", 1.0, kDeriveStatus).status,
              own_choice ? ProviderStatus::Empty : ProviderStatus::Partial);
  }
}

TEST(ProviderDiagnostics, RejectionsListOnlyNonZeroReasonsInReasonOrderAndRenderAsPairs) {
  ProviderDiagnosticsBuilder d;
  d.count(RejectReason::Duplicate);
  d.count(RejectReason::Duplicate);
  // Adds both the path to permission_errors and one AccessDenied rejection. It is recorded after
  // the duplicates but listed before them, which shows that the order of calls does not matter.
  record_permission_denied(d, "C:\\Denied");
  const auto finished = finish_provider_diagnostics(std::move(d), "steam_libraries", 12.5, kDeriveStatus);
  ASSERT_EQ(finished.records_rejected.size(), 2u);
  EXPECT_EQ(finished.records_rejected[0], std::make_pair(RejectReason::AccessDenied, std::uint64_t{1}));
  EXPECT_EQ(finished.records_rejected[1], std::make_pair(RejectReason::Duplicate, std::uint64_t{2}));
  EXPECT_EQ(provider_diagnostics_json(finished).dump(),
            R"({"provider":"steam_libraries","status":"partial","duration_ms":12.5,"roots_examined":[],)"
            R"("records_accepted":0,"records_rejected":[["access_denied",1],["duplicate",2]],)"
            R"("permission_errors":["C:\\Denied"],"errors":[]})");
}

TEST(ProviderDiagnostics, IoErrorsCountByKindAndOnlyDenialsKeepThePath) {
  ProviderDiagnosticsBuilder d;
  // File not found and path not found share NotFound, giving 2, while the drive that is not ready
  // falls under Other. None of the four failures leaves text in errors.
  record_scan_io_error("C:\\a", platform::WinError{platform::win::kAccessDenied}, d);
  record_scan_io_error("C:\\b", platform::WinError{platform::win::kFileNotFound}, d);
  record_scan_io_error("C:\\c", platform::WinError{platform::win::kPathNotFound}, d);
  record_scan_io_error("C:\\d", platform::WinError{platform::win::kNotReady}, d);
  EXPECT_EQ(d.permission_errors, std::vector<std::string>{"C:\\a"});
  EXPECT_TRUE(d.errors.empty());
  EXPECT_EQ(d.rejected_count(RejectReason::AccessDenied), 1u);
  EXPECT_EQ(d.rejected_count(RejectReason::NotFound), 2u);
  EXPECT_EQ(d.rejected_count(RejectReason::Other), 1u);
}

TEST(ProviderDiagnostics, IssueTextJoinsContextAndTheSystemMessage) {
  ProviderDiagnosticsBuilder d;
  // A colon and a space join the two parts. For a WinError the message is the system's text
  // followed by the numeric code, here 3.
  record_scan_issue(d, "read_dir(C:\\x)", platform::WinError{platform::win::kPathNotFound});
  record_scan_issue_str(d, "guarded_walk(C:\\x)", "file cap reached");
  EXPECT_EQ(d.errors,
            (std::vector<std::string>{"read_dir(C:\\x): The system cannot find the path specified. (os error 3)",
                                      "guarded_walk(C:\\x): file cap reached"}));
}

}  // namespace
}  // namespace vexa::app::installed_apps
