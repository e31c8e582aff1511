/*
 * Runs a window whose procedure registers and unregisters global hotkeys on the window's own
 * thread and passes presses and registration results on through queue sends that do not wait. The
 * thread body hands out its thread id, makes sure the window class exists, creates the window,
 * hands out the handle and then pumps messages. The creation message stores a context reference in
 * the window's user data, later messages read it from there, and the last destroy message frees
 * it.
 */
#include "overlay/hotkey_window.h"

#include <mutex>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "overlay/log_targets.h"

namespace vexa::overlay_program {

// The lambda keeps the raw `windows` pointer, so the window system must outlive the registered
// class. Per-window state lives in the user data, not in the closure.
platform::WindowProc hotkey_window_proc(platform::WindowSystem* windows) {
  return [windows](platform::Hwnd window, std::uint32_t message, std::uint64_t wparam,
                   std::int64_t lparam) -> std::intptr_t {
    switch (message) {
      case platform::kWmNcCreate: {
        const auto* params = reinterpret_cast<const platform::CreateWindowParams*>(lparam);
        if (params == nullptr) {
          log::warn(kTargetRuntime, "WM_NCCREATE received with null CREATESTRUCTW");
          return 0;
        }
        if (params->create_param == 0) {
          log::warn(kTargetRuntime, "WM_NCCREATE received with null lpCreateParams");
          return 0;
        }
        // `create_param` is the address of the creator's own `shared_ptr`, so it is copied to the
        // heap here to give the window a reference that lasts beyond the creation call.
        const auto& offered = *reinterpret_cast<const std::shared_ptr<HotkeyContext>*>(params->create_param);
        windows->set_user_data(window, reinterpret_cast<std::uintptr_t>(new std::shared_ptr<HotkeyContext>(offered)));
        // A nonzero result lets creation go on; the 0 results above make it fail.
        return 1;
      }
      case kRegisterHotkeyMessage: {
        const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(wparam));
        const auto bits = static_cast<std::uint64_t>(lparam);
        // With modifiers 2 and key 0x70, lParam is 0x0000000200000070, which splits back into 2
        // and 0x70.
        const auto modifiers = static_cast<std::uint32_t>(bits >> 32);
        const auto virtual_key = static_cast<std::uint32_t>(bits);
        auto done = windows->register_hotkey(window, id, modifiers, virtual_key);
        if (!done) log::error(kTargetRuntime, "Failed to register hotkey: {}", platform::os_error_text(done.error()));
        if (const auto held = windows->user_data(window); held != 0) {
          const auto& context = *reinterpret_cast<const std::shared_ptr<HotkeyContext>*>(held);
          // The report repeats the request and carries 0 for success or the system's error code.
          const overlay::HotkeyReport report{id, modifiers, virtual_key, done ? 0 : done.error().code};
          if (context->reports && !context->reports->try_send(report))
            log::warn(kTargetRuntime, "hotkey report queue full or closed; dropping the report of id {}", id);
        }
        break;
      }
      case kUnregisterHotkeyMessage: {
        const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(wparam));
        if (auto done = windows->unregister_hotkey(window, id); !done)
          log::error(kTargetRuntime, "Failed to unregister hotkey: {}", platform::os_error_text(done.error()));
        break;
      }
      case platform::kWmHotkey: {
        const auto held = windows->user_data(window);
        if (held == 0) {
          log::warn(kTargetRuntime, "received WM_HOTKEY but hotkey context was not set");
          break;
        }
        const auto& context = *reinterpret_cast<const std::shared_ptr<HotkeyContext>*>(held);
        const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(wparam));
        // Waiting here would stall the message loop, so a press that finds no room is dropped.
        if (auto offered = context->hotkey_ids.try_send(id); !offered) {
          if (offered.error() == runtime::TrySendError::Closed)
            log::debug(kTargetRuntime, "hotkey channel closed; dropping hotkey event");
          else
            log::debug(kTargetRuntime, "hotkey channel full; dropping hotkey event (backpressure)");
        }
        break;
      }
      // The quit message ends the loop in `run_hotkey_window_thread`.
      case platform::kWmDestroy: windows->post_quit_message(0); break;
      case platform::kWmNcDestroy:
        // The slot is cleared before the delete, so a later message finds 0 and not a dangling
        // pointer.
        if (auto held = windows->set_user_data(window, 0); held != 0)
          delete reinterpret_cast<std::shared_ptr<HotkeyContext>*>(held);
        break;
      default: break;
    }
    return windows->def_window_proc(window, message, wparam, lparam);
  };
}

void run_hotkey_window_thread(std::shared_ptr<platform::WindowSystem> windows, runtime::Sender<std::uint32_t> thread_id,
                              runtime::Sender<platform::Hwnd> window_handle, std::shared_ptr<HotkeyContext> context) {
  (void)thread_id.try_send(windows->current_thread_id());
  static std::mutex registering;
  {
    // The mutex is shared by every thread that runs this body; it makes the check and the
    // registration one step.
    std::lock_guard lock(registering);
    if (!windows->class_registered(kHotkeyWindowClass))
      (void)windows->register_class(kHotkeyWindowClass, hotkey_window_proc(windows.get()));
  }
  platform::CreateWindowParams params;
  params.ex_style =
      platform::kWsExNoActivate | platform::kWsExLayered | platform::kWsExToolWindow | platform::kWsExTransparent;
  params.class_name = std::string(kHotkeyWindowClass);
  params.style = 0;
  params.x = platform::kCwUseDefault;
  params.y = 0;
  params.width = platform::kCwUseDefault;
  params.height = 0;
  params.create_param = reinterpret_cast<std::uintptr_t>(&context);
  auto window = windows->create_window(params);
  // The window has made its own copy by now, so this thread's reference can go.
  context.reset();
  if (!window) {
    log::error(kTargetRuntime, "Failed to create overlay window");
    return;
  }
  if (!window_handle.try_send(*window)) {
    log::error(kTargetRuntime, "Failed to send window handle");
    return;
  }
  platform::Message message;
  while (windows->get_message(message) > 0) windows->dispatch_message(message);
}

}  // namespace vexa::overlay_program
