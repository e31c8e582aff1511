/*
 * Gives the threads of one Linux process Win32-style windows, message queues, hotkeys and
 * thumbnails. HostWindowSystem forwards to a shared Core, whose maps of classes, windows and
 * per-thread queues sit behind one mutex. Posted and sent messages land in the queue of the
 * window's owner thread and run there once it calls get_message, while hotkey presses arrive from
 * the X server or a per-process socket and are posted the same way. Window and hotkey rows are
 * also written to the database under the root, where other processes find them. A thread's windows
 * must be created, pumped and destroyed on that thread.
 */
#include "libs/platform/host/host_window_system.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/layered_images.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/host/unix_socket_address.h"
#include "libs/platform/host/x11_link.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kDatabaseError = 1359;  // ERROR_INTERNAL_ERROR
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidParameterError = 87;
// The modifier bits that identify a hotkey. Other bits of a request are masked off before a lookup
// or insert, so two requests that differ only in such bits compete for the same combination.
constexpr std::uint32_t kCombinationMask = kModAlt | kModControl | kModShift | kModWin;

// Folds each SQLite failure into one Windows code; the SQLite detail is dropped here.
WinError db_error(const sqlite::Error&) { return WinError{kDatabaseError}; }

// A premultiplied pixel at `opacity` / 255 of its strength.
std::uint32_t scale_pixel(std::uint32_t pixel, std::uint8_t opacity) {
  // Scales the four 8-bit channels alike, alpha included, which keeps the pixel premultiplied.
  // Adding 127 before the division rounds to the nearest value. At opacity 128, 0xFF804020 becomes
  // 0x80402010: the top channel is (255 * 128 + 127) / 255 = 128, and the next is (128 * 128 +
  // 127) / 255 = 64.
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= ((((pixel >> shift) & 0xFF) * opacity + 127) / 255) << shift;
  return out;
}

// The kernel thread id, unique on the machine while the thread lives. Queues, window ownership and
// table rows all use this number, so it must not be mixed with std::thread::id or pthread_self.
std::uint32_t own_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

// Holds one datagram socket per listening process, named by its pid. start_listener binds that
// path and press_hotkey sends to it, so both must build it from here.
std::filesystem::path hotkey_folder(const std::filesystem::path& root) { return root / "desktop" / "hotkeys"; }

// Signal 0 delivers nothing and just tests whether the process exists. EPERM still means alive,
// since the process is there but belongs to another user. Pid 0 is ruled out first because kill
// would take it as the caller's own process group and succeed.
bool process_alive(std::uint32_t pid) {
  return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The name written into this process's window rows; it stays empty when the link cannot be read,
// which does not stop windows from being created.
std::string own_process_name() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.filename().string();
}

// Handles count up from 0x10001 by position in the list, so they are nonzero but shift when a
// monitor before them goes away. The work area equals the full monitor, as no taskbar space is set
// aside.
MonitorInfo monitor_info(std::size_t index, const Rect& rect, bool primary) {
  return MonitorInfo{0x10001 + index, rect, rect, primary};
}

// The monitors of the shell's file, or of the X server when there is no file.
std::vector<MonitorInfo> read_monitors(const std::filesystem::path& root, X11Link* x11) {
  // The result has at least one monitor whatever the sources hold; nearest_monitor takes
  // list.front() without a check and relies on that.
  std::vector<MonitorInfo> out;
  if (x11 != nullptr && !std::filesystem::exists(root / "desktop" / "monitors.json")) {
    for (const auto& rect : x11->monitors()) out.push_back(monitor_info(out.size(), rect, out.empty()));
    if (!out.empty()) return out;
  }
  std::ifstream in(root / "desktop" / "monitors.json");
  // Parsing runs without exceptions, so a missing or malformed file gives a value that is not an
  // array and the code falls through to the single 1920x1080 default.
  nlohmann::json table = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
  if (table.is_array()) {
    // Monitors without an x are laid out left to right. Two entries of widths 1920 and 1280 with
    // no x cover 0 to 1920 and 1920 to 3200. An inactive entry is skipped before next_x moves, so
    // it leaves no gap.
    std::int32_t next_x = 0;
    for (const auto& m : table) {
      if (!m.is_object() || !m.value("active", true)) continue;
      const auto width = m.value("width", 0);
      const auto height = m.value("height", 0);
      const auto x = m.value("x", next_x);
      const auto y = m.value("y", 0);
      next_x = x + width;
      MonitorInfo info;
      info.handle = 0x10001 + out.size();
      info.monitor = Rect{x, y, x + width, y + height};
      info.work = info.monitor;
      // Unless the file says otherwise, the first active monitor is the primary one, since the
      // list is still empty at that point.
      info.primary = m.value("primary", out.empty());
      out.push_back(info);
    }
  }
  if (out.empty()) out.push_back(MonitorInfo{0x10001, Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, true});
  return out;
}

// One message another thread sent; the sender waits on `done`.
struct SentMessage {
  Message message;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::intptr_t result = 0;
  // Has to be called for every message taken from a queue, with 0 when no window procedure could
  // run, because the sender waits without a timeout.
  void finish(std::intptr_t value) {
    std::lock_guard lock(mu);
    result = value;
    done = true;
    cv.notify_all();
  }
};

// The mailbox of one thread. Its fields are guarded by Core's mu_, and cv waits on that same
// mutex. It is held by shared_ptr, so a thread inside get_message keeps its queue even if the map
// entry changes.
struct ThreadQueue {
  std::deque<Message> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  // Quit is a flag and not a queued message, so that get_message can deliver what was posted
  // earlier before it reports the end.
  bool quit = false;
  std::int32_t quit_code = 0;
  bool ended = false;  // the thread has ended: sends answer 0, posts fail
  std::condition_variable cv;
};

// What this process keeps for one of its own windows. The procedure is copied from the class at
// creation. While invalid is set, get_message keeps producing a paint message for the window, so
// any number of invalidations before a paint collapse into one.
struct WindowEntry {
  std::string class_name;
  WindowProc proc;
  std::uint32_t thread_id = 0;
  std::uintptr_t user_data = 0;
  std::uint32_t ex_style = 0;
  bool visible = false;
  bool invalid = false;
  Rect rect;
};

class Core;
// Destroys the calling thread's windows when it ends, as Windows does.
struct ThreadExit {
  // Weak references, so that a long-lived thread does not keep a window system alive. ensure_queue
  // adds an entry when it creates a queue for the thread.
  std::vector<std::weak_ptr<Core>> cores;
  ~ThreadExit();
};
thread_local ThreadExit t_thread_exit;

// The state and logic behind the window system. Window procedures may call back into any method
// here, so they are always invoked with mu_ released; the mutex is not recursive. It must be owned
// by a shared_ptr, because ensure_queue hands out weak_from_this.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::filesystem::path root, const std::string& display)
      : root_(std::move(root)), process_name_(own_process_name()), own_start_ticks_(process_start_ticks(::getpid())) {
    // Opened in the constructor body, after all members have been initialised, since the key
    // callback uses the maps and the mutex. x11_ stays null when no link is made, and the methods
    // then work from the window table and image files.
    x11_ = X11Link::open(display, [this](std::uint32_t modifiers, std::uint32_t key) { x11_pressed(modifiers, key); });
  }
  ~Core() {
    if (listener_.joinable()) {
      // The listener thread polls without a timeout and uses this object's members, so it is woken
      // through the eventfd and joined before any of them is destroyed.
      const std::uint64_t one = 1;
      (void)::write(stop_fd_.get(), &one, sizeof one);
      listener_.join();
    }
  }

  const std::filesystem::path& root() const { return root_; }
  std::vector<MonitorInfo> monitors() { return read_monitors(root_, x11_.get()); }

  WinResult<void> register_class(std::string_view name, WindowProc proc) {
    std::lock_guard lock(mu_);
    // emplace leaves an existing entry alone, so registering a name twice fails and the first
    // procedure stays in force.
    if (!classes_.emplace(std::string(name), std::move(proc)).second)
      return std::unexpected(WinError{kErrorClassAlreadyExists});
    return {};
  }
  bool class_registered(std::string_view name) {
    std::lock_guard lock(mu_);
    return classes_.contains(std::string(name));
  }

  // Builds the window in stages: queue, X window, table row, in-memory entry, then the two
  // creation messages. Each later failure undoes the earlier stages, so a caller that gets an
  // error has no handle to clean up.
  WinResult<Hwnd> create_window(const CreateWindowParams& params) {
    const auto tid = own_thread_id();
    // The queue has to exist before the window does, because post_message and send_message reject
    // a window whose thread has none.
    ensure_queue(tid);
    WindowProc proc;
    {
      std::lock_guard lock(mu_);
      auto cls = classes_.find(params.class_name);
      if (cls == classes_.end()) return std::unexpected(WinError{kErrorClassDoesNotExist});
      // Copied so that it can be called after the lock is released, when other threads may be
      // changing the maps.
      proc = cls->second;
    }
    const bool visible = (params.style & kWsVisible) != 0;
    const std::int32_t x = params.x == kCwUseDefault ? 0 : params.x;
    const std::int32_t width = params.width == kCwUseDefault ? 0 : params.width;
    Hwnd x11_window = 0;
    if (x11_) {
      // Made before the table row because the X window's id is passed on as the row's handle.
      // Without a display 0 is passed and the handle comes from the table.
      auto made = x11_->create(Rect{x, params.y, x + width, params.y + params.height});
      if (!made) return std::unexpected(made.error());
      x11_window = *made;
      if ((params.ex_style & kWsExTopmost) != 0) x11_->set_topmost(x11_window, true);
      if (visible) x11_->map(x11_window, true);
    }
    TopLevelWindow row;
    row.pid = static_cast<std::uint32_t>(::getpid());
    row.process_name = process_name_;
    row.title = params.title;
    row.width = width;
    row.height = params.height;
    row.display = "\\\\.\\DISPLAY1";
    // The row ends with this process, however it ends (a kill leaves no time to close windows).
    auto added = add_window(root_, row,
                            WindowRowExtras{.thread_id = tid,
                                            .class_name = params.class_name,
                                            .visible = visible,
                                            .x = x,
                                            .y = params.y,
                                            .handle = x11_window,
                                            .owner_start = own_start_ticks_});
    if (!added) {
      if (x11_window != 0) x11_->destroy(x11_window);
      return std::unexpected(added.error());
    }
    const Hwnd hwnd = added->handle;
    {
      // The entry goes in before the first message is sent, so that the procedure can already use
      // the handle, for instance to store its user data during kWmNcCreate.
      std::lock_guard lock(mu_);
      WindowEntry entry;
      entry.class_name = params.class_name;
      entry.proc = proc;
      entry.thread_id = tid;
      entry.ex_style = params.ex_style;
      entry.visible = visible;
      entry.rect = Rect{x, params.y, x + width, params.y + params.height};
      windows_.emplace(hwnd, std::move(entry));
    }
    // Both creation messages carry the address of the caller's params in lparam. It is valid just
    // for the length of those calls, so a procedure must copy what it wants to keep.
    const auto create = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&params));
    // A 0 here refuses the window. It is dropped without kWmDestroy or kWmNcDestroy, so a
    // procedure that refuses must free whatever it allocated in this call.
    if (proc(hwnd, kWmNcCreate, 0, create) == 0) {
      forget(hwnd);
      return std::unexpected(WinError{kErrorInvalidWindowHandle});
    }
    // A -1 here refuses the window after kWmNcCreate has succeeded, so it goes through
    // destroy_window and the procedure receives both destruction messages.
    if (proc(hwnd, kWmCreate, 0, create) == -1) {
      (void)destroy_window(hwnd);
      return std::unexpected(WinError{kErrorInvalidWindowHandle});
    }
    return hwnd;
  }

  // Works on the owner thread and answers access denied (5) on another, because the destruction
  // messages are run directly by the caller and not queued.
  WinResult<void> destroy_window(Hwnd hwnd) {
    WindowProc proc;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return std::unexpected(WinError{kErrorInvalidWindowHandle});
      if (it->second.thread_id != own_thread_id()) return std::unexpected(WinError{kAccessDenied});
      proc = it->second.proc;
    }
    // The entry stays in the map during both messages, so that handlers can still read user data
    // and the rectangle. forget comes last and makes the handle invalid.
    proc(hwnd, kWmDestroy, 0, 0);
    proc(hwnd, kWmNcDestroy, 0, 0);
    forget(hwnd);
    return {};
  }

  std::intptr_t def_window_proc(Hwnd hwnd, std::uint32_t message) {
    switch (message) {
      case kWmClose: (void)destroy_window(hwnd); return 0;
      // Must be nonzero: create_window treats 0 as a refusal, so a procedure that passes
      // everything on to this default would never get a window.
      case kWmNcCreate: return 1;
      // Clears the invalid flag. Without this a window that does not handle painting would get
      // kWmPaint from get_message again and again, and the loop would never sleep.
      case kWmPaint: validate(hwnd); return 0;
      default: return 0;
    }
  }

  // Serves the calling thread's queue in a fixed order: sent messages, posted ones, quit, then
  // paint. It returns 1 with a message to dispatch and 0 for quit, and blocks while there is
  // nothing to do.
  int get_message(Message& out) {
    const auto tid = own_thread_id();
    auto queue = ensure_queue(tid);
    std::unique_lock lock(mu_);
    for (;;) {
      if (!queue->sent.empty()) {
        auto sent = queue->sent.front();
        queue->sent.pop_front();
        // Empty when the window was destroyed after the message was sent; the sender then gets 0.
        auto proc = proc_of(sent->message.hwnd);
        // The procedure may send, post or destroy windows, all of which take mu_. The loop starts
        // over afterwards, because the queue may have changed while the lock was free.
        lock.unlock();
        const std::intptr_t result =
            proc ? proc(sent->message.hwnd, sent->message.message, sent->message.wparam, sent->message.lparam) : 0;
        sent->finish(result);
        lock.lock();
        continue;
      }
      if (!queue->posted.empty()) {
        out = queue->posted.front();
        queue->posted.pop_front();
        return out.message == kWmQuit ? 0 : 1;
      }
      if (queue->quit) {
        // Reported once and then cleared, so the thread can run another message loop later.
        queue->quit = false;
        out = Message{0, kWmQuit, static_cast<std::uint64_t>(queue->quit_code), 0};
        return 0;
      }
      // Paint comes last so that it does not delay other work. The flag is not cleared here: the
      // same window is returned again until validate runs. With several invalid windows, the one
      // with the lowest handle comes first.
      for (auto& [hwnd, entry] : windows_) {
        if (entry.thread_id == tid && entry.invalid) {
          out = Message{hwnd, kWmPaint, 0, 0};
          return 1;
        }
      }
      queue->cv.wait(lock);
    }
  }

  std::intptr_t dispatch_message(const Message& message) {
    // Messages from post_thread_message have no window and must be handled by the loop itself,
    // before it gets here.
    if (message.hwnd == 0) return 0;
    WindowProc proc;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(message.hwnd);
      // The window may have been destroyed between posting and dispatch, in which case the message
      // is dropped with result 0.
      if (it == windows_.end() || it->second.thread_id != own_thread_id()) return 0;
      proc = it->second.proc;
    }
    return proc(message.hwnd, message.message, message.wparam, message.lparam);
  }

  void post_quit_message(std::int32_t code) {
    auto queue = ensure_queue(own_thread_id());
    std::lock_guard lock(mu_);
    // A second call before the loop has seen the first just replaces the exit code, as there is
    // one flag per thread.
    queue->quit = true;
    queue->quit_code = code;
    queue->cv.notify_all();
  }

  WinResult<void> post_message(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    // The lookup and the push share one lock hold, so thread_ended cannot remove the queue in
    // between and strand the message.
    std::lock_guard lock(mu_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    auto queue = queues_.find(it->second.thread_id);
    if (queue == queues_.end() || queue->second->ended) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    queue->second->posted.push_back(Message{hwnd, message, wparam, lparam});
    queue->second->cv.notify_all();
    return {};
  }

  WinResult<void> post_thread_message(std::uint32_t tid, std::uint32_t message, std::uint64_t wparam,
                                      std::int64_t lparam) {
    std::lock_guard lock(mu_);
    // A thread gets a queue with its first create_window, get_message or post_quit_message. Until
    // then posting to it fails with an invalid thread id, so a worker should have done one of
    // these before its id is handed out.
    auto queue = queues_.find(tid);
    if (queue == queues_.end() || queue->second->ended) return std::unexpected(WinError{kErrorInvalidThreadId});
    queue->second->posted.push_back(Message{0, message, wparam, lparam});
    queue->second->cv.notify_all();
    return {};
  }

  // Runs the procedure directly when the caller owns the window, ahead of anything queued.
  // Otherwise it queues the message for the owner and blocks until that thread reaches get_message
  // or ends. An unknown window and an ended thread both give 0, which looks the same as a
  // procedure that returned 0.
  std::intptr_t send_message(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return 0;
      if (it->second.thread_id != own_thread_id()) {
        auto queue = queues_.find(it->second.thread_id);
        if (queue == queues_.end() || queue->second->ended) return 0;
        sent = std::make_shared<SentMessage>();
        sent->message = Message{hwnd, message, wparam, lparam};
        queue->second->sent.push_back(sent);
        queue->second->cv.notify_all();
      }
    }
    if (!sent) {
      auto proc = proc_of_locked(hwnd);
      return proc ? proc(hwnd, message, wparam, lparam) : 0;
    }
    // mu_ has been released by now; the owner thread needs it to pick up the message.
    std::unique_lock wait(sent->mu);
    sent->cv.wait(wait, [&] { return sent->done; });
    return sent->result;
  }

  // This process's windows and those of other processes (a mirror's targets): with a display
  // every window of the X server, else every live row of the host's window table.
  bool is_window(Hwnd hwnd) {
    if (hwnd == 0) return false;
    if (!x11_) return own(hwnd) || other_windows().is_window(hwnd);
    if (own(hwnd)) return x11_->exists(hwnd);
    if (!x11_->exists(hwnd)) return false;
    // Held by the compositor from now on, as every window is on Windows: what it shows survives
    // being covered or moved off the screen.
    x11_->watch(hwnd);
    return true;
  }
  // For calls that draw into a window. With a display the X window must still exist as well, since
  // the server can lose it while the entry here remains.
  bool is_own_window(Hwnd hwnd) { return own(hwnd) && (!x11_ || x11_->exists(hwnd)); }
  bool is_window_visible(Hwnd hwnd) {
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end() && !x11_) return other_windows().is_window_visible(hwnd);
      if (!x11_) return it->second.visible;
    }
    // With a display the server's map state decides, even for this process's own windows, and the
    // stored flag is not consulted.
    return x11_->mapped(hwnd);
  }

  bool show_window(Hwnd hwnd, std::int32_t command) {
    if (!own(hwnd)) return show_other(hwnd, command);
    bool was = false;
    Rect rect;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return false;
      was = it->second.visible;
      // Every command other than kSwHide counts as showing. Going from hidden to visible also
      // marks the window invalid, so the owner paints it on its next idle turn.
      it->second.visible = command != kSwHide;
      if (it->second.visible && !was) it->second.invalid = true;
      rect = it->second.rect;
      wake_owner(it->second);
      // Nothing changed, so the X server and the table are left alone. The return value is the
      // earlier visibility, not success.
      if (was == it->second.visible) return was;
    }
    if (x11_) x11_->map(hwnd, command != kSwHide);
    mirror(hwnd, command != kSwHide, rect);
    return was;
  }

  WinResult<void> move_window(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                              bool repaint) {
    // The new rectangle is stored before the messages go out, so handlers that ask for it see the
    // new one. From another thread, both sends block until the owner has handled them.
    if (auto placed = place(hwnd, x, y, width, height, false, false); !placed) return placed;
    send_message(hwnd, kWmMove, 0, pack_lparam(x, y));
    send_message(hwnd, kWmSize, 0, pack_lparam(width, height));
    if (repaint) return invalidate(hwnd);
    return {};
  }

  WinResult<void> set_window_pos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height, std::uint32_t flags) {
    if (!own(hwnd)) return place_other(hwnd, insert_after, x, y, width, height, flags);
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return std::unexpected(WinError{kErrorInvalidWindowHandle});
      // Topmost is applied before the early return below, so a call that neither moves nor resizes
      // can still raise the window.
      if (insert_after == kHwndTopmost && (flags & kSwpNoZOrder) == 0) it->second.ex_style |= kWsExTopmost;
    }
    if (x11_ && insert_after == kHwndTopmost && (flags & kSwpNoZOrder) == 0) x11_->set_topmost(hwnd, true);
    const bool keep_position = (flags & kSwpNoMove) != 0;
    const bool keep_size = (flags & kSwpNoSize) != 0;
    if (keep_position && keep_size) return {};
    auto placed = place(hwnd, x, y, width, height, keep_position, keep_size);
    if (!placed) return placed;
    // The messages carry the rectangle as read back and not the arguments, because x, y, width or
    // height are ignored when the matching keep flag is set.
    auto rect = window_rect(hwnd);
    if (!rect) return std::unexpected(rect.error());
    if (!keep_position) send_message(hwnd, kWmMove, 0, pack_lparam(rect->left, rect->top));
    if (!keep_size) send_message(hwnd, kWmSize, 0, pack_lparam(rect->right - rect->left, rect->bottom - rect->top));
    return {};
  }

  WinResult<Rect> window_rect(Hwnd hwnd) {
    Rect rect;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end() && !x11_) return other_windows().window_rect(hwnd);
      if (it != windows_.end()) rect = it->second.rect;
    }
    if (!x11_) return rect;
    // With a display the server's geometry is the answer, for this process's windows and for
    // others; the stored rectangle is not used.
    auto geometry = x11_->geometry(hwnd);
    if (!geometry) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    return *geometry;
  }

  WinResult<void> invalidate(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    // Sets the flag and wakes the owner; nothing is drawn here. The paint message is made later,
    // by get_message on the owner thread.
    it->second.invalid = true;
    wake_owner(it->second);
    return {};
  }
  // The window keeps its place and size (its controller sizes it): a paint that began before a
  // resize must not undo it. With a display, what passes the window's edges is clipped.
  WinResult<void> update_layered_window(Hwnd hwnd, const PixelImage& image) {
    // The pixel count must match width times height exactly, because the image is addressed as y *
    // width + x. The product is taken in size_t so that large sizes do not overflow int.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
      return std::unexpected(WinError{kInvalidParameterError});
    if (!is_own_window(hwnd)) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    if (x11_) return x11_->put_image(hwnd, image);
    return write_layered_image(root_, hwnd, image);
  }
  // Another process's window shows what the compositor holds of it with a display, else the
  // content image its owner (the headless shell, a test) keeps in the root.
  WinResult<PixelImage> presented_image(Hwnd hwnd) {
    if (x11_) return own(hwnd) ? x11_->read_image(hwnd) : x11_->read_composited(hwnd);
    return read_layered_image(root_, hwnd);
  }

  // Composition is on unless "<root>/desktop/composition" holds "0".
  WinResult<bool> composition_enabled() {
    if (auto fault = faults_.take("dwm", "composition")) return std::unexpected(*fault);
    std::ifstream in(root_ / "desktop" / "composition");
    std::string word;
    // A missing or empty file leaves the word unread and counts as on.
    if (in >> word) return word != "0";
    return true;
  }
  WinResult<ThumbnailId> register_thumbnail(Hwnd destination, Hwnd source) {
    if (auto fault = faults_.take("dwm", "register_thumbnail")) return std::unexpected(*fault);
    // is_window and composition_enabled run before the lock is taken, because is_window locks mu_
    // itself.
    if (!is_window(destination) || !is_window(source)) return std::unexpected(WinError{kEInvalidArg});
    auto enabled = composition_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    if (!*enabled) return std::unexpected(WinError{kDwmECompositionDisabled});
    std::lock_guard lock(mu_);
    const ThumbnailId id = next_thumbnail_++;
    // Ids start at 1 and are not reused. No properties are set yet, and nothing is drawn until
    // update_thumbnail_properties is called.
    thumbnails_[id] = Thumbnail{destination, source, {}};
    return id;
  }
  WinResult<std::pair<std::int32_t, std::int32_t>> thumbnail_source_size(ThumbnailId id) {
    Hwnd source = 0;
    {
      std::lock_guard lock(mu_);
      auto it = thumbnails_.find(id);
      if (it == thumbnails_.end()) return std::unexpected(WinError{kEInvalidArg});
      source = it->second.source;
    }
    auto rect = window_rect(source);
    // A source that has gone is reported as an invalid argument and not as an invalid window
    // handle, the same answer as for an unknown id.
    if (!rect) return std::unexpected(WinError{kEInvalidArg});
    return std::pair{rect->right - rect->left, rect->bottom - rect->top};
  }
  // The compositor's part: a visible thumbnail draws the source's image, scaled, into the
  // destination (nearest pixel), over transparency.
  WinResult<void> update_thumbnail_properties(ThumbnailId id, const ThumbnailProperties& changed) {
    if (auto fault = faults_.take("dwm", "update_thumbnail")) return std::unexpected(*fault);
    Thumbnail thumbnail;
    {
      std::lock_guard lock(mu_);
      auto it = thumbnails_.find(id);
      if (it == thumbnails_.end()) return std::unexpected(WinError{kEInvalidArg});
      // Just the fields named in the flags are replaced, so a caller can change the opacity alone
      // and keep the rectangles. The merge is stored before the windows are checked and remains
      // even if drawing then fails.
      auto& p = it->second.properties;
      if (changed.flags & kDwmTnpRectDestination) p.destination = changed.destination;
      if (changed.flags & kDwmTnpRectSource) p.source = changed.source;
      if (changed.flags & kDwmTnpOpacity) p.opacity = changed.opacity;
      if (changed.flags & kDwmTnpVisible) p.visible = changed.visible;
      p.flags |= changed.flags;
      // Drawing works on a copy, since the calls below take mu_ themselves.
      thumbnail = it->second;
    }
    if (!is_window(thumbnail.source) || !is_window(thumbnail.destination))
      return std::unexpected(WinError{kEInvalidArg});
    if (!thumbnail.properties.visible) return {};
    // Another client's window through Composite and XRender, as the compositor would.
    if (x11_ && !own(thumbnail.source)) {
      auto drawn = x11_->draw_scaled(thumbnail.destination, thumbnail.source, thumbnail.properties.source,
                                     thumbnail.properties.destination, thumbnail.properties.opacity);
      // Just the composition-disabled error falls through to the pixel copy below; success or any
      // other error is final.
      if (drawn || drawn.error().code != kDwmECompositionDisabled) return drawn;
    }
    auto source = print_window(thumbnail.source, kPwRenderFullContent);
    auto client = window_rect(thumbnail.destination);
    if (!source || !client) return std::unexpected(WinError{kEInvalidArg});
    const auto& d = thumbnail.properties.destination;
    const auto& s = thumbnail.properties.source;
    PixelImage out;
    out.width = std::max(1, client->right - client->left);
    out.height = std::max(1, client->bottom - client->top);
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    // 64-bit spans keep the products in the scaling below from overflowing for large rectangles.
    const std::int64_t dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
    // An empty or inverted rectangle draws nothing and leaves the image transparent; the test also
    // prevents a division by zero.
    if (dw > 0 && dh > 0 && sw > 0 && sh > 0) {
      for (std::int32_t y = std::max(0, d.top); y < std::min<std::int32_t>(out.height, d.bottom); ++y)
        for (std::int32_t x = std::max(0, d.left); x < std::min<std::int32_t>(out.width, d.right); ++x) {
          // Maps each destination pixel back to a source pixel. With a destination from 100 to 300
          // and a source from 0 to 400, x = 150 reads column 0 + 50 * 400 / 200 = 100. The loop
          // limits clip to the destination window, and positions outside the source stay
          // transparent.
          const auto sx = static_cast<std::int32_t>(s.left + (x - d.left) * sw / dw);
          const auto sy = static_cast<std::int32_t>(s.top + (y - d.top) * sh / dh);
          if (sx < 0 || sy < 0 || sx >= source->width || sy >= source->height) continue;
          std::uint32_t pixel = source->at(sx, sy);
          if (thumbnail.properties.opacity != 255) pixel = scale_pixel(pixel, thumbnail.properties.opacity);
          out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)] =
              pixel;
        }
    }
    // This replaces the destination's whole content, not just the thumbnail's rectangle. It also
    // demands that the destination belongs to this process.
    return update_layered_window(thumbnail.destination, out);
  }
  WinResult<void> unregister_thumbnail(ThumbnailId id) {
    std::lock_guard lock(mu_);
    if (thumbnails_.erase(id) == 0) return std::unexpected(WinError{kEInvalidArg});
    return {};
  }
  // What the window shows: its last presented image (its pixels with a display), cut or padded
  // to its size; without a display a window that never presented shows transparency. A window
  // whose pixels cannot be read (gone, never viewable, an unreadable image) is a failure.
  WinResult<PixelImage> print_window(Hwnd hwnd, std::uint32_t) {
    if (auto fault = faults_.take("window", "print_window")) return std::unexpected(*fault);
    auto rect = window_rect(hwnd);
    if (!rect) return std::unexpected(rect.error());
    PixelImage out;
    // At least one pixel each way, so that a window of size zero still gives a valid image.
    out.width = std::max(1, rect->right - rect->left);
    out.height = std::max(1, rect->bottom - rect->top);
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    auto shown = presented_image(hwnd);
    if (!shown) {
      if (!x11_ && shown.error().code == win::kFileNotFound) return out;
      return std::unexpected(shown.error());
    }
    // Copies the overlap of the two sizes. If the window is 300 wide and its last image 200,
    // columns 200 to 299 stay transparent; if the image is larger, the excess is left out.
    for (std::int32_t y = 0; y < std::min(out.height, shown->height); ++y)
      for (std::int32_t x = 0; x < std::min(out.width, shown->width); ++x)
        out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)] =
            shown->at(x, y);
    return out;
  }

  void validate(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.invalid = false;
  }

  std::uintptr_t set_user_data(Hwnd hwnd, std::uintptr_t value) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return 0;
    // Returns the previous value. A 0 can mean either no earlier value or an unknown window.
    return std::exchange(it->second.user_data, value);
  }
  std::uintptr_t user_data(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? 0 : it->second.user_data;
  }

  // Picks the monitor closest to the centre of the window. A window from 1900 to 2000 has its
  // centre at 1950, so with monitors at 0 to 1920 and 1920 to 3840 it belongs to the second.
  WinResult<MonitorInfo> nearest_monitor(Hwnd hwnd) {
    auto rect = window_rect(hwnd);
    if (!rect) return std::unexpected(rect.error());
    const auto list = monitors();
    const std::int64_t cx = (std::int64_t{rect->left} + rect->right) / 2;
    const std::int64_t cy = (std::int64_t{rect->top} + rect->bottom) / 2;
    const MonitorInfo* best = &list.front();
    std::int64_t best_distance = INT64_MAX;
    for (const auto& m : list) {
      // The distance is 0 inside the monitor. Right and bottom edges are exclusive, hence the + 1:
      // for a monitor from 0 to 1920, a centre at 1919 gives 0 and one at 1920 gives 1.
      const std::int64_t dx =
          cx < m.monitor.left ? m.monitor.left - cx : (cx >= m.monitor.right ? cx - m.monitor.right + 1 : 0);
      const std::int64_t dy =
          cy < m.monitor.top ? m.monitor.top - cy : (cy >= m.monitor.bottom ? cy - m.monitor.bottom + 1 : 0);
      const std::int64_t distance = dx * dx + dy * dy;
      // The strict comparison makes the earlier monitor win a tie.
      if (distance < best_distance) {
        best_distance = distance;
        best = &m;
      }
    }
    return *best;
  }

  // The combination goes into the machine's table either way, so that other processes
  // (desktop_tool.exe) see who holds it and can press it; with a display it is also a key grab,
  // taken once the table has let it, and the row goes again when the server refuses the grab.
  WinResult<void> register_hotkey(Hwnd hwnd, std::int32_t id, std::uint32_t modifiers, std::uint32_t key) {
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return std::unexpected(WinError{kErrorInvalidWindowHandle});
      if (it->second.thread_id != own_thread_id()) return std::unexpected(WinError{kErrorWindowOfOtherThread});
    }
    // The socket must be listening before the row becomes visible, because another process may
    // press the combination as soon as it can read the row.
    if (auto listening = start_listener(); !listening) return listening;
    if (auto recorded = record_hotkey(hwnd, id, modifiers, key); !recorded) return recorded;
    if (!x11_) return {};
    if (auto grabbed = grab_hotkey(hwnd, id, modifiers, key); !grabbed) {
      (void)erase_hotkey_row(hwnd, id);
      return grabbed;
    }
    return {};
  }

  WinResult<void> unregister_hotkey(Hwnd hwnd, std::int32_t id) {
    if (x11_) {
      std::optional<std::pair<std::uint32_t, std::uint32_t>> held;
      {
        std::lock_guard lock(mu_);
        for (auto it = x11_hotkeys_.begin(); it != x11_hotkeys_.end(); ++it) {
          // The map is keyed by combination, so the entry for a window and id has to be searched
          // for by value.
          if (it->second == std::pair{hwnd, id}) {
            held = it->first;
            x11_hotkeys_.erase(it);
            break;
          }
        }
      }
      if (held) x11_->ungrab(held->first, held->second);
      // The row is removed even when no grab was found, so that the table does not go on naming
      // this window as the holder.
      auto erased = erase_hotkey_row(hwnd, id);
      if (!erased) return std::unexpected(erased.error());
      if (!held) return std::unexpected(WinError{kErrorHotkeyNotRegistered});
      return {};
    }
    auto erased = erase_hotkey_row(hwnd, id);
    if (!erased) return std::unexpected(erased.error());
    if (!*erased) return std::unexpected(WinError{kErrorHotkeyNotRegistered});
    return {};
  }

  // The calling thread has ended: its windows go, later sends and posts to it fail.
  void thread_ended(std::uint32_t tid) {
    std::vector<Hwnd> owned;
    std::vector<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard lock(mu_);
      for (const auto& [hwnd, entry] : windows_)
        if (entry.thread_id == tid) owned.push_back(hwnd);
    }
    // Outside the lock, because each call runs a window procedure and takes mu_ itself.
    for (auto hwnd : owned) (void)destroy_window(hwnd);
    {
      std::lock_guard lock(mu_);
      auto queue = queues_.find(tid);
      if (queue == queues_.end()) return;
      queue->second->ended = true;
      pending.assign(queue->second->sent.begin(), queue->second->sent.end());
      queues_.erase(queue);
    }
    // Releases the threads still blocked in send_message, which would otherwise wait forever for a
    // thread that no longer pumps. Their result is 0.
    for (auto& sent : pending) sent->finish(0);
  }

 private:
  // Packs two values as Win32 does, 16 bits each, and cuts off higher bits. (-5, 10) gives
  // 0x000AFFFB, so a receiver must sign-extend each half to get -5 back. Hotkeys use it too:
  // modifiers 3 and key 65 give 65 * 65536 + 3 = 4259843.
  static std::int64_t pack_lparam(std::int32_t low, std::int32_t high) {
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(high) & 0xFFFF) << 16 |
                                     (static_cast<std::uint32_t>(low) & 0xFFFF));
  }

  // Must be called with the caller's own thread id, because a new queue is paired with an entry in
  // this thread's exit record. Another id would tie the cleanup to the wrong thread.
  std::shared_ptr<ThreadQueue> ensure_queue(std::uint32_t tid) {
    std::lock_guard lock(mu_);
    auto& queue = queues_[tid];
    if (!queue) {
      queue = std::make_shared<ThreadQueue>();
      t_thread_exit.cores.push_back(weak_from_this());
    }
    return queue;
  }

  // Requires mu_ held.
  WindowProc proc_of(Hwnd hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? WindowProc() : it->second.proc;
  }
  // Takes mu_ itself, so it must not be called with the lock held.
  WindowProc proc_of_locked(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    return proc_of(hwnd);
  }
  // Requires mu_ held.
  void wake_owner(const WindowEntry& entry) {
    if (auto queue = queues_.find(entry.thread_id); queue != queues_.end()) queue->second->cv.notify_all();
  }

  // Shared by move_window and set_window_pos; it sends no messages. With keep_size, a window at
  // (10, 10, 110, 60) placed at 50, 20 becomes (50, 20, 150, 70). The stored rectangle changes
  // first, then the X server and the table follow, outside the lock.
  WinResult<void> place(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                        bool keep_position, bool keep_size) {
    Rect rect;
    bool visible = false;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end()) return std::unexpected(WinError{kErrorInvalidWindowHandle});
      Rect& r = it->second.rect;
      const std::int32_t w = keep_size ? r.right - r.left : width;
      const std::int32_t h = keep_size ? r.bottom - r.top : height;
      const std::int32_t left = keep_position ? r.left : x;
      const std::int32_t top = keep_position ? r.top : y;
      r = Rect{left, top, left + w, top + h};
      rect = r;
      visible = it->second.visible;
    }
    if (x11_) x11_->move_resize(hwnd, rect);
    mirror(hwnd, visible, rect);
    return {};
  }

  bool own(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    return windows_.contains(hwnd);
  }
  // The host's window table, for the windows of other processes without a display.
  TopLevelWindows& other_windows() { return *other_windows_; }
  // ShowWindow on another process's window: mapped or unmapped on the X server; the window table
  // keeps no visibility of its own to change.
  bool show_other(Hwnd hwnd, std::int32_t command) {
    if (!x11_) return other_windows_->is_window_visible(hwnd);
    const bool was = x11_->mapped(hwnd);
    if (x11_->exists(hwnd) && was != (command != kSwHide)) x11_->map(hwnd, command != kSwHide);
    return was;
  }
  // SetWindowPos on another process's window: a move on the X server (the size stays), else the
  // window table's own SetWindowPos.
  WinResult<void> place_other(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height, std::uint32_t flags) {
    if (x11_) {
      if (!x11_->exists(hwnd)) return std::unexpected(WinError{kErrorInvalidWindowHandle});
      if ((flags & kSwpNoMove) == 0) x11_->move_other(hwnd, x, y);
      return {};
    }
    return other_windows_->set_window_pos(hwnd, insert_after, x, y, width, height, flags);
  }

  // Copies visibility and position to the table for other processes to read. A failure is ignored,
  // since the entry in memory is what this process works from.
  void mirror(Hwnd hwnd, bool visible, const Rect& rect) {
    (void)update_window_row(root_, hwnd, visible, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  }

  // Removes all traces of a window without sending it messages: the entry, its key grabs, the X
  // window, the table row and the hotkey rows. The grabs are collected under the lock and released
  // after it, so no X call runs while mu_ is held.
  void forget(Hwnd hwnd) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> grabs;
    {
      std::lock_guard lock(mu_);
      windows_.erase(hwnd);
      for (auto it = x11_hotkeys_.begin(); it != x11_hotkeys_.end();) {
        if (it->second.first == hwnd) {
          grabs.push_back(it->first);
          it = x11_hotkeys_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (x11_) {
      for (const auto& [modifiers, key] : grabs) x11_->ungrab(modifiers, key);
      x11_->destroy(hwnd);
    }
    (void)close_window(root_, hwnd);
    if (auto db = open_window_database(root_)) {
      if (auto st = db->prepare("DELETE FROM hotkeys WHERE pid = ?1 AND window = ?2")) {
        st->bind(1, static_cast<std::int64_t>(::getpid())).bind(2, static_cast<std::int64_t>(hwnd));
        (void)st->run();
      }
    }
  }

  // The table row of (window, id) for the combination: 1409 while a live process holds the
  // combination for another window or id; a row of this (window, id) or of an ended holder is
  // replaced.
  WinResult<void> record_hotkey(Hwnd hwnd, std::int32_t id, std::uint32_t modifiers, std::uint32_t key) {
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    // The look-up and the replacement share one transaction, so two processes cannot both find the
    // combination free and both commit a row for it.
    auto tx = sqlite::Transaction::begin(*db);
    if (!tx) return std::unexpected(db_error(tx.error()));
    const std::int64_t combination = modifiers & kCombinationMask;
    const auto pid = static_cast<std::int64_t>(::getpid());
    auto held = db->prepare("SELECT pid, window, id FROM hotkeys WHERE modifiers = ?1 AND virtual_key = ?2");
    if (!held) return std::unexpected(db_error(held.error()));
    held->bind(1, combination).bind(2, std::int64_t{key});
    auto row = held->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (*row) {
      const auto holder = static_cast<std::uint32_t>(held->column_int64(0));
      const bool same =
          holder == pid && static_cast<Hwnd>(held->column_int64(1)) == hwnd && held->column_int64(2) == id;
      // A row left by a process that has ended does not block the combination; it is deleted
      // below.
      if (!same && process_alive(holder)) return std::unexpected(WinError{kErrorHotkeyAlreadyRegistered});
    }
    // Releases the SELECT, which was stepped just once, before the same table is written and the
    // transaction committed.
    held = sqlite::Statement();
    // The first condition drops the old combination of this window and id, so registering the id
    // again moves it to the new keys. The second drops a row of an ended holder for the wanted
    // keys.
    auto replace = db->prepare(
        "DELETE FROM hotkeys WHERE (pid = ?1 AND window = ?2 AND id = ?3)"
        " OR (modifiers = ?4 AND virtual_key = ?5)");
    if (!replace) return std::unexpected(db_error(replace.error()));
    replace->bind(1, pid)
        .bind(2, static_cast<std::int64_t>(hwnd))
        .bind(3, std::int64_t{id})
        .bind(4, combination)
        .bind(5, std::int64_t{key});
    if (auto done = replace->run(); !done) return std::unexpected(db_error(done.error()));
    auto insert =
        db->prepare("INSERT INTO hotkeys(modifiers, virtual_key, pid, window, id) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!insert) return std::unexpected(db_error(insert.error()));
    insert->bind(1, combination)
        .bind(2, std::int64_t{key})
        .bind(3, pid)
        .bind(4, static_cast<std::int64_t>(hwnd))
        .bind(5, std::int64_t{id});
    if (auto done = insert->run(); !done) return std::unexpected(db_error(done.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(db_error(committed.error()));
    return {};
  }
  // Whether this process's row of (window, id) was there.
  WinResult<bool> erase_hotkey_row(Hwnd hwnd, std::int32_t id) {
    auto db = open_window_database(root_);
    if (!db) return std::unexpected(db.error());
    auto st = db->prepare("DELETE FROM hotkeys WHERE pid = ?1 AND window = ?2 AND id = ?3");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, static_cast<std::int64_t>(::getpid()))
        .bind(2, static_cast<std::int64_t>(hwnd))
        .bind(3, std::int64_t{id});
    if (auto done = st->run(); !done) return std::unexpected(db_error(done.error()));
    // A missing row is not an error here; the caller decides whether it means the hotkey was not
    // registered.
    return db->changes() != 0;
  }

  // Key grabs of this process: (MOD_ flags, virtual key) -> (window, id).
  WinResult<void> grab_hotkey(Hwnd hwnd, std::int32_t id, std::uint32_t modifiers, std::uint32_t key) {
    const std::pair<std::uint32_t, std::uint32_t> combination{modifiers & kCombinationMask, key};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> replaced;
    {
      std::lock_guard lock(mu_);
      if (auto it = x11_hotkeys_.find(combination); it != x11_hotkeys_.end())
        return it->second == std::pair{hwnd, id} ? WinResult<void>{}
                                                 : std::unexpected(WinError{kErrorHotkeyAlreadyRegistered});
      for (auto it = x11_hotkeys_.begin(); it != x11_hotkeys_.end(); ++it) {
        if (it->second == std::pair{hwnd, id}) {
          replaced = it->first;
          x11_hotkeys_.erase(it);
          break;
        }
      }
    }
    // The id is moving to a new combination, so its old grab is released first. The new map entry
    // is written after the server has accepted the grab, which keeps the map free of combinations
    // that were refused.
    if (replaced) x11_->ungrab(replaced->first, replaced->second);
    if (auto grabbed = x11_->grab(combination.first, combination.second); !grabbed) return grabbed;
    std::lock_guard lock(mu_);
    x11_hotkeys_[combination] = {hwnd, id};
    return {};
  }
  // Called by the X link for a pressed key. A combination without an entry is ignored, which
  // covers a press that arrives just after the hotkey was removed. The target is copied out
  // because post_message takes mu_ again.
  void x11_pressed(std::uint32_t modifiers, std::uint32_t key) {
    std::pair<Hwnd, std::int32_t> target;
    {
      std::lock_guard lock(mu_);
      auto it = x11_hotkeys_.find({modifiers, key});
      if (it == x11_hotkeys_.end()) return;
      target = it->second;
    }
    (void)post_message(target.first, kWmHotkey, static_cast<std::uint32_t>(target.second), pack_lparam(modifiers, key));
  }

  // The process's hotkey listener: one datagram "H <window> <id> <modifiers> <key>" per press.
  WinResult<void> start_listener() {
    // One listener serves the whole process. Later calls find the thread joinable and return at
    // once, and the separate mutex keeps two threads from starting it twice.
    std::lock_guard lock(listener_mu_);
    if (listener_.joinable()) return {};
    std::error_code ec;
    std::filesystem::create_directories(hotkey_folder(root_), ec);
    const auto path = hotkey_folder(root_) / std::to_string(::getpid());
    // A socket file left by an earlier process with the same pid would make bind fail.
    std::filesystem::remove(path, ec);
    UniqueFd holder;
    auto address = unix_socket_address(path, holder);
    if (!address) return std::unexpected(WinError{kDatabaseError});
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
      return std::unexpected(WinError{kDatabaseError});
    // Created before the thread starts, because the thread polls it from its first turn.
    stop_fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    listener_ = std::thread([this, fd = std::move(fd), path] {
      for (;;) {
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        // The stop signal is checked before the socket, so shutdown does not wait for queued
        // presses.
        if (fds[1].revents != 0) break;
        char buffer[128];
        const auto got = ::recv(fd.get(), buffer, sizeof buffer - 1, 0);
        if (got <= 0) continue;
        std::istringstream in(std::string(buffer, static_cast<std::size_t>(got)));
        char tag = 0;
        Hwnd window = 0;
        std::int32_t id = 0;
        std::uint32_t modifiers = 0;
        std::uint32_t key = 0;
        // Anything that does not parse fully is ignored. "H 65539 1 3 65" posts kWmHotkey to
        // window 65539 with wparam 1 and lparam 4259843. The window may have gone since the press
        // was sent, so the result of the post is not used.
        if (in >> tag >> window >> id >> modifiers >> key && tag == 'H')
          (void)post_message(window, kWmHotkey, static_cast<std::uint32_t>(id), pack_lparam(modifiers, key));
      }
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    });
    return {};
  }

  std::filesystem::path root_;
  std::string process_name_;
  std::int64_t own_start_ticks_ = 0;
  // Guards the classes, windows, thumbnails, queues with their contents, and x11_hotkeys_. It is
  // not held while a window procedure or an X call runs.
  std::mutex mu_;
  std::map<std::string, WindowProc> classes_;
  std::map<Hwnd, WindowEntry> windows_;
  struct Thumbnail {
    Hwnd destination = 0;
    Hwnd source = 0;
    ThumbnailProperties properties;
  };
  std::map<ThumbnailId, Thumbnail> thumbnails_;  // guarded by mu_
  ThumbnailId next_thumbnail_ = 1;               // guarded by mu_
  FaultTable faults_{root_};
  std::map<std::uint32_t, std::shared_ptr<ThreadQueue>> queues_;
  // From (modifiers, key) to (window, id), kept in step with the grabs held at the server. It is
  // used with a display; without one, the database rows alone describe the hotkeys.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<Hwnd, std::int32_t>> x11_hotkeys_;
  std::shared_ptr<TopLevelWindows> other_windows_ = make_top_level_windows(root_);
  std::unique_ptr<X11Link> x11_;  // last: its key reader calls back into the members above
  // Guards the start of the listener and nothing else; start_listener is called without mu_.
  std::mutex listener_mu_;
  UniqueFd stop_fd_;
  std::thread listener_;
};

// Runs while the thread is still itself, so the thread id matches its windows. Cores that are
// already gone are skipped, and lock() keeps a live one in place until its clean-up is done.
ThreadExit::~ThreadExit() {
  const auto tid = own_thread_id();
  for (auto& weak : cores)
    if (auto core = weak.lock()) core->thread_ended(tid);
}

// The public face of Core. The indirection lets Core live in a shared_ptr, which the weak
// references held by threads require.
class HostWindowSystem final : public WindowSystem {
 public:
  HostWindowSystem(std::filesystem::path root, const std::string& display)
      : core_(std::make_shared<Core>(std::move(root), display)) {}

  std::uint32_t current_thread_id() override { return own_thread_id(); }
  WinResult<void> register_class(std::string_view name, WindowProc proc) override {
    return core_->register_class(name, std::move(proc));
  }
  bool class_registered(std::string_view name) override { return core_->class_registered(name); }
  WinResult<Hwnd> create_window(const CreateWindowParams& params) override { return core_->create_window(params); }
  WinResult<void> destroy_window(Hwnd window) override { return core_->destroy_window(window); }
  std::intptr_t def_window_proc(Hwnd window, std::uint32_t message, std::uint64_t, std::int64_t) override {
    return core_->def_window_proc(window, message);
  }
  int get_message(Message& out) override { return core_->get_message(out); }
  std::intptr_t dispatch_message(const Message& message) override { return core_->dispatch_message(message); }
  void post_quit_message(std::int32_t exit_code) override { core_->post_quit_message(exit_code); }
  WinResult<void> post_message(Hwnd window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) override {
    return core_->post_message(window, message, wparam, lparam);
  }
  WinResult<void> post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uint64_t wparam,
                                      std::int64_t lparam) override {
    return core_->post_thread_message(thread_id, message, wparam, lparam);
  }
  std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) override {
    return core_->send_message(window, message, wparam, lparam);
  }
  bool is_window(Hwnd window) override { return core_->is_window(window); }
  bool is_window_visible(Hwnd window) override { return core_->is_window_visible(window); }
  bool show_window(Hwnd window, std::int32_t command) override { return core_->show_window(window, command); }
  WinResult<void> move_window(Hwnd window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                              bool repaint) override {
    return core_->move_window(window, x, y, width, height, repaint);
  }
  WinResult<void> set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height, std::uint32_t flags) override {
    return core_->set_window_pos(window, insert_after, x, y, width, height, flags);
  }
  WinResult<Rect> window_rect(Hwnd window) override { return core_->window_rect(window); }
  WinResult<Rect> client_rect(Hwnd window) override {
    auto rect = core_->window_rect(window);
    if (!rect) return std::unexpected(rect.error());
    // Windows here have no frame or title bar, so the client area is the whole window moved to the
    // origin.
    return Rect{0, 0, rect->right - rect->left, rect->bottom - rect->top};
  }
  WinResult<void> invalidate_rect(Hwnd window, bool) override { return core_->invalidate(window); }
  void validate_rect(Hwnd window) override { core_->validate(window); }
  WinResult<void> update_layered_window(Hwnd window, const PixelImage& image) override {
    return core_->update_layered_window(window, image);
  }
  WinResult<bool> composition_enabled() override { return core_->composition_enabled(); }
  WinResult<ThumbnailId> register_thumbnail(Hwnd destination, Hwnd source) override {
    return core_->register_thumbnail(destination, source);
  }
  WinResult<std::pair<std::int32_t, std::int32_t>> thumbnail_source_size(ThumbnailId id) override {
    return core_->thumbnail_source_size(id);
  }
  WinResult<void> update_thumbnail_properties(ThumbnailId id, const ThumbnailProperties& properties) override {
    return core_->update_thumbnail_properties(id, properties);
  }
  WinResult<void> unregister_thumbnail(ThumbnailId id) override { return core_->unregister_thumbnail(id); }
  WinResult<PixelImage> print_window(Hwnd window, std::uint32_t flags) override {
    return core_->print_window(window, flags);
  }
  std::uintptr_t set_user_data(Hwnd window, std::uintptr_t value) override {
    return core_->set_user_data(window, value);
  }
  std::uintptr_t user_data(Hwnd window) override { return core_->user_data(window); }
  WinResult<std::vector<MonitorInfo>> monitors() override { return core_->monitors(); }
  WinResult<MonitorInfo> nearest_monitor(Hwnd window) override { return core_->nearest_monitor(window); }
  WinResult<void> register_hotkey(Hwnd window, std::int32_t id, std::uint32_t modifiers,
                                  std::uint32_t virtual_key) override {
    return core_->register_hotkey(window, id, modifiers, virtual_key);
  }
  WinResult<void> unregister_hotkey(Hwnd window, std::int32_t id) override {
    return core_->unregister_hotkey(window, id);
  }
  WinResult<PixelImage> presented_image(Hwnd window) { return core_->presented_image(window); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<WindowSystem> make_window_system(const std::filesystem::path& root) {
  const char* display = std::getenv("DISPLAY");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return make_window_system(root, display == nullptr ? std::string() : std::string(display));
}

std::shared_ptr<WindowSystem> make_window_system(const std::filesystem::path& root, const std::string& display) {
  return std::make_shared<HostWindowSystem>(root, display);
}

WinResult<PixelImage> presented_image(WindowSystem& windows, Hwnd window) {
  // The presented image is not part of the WindowSystem interface, so another implementation is
  // answered with an invalid window handle.
  auto* host = dynamic_cast<HostWindowSystem*>(&windows);
  if (host == nullptr) return std::unexpected(WinError{kErrorInvalidWindowHandle});
  return host->presented_image(window);
}

// Lists the rows as stored, including those of processes that ended without clean-up; callers must
// check the pid themselves, as press_hotkey does.
WinResult<std::vector<HotkeyRow>> list_hotkeys(const std::filesystem::path& root) {
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT modifiers, virtual_key, pid, window, id FROM hotkeys ORDER BY modifiers, virtual_key");
  if (!st) return std::unexpected(db_error(st.error()));
  std::vector<HotkeyRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    out.push_back(HotkeyRow{static_cast<std::uint32_t>(st->column_int64(0)),
                            static_cast<std::uint32_t>(st->column_int64(1)),
                            static_cast<std::uint32_t>(st->column_int64(2)), static_cast<Hwnd>(st->column_int64(3)),
                            static_cast<std::int32_t>(st->column_int64(4))});
  }
  return out;
}

// Simulates a press from any process by finding the live holder in the table and sending a
// datagram to its listener. Success means the datagram was handed over, not that the window has
// handled the message yet.
WinResult<void> press_hotkey(const std::filesystem::path& root, std::uint32_t modifiers, std::uint32_t virtual_key) {
  auto rows = list_hotkeys(root);
  if (!rows) return std::unexpected(rows.error());
  const auto combination = modifiers & kCombinationMask;
  auto it = std::find_if(rows->begin(), rows->end(), [&](const HotkeyRow& r) {
    return r.modifiers == combination && r.virtual_key == virtual_key && process_alive(r.pid);
  });
  if (it == rows->end()) return std::unexpected(WinError{kErrorHotkeyNotRegistered});
  UniqueFd holder;
  auto address = unix_socket_address(hotkey_folder(root) / std::to_string(it->pid), holder);
  if (!address) return std::unexpected(WinError{kErrorHotkeyNotRegistered});
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(WinError{kDatabaseError});
  // The field order must match what the listener in start_listener parses. The masked modifiers
  // are sent, so the receiver sees the same bits as the table row.
  const auto text = fmt::format("H {} {} {} {}", it->window, it->id, combination, virtual_key);
  // Sending fails when the holder's socket is missing or closed, for example because it ended
  // after the check above; this counts as the hotkey not being registered.
  if (::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) <
      0)
    return std::unexpected(WinError{kErrorHotkeyNotRegistered});
  return {};
}

}  // namespace vexa::platform::host
