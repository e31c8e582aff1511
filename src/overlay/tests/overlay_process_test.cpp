#include "src/overlay/overlay_process.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;
using platform::WinPath;

class OverlayStopTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::ChildProcess> spawn(std::string_view image, std::vector<std::string> args = {}) {
    auto child = processes_->spawn(io_.get_executor(), {.image = WinPath(image), .arguments = std::move(args)});
    EXPECT_TRUE(child.has_value());
    return child ? std::move(*child) : nullptr;
  }
  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::Processes> processes_ = platform::host::make_processes(root_.path());
  asio::io_context io_;
};

TEST_F(OverlayStopTest, AnOverlayThatLeavesByItselfIsNotTerminated) {
  auto child = spawn("Z:\\bin\\sh", {"-c", "exit 7"});
  ASSERT_TRUE(child);
  EXPECT_TRUE(stop_previous_overlay(*child, {.exit_wait = 20s, .terminate_wait = 20s}).has_value());
  EXPECT_EQ(child->exit_code().value(), 7u) << "it ended with its own code, not the termination's 0";
}

TEST_F(OverlayStopTest, AnOverlayThatStaysIsTerminatedAfterTheExitWait) {
  auto child = spawn("Z:\\bin\\sleep", {"30"});
  ASSERT_TRUE(child);
  EXPECT_TRUE(stop_previous_overlay(*child, {.exit_wait = 1ms, .terminate_wait = 20s}).has_value());
  EXPECT_EQ(child->wait(0ms).value(), true);
}

}  // namespace
}  // namespace vexa::app
