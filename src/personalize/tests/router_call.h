/*
 * Turns the router's callback-style answer into a plain return value. A responder fulfils a
 * promise, and the calling thread blocks on its future. Tests must register their services with
 * the shell before the first call, because the context takes them at that moment and later calls
 * reuse it.
 */
#pragma once
// One invocation of the Windows-customisation group from window `main`, waited for (20 s at most).
// The first call builds the group's context from what the test registered, as the setup does
// (src/setup/area_contexts.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/shell/invocation.h"
#include "libs/shell/shell.h"
#include "src/personalize/personalize_context.h"
#include "src/personalize/windows_commands.h"
#include "src/state/shared_state.h"

namespace vexa::app::personalize {

// A timeout also has ok set to false; only the "<no answer>" text sets it apart from a command
// that failed.
struct RouterAnswer {
  bool ok = false;
  std::string json;
};

inline std::shared_ptr<const PersonalizeContext> manage_test_context(shell::Shell& shell) {
  auto pip = shell.try_state<PipServices>();
  // Fills in the token on the shared object only when the test has not set one. This must come
  // before pip is moved into the context.
  if (pip && !pip->app_token) pip->app_token = shell.try_state<AppCancellationToken>();
  auto context = std::make_shared<PersonalizeContext>(PersonalizeContext{
      .shell = shell,
      .app = shell.try_state<AppServices>(),
      .service_requests = shell.try_state<ServiceRequestSender>(),
      .explorer_restarts = shell.try_state<ExplorerRestartSchedule>(),
      .display_changes = shell.try_state<DisplayChanges>(),
      .pip = std::move(pip),
      .durations = shell.try_state<PersonalizeDurations>(),
  });
  shell.manage(context);
  return context;
}

inline RouterAnswer call_router(shell::Shell& shell, std::string_view command, json::Value args) {
  if (!shell.try_state<PersonalizeContext>()) (void)manage_test_context(shell);
  // The responder holds a share of the promise, so an answer that arrives after the timeout still
  // has somewhere to go. Answering twice would throw, as a promise takes one value.
  auto answered = std::make_shared<std::promise<RouterAnswer>>();
  auto future = answered->get_future();
  shell::Invocation inv;
  inv.command = std::string(command);
  inv.args = std::move(args);
  inv.window_label = "main";
  inv.shell = &shell;
  inv.responder = shell::Responder([answered](bool ok, std::string rendered) {
    answered->set_value(RouterAnswer{ok, std::move(rendered)});
  });
  // A false result means the router did not take the command; the failure is recorded and the wait
  // below still runs.
  EXPECT_TRUE(customize_command_router(std::move(inv)));
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return RouterAnswer{false, "<no answer>"};
  return future.get();
}

}  // namespace vexa::app::personalize
