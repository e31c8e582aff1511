// desktop_tool.exe: the test handle of this machine's top-level windows (libs/platform/host/host_windows.h),
// acting on VEXA_HOST_ROOT (or --root DIR).
//   desktop_tool.exe add-window --pid N --process NAME [--title TEXT] [--width W] [--height H] [--display TEXT]
//                                   prints the new window as one JSON line {"hwnd":"<decimal>",...}
//   desktop_tool.exe close-window HWND
//   desktop_tool.exe refuse-resize HWND ERROR   later resizes fail with ERROR (0: accept again)
//   desktop_tool.exe show HWND               prints the window as one JSON line
//   desktop_tool.exe list                    prints one JSON line per window, the shell's own included
// Exit codes: 0 success, 1 usage, 2 the operation failed (its Windows error is printed).

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/host_windows.h"

namespace host = vexa::platform::host;
using vexa::platform::TopLevelWindow;
using vexa::platform::WinError;

namespace {

int usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: desktop_tool.exe [--root DIR] add-window --pid N --process NAME [--title TEXT] [--width W]\n"
      "                                      [--height H] [--display TEXT]\n"
      "       desktop_tool.exe [--root DIR] close-window HWND | refuse-resize HWND ERROR | show HWND | list\n"
      "A window prints as {\"hwnd\":\"<decimal>\",\"pid\":N,\"processName\":...,\"title\":...,\"width\":W,\n"
      "\"height\":H,\"display\":...}. Exit codes: 0 success, 1 usage, 2 the operation failed.\n",
      out);
  return 1;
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
