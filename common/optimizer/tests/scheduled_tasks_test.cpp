// The scheduled-task step against the host's Task Scheduler: switched flags, the read-back
// expectations, absent tasks reported twice, and an unreachable scheduler.

#include "common/optimizer/scheduled_tasks.h"

#include <gtest/gtest.h>

#include "common/optimizer/catalogues.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

const std::string kProxy{kScheduledTaskCatalogue[2]};
const std::string kMaps{kScheduledTaskCatalogue[12]};
const std::string kAbsent = R"(Microsoft\Windows\Nowhere\Gone)";

class ScheduledTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> paths(kScheduledTaskCatalogue.begin(), kScheduledTaskCatalogue.end());
    ASSERT_TRUE(platform::host::seed_scheduled_tasks(root_.path(), paths).has_value());
    scheduler_ = platform::host::make_task_scheduler(root_.path());
  }
  bool enabled(const std::string& path) {
    auto service = scheduler_->connect();
    return service && (*service)->task_enabled(path).value_or(false);
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::TaskScheduler> scheduler_;
};

TEST_F(ScheduledTasks, SwitchesTasksAndRecordsWhatTheScanMustFind) {
  const std::vector<ipc::ScheduledTaskSetting> selection{{kProxy, false}, {kAbsent, false}, {kMaps, true}};
  auto errors = update_scheduled_tasks(*scheduler_, selection);
  ASSERT_TRUE(errors.has_value());
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_TRUE((*errors)[0].starts_with("failed to update task " + kAbsent + ": ")) << (*errors)[0];
  EXPECT_FALSE(enabled(kProxy));
  EXPECT_TRUE(enabled(kMaps));
  EXPECT_TRUE(enabled(std::string(kScheduledTaskCatalogue[0])));  // not selected: untouched

  ipc::OptimizerRuntimeResults results;
  std::vector<ipc::VerificationExpectation> expectations;
  check_scheduled_tasks(*scheduler_, selection, results, expectations);
  const std::vector<ipc::VerificationExpectation> want{ipc::expectation::Task{kProxy, false},
                                                       ipc::expectation::Task{kMaps, true}};
  EXPECT_EQ(expectations, want);
  ASSERT_EQ(results.application_diagnostics.size(), 1u);
  EXPECT_EQ(results.application_diagnostics[0].message, "scheduled task '" + kAbsent + "' is not present");
}

TEST_F(ScheduledTasks, AnUnreachableSchedulerIsOneErrorAndEveryTaskStillExpected) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("tasks", "connect", 0x80070422));
  const std::vector<ipc::ScheduledTaskSetting> selection{{kProxy, false}, {kMaps, false}};
  auto errors = update_scheduled_tasks(*scheduler_, selection);
  ASSERT_FALSE(errors.has_value());
  EXPECT_EQ(errors.error().hresult, 0x80070422u);

  ipc::OptimizerRuntimeResults results;
  std::vector<ipc::VerificationExpectation> expectations;
  check_scheduled_tasks(*scheduler_, selection, results, expectations);
  EXPECT_EQ(expectations.size(), 2u);
  EXPECT_TRUE(results.application_diagnostics.empty());
}

TEST_F(ScheduledTasks, QueryFailuresOtherThanAbsenceStillRecordTheExpectation) {
  platform::host::FaultTable faults(root_.path());
  std::string folded = kProxy;
  for (auto& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(faults.set("tasks", "get", 0x80070005, std::nullopt, folded));
  ASSERT_TRUE(faults.set("tasks", "get", 0x8004130F, std::nullopt, R"(microsoft\windows\maps\mapsupdatetask)"));
  const std::vector<ipc::ScheduledTaskSetting> selection{{kProxy, true}, {kMaps, true}};
  ipc::OptimizerRuntimeResults results;
  std::vector<ipc::VerificationExpectation> expectations;
  check_scheduled_tasks(*scheduler_, selection, results, expectations);
  const std::vector<ipc::VerificationExpectation> want{ipc::expectation::Task{kProxy, true}};
  EXPECT_EQ(expectations, want);
  ASSERT_EQ(results.application_diagnostics.size(), 1u);  // 0x8004130F counts as absent

  auto empty = update_scheduled_tasks(*scheduler_, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vexa::optimizer
