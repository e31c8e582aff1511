/*
 * Runs a GLib main loop on a thread of its own and funnels window, tray, event and page traffic
 * through it. A page message is parsed and dispatched to a command or a listener table, and its
 * answer returns through the loop's ordered queue; window and tray changes edit a record, go to
 * the back-end, and window changes are then announced. Window, tray, page-listener and observer
 * tables belong to the UI thread and carry no lock, while mutex_ guards registrations and tables
 * read from other threads. Handlers are copied out under that lock and called outside it.
 */
#include "libs/shell/shell.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <thread>
#include <utility>

#include "libs/json/writer.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/shell/bridge.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::shell";

// Gives a std::function a plain address that can pass through GLib's void pointer. Queued jobs
// live on the heap; jobs run at once live on the caller's stack.
struct Job {
  std::function<void()> fn;
};

// Exceptions stop here because they must not unwind through GLib's C frames. Loop::post and
// Loop::send_waiting call this directly too, so a failing job is logged there as well and its
// poster is not told. The return value makes a queued source fire once.
gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->fn();
  } catch (const std::exception& e) {
    log::error(kTarget, "UI job failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "UI job failed");
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when it drops the source, after the job has run or when the source is destroyed
// without running.
void free_job(gpointer data) { delete static_cast<Job*>(data); }

// Distance from a point to the nearest pixel of a monitor, 0 when inside. With x = 0 and width
// 1920 the last inside column is 1919, so 1920 is at distance 1. The far-edge sums are widened so
// they do not overflow 32 bits.
double distance_to(const Monitor& m, std::int32_t x, std::int32_t y) {
  const double dx =
      x < m.x ? m.x - x
              : (x >= m.x + static_cast<std::int64_t>(m.width) ? x - (m.x + static_cast<double>(m.width) - 1) : 0);
  const double dy =
      y < m.y ? m.y - y
              : (y >= m.y + static_cast<std::int64_t>(m.height) ? y - (m.y + static_cast<double>(m.height) - 1) : 0);
  return std::hypot(dx, dy);
}

}  // namespace

std::string_view tray_event_kind_name(TrayEvent::Kind kind) {
  switch (kind) {
    case TrayEvent::Kind::Click: return "Click";
    case TrayEvent::Kind::DoubleClick: return "DoubleClick";
    case TrayEvent::Kind::Enter: return "Enter";
    case TrayEvent::Kind::Move: return "Move";
    case TrayEvent::Kind::Leave: return "Leave";
    case TrayEvent::Kind::MenuItem: return "MenuItem";
  }
  return "Click";
}

std::string_view tray_button_state_name(TrayEvent::ButtonState state) {
  return state == TrayEvent::ButtonState::Down ? "Down" : "Up";
}

std::string_view window_event_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested: return "close_requested";
    case WindowEventKind::Focused: return "focused";
    case WindowEventKind::Unfocused: return "unfocused";
    case WindowEventKind::Moved: return "moved";
    case WindowEventKind::Resized: return "resized";
    case WindowEventKind::Shown: return "shown";
    case WindowEventKind::Hidden: return "hidden";
    case WindowEventKind::Minimized: return "minimized";
    case WindowEventKind::Destroyed: return "destroyed";
  }
  return "unknown";
}

// Chooses the window events that pages hear about and renders their payload as JSON text. Gaining
// and losing focus share one event name and differ in the payload; kinds not listed yield nothing
// and stay native.
std::optional<WindowPageEvent> window_page_event(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Focused: return WindowPageEvent{"window://focus-changed", "true"};
    case WindowEventKind::Unfocused: return WindowPageEvent{"window://focus-changed", "false"};
    case WindowEventKind::Resized:
      return WindowPageEvent{"window://resized",
                             fmt::format(R"({{"width":{},"height":{}}})", event.width, event.height)};
    case WindowEventKind::Moved:
      return WindowPageEvent{"window://moved", fmt::format(R"({{"x":{},"y":{}}})", event.x, event.y)};
    default: return std::nullopt;
  }
}

// ASCII letters, digits and four punctuation marks pass, so dots, spaces and non-ASCII bytes fail.
// create_window applies the same rule to window labels.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The UI thread and its loop. Shared with responders (weakly), so that an answer given after the
// shell is gone is dropped instead of touching freed memory.
struct Shell::Loop {
  // Owns a reference in either case, a new context or the shared default one, which ~Shell gives
  // back.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Written by the loop thread before the back-end starts. Shell::create waits for that start
  // before returning, so later readers see the final value.
  std::thread::id ui_thread_id;
  std::mutex mutex;
  bool alive = false;  // jobs are accepted
  std::promise<int> finished;
  bool finished_set = false;
  // What pages are sent (events and answers), in the order it was handed in, guarded by mutex.
  std::deque<std::function<void()>> to_pages;

  // Runs `fn` at once when the UI thread posts it, else queues it for the UI thread. The job runs
  // outside the lock: a UI job may wait for another thread that is posting (a plug-in joining its
  // listener at exit), and that post must not wait for the job.
  bool post(std::function<void()> fn) {
    if (std::this_thread::get_id() != ui_thread_id) return post_later(std::move(fn));
    {
      // The lock covers the reading of the flag and is gone before the job runs.
      std::lock_guard lock(mutex);
      if (!alive) return false;
    }
    Job job{std::move(fn)};
    run_job(&job);
    return true;
  }
  // Queues `fn` for a later turn of the loop on the UI thread, never at once. Jobs queued before
  // the loop closes still run (the loop thread drains them).
  bool post_later(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    // The flag is read and the source attached under one lock. The loop thread clears the flag
    // under the same lock before it drains, so an accepted job is attached in time for that drain.
    if (!alive) return false;
    attach(std::move(fn));
    return true;
  }
  // Sends to pages on the UI thread after everything handed in here before, from any thread: a
  // page sees events and answers in the order they were made. `post` alone would let the UI
  // thread's own sending overtake what other threads queued a moment earlier (an option's new
  // value, say, then overwritten by the older one queued behind it). The UI thread sends at once,
  // after whatever still waits (also while the loop closes); another thread only while jobs are
  // accepted.
  bool send_in_order(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex);
      const bool ui_thread = std::this_thread::get_id() == ui_thread_id;
      if (!alive && !ui_thread) return false;
      // Queued before the thread is distinguished, so sends from the UI thread and from others
      // share one order.
      to_pages.push_back(std::move(fn));
      if (!ui_thread) {
        // One wake-up is attached per hand-in, yet the UI thread may have emptied the queue by
        // then; send_waiting then finds nothing and returns.
        attach([this] { send_waiting(); });
        return true;
      }
    }
    // Called after the lock is released, since send_waiting takes the same mutex, which is not
    // recursive.
    send_waiting();
    return true;
  }

 private:
  // Under `mutex`.
  void attach(std::function<void()> fn) {
    // An idle source raised to default priority, so page traffic and jobs are not starved by other
    // default-priority sources. The source owns the Job through free_job, and the final unref
    // leaves the context holding the source.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, new Job{std::move(fn)}, free_job);
    g_source_attach(source, context);
    g_source_unref(source);
  }
  // On the UI thread: what waits to be sent, oldest first (a send that hands in more sends it too).
  void send_waiting() {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mutex);
        if (to_pages.empty()) return;
        // Taken off the queue before it runs, so a nested send continues with the next entry and
        // does not repeat this one. The lock is free while it runs, which lets other threads keep
        // handing in.
        job.fn = std::move(to_pages.front());
        to_pages.pop_front();
      }
      run_job(&job);
    }
  }
};

// Builds the object without starting anything; create makes the context and the thread.
Shell::Shell(Context context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)), loop_(std::make_shared<Loop>()) {}

// Starts the UI thread and blocks until the back-end has started or failed there. On success the
// loop is already turning while the caller still registers commands and plug-ins; work that must
// wait for run() goes through post_once_running.
std::expected<std::unique_ptr<Shell>, ShellError> Shell::create(Context context, std::unique_ptr<Backend> backend) {
  std::unique_ptr<Shell> shell(new Shell(std::move(context), std::move(backend)));
  std::promise<std::expected<void, ShellError>> started;
  auto started_future = started.get_future();
  Loop& l = *shell->loop_;
  const bool default_context = shell->backend_->uses_default_context();
  // The default context is referenced and a private one is created, so a single unref in ~Shell
  // balances both cases.
  l.context = default_context ? g_main_context_ref(g_main_context_default()) : g_main_context_new();
  l.loop = g_main_loop_new(l.context, FALSE);
  {
    std::lock_guard lock(l.mutex);
    // Set before the thread exists, so the back-end can already post jobs from inside start.
    l.alive = true;
  }
  Shell* self = shell.get();
  l.thread = std::thread([self, &started] {
    Loop& loop = *self->loop_;
    runtime::set_current_thread_name("shell-ui");
    // Must precede start: on_ui_thread and on_ui_wait compare with it, and a back-end calling them
    // would otherwise wait for its own thread.
    loop.ui_thread_id = std::this_thread::get_id();
    // Asynchronous GLib work begun on this thread then reports back to this context, not the
    // global default.
    g_main_context_push_thread_default(loop.context);
    auto result = self->backend_->start(*self);
    const bool ok = result.has_value();
    started.set_value(std::move(result));
    // When start failed the loop is not entered, but the closing and draining below still happen.
    if (ok) g_main_loop_run(loop.loop);
    {
      // From here other threads' posts are refused, which bounds the drain that follows.
      std::lock_guard lock(loop.mutex);
      loop.alive = false;
    }
    // Jobs that were queued before the loop closed still run, so nobody waits on them for ever.
    while (g_main_context_iteration(loop.context, FALSE)) {}
    g_main_context_pop_thread_default(loop.context);
  });
  auto result = started_future.get();
  if (!result) {
    // The thread uses the Shell, so it has to end before the unique_ptr deletes the object on
    // return.
    l.thread.join();
    return std::unexpected(result.error());
  }
  return shell;
}

// Joins the UI thread, so it must run on a different one. If no exit has happened yet, the posted
// finish_exit(0) brings the loop down; after an earlier exit it returns at once, and a refused
// post means the loop is already closing.
Shell::~Shell() {
  if (loop_->thread.joinable()) {
    if (!loop_->post([this] { finish_exit(0); })) {}
    loop_->thread.join();
  }
  // Released after the join, because the loop thread uses both until it ends.
  if (loop_->loop) g_main_loop_unref(loop_->loop);
  if (loop_->context) g_main_context_unref(loop_->context);
}

// Releases the jobs held since construction, then blocks until the UI thread ends. It joins that
// thread, so it must be called from another one. The result is the code finish_exit stored, or 0
// when none was.
int Shell::run() {
  // Held jobs are posted outside the lock (a post can run its job at once when the loop has ended, and
  // the job may take the lock). Jobs held meanwhile are posted in the next round, so order is kept;
  // the shell counts as running only once nothing is held.
  for (;;) {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      if (jobs_for_run_.empty()) {
        // Cleared under the lock that saw the list empty, so post_once_running cannot add a job
        // that would be left behind.
        building_ = false;
        break;
      }
      jobs = std::exchange(jobs_for_run_, {});
    }
    for (auto& job : jobs) {
      if (!loop_->post(std::move(job)))
        log::warn(kTarget, "a job for the running shell was dropped: the UI event loop is gone");
    }
  }
  if (loop_->thread.joinable()) loop_->thread.join();
  return exit_code_.value_or(0);
}

bool Shell::on_ui_thread() const { return std::this_thread::get_id() == loop_->ui_thread_id; }

// Success means the job was accepted. On the UI thread it has already run by the time this
// returns; from another thread it may still be waiting.
std::expected<void, ShellError> Shell::run_on_ui(std::function<void()> job) {
  if (!loop_->post(std::move(job))) return std::unexpected(ShellError{"the UI event loop is gone"});
  return {};
}

std::expected<void, ShellError> Shell::run_on_ui_later(std::function<void()> job) {
  if (!loop_->post_later(std::move(job))) return std::unexpected(ShellError{"the UI event loop is gone"});
  return {};
}

// Runs a job on the UI thread and returns its result. A caller already there runs it directly,
// since waiting for its own loop would deadlock. Other callers block until the job is done, which
// is why several methods below can capture their arguments by reference. They must not hold mutex_
// here, as many jobs take it.
template <class R>
std::expected<R, ShellError> Shell::on_ui_wait(std::function<std::expected<R, ShellError>()> job) {
  if (on_ui_thread()) return job();
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<std::expected<R, ShellError>>>();
  auto future = promise->get_future();
  auto posted = run_on_ui([promise, job = std::move(job)] { promise->set_value(job()); });
  if (!posted) return std::unexpected(posted.error());
  return future.get();
}

void Shell::on_run_event(std::function<void(const RunEvent&)> handler) {
  std::lock_guard lock(mutex_);
  run_handlers_.push_back(std::move(handler));
}

// Holds the job while the shell is being built and posts it afterwards. The lock ends before
// run_on_ui, which may run the job at once and let it take mutex_ again.
std::expected<void, ShellError> Shell::post_once_running(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (building_) {
      jobs_for_run_.push_back(std::move(job));
      return {};
    }
  }
  return run_on_ui(std::move(job));
}

void Shell::serving() {
  auto done = on_ui_wait<bool>([this]() -> std::expected<bool, ShellError> {
    backend_->serving();
    return true;
  });
  if (!done) log::warn(kTarget, "the back-end was not told that this instance serves: {}", done.error().text);
}

// Asks the run handlers first and exits unless one prevents it. A request made before run() is
// held until then, so handlers registered during building get their say. Once an exit code is set,
// later requests do nothing.
void Shell::request_exit(int code) {
  auto posted = post_once_running([this, code] {
    if (exit_code_) return;
    bool prevented = false;
    // The prevent callback writes to a local of this job, so a handler has to call it before
    // returning and must not keep it.
    RunEvent event{RunEvent::Kind::ExitRequested, code, [&prevented] { prevented = true; }};
    std::vector<std::function<void(const RunEvent&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      // Handlers run on a copy, so one that registers another handler neither deadlocks nor
      // disturbs the loop; the new one takes part from the next event.
      handlers = run_handlers_;
    }
    for (auto& h : handlers) h(event);
    if (prevented) {
      log::info(kTarget, "exit with code {} prevented", code);
      return;
    }
    finish_exit(code);
  });
  (void)posted;
}

// Tears down in a fixed order on the UI thread: Exit handlers while windows still exist, then
// windows, trays, plug-ins, back-end and loop. It cannot be prevented; that question belongs to
// request_exit and to the closing of the last window.
void Shell::finish_exit(int code) {
  if (exit_code_) return;
  // Set first because the steps below re-enter the shell. It turns a second finish_exit into a
  // no-op, makes create_window and create_tray refuse, and keeps destroy_on_ui from asking about
  // exit when the last window goes.
  exit_code_ = code;
  std::vector<std::function<void(const RunEvent&)>> handlers;
  std::vector<std::shared_ptr<Plugin>> plugins;
  {
    std::lock_guard lock(mutex_);
    handlers = run_handlers_;
    // The shared pointers keep the plug-ins alive while they are detached outside the lock.
    for (auto& [_, p] : plugins_by_name_) plugins.push_back(p);
  }
  RunEvent event{RunEvent::Kind::Exit, code, {}};
  for (auto& h : handlers) h(event);
  // Labels are collected first because destroy_on_ui erases from the map being walked.
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_by_label_) labels.push_back(label);
  for (const auto& label : labels) destroy_on_ui(label);
  for (const auto& [id, _] : trays_by_id_) backend_->remove_tray(id);
  trays_by_id_.clear();
  for (auto& p : plugins) p->detach(*this);
  backend_->stop();
  // Makes g_main_loop_run in create's thread return, after which the remaining queued jobs are
  // drained.
  g_main_loop_quit(loop_->loop);
}

// The first value of a type stays. A second one panics while the shell is being built and returns
// false once it runs, leaving the stored value untouched.
bool Shell::manage_erased(std::type_index type, const std::string& name, std::shared_ptr<void> value) {
  std::unique_lock lock(mutex_);
  if (states_by_type_.contains(type)) {
    if (building_) {
      // Released before panicking, so whatever the panic path runs does not find mutex_ held.
      lock.unlock();
      panic("state for type '{}' is already being managed", name);
    }
    return false;
  }
  states_by_type_.emplace(type, std::move(value));
  return true;
}

// For state that must exist: a missing type panics. try_state_erased returns null for the same
// case.
std::shared_ptr<void> Shell::state_erased(const std::type_info& type) const {
  auto found = try_state_erased(std::type_index(type));
  if (!found) panic("state() called before manage() for {}", type_name_of(type));
  return found;
}

std::shared_ptr<void> Shell::try_state_erased(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_by_type_.find(type);
  return it == states_by_type_.end() ? nullptr : it->second;
}

// A later registration under the same name replaces the earlier one.
void Shell::add_command(std::string name, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commands_by_name_.insert_or_assign(std::move(name), std::move(handler));
}

// The plug-in is findable before attach runs, and attach runs without the lock because it may call
// locking methods, as the updater does when it registers managed state.
void Shell::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::shared_ptr<Plugin> shared(std::move(plugin));
  {
    std::lock_guard lock(mutex_);
    plugins_by_name_.insert_or_assign(std::string(shared->name()), shared);
  }
  shared->attach(*this);
}

// Splits keys of the form "plugin:updater|check". The prefix is 7 characters and the bar sits at
// 14, so the name is 7 characters from index 7 and the command starts at 15. A key without the
// prefix or the bar yields false.
bool Shell::has_plugin_command(std::string_view key) const {
  if (!key.starts_with("plugin:")) return false;
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::lock_guard lock(mutex_);
  auto it = plugins_by_name_.find(key.substr(7, bar - 7));
  return it != plugins_by_name_.end() && it->second->has_command(key.substr(bar + 1));
}

// Routes a call by name: "plugin:name|command" goes to a plug-in under the permission table, any
// other name goes to the application's own commands. The refusals in here are sent through the
// invocation, so the page gets an answer.
void Shell::dispatch(Invocation inv) {
  inv.shell = this;
  const std::string& name = inv.command;
  if (name.starts_with("plugin:")) {
    const auto bar = name.find('|');
    if (bar == std::string::npos) return inv.reject(fmt::format("Command {} not found", name));
    const std::string plugin_name = name.substr(7, bar - 7);
    const std::string command = name.substr(bar + 1);
    std::shared_ptr<Plugin> plugin;
    {
      std::lock_guard lock(mutex_);
      auto it = plugins_by_name_.find(plugin_name);
      if (it != plugins_by_name_.end()) plugin = it->second;
    }
    if (!plugin) return inv.reject(fmt::format("plugin {} not found", plugin_name));
    // Permission is checked before the command is looked up, so a page without it gets the same
    // refusal whether or not the command exists.
    if (!context_.permissions.allows(name, inv.window_label, inv.local))
      return inv.reject(fmt::format("Command {} not allowed by ACL", name));
    if (!plugin->has_command(command)) return inv.reject(fmt::format("Command {} not found", name));
    plugin->invoke(command, std::move(inv));
    return;
  }
  // Application commands have no permission entries to consult here; a page that is not local is
  // refused outright.
  if (!inv.local) return inv.reject(fmt::format("Command {} not allowed by ACL", name));
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_by_name_.find(name);
    // Copied so that the handler runs unlocked and may register commands or emit events itself.
    if (it != commands_by_name_.end()) handler = it->second;
  }
  if (!handler) return inv.reject(fmt::format("Command {} not found", name));
  // The original moves into the handler, so this copy is what can still reject the call when the
  // handler throws.
  Invocation keep = inv;
  try {
    handler(std::move(inv));
  } catch (const std::exception& e) {
    keep.reject(fmt::format("command {} failed: {}", name, e.what()));
  }
}

// The payload is rendered on the calling thread, so the caller's value need not outlive the call.
std::expected<void, ShellError> Shell::emit(std::string_view event, const json::Value& payload) {
  return emit_rendered(std::nullopt, event, json::render(payload));
}

std::expected<void, ShellError> Shell::emit_to(std::string_view label, std::string_view event,
                                               const json::Value& payload) {
  return emit_rendered(label, event, json::render(payload));
}

// Common end of emit and emit_to; no label means all windows. Success says the event was accepted
// for sending, not that a page was listening.
std::expected<void, ShellError> Shell::emit_rendered(std::optional<std::string_view> label, std::string_view event,
                                                     std::string payload_json) {
  if (!valid_event_name(event))
    return std::unexpected(ShellError{
        fmt::format("invalid event name `{}`: only letters, digits, '-', '/', ':' and '_' are accepted", event)});
  std::optional<std::string> target;
  // The view is copied because delivery may happen after the caller's string is gone.
  if (label) target = std::string(*label);
  if (!loop_->send_in_order(
          [this, target = std::move(target), event = std::string(event), payload = std::move(payload_json)]() mutable {
            deliver_event(std::move(target), std::move(event), std::move(payload));
          }))
    return std::unexpected(ShellError{"the UI event loop is gone"});
  return {};
}

// Runs on the UI thread, pages first and native listeners second. The label narrows the pages
// alone: native listeners are matched by event name, whichever window was addressed.
void Shell::deliver_event(std::optional<std::string> label, std::string event, std::string payload_json) {
  // The bridge message holds a copy of the payload: made only once a page listens.
  std::optional<std::string> message;
  for (const auto& [window_label, events] : page_listeners_by_label_) {
    if (label && window_label != *label) continue;
    auto it = events.find(event);
    // Unlistening empties a list without removing its entry, so an empty list counts as not
    // listening.
    if (it == events.end() || it->second.empty()) continue;
    if (!message) message = bridge::render_event(event, payload_json);
    // One message goes to each listening window, however many listener ids it has for the event.
    backend_->send_to_page(window_label, *message);
  }
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, entry] : listeners_by_id_)
      if (entry.first == event) handlers.push_back(entry.second);
  }
  for (auto& h : handlers) h(event, payload_json);
}

// Ids come from one counter shared with window and tray handlers, so an id is not reused between
// these tables.
std::uint64_t Shell::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_by_id_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

// An unknown id is ignored. A delivery already under way has copied its handlers and may still
// call the removed one.
void Shell::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_by_id_.erase(id);
}

// Sends one answer to a page. An answer above the bridge limit is replaced by a short failure, so
// the waiting caller is still answered; one of exactly the limit passes. The text must already be
// JSON, hence the quotes inside the literal.
void Shell::send_reply(const std::string& label, std::uint64_t id, bool ok, const std::string& rendered) {
  if (rendered.size() > bridge::kMaxMessageBytes) {
    log::warn(kTarget, "answer of {} bytes to window {} refused: larger than the bridge limit", rendered.size(), label);
    backend_->send_to_page(label, bridge::render_reply(id, false, "\"answer larger than the bridge limit\""));
    return;
  }
  backend_->send_to_page(label, bridge::render_reply(id, ok, rendered));
}

// The reason is quoted and escaped as a JSON string, because send_reply expects rendered JSON.
void Shell::answer_refused(const std::string& label, std::uint64_t id, const std::string& reason) {
  std::string quoted;
  json::append_quoted(quoted, "bad bridge message: " + reason);
  send_reply(label, id, false, quoted);
}

void Shell::page_message(std::string_view label_view, bool local, std::string_view text) {
  const std::string label(label_view);
  auto parsed = bridge::parse_page_message(text);
  if (!parsed) {
    log::warn(kTarget, "bad bridge message from window {}: {}", label, parsed.error());
    // An invocation that cannot be read is still answered, so its caller does not wait for ever.
    if (auto id = bridge::refused_invocation_id(text)) answer_refused(label, *id, parsed.error());
    return;
  }
  handle_page_message(label, local, std::move(*parsed));
}

// The binary counterpart of page_message: same refusal answer, same handler, different parser.
void Shell::page_frame(std::string_view label_view, bool local, std::string_view frame) {
  const std::string label(label_view);
  auto parsed = bridge::parse_page_frame(frame);
  if (!parsed) {
    log::warn(kTarget, "bad binary bridge message from window {}: {}", label, parsed.error());
    if (auto id = bridge::refused_frame_invocation_id(frame)) answer_refused(label, *id, parsed.error());
    return;
  }
  handle_page_message(label, local, std::move(*parsed));
}

// Acts on a parsed message from either form. It touches the page-listener table without a lock, so
// it belongs on the UI thread.
void Shell::handle_page_message(const std::string& label, bool local, bridge::PageMessage message) {
  bridge::PageMessage* parsed = &message;
  if (auto* m = std::get_if<bridge::Invoke>(parsed)) {
    // Weak, so an unanswered call does not keep the loop alive after the shell has gone.
    std::weak_ptr<Loop> weak_loop = loop_;
    const std::uint64_t id = m->id;
    Invocation inv;
    inv.command = std::move(m->cmd);
    inv.args = std::move(m->args);
    inv.window_label = label;
    inv.local = local;
    // The answer may come from any thread, even after the shell is gone: it reaches the page only
    // through the loop, and is dropped once the loop no longer takes jobs.
    inv.responder = Responder([this, weak_loop, label, id](bool ok, std::string rendered) {
      auto loop = weak_loop.lock();
      if (!loop) return;
      loop->send_in_order(
          [this, label, id, ok, rendered = std::move(rendered)] { send_reply(label, id, ok, rendered); });
    });
    dispatch(std::move(inv));
  } else if (auto* l = std::get_if<bridge::Listen>(parsed)) {
    // Ids are appended, so one page can listen to the same event several times and drop them
    // separately.
    page_listeners_by_label_[label][l->event].push_back(l->hid);
  } else if (auto* u = std::get_if<bridge::Unlisten>(parsed)) {
    // Searches the window's listener lists across event names and removes the id wherever it
    // stands.
    for (auto& [_, hids] : page_listeners_by_label_[label]) std::erase(hids, u->hid);
  } else if (auto* e = std::get_if<bridge::Emit>(parsed)) {
    if (!valid_event_name(e->event)) {
      log::warn(kTarget, "window {} emitted an event with an invalid name", label);
      return;
    }
    // Uses the same ordered queue as emit, so page events and native events keep their relative
    // order.
    loop_->send_in_order([this, target = std::move(e->target), event = std::move(e->event),
                          payload = json::render(e->payload)]() mutable {
      deliver_event(std::move(target), std::move(event), std::move(payload));
    });
  }
}

// Forgets the page's listeners but leaves the window record, so a page loaded later starts without
// stale ids.
void Shell::page_closed(std::string_view label) {
  auto it = page_listeners_by_label_.find(label);
  if (it != page_listeners_by_label_.end()) page_listeners_by_label_.erase(it);
}

// Checks, asks the back-end for the native window, and only then records it, so a failed creation
// leaves no trace in the tables. The result is a snapshot that does not follow later changes.
std::expected<WindowRecord, ShellError> Shell::create_window(const WindowEntry& entry) {
  return on_ui_wait<WindowRecord>([this, entry]() -> std::expected<WindowRecord, ShellError> {
    if (exit_code_) return std::unexpected(ShellError{"the shell is exiting"});
    if (entry.label.empty() || !valid_event_name(entry.label))
      return std::unexpected(ShellError{fmt::format("invalid window label `{}`", entry.label)});
    if (windows_by_label_.contains(entry.label))
      return std::unexpected(ShellError{fmt::format("a window with label `{}` already exists", entry.label)});
    WindowRecord r;
    r.label = entry.label;
    r.url = entry.url;
    r.title = entry.title.value_or(context_.product_name);
    r.width = entry.width;
    r.height = entry.height;
    r.min_width = entry.min_width;
    r.min_height = entry.min_height;
    r.max_width = entry.max_width;
    r.max_height = entry.max_height;
    r.visible = entry.visible;
    r.decorations = entry.decorations;
    r.resizable = entry.resizable;
    r.always_on_top = entry.always_on_top;
    r.skip_taskbar = entry.skip_taskbar;
    r.closable = entry.closable;
    r.maximizable = entry.maximizable;
    r.minimizable = entry.minimizable;
    r.shadow = entry.shadow;
    r.file_drop = entry.file_drop;
    r.focusable = entry.focus;
    r.transparent = entry.transparent;
    auto handle = backend_->create_window(r);
    if (!handle) return std::unexpected(handle.error());
    r.native_handle = *handle;
    windows_by_label_.emplace(r.label, r);
    {
      std::lock_guard lock(mutex_);
      // A second label set under mutex_, which lets has_window answer on any thread without
      // waiting for the UI thread. It must change together with windows_by_label_, here and in
      // destroy_on_ui.
      window_labels_.insert(r.label);
    }
    // Raised after the window is recorded, so a handler can already look it up.
    if (r.visible) raise_window_event(WindowEvent{r.label, WindowEventKind::Shown});
    return r;
  });
}

std::expected<WindowRecord, ShellError> Shell::create_window_from_context(std::string_view label) {
  const WindowEntry* entry = context_.window_entry(label);
  if (entry == nullptr) return std::unexpected(ShellError{fmt::format("no window entry with label `{}`", label)});
  return create_window(*entry);
}

// Returns the existing window, else creates it from its context entry, else from a default entry
// with just the label. It reads the window table directly, so it must be called on the UI thread.
std::expected<WindowRecord, ShellError> Shell::ensure_window(std::string_view label) {
  auto it = windows_by_label_.find(label);
  if (it != windows_by_label_.end()) return it->second;
  if (const WindowEntry* entry = context_.window_entry(label)) return create_window(*entry);
  WindowEntry bare;
  bare.label = std::string(label);
  return create_window(bare);
}

// Returns a copy of the record. A missing window and a closed loop both come back as nullopt.
std::optional<WindowRecord> Shell::window(std::string_view label) {
  auto got = on_ui_wait<WindowRecord>([this, label = std::string(label)]() -> std::expected<WindowRecord, ShellError> {
    auto it = windows_by_label_.find(label);
    if (it == windows_by_label_.end()) return std::unexpected(ShellError{"no such window"});
    return it->second;
  });
  if (!got) return std::nullopt;
  return *got;
}

bool Shell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return window_labels_.contains(label);
}

std::vector<std::string> Shell::window_labels() {
  auto got = on_ui_wait<std::vector<std::string>>([this]() -> std::expected<std::vector<std::string>, ShellError> {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_by_label_) labels.push_back(label);
    return labels;
  });
  return got.value_or(std::vector<std::string>{});
}

// Applies a change to a window, corrects it, hands it to the back-end and announces what really
// differs. The observer hears first, then the window handlers; a change that alters nothing is
// still applied but raises no event.
std::expected<void, ShellError> Shell::update_window(std::string_view label,
                                                     const std::function<void(WindowRecord&)>& change) {
  auto got = on_ui_wait<bool>([this, label = std::string(label), &change]() -> std::expected<bool, ShellError> {
    auto it = windows_by_label_.find(label);
    if (it == windows_by_label_.end()) return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
    WindowRecord before = it->second;
    change(it->second);
    WindowRecord& r = it->second;
    // Minimum first, maximum last: width 640 with minimum 800 becomes 800, and if the maximum were
    // 600 it would win.
    if (r.min_width && r.width < *r.min_width) r.width = *r.min_width;
    if (r.min_height && r.height < *r.min_height) r.height = *r.min_height;
    if (r.max_width && r.width > *r.max_width) r.width = *r.max_width;
    if (r.max_height && r.height > *r.max_height) r.height = *r.max_height;
    // A hidden or minimised window has no focus.
    if (!r.visible || r.minimized) r.focused = false;
    backend_->apply(r);
    // A copy, because the handlers called below may change or destroy this window and leave the
    // reference dangling.
    const WindowRecord after = r;
    notify_changes(before, after);
    // Other windows lose their focus before this one's Focused event is raised.
    if (after.focused && !before.focused) take_focus_from_others(label);
    if (after.visible && !before.visible) raise_window_event({label, WindowEventKind::Shown});
    if (!after.visible && before.visible) raise_window_event({label, WindowEventKind::Hidden});
    if (after.minimized && !before.minimized) raise_window_event({label, WindowEventKind::Minimized});
    if (after.focused != before.focused)
      raise_window_event({label, after.focused ? WindowEventKind::Focused : WindowEventKind::Unfocused});
    if (after.x != before.x || after.y != before.y)
      raise_window_event({label, WindowEventKind::Moved, after.x, after.y});
    if (after.width != before.width || after.height != before.height)
      raise_window_event({label, WindowEventKind::Resized, 0, 0, after.width, after.height});
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

// Also restores a minimised window. If it was visible but minimised, no Shown event follows, since
// visibility did not change.
std::expected<void, ShellError> Shell::show(std::string_view label) {
  return update_window(label, [](WindowRecord& r) {
    r.visible = true;
    r.minimized = false;
  });
}

// update_window clears the focus of a hidden window, so hiding a focused one raises Hidden and
// then Unfocused.
std::expected<void, ShellError> Shell::hide(std::string_view label) {
  return update_window(label, [](WindowRecord& r) { r.visible = false; });
}

// CloseRequested is a notice to handlers here; the window is destroyed after it whatever they do.
// A handler that already destroyed the window does no harm, because destroy_on_ui ignores unknown
// labels.
std::expected<void, ShellError> Shell::close(std::string_view label) {
  auto got = on_ui_wait<bool>([this, label = std::string(label)]() -> std::expected<bool, ShellError> {
    if (!windows_by_label_.contains(label))
      return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
    raise_window_event({label, WindowEventKind::CloseRequested});
    destroy_on_ui(label);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

// The same as close without the CloseRequested event.
std::expected<void, ShellError> Shell::destroy(std::string_view label) {
  auto got = on_ui_wait<bool>([this, label = std::string(label)]() -> std::expected<bool, ShellError> {
    if (!windows_by_label_.contains(label))
      return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
    destroy_on_ui(label);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

std::expected<void, ShellError> Shell::start_dragging(std::string_view label) {
  auto got = on_ui_wait<bool>([this, label = std::string(label)]() -> std::expected<bool, ShellError> {
    auto it = windows_by_label_.find(label);
    if (it == windows_by_label_.end()) return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
    backend_->start_dragging(it->second);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

// Removes one window on the UI thread, and may end the shell when it was the last. An unknown
// label is ignored, which makes repeated and nested calls harmless.
void Shell::destroy_on_ui(const std::string& label) {
  auto it = windows_by_label_.find(label);
  if (it == windows_by_label_.end()) return;
  // The back-end still needs the record after it has left the table.
  WindowRecord record = it->second;
  windows_by_label_.erase(it);
  {
    std::lock_guard lock(mutex_);
    window_labels_.erase(label);
  }
  page_listeners_by_label_.erase(label);
  // The observer gets its last message before it is dropped and before the native window goes.
  notify_observer(label, kWmNcDestroy);
  observers_by_label_.erase(label);
  backend_->destroy_window(record);
  raise_window_event({label, WindowEventKind::Destroyed});
  // The last window asks for exit without a code. A handler that prevents it keeps the shell
  // running with no window. During finish_exit the code is already set, so the question is
  // skipped.
  if (windows_by_label_.empty() && !exit_code_) {
    bool prevented = false;
    RunEvent event{RunEvent::Kind::ExitRequested, std::nullopt, [&prevented] { prevented = true; }};
    std::vector<std::function<void(const RunEvent&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = run_handlers_;
    }
    for (auto& h : handlers) h(event);
    if (!prevented) finish_exit(0);
  }
}

std::uint64_t Shell::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  window_handlers_by_id_.emplace(id, std::move(handler));
  return id;
}

// Calls native handlers at once on the current thread, then queues the page form, if there is one,
// for that window's page. Pages therefore hear of it in order with other events and answers.
void Shell::raise_window_event(const WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, h] : window_handlers_by_id_) handlers.push_back(h);
  }
  for (auto& h : handlers) h(event);
  if (auto page_event = window_page_event(event))
    loop_->send_in_order([this, label = event.label, name = std::string(page_event->name),
                          payload = std::move(page_event->payload_json)]() mutable {
      deliver_event(std::move(label), std::move(name), std::move(payload));
    });
}

// Keeps at most one window focused. Records are corrected in a first pass and events raised in a
// second, since a handler may create or destroy windows while the table would be walked.
void Shell::take_focus_from_others(std::string_view label) {
  std::vector<std::string> losing;
  for (auto& [other, record] : windows_by_label_) {
    if (other == label || !record.focused) continue;
    record.focused = false;
    backend_->apply(record);
    losing.push_back(other);
  }
  for (auto& other : losing) raise_window_event({std::move(other), WindowEventKind::Unfocused});
}

// Takes a report from the back-end into the record. The native window has already changed, so the
// record is not applied back to it, unlike in update_window. Reports for windows no longer in the
// table are ignored.
void Shell::native_window_event(const WindowEvent& event) {
  auto it = windows_by_label_.find(event.label);
  if (it == windows_by_label_.end()) return;
  WindowRecord& r = it->second;
  // Taken before the switch edits the record, so notify_changes can see the difference.
  const WindowRecord before = r;
  switch (event.kind) {
    case WindowEventKind::Moved:
      r.x = event.x;
      r.y = event.y;
      break;
    case WindowEventKind::Resized:
      r.width = event.width;
      r.height = event.height;
      break;
    case WindowEventKind::Focused:
      // Back-ends may report a focus the record already has (a focus the shell gave, or a repeat).
      if (r.focused) return;
      r.focused = true;
      take_focus_from_others(event.label);
      break;
    case WindowEventKind::Unfocused:
      // A repeated loss of focus is dropped, which also covers the one take_focus_from_others has
      // already announced.
      if (!r.focused) return;
      r.focused = false;
      break;
    case WindowEventKind::Shown: r.visible = true; break;
    case WindowEventKind::Hidden: r.visible = false; break;
    case WindowEventKind::Minimized: r.minimized = true; break;
    case WindowEventKind::CloseRequested:
      raise_window_event(event);
      destroy_on_ui(event.label);
      // Returns without comparing, because the record behind the reference has been erased.
      return;
    case WindowEventKind::Destroyed: destroy_on_ui(event.label); return;
  }
  const WindowRecord after = r;
  notify_changes(before, after);
  raise_window_event(event);
}

void Shell::notify_observer(std::string_view label, std::uint32_t message) {
  auto it = observers_by_label_.find(label);
  if (it == observers_by_label_.end()) return;
  // A copy: the observer may be replaced or dropped while it runs.
  const WindowObserver observer = it->second;
  observer(message);
}

// Turns record differences into the window messages an observer would expect, in a fixed order.
// Hiding a window, for example, sends kWmShowWindow and then kWmWindowPosChanged, while a pure
// resize sends just kWmSize. Each message looks the observer up again, so one removed midway
// misses the rest.
void Shell::notify_changes(const WindowRecord& before, const WindowRecord& after) {
  if (!observers_by_label_.contains(after.label)) return;
  if (after.visible != before.visible) notify_observer(after.label, kWmShowWindow);
  if (after.width != before.width || after.height != before.height || after.minimized != before.minimized ||
      after.maximized != before.maximized)
    notify_observer(after.label, kWmSize);
  if (after.x != before.x || after.y != before.y || after.visible != before.visible ||
      after.minimized != before.minimized)
    notify_observer(after.label, kWmWindowPosChanged);
}

// ERROR_INVALID_WINDOW_HANDLE: PostMessageW to a window that is gone.
constexpr std::uint32_t kInvalidWindowHandle = 1400;

// Names are folded to upper case, so "Ping" and "PING" share one number, and asking again returns
// the number given before.
std::expected<std::uint32_t, ShellError> Shell::register_window_message(std::string_view name) {
  return on_ui_wait<std::uint32_t>([this, name = std::string(name)]() -> std::expected<std::uint32_t, ShellError> {
    if (auto fault = backend_->window_fault("register_message"))
      return std::unexpected(ShellError{platform::os_error_text(platform::WinError{*fault})});
    std::string key = name;
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The table size before insertion is the offset: the first new name gets
    // kFirstRegisteredMessage, the second one more. An existing name keeps its value because
    // try_emplace does not overwrite.
    auto [it, added] = window_messages_by_name_.try_emplace(
        key, kFirstRegisteredMessage + static_cast<std::uint32_t>(window_messages_by_name_.size()));
    return it->second;
  });
}

// One observer per window; a second is refused rather than replacing the first. It works on
// UI-thread tables without a hop, so the caller must already be on that thread.
std::expected<void, ShellError> Shell::install_window_observer(std::string_view label, WindowObserver observer) {
  if (!windows_by_label_.contains(label))
    return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
  if (backend_->window_fault("subclass") || observers_by_label_.contains(label))
    return std::unexpected(ShellError{fmt::format("window `{}` cannot take an observer", label)});
  observers_by_label_.emplace(std::string(label), std::move(observer));
  return {};
}

// A window without an observer is treated as a dead handle. The observer table is read directly,
// so call it on the UI thread. If the window goes before the queued turn, notify_observer finds no
// entry and the message is dropped.
std::expected<void, ShellError> Shell::post_window_message(std::string_view label, std::uint32_t message) {
  if (!observers_by_label_.contains(label))
    return std::unexpected(ShellError{platform::os_error_text(platform::WinError{kInvalidWindowHandle})});
  if (auto fault = backend_->window_fault("post_message"))
    return std::unexpected(ShellError{platform::os_error_text(platform::WinError{*fault})});
  // A posted message is handled on a later turn, as PostMessageW's are.
  return run_on_ui_later([this, label = std::string(label), message] { notify_observer(label, message); });
}

// Needs no existing window, so values can be set before the window is created. Setting a name
// again replaces its value.
void Shell::set_page_global(std::string_view label, std::string name, json::Value value) {
  std::lock_guard lock(mutex_);
  page_globals_by_label_[std::string(label)].insert_or_assign(std::move(name), std::move(value));
}

// Replaces the whole list for the label; scripts set earlier are not merged in.
void Shell::set_init_scripts(std::string_view label, std::vector<std::string> scripts) {
  std::lock_guard lock(mutex_);
  init_scripts_by_label_.insert_or_assign(std::string(label), std::move(scripts));
}

std::vector<std::string> Shell::init_scripts(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = init_scripts_by_label_.find(label);
  if (it == init_scripts_by_label_.end()) return {};
  return it->second;
}

std::expected<bool, ShellError> Shell::disable_general_autofill(std::string_view label) {
  return on_ui_wait<bool>([this, label = std::string(label)]() -> std::expected<bool, ShellError> {
    auto it = windows_by_label_.find(label);
    if (it == windows_by_label_.end()) return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
    auto done = backend_->disable_general_autofill(it->second);
    // A failure and a plain false are both passed on with the record unchanged; it is updated only
    // when the back-end reports true.
    if (!done || !*done) return done;
    it->second.general_autofill = false;
    backend_->apply(it->second);
    return true;
  });
}

// Returns a copy, so the caller can walk it while other threads set values; an unknown label gives
// an empty map.
std::map<std::string, json::Value> Shell::page_globals(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = page_globals_by_label_.find(label);
  if (it == page_globals_by_label_.end()) return {};
  return it->second;
}

// Records the icon only after the back-end has accepted it, so a failure leaves the id free for
// another try.
std::expected<void, ShellError> Shell::create_tray(const TrayIcon& tray) {
  auto got = on_ui_wait<bool>([this, tray]() -> std::expected<bool, ShellError> {
    if (exit_code_) return std::unexpected(ShellError{"the shell is exiting"});
    if (tray.id.empty()) return std::unexpected(ShellError{"a tray icon needs an id"});
    if (trays_by_id_.contains(tray.id))
      return std::unexpected(ShellError{fmt::format("a tray icon with id `{}` already exists", tray.id)});
    // Four bytes per pixel: a 16 by 16 image needs 1024 bytes. Widening the first factor keeps the
    // product from overflowing 32 bits.
    if (tray.icon.rgba.size() != static_cast<std::size_t>(tray.icon.width) * tray.icon.height * 4)
      return std::unexpected(ShellError{"the tray image's size does not match its pixels"});
    if (auto r = backend_->create_tray(tray); !r) return std::unexpected(r.error());
    trays_by_id_.emplace(tray.id, tray);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

// The change runs on a copy that replaces the stored icon only after the back-end accepts it, so a
// failure leaves the old icon in force.
std::expected<void, ShellError> Shell::update_tray(std::string_view id, const std::function<void(TrayIcon&)>& change) {
  auto got = on_ui_wait<bool>([this, id = std::string(id), &change]() -> std::expected<bool, ShellError> {
    auto it = trays_by_id_.find(id);
    if (it == trays_by_id_.end()) return std::unexpected(ShellError{fmt::format("tray icon `{}` not found", id)});
    TrayIcon next = it->second;
    change(next);
    // Undoes an id the change may have altered, as it has to stay equal to the table's key.
    next.id = id;
    if (next.icon.rgba.size() != static_cast<std::size_t>(next.icon.width) * next.icon.height * 4)
      return std::unexpected(ShellError{"the tray image's size does not match its pixels"});
    if (auto r = backend_->update_tray(next); !r) return std::unexpected(r.error());
    it->second = std::move(next);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

std::expected<void, ShellError> Shell::remove_tray(std::string_view id) {
  auto got = on_ui_wait<bool>([this, id = std::string(id)]() -> std::expected<bool, ShellError> {
    auto it = trays_by_id_.find(id);
    if (it == trays_by_id_.end()) return std::unexpected(ShellError{fmt::format("tray icon `{}` not found", id)});
    trays_by_id_.erase(it);
    backend_->remove_tray(id);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

std::optional<TrayIcon> Shell::tray(std::string_view id) {
  auto got = on_ui_wait<TrayIcon>([this, id = std::string(id)]() -> std::expected<TrayIcon, ShellError> {
    auto it = trays_by_id_.find(id);
    if (it == trays_by_id_.end()) return std::unexpected(ShellError{"no such tray"});
    return it->second;
  });
  if (!got) return std::nullopt;
  return *got;
}

std::vector<std::string> Shell::tray_ids() {
  auto got = on_ui_wait<std::vector<std::string>>([this]() -> std::expected<std::vector<std::string>, ShellError> {
    std::vector<std::string> ids;
    for (const auto& [id, _] : trays_by_id_) ids.push_back(id);
    return ids;
  });
  return got.value_or(std::vector<std::string>{});
}

std::uint64_t Shell::on_tray_event(TrayEventHandler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  tray_handlers_by_id_.emplace(id, std::move(handler));
  return id;
}

// An event for an icon that has already been removed is dropped. Handlers run on the UI thread
// tables' side without mutex_, so they may call back into the shell.
void Shell::native_tray_event(const TrayEvent& event) {
  if (!trays_by_id_.contains(event.tray_id)) return;
  std::vector<TrayEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, h] : tray_handlers_by_id_) handlers.push_back(h);
  }
  for (auto& h : handlers) h(event);
}

// Shared by the three menu editors below. The edit works on a copy of the icon, and an error from
// the edit or the back-end discards it, so the stored menu does not change halfway. Waiting for
// the job is what allows `edit` to be borrowed by reference.
std::expected<void, ShellError> Shell::edit_tray_menu(
    std::string_view tray_id, std::function<std::expected<void, ShellError>(std::vector<TrayMenuItem>&)> edit) {
  auto got = on_ui_wait<bool>([this, id = std::string(tray_id), &edit]() -> std::expected<bool, ShellError> {
    auto it = trays_by_id_.find(id);
    if (it == trays_by_id_.end()) return std::unexpected(ShellError{fmt::format("tray icon `{}` not found", id)});
    TrayIcon next = it->second;
    if (auto edited = edit(next.menu); !edited) return std::unexpected(edited.error());
    if (auto r = backend_->update_tray(next); !r) return std::unexpected(r.error());
    it->second = std::move(next);
    return true;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

namespace {
// Returns the first item with the id, or end() when there is none; callers must test for end()
// before using it.
auto find_menu_item(std::vector<TrayMenuItem>& menu, std::string_view item_id) {
  return std::find_if(menu.begin(), menu.end(), [&](const TrayMenuItem& i) { return i.id == item_id; });
}
ShellError no_menu_item(std::string_view tray_id, std::string_view item_id) {
  return ShellError{fmt::format("menu item `{}` not found in tray icon `{}`", item_id, tray_id)};
}
}  // namespace

std::expected<void, ShellError> Shell::set_tray_menu_text(std::string_view tray_id, std::string_view item_id,
                                                          std::string text) {
  return edit_tray_menu(tray_id, [&](std::vector<TrayMenuItem>& menu) -> std::expected<void, ShellError> {
    auto it = find_menu_item(menu, item_id);
    if (it == menu.end()) return std::unexpected(no_menu_item(tray_id, item_id));
    it->text = std::move(text);
    return {};
  });
}

std::expected<std::vector<TrayMenuItem>, ShellError> Shell::tray_menu(std::string_view tray_id) {
  return on_ui_wait<std::vector<TrayMenuItem>>(
      [this, id = std::string(tray_id)]() -> std::expected<std::vector<TrayMenuItem>, ShellError> {
        auto it = trays_by_id_.find(id);
        if (it == trays_by_id_.end()) return std::unexpected(ShellError{fmt::format("tray icon `{}` not found", id)});
        return it->second.menu;
      });
}

std::expected<void, ShellError> Shell::remove_tray_menu_item(std::string_view tray_id, std::string_view item_id) {
  return edit_tray_menu(tray_id, [&](std::vector<TrayMenuItem>& menu) -> std::expected<void, ShellError> {
    auto it = find_menu_item(menu, item_id);
    if (it == menu.end()) return std::unexpected(no_menu_item(tray_id, item_id));
    menu.erase(it);
    return {};
  });
}

// Inserts before the item at the position; a larger position appends, so 10 in a menu of 3 becomes
// 3.
std::expected<void, ShellError> Shell::insert_tray_menu_item(std::string_view tray_id, TrayMenuItem item,
                                                             std::size_t position) {
  return edit_tray_menu(tray_id, [&](std::vector<TrayMenuItem>& menu) -> std::expected<void, ShellError> {
    // Items with an empty id are exempt from the duplicate check, so several of them can stand in
    // one menu.
    if (!item.id.empty() && find_menu_item(menu, item.id) != menu.end())
      return std::unexpected(ShellError{fmt::format("menu item `{}` is already in tray icon `{}`", item.id, tray_id)});
    menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(std::min(position, menu.size())), std::move(item));
    return {};
  });
}

std::expected<std::vector<Monitor>, ShellError> Shell::monitors() {
  return on_ui_wait<std::vector<Monitor>>([this] { return backend_->monitors(); });
}

// Falls back to the first monitor when none is marked primary; an empty list is an error.
std::expected<Monitor, ShellError> Shell::primary_monitor() {
  auto all = monitors();
  if (!all) return std::unexpected(all.error());
  for (const auto& m : *all)
    if (m.primary) return m;
  if (all->empty()) return std::unexpected(ShellError{"no monitor"});
  return all->front();
}

// Finds the monitor holding the point, or the nearest one when the point lies outside them all.
// The strict comparison lets the earlier monitor win a tie.
std::expected<Monitor, ShellError> Shell::monitor_from_point(std::int32_t x, std::int32_t y) {
  auto all = monitors();
  if (!all) return std::unexpected(all.error());
  if (all->empty()) return std::unexpected(ShellError{"no monitor"});
  const Monitor* best = &all->front();
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& m : *all) {
    const double d = distance_to(m, x, y);
    if (d < best_distance) {
      best_distance = d;
      best = &m;
    }
  }
  return *best;
}

// Judges by the window's centre: x = 100 with width 800 tests column 500. A window spanning two
// monitors thus belongs to the one holding its middle.
std::expected<Monitor, ShellError> Shell::current_monitor(std::string_view label) {
  auto w = window(label);
  if (!w) return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
  return monitor_from_point(w->x + static_cast<std::int32_t>(w->width / 2),
                            w->y + static_cast<std::int32_t>(w->height / 2));
}

}  // namespace vexa::shell
