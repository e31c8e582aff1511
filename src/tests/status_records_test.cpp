#include "src/contract/status_records.h"

#include <gtest/gtest.h>

namespace vexa::app::contract {
namespace {

TEST(StatusRecords, AbsentRunsAndLabelsAreWrittenNull) {
  EXPECT_EQ(serialize_action_runs_snapshot({7, std::nullopt, std::nullopt}),
            R"({"version":7,"active":null,"settled":null})");
  EXPECT_EQ(serialize_action_runs_snapshot({8, std::nullopt, json::Value{{"run_id", "r1"}}}),
            R"({"version":8,"active":null,"settled":{"run_id":"r1"}})");
  EXPECT_EQ(serialize_click_through_status({false, std::nullopt}), R"({"enabled":false,"display":null})");
  EXPECT_EQ(serialize_click_through_status({true, "\\\\.\\DISPLAY2"}),
            R"({"enabled":true,"display":"\\\\.\\DISPLAY2"})");
}

}  // namespace
}  // namespace vexa::app::contract
