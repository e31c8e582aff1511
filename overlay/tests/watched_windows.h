#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/platform/forwarding_window_system.h"

namespace vexa::overlay_program::testing {

// A window system (the host's) watched by a test: it counts hotkey registrations, so that a
// test presses only once the hotkey thread has registered, and keeps every image presented on a
// layered window, so that a test waits for the paint it expects.
class WatchedWindows final : public platform::ForwardingWindowSystem {
 public:
  struct Presented {
    platform::Hwnd window = 0;
    platform::PixelImage image;
  };

  explicit WatchedWindows(std::shared_ptr<platform::WindowSystem> inner) : ForwardingWindowSystem(std::move(inner)) {}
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

  void validate_rect(platform::Hwnd w) override {
    inner_->validate_rect(w);
    std::lock_guard lock(mu_);
    ++validations_;
    cv_.notify_all();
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
  platform::WinResult<void> unregister_thumbnail(platform::ThumbnailId id) override {
    std::lock_guard lock(mu_);
    ++unregistrations_;
    return inner_->unregister_thumbnail(id);
  }
  std::size_t unregistrations() {
    std::lock_guard lock(mu_);
    return unregistrations_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t registrations_ = 0;
  std::size_t validations_ = 0;
  std::size_t unregistrations_ = 0;
  std::vector<Presented> presented_;
};

}  // namespace vexa::overlay_program::testing
