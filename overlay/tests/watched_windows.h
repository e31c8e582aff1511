#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/platform/window_system.h"

namespace vexa::overlay_program::testing {

// A window system (the host's) watched by a test: it counts hotkey registrations, so that a
// test presses only once the hotkey thread has registered, and keeps every image presented on a
// layered window, so that a test waits for the paint it expects.
class WatchedWindows final : public platform::WindowSystem {
 public:
  struct Presented {
    platform::Hwnd window = 0;
    platform::PixelImage image;
  };

  explicit WatchedWindows(std::shared_ptr<platform::WindowSystem> inner) : inner_(std::move(inner)) {}
  void wait_for_registrations(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return registrations_ >= count; });
  }
  // The first image presented (from the start) for which `wanted` holds; none after `limit`.
  template <typename Wanted>
  std::optional<Presented> wait_for_present(Wanted wanted, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    std::optional<Presented> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& p : presented_)
        if (wanted(p)) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits until `count` paints have begun (WM_PAINT validates its window first).
  void wait_for_validations(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return validations_ >= count; });
  }
  void wait_for_presents(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return presented_.size() >= count; });
  }
  std::size_t validations() {
    std::lock_guard lock(mu_);
    return validations_;
  }
  std::size_t presents() {
    std::lock_guard lock(mu_);
    return presented_.size();
  }

  std::uint32_t current_thread_id() override { return inner_->current_thread_id(); }
  platform::WinResult<void> register_class(std::string_view n, platform::WindowProc p) override {
    return inner_->register_class(n, std::move(p));
  }
  bool class_registered(std::string_view n) override { return inner_->class_registered(n); }
  platform::WinResult<platform::Hwnd> create_window(const platform::CreateWindowParams& p) override {
    return inner_->create_window(p);
  }
  platform::WinResult<void> destroy_window(platform::Hwnd w) override { return inner_->destroy_window(w); }
  std::intptr_t def_window_proc(platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->def_window_proc(w, m, wp, lp);
  }
  int get_message(platform::Message& out) override { return inner_->get_message(out); }
  std::intptr_t dispatch_message(const platform::Message& m) override { return inner_->dispatch_message(m); }
  void post_quit_message(std::int32_t c) override { inner_->post_quit_message(c); }
  platform::WinResult<void> post_message(platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->post_message(w, m, wp, lp);
  }
  platform::WinResult<void> post_thread_message(std::uint32_t t, std::uint32_t m, std::uint64_t wp,
                                                std::int64_t lp) override {
    return inner_->post_thread_message(t, m, wp, lp);
  }
  std::intptr_t send_message(platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->send_message(w, m, wp, lp);
  }
  bool is_window(platform::Hwnd w) override { return inner_->is_window(w); }
  bool is_window_visible(platform::Hwnd w) override { return inner_->is_window_visible(w); }
  bool show_window(platform::Hwnd w, std::int32_t c) override { return inner_->show_window(w, c); }
  platform::WinResult<void> move_window(platform::Hwnd w, std::int32_t x, std::int32_t y, std::int32_t cx,
                                        std::int32_t cy, bool r) override {
    return inner_->move_window(w, x, y, cx, cy, r);
  }
  platform::WinResult<void> set_window_pos(platform::Hwnd w, platform::Hwnd after, std::int32_t x, std::int32_t y,
                                           std::int32_t cx, std::int32_t cy, std::uint32_t f) override {
    return inner_->set_window_pos(w, after, x, y, cx, cy, f);
  }
  platform::WinResult<platform::Rect> window_rect(platform::Hwnd w) override { return inner_->window_rect(w); }
  platform::WinResult<platform::Rect> client_rect(platform::Hwnd w) override { return inner_->client_rect(w); }
  platform::WinResult<void> invalidate_rect(platform::Hwnd w, bool e) override { return inner_->invalidate_rect(w, e); }
  void validate_rect(platform::Hwnd w) override {
    inner_->validate_rect(w);
    std::lock_guard lock(mu_);
    ++validations_;
    cv_.notify_all();
  }
  std::uintptr_t set_user_data(platform::Hwnd w, std::uintptr_t v) override { return inner_->set_user_data(w, v); }
  std::uintptr_t user_data(platform::Hwnd w) override { return inner_->user_data(w); }
  platform::WinResult<std::vector<platform::MonitorInfo>> monitors() override { return inner_->monitors(); }
  platform::WinResult<platform::MonitorInfo> nearest_monitor(platform::Hwnd w) override {
    return inner_->nearest_monitor(w);
  }
  platform::WinResult<void> register_hotkey(platform::Hwnd w, std::int32_t id, std::uint32_t m,
                                            std::uint32_t k) override {
    auto done = inner_->register_hotkey(w, id, m, k);
    std::lock_guard lock(mu_);
    ++registrations_;
    cv_.notify_all();
    return done;
  }
  platform::WinResult<void> update_layered_window(platform::Hwnd w, const platform::PixelImage& image) override {
    auto done = inner_->update_layered_window(w, image);
    std::lock_guard lock(mu_);
    if (done) presented_.push_back(Presented{w, image});
    cv_.notify_all();
    return done;
  }
  platform::WinResult<bool> composition_enabled() override { return inner_->composition_enabled(); }
  platform::WinResult<platform::ThumbnailId> register_thumbnail(platform::Hwnd d, platform::Hwnd s) override {
    return inner_->register_thumbnail(d, s);
  }
  platform::WinResult<std::pair<std::int32_t, std::int32_t>> thumbnail_source_size(platform::ThumbnailId id) override {
    return inner_->thumbnail_source_size(id);
  }
  platform::WinResult<void> update_thumbnail_properties(platform::ThumbnailId id,
                                                        const platform::ThumbnailProperties& p) override {
    return inner_->update_thumbnail_properties(id, p);
  }
  platform::WinResult<void> unregister_thumbnail(platform::ThumbnailId id) override {
    std::lock_guard lock(mu_);
    ++unregistrations_;
    return inner_->unregister_thumbnail(id);
  }
  platform::WinResult<platform::PixelImage> print_window(platform::Hwnd w, std::uint32_t f) override {
    return inner_->print_window(w, f);
  }
  std::size_t unregistrations() {
    std::lock_guard lock(mu_);
    return unregistrations_;
  }
  platform::WinResult<void> unregister_hotkey(platform::Hwnd w, std::int32_t id) override {
    return inner_->unregister_hotkey(w, id);
  }

 private:
  std::shared_ptr<platform::WindowSystem> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t registrations_ = 0;
  std::size_t validations_ = 0;
  std::size_t unregistrations_ = 0;
  std::vector<Presented> presented_;
};

}  // namespace vexa::overlay_program::testing
