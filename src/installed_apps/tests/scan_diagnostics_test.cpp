// The record of one catalogue answer: the failed and overrunning provider records, its JSON form
// and its log lines.
#include <gtest/gtest.h>

#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using namespace std::chrono_literals;

TEST(ScanDiagnostics, FailedAndOverrunningProvidersCarryTheirIssue) {
  // The last argument separates a crash from other join failures: true gives Failed, false gives
  // Partial. The provider's name becomes the prefix of the error, as in "registry_task_join".
  const auto joined = join_provider_task("registry", "task panicked: boom", true);
  EXPECT_EQ(joined.status, ProviderStatus::Failed);
  EXPECT_EQ(joined.duration_ms, 0.0);
  EXPECT_EQ(joined.errors, std::vector<std::string>{"registry_task_join: task panicked: boom"});
  EXPECT_EQ(join_provider_task("epic", "x", false).status, ProviderStatus::Partial);

  // The duration comes from the elapsed time and not from the budget: 20500 ms is stored as
  // 20500.0 and printed as 20.5s beside the 20s limit.
  const auto late = provider_timeout_diagnostics("epic", 20s, 20500ms);
  EXPECT_EQ(late.status, ProviderStatus::Partial);
  EXPECT_EQ(late.duration_ms, 20500.0);
  EXPECT_EQ(late.errors, std::vector<std::string>{"epic_timeout: scan exceeded its 20s budget (elapsed 20.5s)"});
}

TEST(ScanDiagnostics, JsonHoldsEveryKeyInOrderWithNullsForAbsentValues) {
  ScanDiagnostics d;
  d.providers.push_back(join_provider_task("ea", "x", false));
  // JSON has no number for infinity, so the total is expected as null.
  d.total_duration_ms = std::numeric_limits<double>::infinity();
  d.cache_state = CacheState::StaleFallback;
  // Comparing the whole text fixes the order of the keys as well as their values. Enum values
  // appear in snake case here, whereas the log uses spellings such as FreshScan.
  EXPECT_EQ(scan_diagnostics_json(d).dump(),
            R"({"providers":[{"provider":"ea","status":"partial","duration_ms":0.0,"roots_examined":[],)"
            R"("records_accepted":0,"records_rejected":[],"permission_errors":[],"errors":["ea_task_join: x"]}],)"
            R"("total_duration_ms":null,"cache_state":"stale_fallback","cache_fingerprint":null,)"
            R"("last_successful_scan_unix":null,"used_stale_last_known_good":false,"refused_to_pin_empty":false,)"
            R"("merge_duplicates_dropped":0})");
}

// Needs a suite name of its own, because googletest does not allow TEST and TEST_F cases to share
// one.
class ScanDiagnosticsLog : public testing::ScanFixture {};

TEST_F(ScanDiagnosticsLog, SummarisesAndLogsAtMostTenErrorsPerProvider) {
  capture_log();
  ProviderDiagnosticsBuilder b;
  for (int i = 0; i < 12; ++i) b.errors.push_back("e" + std::to_string(i));
  // Adds to the permission list and to the access_denied count, but not to errors. The totals
  // expected below are therefore 12 other errors plus 2 permission errors, 14 in all.
  record_permission_denied(b, "C:\\a");
  record_permission_denied(b, "C:\\b");
  b.count(RejectReason::Duplicate, 2);
  ScanDiagnostics d;
  // The status is derived from the contents, and the recorded errors make it Partial. The duration
  // 1.25 is an exact tie in binary and prints as 1.2, rounded to the even digit.
  d.providers.push_back(finish_provider_diagnostics(std::move(b), "gog", 1.25, kDeriveStatus));
  d.cache_state = CacheState::FreshScan;
  log_scan_diagnostics(d, "get_installed_apps");
  const std::string log = log_text();
  EXPECT_NE(log.find("get_installed_apps: scan diagnostics cache_state=FreshScan fingerprint=none total_records=0 "
                     "merge_dup_dropped=0 total_errors=14 stale_lkg=false refused_pin_empty=false "
                     "last_success_unix=none duration_ms=0.0; providers=[gog(Partial) 1.2ms accepted=0 "
                     "rejected=[access_denied=2,duplicate=2] perm_errors=2 other_errors=12 roots=0)]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("get_installed_apps: gog reported 2 permission-denied paths: [C:\\a, C:\\b]"), std::string::npos);
  // Numbering starts at e0, so e9 is the tenth and last error printed; e10 and e11 are the two
  // reported as suppressed.
  EXPECT_NE(log.find("get_installed_apps: gog error: e9"), std::string::npos);
  EXPECT_EQ(log.find("get_installed_apps: gog error: e10"), std::string::npos);
  EXPECT_NE(log.find("get_installed_apps: gog suppressed 2 additional error entries (see IPC for full list)"),
            std::string::npos);
}

}  // namespace
}  // namespace vexa::app::installed_apps
