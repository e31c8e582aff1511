#pragma once
// The host's window table in a temporary root behind the picture-in-picture services, owners
// named by a table of pids, and a watchdog that keeps the lines it is sent.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/host/host_windows.h"
#include "src/personalize/pip/pip_windows.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize::testing {

struct WatchdogLines {
  std::vector<std::vector<std::string>> by_launch;  // the lines of each launched watchdog
  bool fail_writes = false;
  bool fail_launch = false;
};

class RecordingInput final : public WatchdogInput {
 public:
  RecordingInput(std::shared_ptr<WatchdogLines> lines, std::size_t index) : lines_(std::move(lines)), index_(index) {}
  std::expected<void, std::string> write_line(std::string_view line) override {
    if (lines_->fail_writes) return std::unexpected(std::string("The pipe is being closed."));
    lines_->by_launch[index_].emplace_back(line);
    return {};
  }

 private:
  std::shared_ptr<WatchdogLines> lines_;
  std::size_t index_;
};

inline constexpr std::int64_t kTopmost = platform::kWsExTopmost;
inline constexpr std::int64_t kClickThrough = platform::kWsExLayered | platform::kWsExTransparent;

class PipFixture : public ::testing::Test {
 protected:
  PipFixture() {
    pip_.windows = platform::host::make_top_level_windows(root_.path());
    pip_.process_name = [this](std::uint32_t pid) -> std::optional<std::string> {
      auto it = names_.find(pid);
      if (it == names_.end()) return std::nullopt;
      return it->second;
    };
    pip_.launch_watchdog = [lines = lines_]() -> std::expected<std::unique_ptr<WatchdogInput>, std::string> {
      if (lines->fail_launch) return std::unexpected(std::string("The system cannot find the file specified."));
      lines->by_launch.emplace_back();
      return std::make_unique<RecordingInput>(lines, lines->by_launch.size() - 1);
    };
  }

  struct Window {
    std::string title = "Picture in picture";
    std::uint32_t pid = 100;
    std::int32_t width = 480;
    std::int32_t height = 270;
    std::int64_t ex_style = kTopmost;
    std::int64_t style = 0;
    std::uint64_t parent = 0;
    bool visible = true;
    bool style_locked = false;
  };
  std::uint64_t add(const Window& w) {
    platform::host::WindowRowExtras extras;
    extras.parent = w.parent;
    extras.visible = w.visible;
    extras.ex_style = w.ex_style;
    extras.style = w.style;
    extras.style_locked = w.style_locked;
    auto added = platform::host::add_window(root_.path(), {0, w.pid, "", w.title, w.width, w.height, "D1"}, extras);
    EXPECT_TRUE(added.has_value());
    return added ? added->handle : 0;
  }
  platform::host::WindowChanges changes(std::uint64_t hwnd) {
    auto c = platform::host::window_changes(root_.path(), hwnd);
    EXPECT_TRUE(c.has_value());
    return c.value_or(platform::host::WindowChanges{});
  }

  TempFolder root_{"vexa-pip"};
  std::map<std::uint32_t, std::string> names_ = {{100, "chrome"}, {200, "firefox"}, {300, "vexa"}, {400, "player"}};
  std::shared_ptr<WatchdogLines> lines_ = std::make_shared<WatchdogLines>();
  PipServices pip_;
};

}  // namespace vexa::app::personalize::testing
