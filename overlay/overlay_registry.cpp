/*
 * Applies the desktop program's messages to one statistics overlay and a set of external overlays
 * kept by id. Initialising builds a complete new overlay, starts its window thread if enabled,
 * launches a controller for it and only then replaces the old one. Later messages mostly write
 * shared atomic cells and raise a reposition or repaint signal when a value really changed; the
 * controller does the window work. Statistics items sit behind an asynchronous lock instead.
 * Hotkey requests are posted to the hotkey window's thread.
 */
#include "overlay/overlay_registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/task.h"
#include "overlay/embedded_font.h"
#include "overlay/external_window.h"
#include "overlay/log_targets.h"
#include "overlay/value_texts.h"

namespace vexa::overlay_program {
namespace {

namespace msg = overlay::message;

// Stores `value` and tells whether the cell held something else; NaN always counts as a change.
bool store_changed(std::atomic<float>& cell, float value) {
  // The exchange writes the new value and fetches the old one in a single step, so no other write
  // can slip in between.
  const float old = cell.exchange(value);
  return old != value;
}

// 1.3 becomes 1 and -0.2 becomes 0. NaN is passed through unchanged, and `place_overlay` counts
// such a cell as 0.
float clamp_fraction(float f) { return std::isnan(f) ? f : std::clamp(f, 0.0f, 1.0f); }

std::chrono::milliseconds period_of(const std::optional<overlay::Duration>& period) {
  if (!period) return kStatisticsPeriod;
  // The conversion to milliseconds cuts off the rest: 2 s and 500,000,000 ns give 2500 ms, while 0
  // s and 999,999 ns give 0 ms and so take the default.
  const auto total = std::chrono::seconds(period->secs) + std::chrono::nanoseconds(period->nanos);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(total);
  // A periodic timer needs a period: a zero period takes the default.
  return ms.count() > 0 ? ms : kStatisticsPeriod;
}

// The window creators live outside the coroutines: a reference held by a coroutine's block-scope
// local across a suspension is released twice by this compiler.
WindowCreator statistics_creator(std::shared_ptr<platform::WindowSystem> windows,
                                 std::shared_ptr<platform::Drawing> drawing,
                                 std::shared_ptr<StatisticsOverlayState> state) {
  // The closure owns its references, so the objects it needs stay alive for as long as the creator
  // does, whatever the registry replaces meanwhile.
  return [windows = std::move(windows), drawing = std::move(drawing), state = std::move(state)] {
    return create_statistics_window(*windows, drawing, state, embedded_statistics_font());
  };
}
WindowCreator external_creator(std::shared_ptr<platform::WindowSystem> windows,
                               std::shared_ptr<ExternalOverlayState> state) {
  // As with the statistics creator, window system and state are held by the closure itself.
  return [windows = std::move(windows), state = std::move(state)] {
    return create_external_overlay_window(*windows, state);
  };
}

}  // namespace

// Tries the message types one after another and returns after the first match; a message of no
// listed type does nothing. The handlers keep references into `message` across their suspensions,
// so the caller must keep it alive until this coroutine has finished.
asio::awaitable<void> OverlayRegistry::execute(const overlay::OverlayMessage& message) {
  // The message derives from its variant, and the cast gives `std::get_if` the base type it needs.
  const auto& m = static_cast<const overlay::OverlayMessage::variant&>(message);
  if (auto* p = std::get_if<msg::InitializeStatistics>(&m)) {
    co_await initialize_statistics(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::InitializeExternal>(&m)) {
    co_await initialize_external(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::Enable>(&m)) {
    co_await enable(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::AddItem>(&m)) {
    co_await add_items(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::UpdateItem>(&m)) {
    co_await update_items(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::DeleteItem>(&m)) {
    co_await delete_items(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::ReorderItems>(&m)) {
    co_await reorder_items(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::Show>(&m)) {
    show(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::Move>(&m)) {
    move(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetMonitor>(&m)) {
    set_monitor(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetFontHeight>(&m)) {
    set_font_height(p->height);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetFontColor>(&m)) {
    set_font_colors(p->color1, p->color2);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetBackgroundColor>(&m)) {
    set_background_color(p->color);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetVertical>(&m)) {
    set_vertical(p->vertical);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetExternalWindow>(&m)) {
    set_external_window(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::SetHotKey>(&m)) {
    set_hotkey(*p);
    co_return;
  }
  if (auto* p = std::get_if<msg::UnsetHotKey>(&m)) {
    unset_hotkey(*p);
    co_return;
  }
}

// Gives null for an overlay that was never initialised. The returned pointer shares ownership, so
// the cells stay valid for the caller even if the overlay is replaced during a suspension.
std::shared_ptr<OverlayVisibility> OverlayRegistry::find(const overlay::OverlayTarget& target) {
  if (!target.is_external()) return statistics_ ? statistics_->visibility : nullptr;
  auto it = externals_.find(target.external_id());
  return it == externals_.end() ? nullptr : it->second.visibility;
}

// Takes an overlay out of use: it is disabled first, then its window thread, if it has one, is
// told to quit. The record moves to `replaced_` and is not released here, so it outlives the
// registry entry that is about to be overwritten.
void OverlayRegistry::retire(std::shared_ptr<OverlayVisibility> overlay) {
  disable_overlay(*in_.windows, *overlay);
  // Thread id 0 means that no window thread was registered for this overlay.
  if (const auto tid = overlay->thread_id.load(); tid != 0)
    (void)in_.windows->post_thread_message(tid, platform::kWmQuit, 0, 0);
  replaced_.push_back(std::move(overlay));
}

void OverlayRegistry::start_controller(std::shared_ptr<OverlayVisibility> overlay,
                                       runtime::Receiver<Dimensions> dimensions, std::chrono::milliseconds period) {
  // Only the period differs from one overlay to the next; clock and throttle come from the shared
  // settings.
  ControllerTiming timing = in_.controller;
  timing.period = period;
  // The controller ends by itself once its window is gone; nothing waits for it.
  (void)runtime::spawn(in_.executor,
                       run_overlay_controller(in_.windows, std::move(overlay), std::move(dimensions), timing));
}

// Everything is built in the local `created` first. If the window cannot be started, the function
// returns before touching `statistics_`, and an earlier overlay stays in use.
asio::awaitable<void> OverlayRegistry::initialize_statistics(const msg::InitializeStatistics& m) {
  log::debug(kTargetMain, "initializing statistics overlay");
  // The sender goes into the state shared with the window, the receiver to the controller, which
  // turns each new content size into a move.
  auto [dimension_tx, dimension_rx] = runtime::make_channel<Dimensions>(kDimensionChannelCapacity);
  StatisticsOverlay created;
  // The size starts at 1 by 1 and is corrected by the first size that comes over the dimension
  // channel.
  created.visibility = std::make_shared<OverlayVisibility>(m.enabled, m.x, m.y, m.monitor, 1, 1);
  created.state = std::make_shared<StatisticsOverlayState>(std::move(dimension_tx));
  // The settings are kept twice: as plain fields of the registry's record and, below, as atomic
  // cells in the state that the window creator shares.
  created.font_height = m.font_height;
  created.background_color = m.background_color;
  created.label_color = m.font_color;
  created.value_color = m.font_color2;
  created.vertical = m.vertical;
  created.state->font_height.store(m.font_height);
  created.state->background_color.store(m.background_color);
  created.state->label_color.store(m.font_color);
  created.state->value_color.store(m.font_color2);
  created.state->vertical.store(m.vertical);
  // A disabled overlay gets no window, so its handle stays 0 and its controller idles until an
  // Enable message brings a window.
  if (m.enabled) {
    auto started = co_await spawn_overlay_window_thread(
        in_.windows, statistics_creator(in_.windows, in_.drawing, created.state),
        WindowThreadTexts{"statistics overlay window handle channel closed",
                          "timed out waiting for statistics overlay window handle"},
        in_.waits);
    if (!started) {
      // The thread ends by itself (no window, or no handle taken): it is not waited for.
      started.error().failed_thread.detach();
      log::error(kTargetMain, "failed to initialize statistics overlay: {}", started.error().text);
      co_return;
    }
    // The handle is stored before the controller starts, so the controller's first pass already
    // finds the window.
    created.visibility->window.store(started->window);
    register_overlay_window_thread(*created.visibility, started->thread_id, std::move(started->thread));
  }
  start_controller(created.visibility, std::move(dimension_rx), kStatisticsPeriod);
  // The old overlay is retired before the assignment, which would otherwise drop the registry's
  // pointer to it. This comes last so that a failed start costs nothing that was working.
  if (statistics_) retire(statistics_->visibility);
  statistics_ = std::move(created);
  log::debug(kTargetMain, "initialized statistics overlay");
}

// Follows the same order as `initialize_statistics`, so a failed start leaves an earlier overlay
// with this id in place.
asio::awaitable<void> OverlayRegistry::initialize_external(const msg::InitializeExternal& m) {
  log::debug(kTargetMain, "initializing external overlay");
  // Takes the window handle that arrived before any matching overlay existed and clears the slot,
  // so that the next external overlay does not receive it too.
  const platform::Hwnd target = std::exchange(pending_external_window_, 0);
  auto offscreen = find_offscreen_position(*in_.windows, m.width, m.height);
  // Not finding an offscreen position is not fatal; the overlay is still created, with 0, 0 as its
  // position.
  if (!offscreen) {
    log::error(kTargetExternal, "failed to find offscreen position: {}", platform::os_error_text(offscreen.error()));
    offscreen = std::pair{0, 0};
  }
  auto [dimension_tx, dimension_rx] = runtime::make_channel<Dimensions>(kDimensionChannelCapacity);
  ExternalOverlay created;
  created.visibility = std::make_shared<OverlayVisibility>(m.enabled, m.x, m.y, m.monitor, m.width, m.height);
  created.state = std::make_shared<ExternalOverlayState>(std::move(dimension_tx));
  // The state is filled in completely before the window thread starts, because the creator running
  // there shares it.
  created.state->target.store(target);
  created.state->offscreen_x = offscreen->first;
  created.state->offscreen_y = offscreen->second;
  created.state->client_width = m.width;
  created.state->client_height = m.height;
  created.state->capture_strategy = m.capture;
  // A missing period, or one below a millisecond, becomes the statistics default of 1000 ms.
  created.period = period_of(m.period);
  if (m.enabled) {
    auto started =
        co_await spawn_overlay_window_thread(in_.windows, external_creator(in_.windows, created.state),
                                             WindowThreadTexts{"external overlay window handle channel closed",
                                                               "timed out waiting for external overlay window handle"},
                                             in_.waits);
    if (!started) {
      // The thread is left to end by itself; an attached handle would join it on destruction and
      // hold up the message handling.
      started.error().failed_thread.detach();
      log::error(kTargetMain, "failed to initialize external overlay: {}", started.error().text);
      co_return;
    }
    created.visibility->window.store(started->window);
    register_overlay_window_thread(*created.visibility, started->thread_id, std::move(started->thread));
  }
  start_controller(created.visibility, std::move(dimension_rx), created.period);
  // Only an overlay with the same id is retired; the others keep running. It has to happen before
  // the entry is overwritten in the next step.
  if (auto old = externals_.find(m.id); old != externals_.end()) retire(old->second.visibility);
  externals_.insert_or_assign(m.id, std::move(created));
  log::debug(kTargetMain, "initialized external overlay");
}

// A request for an overlay that does not exist is logged and not remembered, so it has no effect
// on a later initialisation.
void OverlayRegistry::show(const msg::Show& m) {
  auto overlay = find(m.target);
  if (!overlay) {
    log::warn(kTargetMain, "{}",
              m.target.is_external() ? "Show requested for external overlay before initialization"
                                     : "Show requested for statistics overlay before initialization");
    return;
  }
  if (m.target.is_external()) {
    log::info(kTargetMain, "manual external overlay visible={} show={} enabled={}", overlay->visible.load(), m.show,
              overlay->enabled.load());
  } else {
    log::info(kTargetMain, "manual stats overlay visible={} show={} enabled={}", overlay->visible.load(), m.show,
              overlay->enabled.load());
  }
  if (m.show) {
    show_overlay(*in_.windows, *overlay);
  } else {
    hide_overlay(*in_.windows, *overlay);
  }
}

// Disabling is done at once, while enabling may have to start a window thread and therefore
// suspends.
asio::awaitable<void> OverlayRegistry::enable(const msg::Enable& m) {
  auto overlay = find(m.target);
  const bool external = m.target.is_external();
  if (!overlay) {
    log::warn(kTargetMain, "{}",
              external ? "Enable requested for external overlay before initialization"
                       : "Enable requested for statistics overlay before initialization");
    co_return;
  }
  if (!m.enabled) {
    disable_overlay(*in_.windows, *overlay);
    co_return;
  }
  // The creator is made before the co_await, not as a conditional within its arguments: GCC 12
  // evaluates the external branch of such a conditional again when the coroutine resumes (a
  // statistics overlay then threw map::at and ended the whole session).
  WindowCreator creator;
  if (external) {
    // `at` finds its entry because `find` has just succeeded for the same id and nothing has
    // suspended since.
    creator = external_creator(in_.windows, externals_.at(m.target.external_id()).state);
  } else {
    // `statistics_` is set here, since `find` would have returned null without it.
    creator = statistics_creator(in_.windows, in_.drawing, statistics_->state);
  }
  // `overlay` is a shared reference held by this frame, so the error path below works on the same
  // overlay even if the registry has changed meanwhile.
  auto enabled = co_await enable_overlay(in_.windows, overlay, std::move(creator), in_.waits);
  if (!enabled) {
    if (external) {
      log::error(kTargetMain, "failed to enable external overlay: {}", enabled.error());
    } else {
      log::error(kTargetMain, "failed to enable statistics overlay: {}", enabled.error());
    }
    // With the flag cleared, the controller skips its window operations and `toggle_statistics`
    // ignores the hotkey.
    overlay->enabled.store(false);
  }
}

void OverlayRegistry::move(const msg::Move& m) {
  auto overlay = find(m.target);
  if (!overlay) {
    log::warn(kTargetMain, "{}",
              m.target.is_external() ? "Move requested for external overlay before initialization"
                                     : "Move requested for statistics overlay before initialization");
    return;
  }
  // Both stores are made before the test, so a changed x cannot keep y from being written. Moving
  // to the present position raises no signal.
  const bool x_changed = store_changed(overlay->x, clamp_fraction(m.x));
  const bool y_changed = store_changed(overlay->y, clamp_fraction(m.y));
  if (x_changed || y_changed) overlay->reposition.notify_one();
}

void OverlayRegistry::set_monitor(const msg::SetMonitor& m) {
  auto overlay = find(m.target);
  if (!overlay) {
    log::warn(kTargetMain, "{}",
              m.target.is_external() ? "SetMonitor requested for external overlay before initialization"
                                     : "SetMonitor requested for statistics overlay before initialization");
    return;
  }
  // The index is stored without a range check; `place_overlay` takes the first monitor when it
  // lies beyond the list.
  if (overlay->monitor.exchange(m.monitor) != m.monitor) overlay->reposition.notify_one();
}

// Without a statistics overlay the request is dropped silently, as in the other setters for its
// appearance.
void OverlayRegistry::set_font_height(std::int32_t height) {
  if (!statistics_) return;
  const std::int32_t clamped = std::clamp(height, kMinFontHeight, kMaxFontHeight);
  if (clamped != height) log::warn(kTargetMain, "SetFontHeight clamped from {} to {}", height, clamped);
  statistics_->font_height = clamped;
  // The clamped value is the one compared, so two different heights beyond the same limit cause
  // one repaint at most.
  if (statistics_->state->font_height.exchange(clamped) != clamped) statistics_->visibility->repaint.notify_one();
}

// Updates the record's plain fields and the shared cells together. Both exchanges run before the
// test, so a new label colour cannot keep the value colour from being stored, and two changes
// still give one repaint signal.
void set_statistics_font_colors(StatisticsOverlay& statistics, std::uint32_t label, std::uint32_t value) {
  statistics.label_color = label;
  statistics.value_color = value;
  const bool label_changed = statistics.state->label_color.exchange(label) != label;
  const bool value_changed = statistics.state->value_color.exchange(value) != value;
  if (label_changed || value_changed) statistics.visibility->repaint.notify_one();
}

void OverlayRegistry::set_font_colors(std::uint32_t label, std::uint32_t value) {
  if (statistics_) set_statistics_font_colors(*statistics_, label, value);
}

void OverlayRegistry::set_background_color(std::uint32_t color) {
  if (!statistics_) return;
  statistics_->background_color = color;
  // Sending the colour that is already set changes nothing and asks for no repaint.
  if (statistics_->state->background_color.exchange(color) != color) statistics_->visibility->repaint.notify_one();
}

void OverlayRegistry::set_vertical(bool vertical) {
  if (!statistics_) return;
  statistics_->vertical = vertical;
  // Only a repaint is requested here; if the new layout has another size, that reaches the
  // controller over the dimension channel.
  if (statistics_->state->vertical.exchange(vertical) != vertical) statistics_->visibility->repaint.notify_one();
}

asio::awaitable<void> OverlayRegistry::add_items(const msg::AddItem& m) {
  if (!statistics_) {
    log::warn(kTargetMain, "failed to add item, statistics overlay not initialized");
    co_return;
  }
  // This copy keeps the items and their lock alive while the coroutine waits for the lock.
  auto state = statistics_->state;
  auto guard = co_await state->items_lock.lock();
  for (const auto& entry : m.entries) {
    std::optional<overlay::OverlayValue> value = entry.value;
    // An unsuitable first value is removed but the item is still added, without a value, so that a
    // later update can fill it.
    if (value && !overlay::value_matches_source(entry.item.data_source, *value)) {
      log::warn(kTargetStatistics, "clearing incompatible initial value for overlay item {}: source={} value={}",
                entry.item.id, debug_form(entry.item.data_source), debug_form(*value));
      value.reset();
    }
    log::debug(kTargetStatistics, "adding {} to overlay | v={}", debug_form(entry.item), debug_form(value));
    // An id that already exists is replaced as a whole: label, index, source and value. Adding it
    // again without a value therefore clears the value it had.
    state->items.insert_or_assign(entry.item.id,
                                  StatisticsItem{entry.item.label, entry.item.index, entry.item.data_source, value});
  }
  // The lock is released before the repaint is signalled, so whoever the signal wakes does not
  // find it held by this function.
  guard.unlock();
  statistics_->visibility->repaint.notify_one();
}

// Changes only the values of known items; each entry is judged by itself, so a rejected one does
// not stop the rest.
asio::awaitable<void> OverlayRegistry::update_items(const msg::UpdateItem& m) {
  if (!statistics_) {
    log::warn(kTargetMain, "failed to update item, statistics overlay not initialized");
    co_return;
  }
  auto state = statistics_->state;
  auto guard = co_await state->items_lock.lock();
  // Stays false when every entry was unknown, unsuitable or equal to the present value, and the
  // repaint is then skipped.
  bool replaced = false;
  for (const auto& [id, value] : m.updates) {
    auto it = state->items.find(id);
    if (it == state->items.end()) {
      log::warn(kTargetStatistics, "ignoring update for unknown overlay item {}", id);
      continue;
    }
    // Unlike in `add_items`, an unsuitable value is ignored and the item keeps the one it has.
    if (!overlay::value_matches_source(it->second.data_source, value)) {
      log::warn(kTargetStatistics, "ignoring incompatible value for overlay item {}: source={} value={}", id,
                debug_form(it->second.data_source), debug_form(value));
      continue;
    }
    // Equal values are passed over, so readings that do not change cost no repaint.
    if (it->second.value && *it->second.value == value) continue;
    it->second.value = value;
    replaced = true;
  }
  guard.unlock();
  if (replaced) statistics_->visibility->repaint.notify_one();
}

asio::awaitable<void> OverlayRegistry::delete_items(const msg::DeleteItem& m) {
  if (!statistics_) {
    log::warn(kTargetMain, "failed to delete item, statistics overlay not initialized");
    co_return;
  }
  auto state = statistics_->state;
  auto guard = co_await state->items_lock.lock();
  for (const auto id : m.ids) {
    log::debug(kTargetMain, "deleting statistics item {}", id);
    // Erasing an unknown id does nothing, so duplicates in the list are harmless.
    state->items.erase(id);
  }
  guard.unlock();
  statistics_->visibility->repaint.notify_one();
}

asio::awaitable<void> OverlayRegistry::reorder_items(const msg::ReorderItems& m) {
  if (!statistics_) {
    log::warn(kTargetMain, "failed to reorder items, statistics overlay not initialized");
    co_return;
  }
  auto state = statistics_->state;
  auto guard = co_await state->items_lock.lock();
  // Unknown ids are passed over, and items that are not named keep their index. With items 1, 2
  // and 3 at indexes 0, 1 and 2, the order (1, 1), (2, 0) swaps the first two and leaves item 3 at
  // 2.
  for (const auto& [id, index] : m.order)
    if (auto it = state->items.find(id); it != state->items.end()) it->second.index = index;
  guard.unlock();
  statistics_->visibility->repaint.notify_one();
}

// The handle goes straight to an overlay that exists; otherwise it is kept until the next external
// overlay is initialised.
void OverlayRegistry::set_external_window(const msg::SetExternalWindow& m) {
  auto it = externals_.find(m.id);
  if (it != externals_.end()) {
    set_external_target(*in_.windows, *it->second.state, it->second.visibility->repaint, m.hwnd);
    return;
  }
  // 0 is let through on purpose: it stands for no window and clears a handle kept earlier.
  if (m.hwnd != 0 && !in_.windows->is_window(m.hwnd)) {
    log::warn(kTargetMain, "received invalid external HWND {}; ignoring", m.hwnd);
    return;
  }
  // There is a single slot, so a later handle takes the place of an earlier one.
  pending_external_window_ = m.hwnd;
}

// Windows ties a hotkey to the thread that registers it and requires that thread to own the
// window, so the request is posted to the hotkey window. Success here means only that the message
// was queued; the result of the registration comes back over the report queue.
void OverlayRegistry::set_hotkey(const msg::SetHotKey& m) {
  if (m.id < 0) {
    log::warn(kTargetMain, "SetHotKey received with negative id {}; ignoring", m.id);
    return;
  }
  // The id travels in wParam and both key parts in lParam, packed by `hotkey_lparam` in the layout
  // that the window procedure takes apart.
  if (auto posted = in_.windows->post_message(in_.hotkey_window, kRegisterHotkeyMessage,
                                              static_cast<std::uint32_t>(m.id), hotkey_lparam(m.modifiers, m.key));
      !posted)
    log::error(kTargetMain, "SetHotKey PostMessageW failed: {}", platform::os_error_text(posted.error()));
}

// Posted for the same reason as the registration: the thread that registered the hotkey has to
// remove it. The id alone identifies it, so lParam is 0.
void OverlayRegistry::unset_hotkey(const msg::UnsetHotKey& m) {
  if (m.id < 0) {
    log::warn(kTargetMain, "UnsetHotKey received with negative id {}; ignoring", m.id);
    return;
  }
  if (auto posted =
          in_.windows->post_message(in_.hotkey_window, kUnregisterHotkeyMessage, static_cast<std::uint32_t>(m.id), 0);
      !posted)
    log::error(kTargetMain, "UnsetHotKey PostMessageW failed: {}", platform::os_error_text(posted.error()));
}

void OverlayRegistry::toggle_statistics() {
  if (!statistics_) {
    log::warn(kTargetMain, "visibility hotkey fired when statistics overlay was not initialized");
    return;
  }
  auto& overlay = *statistics_->visibility;
  // A disabled overlay is left alone, so the hotkey can hide and show the overlay but never enable
  // it.
  if (!overlay.enabled.load()) {
    log::info(kTargetMain, "visibility hotkey fired when statistics overlay was not enabled");
    return;
  }
  // Each press reverses the current `visible` state, including one set by an earlier Show message.
  if (overlay.visible.load()) {
    hide_overlay(*in_.windows, overlay);
  } else {
    show_overlay(*in_.windows, overlay);
  }
}

}  // namespace vexa::overlay_program
