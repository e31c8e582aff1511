#include "src/foreground_game/windows.h"

#include <utility>

#include "libs/platform/win_error.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"

namespace vexa::app::foreground_game {
namespace {

using platform::WindowHandle;

// GetClassNameW fills a 32-character buffer: 31 characters and the terminator.
constexpr std::size_t kClassNameChars = 31;

// The UI thread's slot. The window manager stays after the observer has gone, because the
// message window's WM_NCDESTROY arrives while the observer is being released.
struct ObserverSlot {
  std::unique_ptr<ForegroundObserver> observer;
  std::shared_ptr<platform::WindowManager> windows;
  bool borrowed = false;
  bool destroyed = false;
  ~ObserverSlot() {
    destroyed = true;
    if (observer) drop_foreground_hook(std::move(observer));
  }
};
thread_local ObserverSlot t_slot;

// The observer for one callback, or nothing when it is absent, torn down or already in use.
class Borrow {
 public:
  Borrow() : ok_(!t_slot.destroyed && t_slot.observer && !t_slot.borrowed) {
    if (ok_) t_slot.borrowed = true;
  }
  ~Borrow() {
    if (ok_) t_slot.borrowed = false;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  explicit operator bool() const { return ok_; }
  ForegroundObserver& operator*() const { return *t_slot.observer; }

 private:
  bool ok_;
};

std::uint64_t counter_now(platform::WindowManager& windows) {
  const auto now = windows.performance_counter();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

std::uint64_t event_time_stamp(ForegroundObserver& o, std::uint32_t event_time_ms) {
  auto& w = *o.env.windows;
  const auto frequency = w.performance_frequency();
  return win_event_time_stamp(counter_now(w), frequency > 0 ? static_cast<std::uint64_t>(frequency) : 0,
                              static_cast<std::uint32_t>(w.tick_count64()), event_time_ms);
}

std::uint32_t failure_code(platform::WinError error) {
  return error.code == 0 ? kSetupFailedWithoutError : platform::hresult_from_win32(error.code);
}

void evaluate_current_foreground(ForegroundObserver& o, std::uint64_t qpc) {
  auto& w = *o.env.windows;
  const auto window = w.foreground_window();
  evaluate_foreground_window(o, window, qpc, window != 0 && w.is_iconic(window), 0);
}

void disarm_retry_timer(ForegroundObserver& o) {
  o.retry_armed = false;
  (void)o.env.windows->kill_timer(o.message_window, kRetryTimerId);
}

// The process of the one visible content window of a Store frame, when it is another process
// than the frame host's.
std::uint32_t store_content_pid(platform::WindowManager& w, WindowHandle frame, std::uint32_t frame_pid) {
  WindowHandle child = 0;
  WindowHandle visible_child = 0;
  int visible = 0;
  while (visible < 2) {
    child = w.find_child_window(frame, child, kStoreContentClass);
    if (child == 0) break;
    if (w.is_window_visible(child)) {
      ++visible;
      visible_child = child;
    }
  }
  if (visible != 1) return 0;
  auto owner = w.window_thread_process_id(visible_child);
  if (!owner || owner->pid == 0 || owner->pid == frame_pid) return 0;
  return owner->pid;
}

}  // namespace

std::uint64_t win_event_time_stamp(std::uint64_t now_qpc, std::uint64_t frequency, std::uint32_t tick_count_low,
                                   std::uint32_t event_time_ms) {
  const std::uint32_t elapsed_ms = tick_count_low - event_time_ms;
  const std::uint64_t delta = static_cast<std::uint64_t>(elapsed_ms) * frequency / 1000;
  return delta > now_qpc ? 0 : now_qpc - delta;
}

SessionUnlocked query_session_unlocked(platform::WindowManager& windows) {
  auto info = windows.query_session_info_ex();
  if (!info || info->bytes < platform::kWtsInfoExBytes || info->level != 1) return SessionUnlocked::Unknown;
  if (info->session_state != platform::kWtsActive) return SessionUnlocked::No;
  if (info->session_flags == platform::kWtsSessionStateLock) return SessionUnlocked::No;
  if (info->session_flags == platform::kWtsSessionStateUnlock) return SessionUnlocked::Yes;
  return SessionUnlocked::Unknown;
}

bool thread_desktop_receives_input(platform::WindowManager& windows, std::uint32_t thread_id) {
  auto desktop = windows.thread_desktop(thread_id);
  if (!desktop) return false;
  auto io = windows.desktop_receives_input(*desktop);
  return io && *io != 0;
}

void evaluate_foreground_window(ForegroundObserver& o, WindowHandle window, std::uint64_t qpc, bool minimised,
                                std::uint64_t retry_index) {
  auto& w = *o.env.windows;
  if (o.retry_armed) disarm_retry_timer(o);
  o.last_foreground = window;
  std::uint32_t pid = 0;
  if (window != 0 && !minimised && o.session_usable && o.input_desktop) {
    auto owner = w.window_thread_process_id(window);
    if (owner && owner->pid != 0) {
      pid = owner->pid;
      auto class_name = w.class_name(window);
      if (class_name && class_name->substr(0, kClassNameChars) == kStoreFrameClass) {
        pid = store_content_pid(w, window, pid);
        if (pid == 0 && retry_index <= kMaxUwpRetryIndex &&
            w.set_timer(o.message_window, kRetryTimerId,
                        static_cast<std::uint32_t>(o.env.uwp_retry_delays[retry_index].count()))) {
          o.retry_armed = true;
          o.retry_window = window;
          o.retry_index = retry_index + 1;
        }
      }
    }
  }
  o.state->publish_foreground(pid, qpc);
}

void on_foreground_win_event(platform::HookHandle, std::uint32_t event, WindowHandle window, std::int32_t, std::int32_t,
                             std::uint32_t, std::uint32_t event_time_ms) {
  Borrow borrowed;
  if (!borrowed) return;
  auto& o = *borrowed;
  auto& w = *o.env.windows;
  switch (event) {
    case platform::kEventSystemForeground:
      evaluate_foreground_window(o, window, event_time_stamp(o, event_time_ms), false, 0);
      break;
    case platform::kEventSystemMinimizeStart:
    case platform::kEventSystemMinimizeEnd:
      if (window == o.last_foreground)
        evaluate_foreground_window(o, window, event_time_stamp(o, event_time_ms),
                                   event == platform::kEventSystemMinimizeStart, 0);
      break;
    case platform::kEventSystemDesktopSwitch: {
      o.input_desktop = thread_desktop_receives_input(w, o.ui_thread_id);
      const auto foreground = w.foreground_window();
      evaluate_foreground_window(o, foreground, event_time_stamp(o, event_time_ms),
                                 foreground != 0 && w.is_iconic(foreground), 0);
      break;
    }
    default: break;
  }
}

std::intptr_t foreground_window_subclass_proc(WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                                              std::int64_t lparam, std::uintptr_t, std::uintptr_t) {
  auto windows = t_slot.windows;
  if (!windows) return 0;
  if (message == platform::kWmNcDestroyMessage) {
    windows->remove_window_subclass(window, foreground_window_subclass_proc, 0);
  } else if (message == platform::kWmTimer && wparam == kRetryTimerId) {
    if (Borrow borrowed; borrowed && (*borrowed).retry_armed) {
      auto& o = *borrowed;
      const auto foreground = windows->foreground_window();
      if (foreground == o.retry_window)
        evaluate_foreground_window(o, foreground, counter_now(*windows), windows->is_iconic(foreground), o.retry_index);
      else
        disarm_retry_timer(o);
    }
  } else if (message == platform::kWmWtsSessionChange) {
    if (Borrow borrowed; borrowed) {
      auto& o = *borrowed;
      switch (wparam) {
        case platform::kWtsConsoleDisconnect:
        case platform::kWtsRemoteDisconnect:
        case platform::kWtsSessionLogoff:
        case platform::kWtsSessionLock: o.session_usable = false; break;
        case platform::kWtsSessionUnlock: o.session_usable = true; break;
        default: o.session_usable = query_session_unlocked(*windows) == SessionUnlocked::Yes; break;
      }
      o.input_desktop = thread_desktop_receives_input(*windows, o.ui_thread_id);
      evaluate_current_foreground(o, counter_now(*windows));
    }
  }
  return windows->def_subclass_proc(window, message, wparam, lparam);
}

std::uint32_t create_foreground_message_window(std::shared_ptr<frame_monitor::ForegroundGameState> state,
                                               ObserverEnvironment env) {
  auto& w = *env.windows;
  t_slot.windows = env.windows;
  std::array<platform::HookHandle, 3> hooks{};
  std::size_t hooked = 0;
  WindowHandle window = 0;
  // Releases what was made so far, newest first.
  auto fail = [&](platform::WinError error) {
    if (window != 0) {
      (void)w.unregister_session_notification(window);
      (void)w.destroy_window(window);
    }
    while (hooked > 0) (void)w.unhook_win_event(hooks[--hooked]);
    return failure_code(error);
  };

  const auto ui_thread_id = w.current_thread_id();
  const std::pair<std::uint32_t, std::uint32_t> ranges[] = {
      {platform::kEventSystemForeground, platform::kEventSystemForeground},
      {platform::kEventSystemMinimizeStart, platform::kEventSystemMinimizeEnd},
      {platform::kEventSystemDesktopSwitch, platform::kEventSystemDesktopSwitch}};
  for (const auto& [first, last] : ranges) {
    auto hook = w.set_win_event_hook(first, last, on_foreground_win_event);
    if (!hook) return fail(hook.error());
    if (*hook == 0) return fail(platform::WinError{0});
    hooks[hooked++] = *hook;
  }
  auto created = w.create_message_window("STATIC", "");
  if (!created) return fail(created.error());
  window = *created;
  if (auto subclassed = w.set_window_subclass(window, foreground_window_subclass_proc, 0, 0); !subclassed)
    return fail(subclassed.error());
  if (auto registered = w.register_session_notification(window); !registered) return fail(registered.error());

  auto observer = std::make_unique<ForegroundObserver>();
  observer->env = std::move(env);
  observer->state = std::move(state);
  observer->hooks = hooks;
  observer->message_window = window;
  observer->ui_thread_id = ui_thread_id;
  observer->session_usable = query_session_unlocked(w) == SessionUnlocked::Yes;
  observer->input_desktop = thread_desktop_receives_input(w, ui_thread_id);
  evaluate_current_foreground(*observer, counter_now(w));

  if (t_slot.observer) drop_foreground_hook(std::exchange(t_slot.observer, nullptr));
  t_slot.observer = std::move(observer);
  return 0;
}

void drop_foreground_hook(std::unique_ptr<ForegroundObserver> observer) {
  if (!observer) return;
  auto& w = *observer->env.windows;
  for (const auto hook : observer->hooks) (void)w.unhook_win_event(hook);
  (void)w.unregister_session_notification(observer->message_window);
  (void)w.destroy_window(observer->message_window);
  observer->state.reset();
}

std::unique_ptr<ForegroundObserver> take_foreground_observer() { return std::exchange(t_slot.observer, nullptr); }

bool foreground_observer_installed() { return !t_slot.destroyed && t_slot.observer != nullptr; }

asio::awaitable<void> foreground_observer_retry_task(ForegroundObserverRetry retry) {
  auto latest = retry.first_error;
  for (std::size_t attempt = 0; attempt < retry.delays.size() && latest == kRetryableSetupFailure; ++attempt) {
    auto waited = co_await runtime::select(retry.token.on_cancelled(), retry.clock->after(retry.delays[attempt]));
    if (waited.index() == 0) co_return;
    auto [code_tx, code_rx] = runtime::make_channel<std::uint32_t>(1);
    auto sender = std::make_shared<runtime::Sender<std::uint32_t>>(std::move(code_tx));
    auto scheduled = retry.run_on_ui([sender, token = retry.token, state = retry.state, env = retry.env]() mutable {
      // Dropping the sender without a code closes the one-shot.
      auto one_shot = std::exchange(sender, nullptr);
      if (token.is_cancelled()) return;
      (void)one_shot->try_send(create_foreground_message_window(state, env));
    });
    sender.reset();
    if (!scheduled) {
      log::warn(kTarget, "Unable to schedule foreground observer setup: {}", scheduled.error());
      co_return;
    }
    auto answered = co_await runtime::select(retry.token.on_cancelled(), code_rx.on_recv());
    if (answered.index() == 0) co_return;
    const auto code = std::get<1>(answered);
    if (!code || *code == 0) co_return;
    latest = *code;
  }
  log::warn(kTarget, "Unable to observe the foreground process: {}",
            platform::windows_error_text(platform::WinError{latest}));
}

}  // namespace vexa::app::foreground_game
