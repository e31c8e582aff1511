// The report history kept in the shell's own store on the host's files: each run changes the
// stored history in place and writes history and contract as one document, which a later start
// reads back whole.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/win_error.h"
#include "libs/shell/plugins/store_sync.h"
#include "src/optimizer/report.h"

namespace vexa::app::optimizer {
namespace {

using namespace std::chrono_literals;

const platform::WinPath kStoreFolder("C:\\Users\\Public\\stores");

// Builds the smallest completed run that leaves a mark in both places: one applied service, which
// appears in the report's serviceResults and as the sole expectation of the contract.
ipc::run_outcome::Completed run_applying(const std::string& service) {
  ipc::run_outcome::Completed completed;
  completed.observations = {
      ipc::VerificationObservation{ipc::expectation::Service{service, ipc::OptimizerServiceStartupType::Disabled},
                                   ipc::OptimizerScanStatus::Applied,
                                   {}}};
  return completed;
}

class ReportHistoryOnDisk : public ::testing::Test {
 protected:
  // Each call builds a new StoreSync over the same files and folder. Stores opened this way share
  // no object with stores_, so what they return has to come from the document on disk, as after a
  // restart.
  std::shared_ptr<FrontendStores> open_stores() {
    return make_frontend_stores(
        std::make_shared<shell::StoreSync>(shell::StoreSyncOptions{platform_.files, kStoreFolder, {}, {}}),
        platform_.files);
  }
  std::expected<void, std::string> persist(const std::string& service) {
    return persist_verified_optimizer_report(context_, "S-1-5-21-7", run_applying(service), 2.0);
  }
  // Reads the file by its native path, past the stores, so comparisons see the bytes on disk and
  // not a cached value. A file that cannot be opened gives an empty string.
  std::string document() {
    std::ifstream in(platform_.files->native_path(kStoreFolder / "optimizer_reports.json").value());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A contract that is missing or holds more or fewer than one expectation gives a marker text, so
  // the comparison fails readably. The single expectation must be a service, or std::get throws.
  static std::string contract_service(FrontendStores& stores) {
    auto contract = load_verification_contract(stores);
    if (!contract || contract->expectations.size() != 1) return "<no single expectation>";
    return std::get<ipc::expectation::Service>(contract->expectations[0]).name;
  }

  platform::host::testing::TempRoot root_;
  platform::Platform platform_ = platform::host::make_platform(root_.path());
  // Must stay below platform_, since open_stores reads platform_.files while the members are being
  // initialised in declaration order.
  std::shared_ptr<FrontendStores> stores_ = open_stores();
  std::mutex lock_;
  std::vector<std::string> failed_;
  int reports_ = 0;
  // Holds plain pointers to the stores and the lock, so both are declared earlier and outlive it.
  // The clock stands still and ids count up from report-1, which lets tests predict the metadata.
  ReportContext context_{
      stores_.get(), &lock_, [this](std::string payload) { failed_.push_back(std::move(payload)); },
      [] { return std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1)); },
      [this] { return "report-" + std::to_string(++reports_); }};
};

TEST_F(ReportHistoryOnDisk, ALaterStartReadsTheNewestTwentyReportsAndTheLastContract) {
  // One run more than the history keeps, so report-1 has to drop out.
  for (int i = 1; i <= 21; ++i) ASSERT_TRUE(persist("Svc" + std::to_string(i)).has_value()) << i;
  EXPECT_TRUE(failed_.empty());

  auto later = open_stores();
  auto reports = later->get(kOptimizerReportsStore, kReportsKey);
  ASSERT_TRUE(reports.has_value());
  ASSERT_EQ(reports->size(), kReportHistory);
  for (std::size_t k = 0; k < kReportHistory; ++k) {
    SCOPED_TRACE(k);
    // The newest report is first: index 0 holds report-21 and index 19 holds report-2.
    const auto run = std::to_string(21 - k);
    EXPECT_EQ((*reports)[k]["runtimeMetadata"]["reportID"], "report-" + run);
    EXPECT_EQ((*reports)[k]["serviceResults"][0]["name"], "Svc" + run);
  }
  // Unlike the history, the contract does not build up. Each run replaces it, so after 21 runs it
  // holds a single service.
  EXPECT_EQ(contract_service(*later), "Svc21");
}

TEST_F(ReportHistoryOnDisk, AWriteFailingHalfWayLeavesTheLastDocumentWholeAndReportsTheFailure) {
  ASSERT_TRUE(persist("First").has_value());
  const std::string before = document();
  // Makes sure the snapshot has real content; two empty reads would otherwise compare equal
  // further down.
  ASSERT_NE(before.find("\"First\""), std::string::npos);

  // Makes the replacing write fail with a full disk. The fault does not outlast the second run, as
  // the third one saves normally through the same stores.
  ASSERT_TRUE(platform::host::FaultTable(root_.path()).set("file", "replace_write", platform::win::kDiskFull, 1));
  auto failed = persist("Second");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("failed to save store optimizer_reports: ")) << failed.error();
  ASSERT_EQ(failed_.size(), 1u);
  EXPECT_NE(failed_[0].find("\"ERROR_REPORT_PERSISTENCE_FAILED\""), std::string::npos) << failed_[0];
  // Neither the history nor the contract of the file moved: a later start still has the first run.
  EXPECT_EQ(document(), before);
  EXPECT_EQ(contract_service(*open_stores()), "First");

  // The next run writes history and contract together again.
  ASSERT_TRUE(persist("Third").has_value());
  auto later = open_stores();
  auto reports = later->get(kOptimizerReportsStore, kReportsKey);
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ((*reports)[0]["serviceResults"][0]["name"], "Third");
  // The oldest entry is still the first run, so the failed save in between did not cost the
  // history kept by these stores.
  EXPECT_EQ(reports->back()["serviceResults"][0]["name"], "First");
  EXPECT_EQ(contract_service(*later), "Third");
}

TEST_F(ReportHistoryOnDisk, AnUnreadableHistoryInTheFileChangesNothing) {
  ASSERT_TRUE(persist("First").has_value());
  // A number where the list of reports belongs. It goes in through the stores, so it is in the
  // document before the snapshot is taken.
  ASSERT_TRUE(stores_->set(kOptimizerReportsStore, kReportsKey, json::Value(5)).has_value());
  const std::string before = document();
  auto failed = persist("Second");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(document(), before);
  // The odd value is left in place rather than replaced by a fresh list, and because history and
  // contract are saved together, the contract of the first run stays as well.
  EXPECT_EQ(stores_->get(kOptimizerReportsStore, kReportsKey).value(), json::Value(5));
  EXPECT_EQ(contract_service(*stores_), "First");
}

}  // namespace
}  // namespace vexa::app::optimizer
