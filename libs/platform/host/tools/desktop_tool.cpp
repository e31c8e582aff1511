// desktop_tool.exe: the test handle of this machine's windows and session (libs/platform/host/host_windows.h,
// libs/platform/host/host_window_manager.h), acting on VEXA_HOST_ROOT (or --root DIR).
//   desktop_tool.exe add-window --pid N --process NAME [--title TEXT] [--width W] [--height H] [--display TEXT]
//                                   prints the new window as one JSON line {"hwnd":"<decimal>",...}
//   desktop_tool.exe create-window --pid N [--process NAME] [--class NAME] [--title TEXT] [--parent HWND]
//                                  [--hidden] [--x X] [--y Y] [--width W] [--height H]
//                                   a window of any process; prints {"hwnd":"<decimal>"}
//   desktop_tool.exe close-window HWND
//   desktop_tool.exe refuse-resize HWND ERROR   later resizes fail with ERROR (0: accept again)
//   desktop_tool.exe show HWND               prints the window as one JSON line
//   desktop_tool.exe list                    prints one JSON line per window, the shell's own included
//   desktop_tool.exe windows                 prints one JSON line per window of the table with its
//                                            thread, class, parent, visibility, rectangle and state
//   desktop_tool.exe foreground HWND | minimize HWND | restore HWND
//   desktop_tool.exe lock | unlock | disconnect | connect | secure-desktop enter|leave
//   desktop_tool.exe store-frame --pid FRAME_HOST_PID --content-pid PID [--content-windows N] [--delay-ms MS]
//                                   a Store frame ("ApplicationFrameWindow") with N (default 1) visible
//                                   "Windows.UI.Core.CoreWindow" children of PID: without MS the
//                                   children are there before the frame comes to the front; with
//                                   MS they come that long after it. Prints {"hwnd":...} for each
//                                   child and the frame in the order they were made (the frame's
//                                   line once it is in front)
//   desktop_tool.exe fail-session-notifications N [ERROR]   the next N registrations fail (ERROR 1702)
//   desktop_tool.exe session                 prints {"foreground":"<hwnd>","connected":..,"locked":..,
//                                            "secureDesktop":..}
//   desktop_tool.exe keyboard-layout HWND|default LAYOUT   the keyboard layout ("00000407") of the
//                                            window's thread, or of every thread without one
//   desktop_tool.exe hotkey MODS VK          presses the global hotkey (modifiers MOD_ALT 1, MOD_CONTROL 2,
//                                            MOD_SHIFT 4, MOD_WIN 8; decimal or 0x hex) for the window that
//                                            holds it; fails with 1419 when nobody does
//   desktop_tool.exe hotkeys                 prints one JSON line per registered hotkey {"hwnd","id",
//                                            "modifiers","pid","virtualKey"}, with or without a display
//                                            (a hotkey held as a key grab on the X server is listed too)
//   desktop_tool.exe hooks                   prints one JSON line per WinEvent hook {"hook","pid",
//                                            "threadId","eventMin","eventMax"}
//   desktop_tool.exe own                     windows of this process, which go when it ends; reads commands
//                                            from standard input until it closes:
//                                            "window [--title T] [--width W] [--height H] [--topmost]
//                                            [--maximized] [--hidden] [--parent HWND] [--no-stick]
//                                            [--ex-style N] [--handle N]" prints {"hwnd":"<decimal>"};
//                                            "close HWND" prints {"closed":"<decimal>"}
//   desktop_tool.exe inspect HWND            prints what was done to a window: {"hwnd","pid","parent",
//                                            "title","exStyle","alpha","emptyRegion","frameChanges",
//                                            "width","height"}
//   desktop_tool.exe fail-enum ERROR         EnumWindows fails with ERROR from now on (0: succeeds)
// Every change raises the events Windows would raise for it (see host_window_manager.h).
// Exit codes: 0 success, 1 usage, 2 the operation failed (its Windows error is printed).

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/keyboard_layouts.h"
#include "libs/platform/host/linux_process.h"

namespace host = vexa::platform::host;
using vexa::platform::TopLevelWindow;
using vexa::platform::WinError;

namespace {

int usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: desktop_tool.exe [--root DIR] add-window --pid N --process NAME [--title TEXT] [--width W]\n"
      "                                      [--height H] [--display TEXT]\n"
      "       desktop_tool.exe [--root DIR] create-window --pid N [--process NAME] [--class NAME] [--title TEXT]\n"
      "                                      [--parent HWND] [--hidden] [--x X] [--y Y] [--width W] [--height H]\n"
      "       desktop_tool.exe [--root DIR] close-window HWND | refuse-resize HWND ERROR | show HWND | list | windows\n"
      "       desktop_tool.exe [--root DIR] foreground HWND | minimize HWND | restore HWND\n"
      "       desktop_tool.exe [--root DIR] lock | unlock | disconnect | connect | secure-desktop enter|leave\n"
      "       desktop_tool.exe [--root DIR] store-frame --pid FRAME_HOST_PID --content-pid PID\n"
      "                                      [--content-windows N] [--delay-ms MS]\n"
      "       desktop_tool.exe [--root DIR] fail-session-notifications N [ERROR] | session | hooks\n"
      "       desktop_tool.exe [--root DIR] keyboard-layout HWND|default LAYOUT (e.g. 00000407)\n"
      "       desktop_tool.exe [--root DIR] hotkey MODS VK (e.g. 3 0x70: Ctrl+Alt+F1) | hotkeys\n"
      "A window prints as {\"hwnd\":\"<decimal>\",\"pid\":N,\"processName\":...,\"title\":...,\"width\":W,\n"
      "\"height\":H,\"display\":...}; create-window and store-frame print {\"hwnd\":\"<decimal>\"} per window.\n"
      "Every change raises the events Windows would raise for it (foreground, minimise start and end, desktop\n"
      "switch, session change codes), stamped with the tick count. Exit codes: 0 success, 1 usage, 2 the\n"
      "operation failed.\n",
      out);
  return 1;
}

// Decimal, or hexadecimal after "0x".
bool code_number(std::string_view text, std::uint32_t& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

int failed(std::string_view what, WinError error) {
  fmt::print(stderr, "{} failed: Windows error {}\n", what, error.code);
  return 2;
}

template <class T>
bool number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

void print(const TopLevelWindow& w) {
  nlohmann::ordered_json j;
  j["hwnd"] = std::to_string(w.handle);
  j["pid"] = w.pid;
  j["processName"] = w.process_name;
  j["title"] = w.title;
  j["width"] = w.width;
  j["height"] = w.height;
  j["display"] = w.display;
  std::puts(j.dump().c_str());
}

void print_handle(std::uint64_t handle) {
  std::printf("{\"hwnd\":\"%llu\"}\n", static_cast<unsigned long long>(handle));
  std::fflush(stdout);
}

void print_state(const host::WindowState& w) {
  nlohmann::ordered_json j;
  j["hwnd"] = std::to_string(w.handle);
  j["pid"] = w.spec.pid;
  j["threadId"] = w.spec.thread_id;
  j["processName"] = w.spec.process_name;
  j["className"] = w.spec.class_name;
  j["title"] = w.spec.title;
  j["parent"] = std::to_string(w.spec.parent);
  j["visible"] = w.spec.visible;
  j["minimized"] = w.minimized;
  j["messageOnly"] = w.message_only;
  j["rect"] = {w.spec.rect.left, w.spec.rect.top, w.spec.rect.right, w.spec.rect.bottom};
  std::puts(j.dump().c_str());
}

// The session changes without arguments.
int session_change(std::string_view command, const std::filesystem::path& root) {
  vexa::platform::WinResult<void> done;
  if (command == "lock")
    done = host::lock_session(root);
  else if (command == "unlock")
    done = host::unlock_session(root);
  else if (command == "disconnect")
    done = host::disconnect_session(root);
  else if (command == "connect")
    done = host::connect_session(root);
  else
    return usage();
  return done ? 0 : failed(command, done.error());
}

int create_window(const std::vector<std::string_view>& args, const std::filesystem::path& root) {
  host::WindowSpec spec;
  bool has_pid = false;
  std::int32_t width = 480, height = 270;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto key = args[i];
    if (key == "--hidden") {
      spec.visible = false;
      continue;
    }
    if (i + 1 >= args.size()) return usage();
    const auto value = args[++i];
    bool ok = true;
    if (key == "--pid")
      ok = has_pid = number(value, spec.pid);
    else if (key == "--process")
      spec.process_name = std::string(value);
    else if (key == "--class")
      spec.class_name = std::string(value);
    else if (key == "--title")
      spec.title = std::string(value);
    else if (key == "--parent")
      ok = number(value, spec.parent);
    else if (key == "--x")
      ok = number(value, spec.rect.left);
    else if (key == "--y")
      ok = number(value, spec.rect.top);
    else if (key == "--width")
      ok = number(value, width);
    else if (key == "--height")
      ok = number(value, height);
    else
      ok = false;
    if (!ok) return usage();
  }
  if (!has_pid) return usage();
  spec.rect.right = spec.rect.left + width;
  spec.rect.bottom = spec.rect.top + height;
  auto created = host::create_window(root, spec);
  if (!created) return failed("create-window", created.error());
  print_handle(*created);
  return 0;
}

int store_frame(const std::vector<std::string_view>& args, const std::filesystem::path& root) {
  std::uint32_t host_pid = 0, content_pid = 0, count = 1, delay_ms = 0;
  bool has_host = false, has_content = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage();
    const auto key = args[i];
    const auto value = args[i + 1];
    bool ok = false;
    if (key == "--pid")
      ok = has_host = number(value, host_pid);
    else if (key == "--content-pid")
      ok = has_content = number(value, content_pid);
    else if (key == "--content-windows")
      ok = number(value, count);
    else if (key == "--delay-ms")
      ok = number(value, delay_ms);
    if (!ok) return usage();
  }
  if (!has_host || !has_content) return usage();
  auto frame = host::create_window(
      root, host::WindowSpec{
                .pid = host_pid, .process_name = "ApplicationFrameHost.exe", .class_name = "ApplicationFrameWindow"});
  if (!frame) return failed("store-frame", frame.error());
  auto add_content = [&]() -> bool {
    for (std::uint32_t n = 0; n < count; ++n) {
      auto content = host::create_window(
          root, host::WindowSpec{.pid = content_pid, .class_name = "Windows.UI.Core.CoreWindow", .parent = *frame});
      if (!content) return failed("store-frame", content.error()), false;
      print_handle(*content);
    }
    return true;
  };
  // Without a delay the application is already running when its frame comes to the front; with
  // one, its content window appears that long after the frame.
  if (delay_ms == 0 && !add_content()) return 2;
  if (auto shown = host::set_foreground_window(root, *frame); !shown) return failed("store-frame", shown.error());
  print_handle(*frame);
  if (delay_ms == 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  return add_content() ? 0 : 2;
}

// One "window ..." line of `own`: the window, or a usage error.
int own_window(const std::vector<std::string>& words, const std::filesystem::path& root, std::int64_t start) {
  TopLevelWindow w;
  w.pid = static_cast<std::uint32_t>(::getpid());
  w.process_name = "desktop_tool.exe";
  w.width = 480;
  w.height = 270;
  w.display = "\\\\.\\DISPLAY1";
  host::WindowRowExtras extras;
  extras.owner_start = start;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view key = words[i];
    if (key == "--topmost") {
      extras.ex_style |= vexa::platform::kWsExTopmost;
      continue;
    }
    if (key == "--maximized") {
      extras.style |= vexa::platform::kWsMaximize;
      continue;
    }
    if (key == "--hidden") {
      extras.visible = false;
      continue;
    }
    if (key == "--no-stick") {
      extras.style_locked = true;
      continue;
    }
    if (i + 1 >= words.size()) return usage();
    const std::string_view value = words[++i];
    bool ok = true;
    if (key == "--title")
      w.title = std::string(value);
    else if (key == "--width")
      ok = number(value, w.width);
    else if (key == "--height")
      ok = number(value, w.height);
    else if (key == "--parent")
      ok = number(value, extras.parent);
    else if (key == "--handle")
      ok = number(value, extras.handle);
    else if (key == "--ex-style") {
      std::int64_t more = 0;
      ok = number(value, more);
      extras.ex_style |= more;
    } else
      return usage();
    if (!ok) return usage();
  }
  auto added = host::add_window(root, w, extras);
  if (!added) return failed("own", added.error());
  print_handle(added->handle);
  return 0;
}

int own(const std::filesystem::path& root) {
  const auto start = host::process_start_ticks(::getpid());
  std::vector<std::uint64_t> mine;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (words[0] == "window") {
      (void)own_window(words, root, start);
    } else if (words[0] == "close" && words.size() == 2) {
      std::uint64_t handle = 0;
      if (number(words[1], handle) && host::close_window(root, handle))
        std::printf("{\"closed\":\"%s\"}\n", words[1].c_str());
      else
        std::printf("{\"error\":\"close\"}\n");
    } else {
      std::printf("{\"error\":\"usage\"}\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

int inspect(std::string_view text, const std::filesystem::path& root) {
  std::uint64_t handle = 0;
  if (!number(text, handle)) return usage();
  auto c = host::window_changes(root, handle);
  if (!c) return failed("inspect", c.error());
  nlohmann::json j;
  j["hwnd"] = std::to_string(c->handle);
  j["pid"] = c->pid;
  j["parent"] = std::to_string(c->parent);
  j["title"] = c->title;
  j["exStyle"] = c->ex_style;
  j["alpha"] = c->alpha;
  j["emptyRegion"] = c->empty_region;
  j["frameChanges"] = c->frame_changes;
  j["width"] = c->width;
  j["height"] = c->height;
  std::puts(j.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::filesystem::path root = host::host_root();
  if (args.size() >= 2 && args[0] == "--root") {
    root = std::string(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  if (args[0] == "--help" || args[0] == "-h") return usage(stdout), 0;
  const auto command = args[0];
  if (command == "add-window") {
    TopLevelWindow w;
    w.width = 480;
    w.height = 270;
    w.display = "\\\\.\\DISPLAY1";
    bool has_pid = false, has_process = false;
    for (std::size_t i = 1; i < args.size(); i += 2) {
      if (i + 1 >= args.size()) return usage();
      const auto key = args[i];
      const auto value = args[i + 1];
      if (key == "--pid")
        has_pid = number(value, w.pid);
      else if (key == "--process")
        has_process = !(w.process_name = std::string(value)).empty();
      else if (key == "--title")
        w.title = std::string(value);
      else if (key == "--width") {
        if (!number(value, w.width)) return usage();
      } else if (key == "--height") {
        if (!number(value, w.height)) return usage();
      } else if (key == "--display")
        w.display = std::string(value);
      else
        return usage();
    }
    if (!has_pid || !has_process) return usage();
    auto added = host::add_window(root, w);
    if (!added) return failed("add-window", added.error());
    print(*added);
    return 0;
  }
  if (command == "create-window") return create_window(args, root);
  if (command == "own" && args.size() == 1) return own(root);
  if (command == "inspect" && args.size() == 2) return inspect(args[1], root);
  if (command == "fail-enum" && args.size() == 2) {
    std::uint32_t code = 0;
    if (!number(args[1], code)) return usage();
    std::ofstream(root / "windows.enum_error") << code;
    return 0;
  }
  if (command == "store-frame") return store_frame(args, root);
  if (args.size() == 1 && (command == "lock" || command == "unlock" || command == "disconnect" || command == "connect"))
    return session_change(command, root);
  if (command == "secure-desktop" && args.size() == 2 && (args[1] == "enter" || args[1] == "leave")) {
    auto done = args[1] == "enter" ? host::enter_secure_desktop(root) : host::leave_secure_desktop(root);
    return done ? 0 : failed("secure-desktop", done.error());
  }
  if (command == "fail-session-notifications" && (args.size() == 2 || args.size() == 3)) {
    std::uint32_t count = 0, error = 1702;
    if (!number(args[1], count) || (args.size() == 3 && !number(args[2], error))) return usage();
    auto done = host::fail_session_notifications(root, count, error);
    return done ? 0 : failed(command, done.error());
  }
  if (command == "keyboard-layout" && args.size() == 3) {
    std::uint64_t window = 0;
    if (args[1] != "default" && !number(args[1], window)) return usage();
    auto done = args[1] == "default" ? host::set_default_keyboard_layout(root, args[2])
                                     : host::set_window_keyboard_layout(root, window, args[2]);
    return done ? 0 : failed(command, done.error());
  }
  if (command == "session" && args.size() == 1) {
    auto session = host::session_state(root);
    if (!session) return failed("session", session.error());
    nlohmann::ordered_json j;
    j["foreground"] = std::to_string(session->foreground);
    j["connected"] = session->connected;
    j["locked"] = session->locked;
    j["secureDesktop"] = session->secure_desktop;
    std::puts(j.dump().c_str());
    return 0;
  }
  if (command == "hooks" && args.size() == 1) {
    auto hooks = host::list_hooks(root);
    if (!hooks) return failed("hooks", hooks.error());
    for (const auto& h : *hooks) {
      nlohmann::ordered_json j;
      j["hook"] = std::to_string(h.handle);
      j["pid"] = h.pid;
      j["threadId"] = h.thread_id;
      j["eventMin"] = h.event_min;
      j["eventMax"] = h.event_max;
      std::puts(j.dump().c_str());
    }
    return 0;
  }
  if (command == "windows" && args.size() == 1) {
    auto all = host::list_window_states(root);
    if (!all) return failed("windows", all.error());
    for (const auto& w : *all) print_state(w);
    return 0;
  }
  if (command == "hotkey" && args.size() == 3) {
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0;
    if (!code_number(args[1], modifiers) || !code_number(args[2], key)) return usage();
    auto pressed = host::press_hotkey(root, modifiers, key);
    return pressed ? 0 : failed("hotkey", pressed.error());
  }
  if (command == "hotkeys" && args.size() == 1) {
    auto rows = host::list_hotkeys(root);
    if (!rows) return failed("hotkeys", rows.error());
    for (const auto& r : *rows)
      fmt::print("{}\n", nlohmann::json{{"modifiers", r.modifiers},
                                        {"virtualKey", r.virtual_key},
                                        {"pid", r.pid},
                                        {"hwnd", std::to_string(r.window)},
                                        {"id", r.id}}
                             .dump());
    return 0;
  }
  if (command == "list" && args.size() == 1) {
    auto all = host::list_windows(root);
    if (!all) return failed("list", all.error());
    for (const auto& w : *all) print(w);
    return 0;
  }
  std::uint64_t handle = 0;
  if (args.size() < 2 || !number(args[1], handle)) return usage();
  if (command == "close-window" && args.size() == 2) {
    auto closed = host::close_window(root, handle);
    return closed ? 0 : failed("close-window", closed.error());
  }
  if (args.size() == 2 && (command == "foreground" || command == "minimize" || command == "restore")) {
    auto done = command == "foreground" ? host::set_foreground_window(root, handle)
                : command == "minimize" ? host::minimize_window(root, handle)
                                        : host::restore_window(root, handle);
    return done ? 0 : failed(command, done.error());
  }
  if (command == "show" && args.size() == 2) {
    auto shown = host::make_top_level_windows(root)->describe(handle);
    if (!shown) return failed("show", shown.error());
    print(*shown);
    return 0;
  }
  std::uint32_t error = 0;
  if (command == "refuse-resize" && args.size() == 3 && number(args[2], error)) {
    auto refused = host::refuse_resize(root, handle, error);
    return refused ? 0 : failed("refuse-resize", refused.error());
  }
  return usage();
}
