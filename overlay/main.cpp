// vexa_overlay.exe: the in-game overlay. Started by the desktop program without arguments (one
// optional argument: the pipe name), it runs one session on the overlay pipe and exits with 0.
//
// For end-to-end runs, "<root>/durations.json" may shorten "overlay.open_deadline",
// "overlay.handshake" and "overlay.heartbeat" (milliseconds).

#include <future>
#include <string>
#include <vector>

#include "libs/platform/host/duration_overrides.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "overlay/overlay_main.h"

namespace {

// Runs the program's main task and signals its end, however it ends.
asio::awaitable<void> run_and_signal(vexa::overlay_program::OverlayMainInputs in, std::promise<void>* done) {
  struct Signal {
    std::promise<void>* done;
    ~Signal() { done->set_value(); }
  } signal{done};
  co_await vexa::overlay_program::overlay_main(std::move(in));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa;
  overlay_program::OverlayMainInputs in;
  in.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  in.platform = platform::host::make_platform();
  const auto root = platform::host::host_root();
  if (auto d = platform::host::duration_override(root, "overlay.open_deadline")) in.session.open_deadline = *d;
  if (auto d = platform::host::duration_override(root, "overlay.handshake")) in.session.handshake = *d;
  if (auto d = platform::host::duration_override(root, "overlay.heartbeat")) in.session.heartbeat = *d;
  {
    runtime::Runtime rt(
        runtime::RuntimeOptions{.name = "vexa-overlay", .worker_threads = runtime::kProgramWorkerThreads});
    std::promise<void> done;
    auto ended = done.get_future();
    auto main_task = rt.spawn(run_and_signal(std::move(in), &done));
    ended.wait();
  }
  log::shutdown();
  return 0;
}
