#pragma once
// One desktop program per user. When the plug-in is added, it claims the program's identity. The
// first instance then receives every later start's argument list (element 0 included) and
// working folder, and hands them to `on_second_start` on the UI thread. A later start hands its
// own over and ends with exit code 0; when no instance takes them within `tries` attempts
// `interval` apart (40 × 25 ms, about one second), it ends with exit code 0 all the same.
//
// The hand-over message is JSON: {"args":[...],"cwd":"..."}. The plug-in has no commands.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/single_instance.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

struct SingleInstanceOptions {
  std::string identity;  // empty: the context's identifier
  std::vector<std::string> arguments;
  std::string working_folder;
  std::function<void(Shell&, std::vector<std::string> arguments, std::string working_folder)> on_second_start;
  // A start that only carries a request for the running instance (a request to quit): with no
  // instance running there is nobody to ask, and it ends (code 0) instead of becoming the instance.
  bool hand_over_only = false;
  int tries = 40;
  std::chrono::milliseconds interval{25};
  // Ends this process (a later start, after its hand-over). Default: flush the log, _Exit.
  std::function<void(int code)> exit_process;
};

[[nodiscard]] std::unique_ptr<Plugin> make_single_instance_plugin(std::shared_ptr<platform::SingleInstance> facility,
                                                                  SingleInstanceOptions options);

// The message a later start sends, and its reading (nullopt for anything else).
[[nodiscard]] std::string render_hand_over(const std::vector<std::string>& arguments,
                                           const std::string& working_folder);
struct HandOver {
  std::vector<std::string> arguments;
  std::string working_folder;
};
[[nodiscard]] std::optional<HandOver> parse_hand_over(std::string_view message);

}  // namespace vexa::shell
