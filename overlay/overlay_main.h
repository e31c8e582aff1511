#pragma once
// `overlay_main`: the overlay program from start-up to exit. It sets up `overlay.log`
// (LocalAppData\VexaDigital, WARN, appended), the panic hook and the drawing session, starts the
// hotkey window thread and waits for its thread id (1 s) and window handle (3 s), runs the one
// pipe session, and then closes the hotkey window, quits and joins its thread and ends the
// drawing session. The program's exit code is 0 whatever happened.

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/platform/platform.h"
#include "overlay/pipe_session.h"

namespace vexa::overlay_program {

struct OverlayMainInputs {
  platform::Platform platform;
  // The arguments after the program path; the first, when present, is the pipe name.
  std::vector<std::string> args;
  SessionDurations session;
  WindowThreadWaits waits;
  ControllerTiming controller;
};

// The process that created the pipe is `VEXA.exe` of this program's own folder, run by the same
// user.
[[nodiscard]] bool is_own_desktop_program(platform::Processes& processes, std::uint32_t pid);

[[nodiscard]] asio::awaitable<void> overlay_main(OverlayMainInputs in);

}  // namespace vexa::overlay_program
