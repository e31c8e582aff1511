/*
 * Takes the overlay program from start-up to shutdown around a single pipe session. It starts the
 * log, launches the hotkey thread, collects that thread's id and window handle over two channels,
 * and hands the handle and the receiving queue ends to the session. When the session ends, with or
 * without an error, the hotkey window is closed and its thread told to quit before the join.
 * Failures while waiting for the handle take a shorter path that also quits and joins the thread.
 */
#include "overlay/overlay_main.h"

#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "overlay/hotkey_window.h"
#include "overlay/log_targets.h"

namespace vexa::overlay_program {
namespace {

constexpr std::string_view kLogFolderName = "VexaDigital";
constexpr std::string_view kLogFileName = "overlay.log";
constexpr std::string_view kDesktopProgramName = "VEXA.exe";

// The log folder: LocalAppData, else the temporary folder, then VexaDigital.
std::optional<platform::WinPath> log_folder(platform::Platform& p) {
  if (auto local = p.known_folders->get(platform::KnownFolder::LocalAppData)) return *local / kLogFolderName;
  // TMP is asked before TEMP, and a variable that is set but empty counts as missing.
  if (p.environment) {
    for (const char* name : {"TMP", "TEMP"})
      if (auto temp = p.environment->variable(name); temp && !temp->empty())
        return platform::WinPath(*temp) / kLogFolderName;
  }
  return std::nullopt;
}

// Errors go to stderr because no log exists yet, and each one returns without ending the program,
// which then runs on without this log file.
void start_log(platform::Platform& p) {
  auto folder = log_folder(p);
  if (!folder) {
    std::fputs("failed to create log directory : no local application data or temporary folder\n", stderr);
    return;
  }
  // The folder has to exist before the log file inside it can be opened.
  if (auto created = p.files->create_directories(*folder); !created) {
    std::fputs(
        fmt::format("failed to create log directory {}: {}\n", folder->text(), platform::os_error_text(created.error()))
            .c_str(),
        stderr);
    return;
  }
  auto file = p.files->native_path(*folder / kLogFileName);
  if (!file) {
    std::fputs(
        fmt::format("failed to create log directory {}: {}\n", folder->text(), platform::os_error_text(file.error()))
            .c_str(),
        stderr);
    return;
  }
  // With the limit at Warn, the info and debug lines of this program stay out of the file.
  log::init(log::Config{.file = *file, .open_mode = log::OpenMode::Append, .max_level = log::Level::Warn});
}

}  // namespace

// Any lookup that fails gives false, so a process that cannot be examined is refused. For an own
// image of C:\Apps\Vexa\overlay.exe the expected image is C:\Apps\Vexa\VEXA.exe.
bool is_own_desktop_program(platform::Processes& processes, std::uint32_t pid) {
  auto own_image = processes.current_executable();
  if (!own_image) return false;
  auto folder = own_image->parent();
  if (!folder) return false;
  const platform::WinPath expected = *folder / kDesktopProgramName;
  auto server = processes.open(pid, platform::process_access::kQueryLimitedInformation);
  auto self = processes.open(processes.current_process_id(), platform::process_access::kQueryLimitedInformation);
  if (!server || !self) return false;
  auto image = (*server)->image_path();
  auto server_user = (*server)->owner_sid();
  auto own_user = (*self)->owner_sid();
  // The presence checks come first because the two owner values are dereferenced at the end. Paths
  // are compared without regard to case, as Windows file names are.
  return image && server_user && own_user && platform::iequals(image->text(), expected.text()) &&
         *server_user == *own_user;
}

// The inputs are taken by value so that they live in the coroutine frame across every suspension.
asio::awaitable<void> overlay_main(OverlayMainInputs in) {
  // Per-monitor DPI awareness has no counterpart on this machine.
  const std::string pipe_name = in.args.empty() ? std::string(kDefaultPipeName) : in.args.front();
  start_log(in.platform);
  install_panic_hook();
  // The drawing session (cairo) needs no process-wide start: its token is always present.
  const std::uintptr_t drawing_token = 1;
  log::info(kTargetMain, "GdiplusStartup status: {}", 0);

  auto windows = in.platform.window_system;
  // The sending ends of both queues go into the window's context, the receiving ends to the pipe
  // session further down.
  auto [hotkey_tx, hotkey_rx] = runtime::make_channel<std::int32_t>(kHotkeyQueueCapacity);
  auto [report_tx, report_rx] = runtime::make_channel<overlay::HotkeyReport>(kHotkeyQueueCapacity);
  auto context = std::make_shared<HotkeyContext>(std::move(hotkey_tx), std::move(report_tx));
  auto [id_tx, id_rx] = runtime::make_channel<std::uint32_t>(4);
  auto [window_tx, window_rx] = runtime::make_channel<platform::Hwnd>(1);
  // The id and handle senders are moved into the thread, so if it ends without a window, its
  // handle channel closes and the wait below ends at once and not by timeout.
  JoinHandle hotkey_thread = spawn_thread(
      std::nullopt, [windows, id_tx = std::move(id_tx), window_tx = std::move(window_tx), context]() mutable {
        run_hotkey_window_thread(windows, std::move(id_tx), std::move(window_tx), std::move(context));
      });

  std::uint32_t hotkey_tid = 0;
  // A panic that leaves this frame still lets the hotkey thread end: the handle's destructor joins
  // it, and a thread never told to quit would keep the program running for ever (the desktop
  // program starts an overlay that ended again, not one that hangs).
  struct QuitHotkeyThreadOnUnwind {
    // These are references so that the destructor sees the thread id, which is assigned only
    // later. The guard is declared after the thread handle and therefore destroyed before it,
    // which puts the quit message ahead of the handle's join.
    platform::WindowSystem& windows;
    JoinHandle& thread;
    const std::uint32_t& tid;
    ~QuitHotkeyThreadOnUnwind() {
      // After a regular shutdown the thread has been joined, so `joinable()` is false and nothing
      // is posted.
      if (thread.joinable() && tid != 0) (void)windows.post_thread_message(tid, platform::kWmQuit, 0, 0);
    }
  } quit_on_unwind{*windows, hotkey_thread, hotkey_tid};
  // The outer optional is empty on a timeout, the inner one on a closed channel. In both cases the
  // id stays 0 and start-up goes on to the handle.
  if (auto id = co_await runtime::with_timeout(*in.waits.clock, in.waits.thread_id, id_rx.recv()); id && *id)
    hotkey_tid = **id;
  { auto dropped = std::move(id_rx); }

  // The quit message goes out before the join, which would otherwise wait for a message loop that
  // has no reason to end.
  auto early_exit = [&](std::string_view joined, std::string_view join_failed) {
    (void)windows->post_thread_message(hotkey_tid, platform::kWmQuit, 0, 0);
    if (hotkey_thread.join()) {
      log::debug(kTargetMain, fmt::runtime(joined));
    } else {
      log::warn(kTargetMain, fmt::runtime(join_failed));
    }
    if (drawing_token != 0) log::info(kTargetMain, "shutting down GDI+ (early exit)");
  };
  auto handle = co_await runtime::with_timeout(*in.waits.clock, in.waits.window_handle, window_rx.recv());
  // A result with an empty inner value means that the thread gave up its sender without sending a
  // handle.
  if (handle && !*handle) {
    log::error(kTargetMain, "hotkey window handle channel closed");
    early_exit("hotkey thread joined after handle channel closed",
               "hotkey thread join failed after handle channel closed");
    co_return;
  }
  // The receiver is dropped before the join, so a thread that creates its window late fails to
  // send the handle and returns without entering its loop.
  if (!handle) {
    log::error(kTargetMain, "timed out waiting for hotkey window handle");
    { auto dropped = std::move(window_rx); }
    early_exit("hotkey thread joined after hotkey HWND timeout", "hotkey thread join failed after hotkey HWND timeout");
    co_return;
  }
  // Both optional layers have been checked by the two exits above.
  const platform::Hwnd hotkey_window = **handle;

  log::info(kTargetMain, "using pipe name: {}", pipe_name);
  PipeSessionInputs session;
  session.pipes = in.platform.pipes;
  session.windows = windows;
  session.drawing = in.platform.drawing;
  auto processes = in.platform.processes;
  // The lambda holds its own copy of `processes`, so it does not depend on this frame's variable.
  session.accept_server = [processes](std::uint32_t pid) { return is_own_desktop_program(*processes, pid); };
  session.clock = in.waits.clock;
  session.durations = in.session;
  session.waits = in.waits;
  session.controller = in.controller;
  session.hotkey_reports = std::move(report_rx);
  // This suspends for the whole session. An error is only logged, because the shutdown below has
  // to run either way.
  auto outcome = co_await pipe_handler(pipe_name, hotkey_window, std::move(hotkey_rx), std::move(session));
  if (!outcome) {
    log::error(kTargetMain, "pipe handler failed: {}", outcome.error());
  } else {
    log::info(kTargetMain, "pipe handler succeeded");
  }

  log::info(kTargetMain, "requesting hotkey shutdown: WM_CLOSE + WM_QUIT (hotkey_hwnd={}, tid={})", hotkey_window,
            hotkey_tid);
  if (hotkey_window != 0 && windows->is_window(hotkey_window)) {
    log::debug(kTargetMain, "sending WM_CLOSE to hotkey window");
    // The default handling of WM_CLOSE destroys the window, which lets its procedure free the
    // stored context and post the quit message.
    windows->send_message(hotkey_window, platform::kWmClose, 0, 0);
  } else {
    log::warn(kTargetMain, "hotkey HWND invalid during shutdown; skipping WM_CLOSE");
  }
  // The quit message is posted as well, so the loop also ends when the window was already gone and
  // no WM_CLOSE was sent.
  log::debug(kTargetMain, "posting WM_QUIT to hotkey thread");
  (void)windows->post_thread_message(hotkey_tid, platform::kWmQuit, 0, 0);
  log::debug(kTargetMain, "joining hotkey thread");
  if (hotkey_thread.join()) {
    log::info(kTargetMain, "hotkey thread joined");
  } else {
    log::warn(kTargetMain, "hotkey thread join failed");
  }
  if (drawing_token != 0) {
    log::info(kTargetMain, "shutting down GDI+");
    log::info(kTargetMain, "GDI+ shutdown complete");
  } else {
    log::warn(kTargetMain, "skipping GDI+ shutdown due to missing token");
  }
}

}  // namespace vexa::overlay_program
