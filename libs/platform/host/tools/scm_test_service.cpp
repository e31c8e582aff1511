// A small service program for tests of the service control manager: enters the dispatcher as
// "--name NAME" (default VexaTestService), reports START_PENDING and RUNNING accepting stop,
// shutdown, power events and pre-shutdown, appends every control it receives to
// <root>/scm/<NAME>.controls ("control=13 event=4"), and on Stop, Shutdown, Pre-shutdown or
// user control 130 reports two STOP_PENDING checkpoints (the first from its handler) and STOPPED. User control 200
// answers 120 (not implemented). Started from a shell it prints "Error: 1063" and exits with 1; a
// start the manager ended before its RUNNING (its reports refused) ends the process.

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/scm_dispatcher.h"
#include "libs/platform/service_control.h"

namespace {

using namespace vexa::platform;

constexpr auto kStopStepDelay = std::chrono::milliseconds(20);

}  // namespace

int main(int argc, char** argv) {
  std::string name = "VexaTestService";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--name") name = argv[i + 1];

  const auto root = host::host_root();
  host::HostServiceDispatcher dispatcher(root);
  std::mutex mutex;
  std::condition_variable stop_cv;
  bool stop = false;

  auto result = dispatcher.run_service_dispatcher(name, [&](std::vector<std::string> args) {
    const auto controls_file = root / "scm" / (args.front() + ".controls");
    const auto type = svc::kWin32OwnProcess;
    std::optional<ServiceStatusHandle> own;  // set before RUNNING is reported, so before any stop
    auto handle = dispatcher.register_control_handler(
        args.front(), [&](std::uint32_t control, std::uint32_t event_type, std::span<const std::uint8_t>) {
          {
            std::ofstream out(controls_file, std::ios::app);
            out << "control=" << control << " event=" << event_type << "\n";
          }
          if (control == 200) return win::kCallNotImplemented;
          if (control == svc::kControlStop || control == svc::kControlShutdown || control == svc::kControlPreshutdown ||
              control == 130) {
            // Like most services, the first STOP_PENDING is reported before the handler returns,
            // so whoever sent the stop never reads RUNNING afterwards.
            if (own)
              (void)dispatcher.set_service_status(*own, {type, svc::kStopPending, svc::kAcceptStop, 0, 0, 1, 5000});
            std::lock_guard lock(mutex);
            stop = true;
            stop_cv.notify_all();
          }
          return win::kSuccess;
        });
    if (!handle) {
      std::fprintf(stderr, "register_control_handler failed: %u\n", handle.error().code);
      return;
    }
    own = *handle;
    // A report refused with 6: the manager ended this start (its starter died before the service
    // connected) and no longer counts this process as the service, so it ends rather than run on
    // beside a later start of the same service.
    const auto disowned = [&](const ServiceStatus& status) {
      const auto reported = dispatcher.set_service_status(*handle, status);
      return !reported && reported.error().code == win::kInvalidHandle;
    };
    if (disowned({type, svc::kStartPending, 0, 0, 0, 1, 3000}) || disowned({type, svc::kRunning, 0x145, 0, 0, 0, 0})) {
      std::fprintf(stderr, "service %s: the manager no longer counts this process as the service\n",
                   args.front().c_str());
      return;
    }
    {
      std::unique_lock lock(mutex);
      stop_cv.wait(lock, [&] { return stop; });
    }
    std::this_thread::sleep_for(kStopStepDelay);
    (void)dispatcher.set_service_status(*handle, {type, svc::kStopPending, svc::kAcceptStop, 0, 0, 2, 5000});
    std::this_thread::sleep_for(kStopStepDelay);
    (void)dispatcher.set_service_status(*handle, {type, svc::kStopped, 0, 0, 0, 0, 0});
  });
  if (!result) {
    std::fprintf(stderr, "Error: %u\n", result.error().code);
    return 1;
  }
  return 0;
}
