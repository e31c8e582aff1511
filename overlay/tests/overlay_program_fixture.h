#pragma once
// Overlay programs' windows driven by overlay messages (the session's execution of them) over
// the host window system: headless (false) or on a private Xvfb (true), each test with its own
// host root, log file and runtime; every window thread is ended when the test ends.

#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/host/host_drawing.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tests/xvfb.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "overlay/overlay_registry.h"
#include "overlay/tests/watched_windows.h"

namespace vexa::overlay_program::testing {

using overlay::OverlayMessage;

class OverlayProgramTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    display_ = platform::host::testing::start_display_if(GetParam(), xvfb_);
    const std::string& display = display_;
    if (GetParam()) {
      ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    }
    log_file_ = root_.path() / "overlay.log";
    log::init(log::Config{.file = log_file_, .max_level = log::Level::Debug});
    host_windows_ = platform::host::make_window_system(root_.path(), display);
    windows_ = std::make_shared<testing::WatchedWindows>(host_windows_);
    drawing_ = platform::host::make_drawing(root_.path());
    registry_.emplace(OverlayRegistryInputs{windows_, drawing_, 0, rt_.executor(), {}, {}});
  }
  void TearDown() override {
    if (registry_) {
      auto& statistics = registry_->statistics();
      std::vector<std::shared_ptr<OverlayVisibility>> overlays = registry_->replaced();
      if (statistics) overlays.push_back(statistics->visibility);
      for (auto& [id, external] : registry_->externals()) overlays.push_back(external.visibility);
      for (auto& overlay : overlays) disable_overlay(*windows_, *overlay);
      for (auto& overlay : overlays)
        if (const auto tid = overlay->thread_id.load(); tid != 0)
          (void)windows_->post_thread_message(tid, platform::kWmQuit, 0, 0);
      for (auto& overlay : overlays)
        for (auto& thread : take_overlay_window_threads(*overlay)) EXPECT_TRUE(thread.join());
      registry_.reset();
    }
    log::shutdown();
  }

  void execute(OverlayMessage message) {
    std::promise<void> done;
    auto task = rt_.spawn([](OverlayRegistry& r, OverlayMessage m, std::promise<void>* d) -> asio::awaitable<void> {
      co_await r.execute(m);
      d->set_value();
    }(*registry_, std::move(message), &done));
    done.get_future().get();
  }
  // The statistics window; else the external overlay's.
  platform::Hwnd window() {
    if (registry_->statistics()) return registry_->statistics()->visibility->window.load();
    return registry_->externals().begin()->second.visibility->window.load();
  }
  // The first present of the window for which `wanted` holds.
  template <typename Wanted>
  platform::PixelImage presented(Wanted wanted) {
    const platform::Hwnd w = window();
    auto found = windows_->wait_for_present([&](const auto& p) { return p.window == w && wanted(p.image); });
    EXPECT_TRUE(found.has_value());
    return found ? found->image : platform::PixelImage{};
  }
  platform::PixelImage presented_at_size() {
    return presented([](const platform::PixelImage& image) { return image.width > 1; });
  }
  // Waits until the window thread has finished a paint that has begun.
  void finish_paints(std::size_t begun) {
    windows_->wait_for_validations(begun);
    (void)windows_->send_message(window(), platform::kWmUser + 99, 0, 0);
  }
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(log_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::optional<platform::host::testing::Xvfb> xvfb_;
  std::string display_;  // empty: headless
  platform::host::testing::TempRoot root_;
  std::filesystem::path log_file_;
  std::shared_ptr<platform::WindowSystem> host_windows_;
  std::shared_ptr<testing::WatchedWindows> windows_;
  std::shared_ptr<platform::Drawing> drawing_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "overlay-program-test", .worker_threads = 2}};
  std::optional<OverlayRegistry> registry_;
};

}  // namespace vexa::overlay_program::testing
