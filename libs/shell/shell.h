#pragma once
// The webview desktop shell: the app handle every desktop area is written against.
//
// Threads: the shell owns one UI thread running a GLib main loop (GTK and WebKit under the GTK
// back-end, the loopback host under the headless one). Windows, page subscriptions and back-end
// state are touched only there; `run_on_ui` posts work to it from any thread. Everything public
// here may be called from any thread unless it says otherwise.
//
// Life: `Shell::create` builds the shell and starts its UI thread; while it is being built (until
// `run`) a second `manage<T>` of one type is a fault that stops the program; afterwards it keeps
// the first and returns false. `run` blocks until the loop ends and returns the exit code.
//
// Commands: own commands by snake_case name (`add_command`), accepted only from the program's
// own pages; plug-in commands as "plugin:NAME|cmd", checked against the context's permission
// table with the calling window's label. Texts: "Command NAME not found", "plugin NAME not found",
// "Command KEY not allowed by ACL".
//
// Events: names of letters, digits, "-", "/", ":" and "_"; the payload is rendered once and the
// same text goes to every window (or to one label) and to back-end listeners. Pages and listeners
// get events and answers in the order they were made, from whichever thread: what the UI thread
// sends goes out at once, but after what other threads had handed in before it.
//
// Run events: ExitRequested (with the code asked for, none when the last window went; `prevent`
// keeps the loop running) and Exit (the loop is about to end).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "libs/json/value.h"
#include "libs/shell/bridge.h"
#include "libs/shell/context.h"
#include "libs/shell/invocation.h"
#include "libs/shell/tray.h"
#include "libs/shell/window.h"

namespace vexa::shell {

// The exit code that asks for the program to be started again.
inline constexpr int kRestartExitCode = 2147483647;

struct ShellError {
  std::string text;
};

class Backend;
class Plugin;

struct RunEvent {
  enum class Kind : std::uint8_t { ExitRequested, Exit } kind;
  std::optional<int> code;
  // ExitRequested only: keeps the loop running.
  std::function<void()> prevent;
};

using CommandHandler = std::function<void(Invocation)>;
// A back-end listener: the event name and the payload as rendered JSON text.
using EventHandler = std::function<void(std::string_view event, const std::string& payload_json)>;
using WindowEventHandler = std::function<void(const WindowEvent&)>;
using TrayEventHandler = std::function<void(const TrayEvent&)>;

// A window's native message observer (a window subclass on Windows): it sees the window's size,
// show and position changes with their Windows message numbers, the registered messages posted
// to the window, and WM_NCDESTROY as the window goes, after which it is dropped.
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmShowWindow = 0x0018;
inline constexpr std::uint32_t kWmWindowPosChanged = 0x0047;
inline constexpr std::uint32_t kWmNcDestroy = 0x0082;
// Registered message numbers start here (RegisterWindowMessageW's range is 0xC000..0xFFFF).
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
using WindowObserver = std::function<void(std::uint32_t message)>;

[[nodiscard]] bool valid_event_name(std::string_view name);

// What a window's own pages hear of a change of that window, sent to that label only: focus
// ("window://focus-changed", true or false), size ("window://resized", {width, height}, physical)
// and position ("window://moved", {x, y}, physical). Other window events stay in the back-end.
struct WindowPageEvent {
  std::string_view name;
  std::string payload_json;
};
[[nodiscard]] std::optional<WindowPageEvent> window_page_event(const WindowEvent& event);

class Shell {
 public:
  // Starts the UI thread and the back-end on it.
  static std::expected<std::unique_ptr<Shell>, ShellError> create(Context context, std::unique_ptr<Backend> backend);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  [[nodiscard]] const Context& context() const { return context_; }
  [[nodiscard]] Backend& backend() { return *backend_; }

  // Runs the loop until exit; returns the exit code. Call once, from the thread that created the
  // shell.
  int run();
  // True until `run` is called.
  [[nodiscard]] bool is_building() const {
    std::lock_guard lock(mutex_);
    return building_;
  }
  // Asks the loop to end with `code` (kRestartExitCode for a restart). Run-event handlers may
  // prevent it. Asked while the shell is being built, it waits for `run` (as `post_once_running`).
  void request_exit(int code);
  // Tells the back-end that this process is the program's instance (Backend::serving); call once
  // the single-instance check has passed.
  void serving();
  void on_run_event(std::function<void(const RunEvent&)> handler);

  // Posts `job` to the UI thread. Fails once the loop is gone.
  std::expected<void, ShellError> run_on_ui(std::function<void()> job);
  // The same for a later turn of the loop: never run at once, also when posted from the UI thread
  // (where `run_on_ui` runs its job before it returns).
  std::expected<void, ShellError> run_on_ui_later(std::function<void()> job);
  // Posts `job` to the UI thread once `run` has been called (at once when it has): for what comes
  // from outside the program (a second start, a request to quit) and needs the whole program,
  // whose state, handlers and tasks are all in place by then. Jobs keep their order.
  std::expected<void, ShellError> post_once_running(std::function<void()> job);
  [[nodiscard]] bool on_ui_thread() const;

  // Managed state by type.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), type_name_of(typeid(T)), std::move(value));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(try_state_erased(std::type_index(typeid(T))));
  }

  // Commands.
  void add_command(std::string name, CommandHandler handler);
  void add_plugin(std::unique_ptr<Plugin> plugin);
  // True when a plug-in serves "plugin:NAME|cmd" (permissions aside).
  [[nodiscard]] bool has_plugin_command(std::string_view key) const;
  // Routes one invocation (from a page or a tool) to its handler or answers with the refusal.
  void dispatch(Invocation invocation);

  // Events.
  std::expected<void, ShellError> emit(std::string_view event, const json::Value& payload);
  std::expected<void, ShellError> emit_to(std::string_view label, std::string_view event, const json::Value& payload);
  // Same, with a payload already rendered (the one-render path).
  std::expected<void, ShellError> emit_rendered(std::optional<std::string_view> label, std::string_view event,
                                                std::string payload_json);
  std::uint64_t listen(std::string event, EventHandler handler);
  void unlisten(std::uint64_t id);

  // Windows. Creation and changes happen on the UI thread; these calls wait for it.
  std::expected<WindowRecord, ShellError> create_window(const WindowEntry& entry);
  std::expected<WindowRecord, ShellError> create_window_from_context(std::string_view label);
  [[nodiscard]] std::optional<WindowRecord> window(std::string_view label);
  [[nodiscard]] std::vector<std::string> window_labels();
  // Whether a window of `label` exists, read without the UI thread: for callers that must never
  // wait on it (a busy or ending UI thread would hold them).
  [[nodiscard]] bool has_window(std::string_view label) const;
  std::expected<void, ShellError> update_window(std::string_view label,
                                                const std::function<void(WindowRecord&)>& change);
  std::expected<void, ShellError> show(std::string_view label);
  std::expected<void, ShellError> hide(std::string_view label);
  std::expected<void, ShellError> close(std::string_view label);    // CloseRequested, then destroy
  std::expected<void, ShellError> destroy(std::string_view label);  // no CloseRequested
  // Lets the user move the window with the pointer held down (an undecorated window's own title
  // bar); the record follows the native window as it moves.
  std::expected<void, ShellError> start_dragging(std::string_view label);
  std::uint64_t on_window_event(WindowEventHandler handler);
  // Native messages (see WindowObserver). Registering gives the same number for the same name
  // (letter case ignored), or the Windows error's text. Installing and posting run on the UI
  // thread only; one observer per window (a second is refused), posting fails for a window
  // without one.
  std::expected<std::uint32_t, ShellError> register_window_message(std::string_view name);
  std::expected<void, ShellError> install_window_observer(std::string_view label, WindowObserver observer);
  std::expected<void, ShellError> post_window_message(std::string_view label, std::uint32_t message);
  // Initialization scripts of a window's pages, set before the window is built: each runs in
  // the top frame at the start of every document, after the shell's own bootstrap, in the order
  // given (a later call replaces the list, for the next window of the label).
  void set_init_scripts(std::string_view label, std::vector<std::string> scripts);
  [[nodiscard]] std::vector<std::string> init_scripts(std::string_view label);
  // Switches off the general autofill of a built window's webview (waits for the UI thread):
  // true when switched off, false when this webview has no such switch.
  std::expected<bool, ShellError> disable_general_autofill(std::string_view label);
  // A page global set before the window's pages start (name -> JSON value).
  void set_page_global(std::string_view label, std::string name, json::Value value);
  [[nodiscard]] std::map<std::string, json::Value> page_globals(std::string_view label);

  // Tray icons by id. Changes happen on the UI thread; these calls wait for it.
  std::expected<void, ShellError> create_tray(const TrayIcon& tray);
  std::expected<void, ShellError> update_tray(std::string_view id, const std::function<void(TrayIcon&)>& change);
  std::expected<void, ShellError> remove_tray(std::string_view id);
  [[nodiscard]] std::optional<TrayIcon> tray(std::string_view id);
  [[nodiscard]] std::vector<std::string> tray_ids();
  std::uint64_t on_tray_event(TrayEventHandler handler);
  // The top-level entries of a tray icon's menu, each by its id: set an entry's text, list the
  // entries in order, take one out, put one in at a position (0 = first; past the end appends).
  // An id that is not in the menu, or an id already in it, is an error.
  std::expected<void, ShellError> set_tray_menu_text(std::string_view tray_id, std::string_view item_id,
                                                     std::string text);
  std::expected<std::vector<TrayMenuItem>, ShellError> tray_menu(std::string_view tray_id);
  std::expected<void, ShellError> remove_tray_menu_item(std::string_view tray_id, std::string_view item_id);
  std::expected<void, ShellError> insert_tray_menu_item(std::string_view tray_id, TrayMenuItem item,
                                                        std::size_t position);

  std::expected<std::vector<Monitor>, ShellError> monitors();
  std::expected<Monitor, ShellError> primary_monitor();
  std::expected<Monitor, ShellError> monitor_from_point(std::int32_t x, std::int32_t y);
  std::expected<Monitor, ShellError> current_monitor(std::string_view label);

  // --- Called by back-ends, on the UI thread. ---
  // A bridge message from a page of window `label`.
  void page_message(std::string_view label, bool local, std::string_view text);
  // A binary bridge message (an invocation with byte members) from a page of window `label`.
  void page_frame(std::string_view label, bool local, std::string_view frame);
  // A page of `label` went away: its subscriptions go with it.
  void page_closed(std::string_view label);
  // The native window changed (moved, resized, focus, ...); the record is updated, handlers run and
  // the window's pages hear what `window_page_event` sends. A focus the record already has is no change.
  void native_window_event(const WindowEvent& event);
  // A click or menu choice on a tray icon.
  void native_tray_event(const TrayEvent& event);
  // The back-end adopts a window that a page opened for a label without a record.
  std::expected<WindowRecord, ShellError> ensure_window(std::string_view label);

 private:
  void handle_page_message(const std::string& label, bool local, bridge::PageMessage message);
  Shell(Context context, std::unique_ptr<Backend> backend);
  bool manage_erased(std::type_index type, const std::string& name, std::shared_ptr<void> value);
  // The type's name is written out only for the fault of a missing state.
  std::shared_ptr<void> state_erased(const std::type_info& type) const;
  std::shared_ptr<void> try_state_erased(std::type_index type) const;
  void start_ui_thread();
  void deliver_event(std::optional<std::string> label, std::string event, std::string payload_json);
  void send_reply(const std::string& label, std::uint64_t id, bool ok, const std::string& rendered);
  // The error answer to an invocation whose message could not be read.
  void answer_refused(const std::string& label, std::uint64_t id, const std::string& reason);
  void finish_exit(int code);
  void raise_window_event(const WindowEvent& event);
  // One window has the focus at a time: `label` took it, so every other focused record loses it.
  void take_focus_from_others(std::string_view label);
  void destroy_on_ui(const std::string& label);
  // Hands `message` to the window's observer, if it has one (UI thread).
  void notify_observer(std::string_view label, std::uint32_t message);
  // The messages a change from `before` to `after` sends an observer.
  void notify_changes(const WindowRecord& before, const WindowRecord& after);
  // Changes the menu of tray `tray_id` on the UI thread; `edit` answers its own error.
  std::expected<void, ShellError> edit_tray_menu(
      std::string_view tray_id, std::function<std::expected<void, ShellError>(std::vector<TrayMenuItem>&)> edit);
  template <class R>
  std::expected<R, ShellError> on_ui_wait(std::function<std::expected<R, ShellError>()> job);

  struct Loop;
  Context context_;
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<Loop> loop_;

  mutable std::mutex mutex_;  // guards what follows
  bool building_ = true;
  std::vector<std::function<void()>> jobs_for_run_;
  std::map<std::type_index, std::shared_ptr<void>> states_by_type_;
  std::map<std::string, CommandHandler, std::less<>> commands_by_name_;
  std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_by_name_;
  std::map<std::uint64_t, std::pair<std::string, EventHandler>> listeners_by_id_;
  std::map<std::uint64_t, WindowEventHandler> window_handlers_by_id_;
  std::map<std::uint64_t, TrayEventHandler> tray_handlers_by_id_;
  std::vector<std::function<void(const RunEvent&)>> run_handlers_;
  std::map<std::string, std::map<std::string, json::Value>, std::less<>> page_globals_by_label_;
  std::map<std::string, std::vector<std::string>, std::less<>> init_scripts_by_label_;
  std::map<std::string, std::uint32_t, std::less<>> window_messages_by_name_;  // upper-cased name -> number
  std::uint64_t next_id_ = 1;
  std::set<std::string, std::less<>> window_labels_;  // the labels of windows_by_label_

  // UI thread only.
  std::map<std::string, WindowRecord, std::less<>> windows_by_label_;
  std::map<std::string, TrayIcon, std::less<>> trays_by_id_;
  // label -> event -> page handler ids subscribed in that window
  std::map<std::string, std::map<std::string, std::vector<std::uint64_t>>, std::less<>> page_listeners_by_label_;
  std::map<std::string, WindowObserver, std::less<>> observers_by_label_;
  std::optional<int> exit_code_;
  bool exit_requested_by_last_window_ = false;
};

// The shell's text for a command whose state `field` is not registered; an area whose context
// lacks one of its objects answers it too, so that the command fails as it did without it.
[[nodiscard]] inline std::string missing_state_text(const Invocation& inv, std::string_view field) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      inv.command);
}

// A managed state taken for a command parameter; the error text is the shell's state error.
//
// The handle borrows: it points at the shell's object and holds no count of it. The shell owns its
// managed state until it is destroyed, which is after the program's runtime, and so after every
// command and every task a command starts. A command and its tasks may copy the handle freely;
// however often a copy is made or dropped (g++ 12 destroys a closure built inside a `co_await`
// expression twice), it cannot give back a count of the owner's. Never keep it past the shell,
// and never make a `weak_ptr` of it (it would be expired at once).
template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> state_arg(const Invocation& inv, std::string_view field) {
  T* found = inv.shell == nullptr ? nullptr : inv.shell->try_state<T>().get();
  if (found == nullptr) return std::unexpected(missing_state_text(inv, field));
  return std::shared_ptr<T>(std::shared_ptr<void>(), found);
}

// A shell plug-in: a namespace of commands reached as "plugin:NAME|cmd".
class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual bool has_command(std::string_view command) const = 0;
  // Runs one allowed call on the UI thread; `command` is the part after "|".
  virtual void invoke(std::string_view command, Invocation invocation) = 0;
  // Called once the plug-in is added, and before the loop ends.
  virtual void attach(Shell&) {}
  virtual void detach(Shell&) {}
};

// What a back-end does for the shell; all calls arrive on the UI thread.
class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called on the UI thread once the loop runs (the GTK back-end initialises GTK here).
  virtual std::expected<void, ShellError> start(Shell& shell) = 0;
  virtual void stop() = 0;
  // Creates the native window (hidden unless record.visible); returns its native handle.
  virtual std::expected<std::uint64_t, ShellError> create_window(const WindowRecord& record) = 0;
  // GTK and WebKit need the process's default main context; others get a private one.
  [[nodiscard]] virtual bool uses_default_context() const { return false; }
  virtual void apply(const WindowRecord& record) = 0;
  virtual void destroy_window(const WindowRecord& record) = 0;
  // Sends one bridge message to every page of `label`; false when it has none.
  virtual bool send_to_page(std::string_view label, const std::string& message) = 0;
  virtual std::expected<std::vector<Monitor>, ShellError> monitors() = 0;
  // Tray icons: shown as given (create), changed to the new state (update), gone (remove).
  virtual std::expected<void, ShellError> create_tray(const TrayIcon& tray) = 0;
  virtual std::expected<void, ShellError> update_tray(const TrayIcon& tray) = 0;
  virtual void remove_tray(std::string_view id) = 0;
  // Moves the window with the pointer until the button is released; nothing where no pointer is.
  virtual void start_dragging(const WindowRecord& record) { (void)record; }
  // An injected failure of a native window operation ("register_message", "subclass",
  // "post_message"): the Windows error number, none when the call goes through.
  // Switches the webview's general autofill off: true when done, false when the webview has no
  // such switch (nothing changes then); the error of a switch that failed.
  virtual std::expected<bool, ShellError> disable_general_autofill(const WindowRecord& record) {
    (void)record;
    return false;
  }
  [[nodiscard]] virtual std::optional<std::uint32_t> window_fault(std::string_view operation) {
    (void)operation;
    return std::nullopt;
  }
  // Called on the UI thread once this process is known to be the program's instance (a later
  // start that hands its arguments over and ends never is).
  virtual void serving() {}
};

}  // namespace vexa::shell
