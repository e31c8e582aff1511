#pragma once
// The start-up's phases on a test's shell, as the program's start runs them
// (src/main/desktop_main.cpp; the command router aside, since a test calls what it reaches), with
// their objects back as values. A test passes its fakes in: its `program` objects and `account`,
// the service request queue's sender, and `fakes`, which may put a test's object in place of one
// a phase made before the phases register them. It then builds the contexts it needs from the
// values, as the setup does (src/setup/area_contexts.h).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "src/auth/auth_init.h"
#include "src/setup/registration.h"
#include "src/setup/startup_objects.h"
#include "src/state/service_requests.h"

namespace vexa::app::testing {

// `program.app` is the shell's services, which the test shells register themselves (so it is not
// registered again here); the account's objects stay absent unless given (`start_account`).
[[nodiscard]] inline StartupObjects run_startup_phases(
    shell::Shell& shell, ProgramObjects program = {}, AccountObjects account = {},
    runtime::Sender<ipc::ClientMessage> service_requests = runtime::make_channel<ipc::ClientMessage>(4).first,
    const std::function<void(StartupObjects&)>& fakes = {}) {
  if (!program.app) program.app = shell.try_state<AppServices>();
  StartupObjects made{
      .program = std::move(program),
      .plugins = {},
      .account = std::move(account),
      .managed = make_managed_state(),
      .desktop = make_desktop_state(shell),
      .router = make_router_state(std::move(service_requests), std::make_shared<pipe_handler::ServiceRequests>()),
      .setup = {},
  };
  made.desktop.waiting_requests = made.router.service_requests->requests;
  if (fakes) fakes(made);
  ProgramObjects registered = made.program;
  registered.app = nullptr;
  register_state(shell, registered);
  register_state(shell, made.managed);
  register_state(shell, made.desktop);
  register_state(shell, made.router);
  return made;
}

// The account area's start on the shell's services, with its built-in configuration.
[[nodiscard]] inline AccountObjects start_account(shell::Shell& shell, AuthInitOptions options = {}) {
  auto started = auth_init(shell, shell.try_state<AppServices>(), std::move(options));
  if (!started) {
    ADD_FAILURE() << "the account area did not start: " << started.error();
    return {};
  }
  return std::move(started->account);
}

}  // namespace vexa::app::testing
