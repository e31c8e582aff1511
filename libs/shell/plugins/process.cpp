/*
 * Maps two page commands to the shell's exit request, differing only in the exit code.
 */
#include "libs/shell/plugins/process.h"

#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

class ProcessPlugin final : public CommandPlugin {
 public:
  ProcessPlugin() : CommandPlugin("process") {
    command("exit", [](Invocation inv) {
      auto code = optional_arg<std::int32_t>(inv, "code");
      if (reject_on_error(inv, code)) return;
      Shell* shell = inv.shell;
      // The page is answered before the exit is requested, while the program still runs. Without a
      // shell the command only answers.
      inv.resolve_null();
      if (shell) shell->request_exit(code->value_or(0));
    });
    command("restart", [](Invocation inv) {
      Shell* shell = inv.shell;
      inv.resolve_null();
      if (shell) shell->request_exit(kRestartExitCode);
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace vexa::shell
