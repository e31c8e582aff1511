// vexa_update_check: started from outside the system with `--version X`; asks the update server
// whether a newer version exists and, when one does, shows the update toast. Windowless: its
// outcome is the exit code (update_check.h), its record update_check.log.
//
// Besides VEXA_UPDATE_URL (the update server's base address), two settings exist for tests and
// diagnosis: VEXA_UPDATE_CHECK_TIMEOUT_MS (each phase of the request, default 10000) and
// VEXA_UPDATE_CHECK_TOAST_WAIT_MS (the wait after showing the toast, default 25000).

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/host/machine.h"
#include "libs/runtime/log.h"
#include "notifier/update_check.h"

namespace {

std::optional<std::chrono::milliseconds> milliseconds_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  const auto facilities = platform::host::make_platform();

  notifier::UpdateCheckContext context;
  context.files = facilities.files;
  context.known_folders = facilities.known_folders;
  context.toasts = facilities.toasts;
  if (const char* url = std::getenv(notifier::kUpdateUrlEnv.data()); url != nullptr && *url != '\0')
    context.update_base_url = url;
  if (auto phase = milliseconds_from_env("VEXA_UPDATE_CHECK_TIMEOUT_MS")) {
    context.durations.connect_timeout = *phase;
    context.durations.total_timeout = *phase * 4;
  }
  if (auto wait = milliseconds_from_env("VEXA_UPDATE_CHECK_TOAST_WAIT_MS")) context.durations.toast_wait = *wait;

  const int code = notifier::run_update_check(args, context);
  // Queued lines are written before the process ends, so the last run's errors are on disk.
  log::shutdown();
  return code;
}
