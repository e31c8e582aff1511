#pragma once
// A window system that hands every call to another one: the base of wrappers that watch or
// replace a few calls (tests, benchmarks).

#include <memory>
#include <utility>
#include <vector>

#include "libs/platform/window_system.h"

namespace vexa::platform {

class ForwardingWindowSystem : public WindowSystem {
 public:
  explicit ForwardingWindowSystem(std::shared_ptr<WindowSystem> inner) : inner_(std::move(inner)) {}

  std::uint32_t current_thread_id() override { return inner_->current_thread_id(); }
  WinResult<void> register_class(std::string_view n, WindowProc p) override {
    return inner_->register_class(n, std::move(p));
  }
  bool class_registered(std::string_view n) override { return inner_->class_registered(n); }
  WinResult<Hwnd> create_window(const CreateWindowParams& p) override { return inner_->create_window(p); }
  WinResult<void> destroy_window(Hwnd w) override { return inner_->destroy_window(w); }
  std::intptr_t def_window_proc(Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->def_window_proc(w, m, wp, lp);
  }
  int get_message(Message& out) override { return inner_->get_message(out); }
  std::intptr_t dispatch_message(const Message& m) override { return inner_->dispatch_message(m); }
  void post_quit_message(std::int32_t c) override { inner_->post_quit_message(c); }
  WinResult<void> post_message(Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->post_message(w, m, wp, lp);
  }
  WinResult<void> post_thread_message(std::uint32_t t, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->post_thread_message(t, m, wp, lp);
  }
  std::intptr_t send_message(Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) override {
    return inner_->send_message(w, m, wp, lp);
  }
  bool is_window(Hwnd w) override { return inner_->is_window(w); }
  bool is_window_visible(Hwnd w) override { return inner_->is_window_visible(w); }
  bool show_window(Hwnd w, std::int32_t c) override { return inner_->show_window(w, c); }
  WinResult<void> move_window(Hwnd w, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                              bool r) override {
    return inner_->move_window(w, x, y, cx, cy, r);
  }
  WinResult<void> set_window_pos(Hwnd w, Hwnd after, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                                 std::uint32_t f) override {
    return inner_->set_window_pos(w, after, x, y, cx, cy, f);
  }
  WinResult<Rect> window_rect(Hwnd w) override { return inner_->window_rect(w); }
  WinResult<Rect> client_rect(Hwnd w) override { return inner_->client_rect(w); }
  WinResult<void> invalidate_rect(Hwnd w, bool e) override { return inner_->invalidate_rect(w, e); }
  void validate_rect(Hwnd w) override { inner_->validate_rect(w); }
  std::uintptr_t set_user_data(Hwnd w, std::uintptr_t v) override { return inner_->set_user_data(w, v); }
  std::uintptr_t user_data(Hwnd w) override { return inner_->user_data(w); }
  WinResult<std::vector<MonitorInfo>> monitors() override { return inner_->monitors(); }
  WinResult<MonitorInfo> nearest_monitor(Hwnd w) override { return inner_->nearest_monitor(w); }
  WinResult<void> register_hotkey(Hwnd w, std::int32_t id, std::uint32_t m, std::uint32_t k) override {
    return inner_->register_hotkey(w, id, m, k);
  }
  WinResult<void> update_layered_window(Hwnd w, const PixelImage& image) override {
    return inner_->update_layered_window(w, image);
  }
  WinResult<bool> composition_enabled() override { return inner_->composition_enabled(); }
  WinResult<ThumbnailId> register_thumbnail(Hwnd d, Hwnd s) override { return inner_->register_thumbnail(d, s); }
  WinResult<std::pair<std::int32_t, std::int32_t>> thumbnail_source_size(ThumbnailId id) override {
    return inner_->thumbnail_source_size(id);
  }
  WinResult<void> update_thumbnail_properties(ThumbnailId id, const ThumbnailProperties& p) override {
    return inner_->update_thumbnail_properties(id, p);
  }
  WinResult<void> unregister_thumbnail(ThumbnailId id) override { return inner_->unregister_thumbnail(id); }
  WinResult<PixelImage> print_window(Hwnd w, std::uint32_t f) override { return inner_->print_window(w, f); }
  WinResult<void> unregister_hotkey(Hwnd w, std::int32_t id) override { return inner_->unregister_hotkey(w, id); }

 protected:
  std::shared_ptr<WindowSystem> inner_;
};

}  // namespace vexa::platform
