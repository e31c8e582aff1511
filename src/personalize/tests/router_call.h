#pragma once
// One invocation of the Windows-customisation group from window `main`, waited for (20 s at most).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/shell/invocation.h"
#include "libs/shell/shell.h"
#include "src/personalize/windows_commands.h"

namespace vexa::app::personalize {

struct RouterAnswer {
  bool ok = false;
  std::string json;
};

inline RouterAnswer call_router(shell::Shell& shell, std::string_view command, json::Value args) {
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
  EXPECT_TRUE(customize_command_router(std::move(inv)));
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return RouterAnswer{false, "<no answer>"};
  return future.get();
}

}  // namespace vexa::app::personalize
