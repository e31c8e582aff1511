#include "src/app/command_group.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/options/tests/app_shell_support.h"
#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"

namespace vexa::app {
namespace {

struct Answer {
  bool ok = false;
  std::string rendered;
};

// An invocation of `name` whose one answer lands in `answer`.
shell::Invocation invocation(std::string name, shell::Shell* shell, std::optional<Answer>& answer) {
  shell::Invocation inv;
  inv.command = std::move(name);
  inv.window_label = "main";
  inv.shell = shell;
  inv.responder = shell::Responder([&answer](bool ok, std::string rendered) {
    EXPECT_FALSE(answer.has_value()) << "answered twice";
    answer = Answer{ok, std::move(rendered)};
  });
  return inv;
}

std::string state_error(std::string_view field, std::string_view command) {
  return "\"state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command\"";
}

// What an invocation left unanswered tells its caller when it is released.
const Answer kDropped{false, R"("command was dropped without an answer")"};

struct Counter {
  int value = 0;
};

std::vector<std::string> started;

struct TestCommand {
  std::string_view name;
  void (*start)(shell::Invocation, const Counter&);
};

void first(shell::Invocation inv, const Counter& counter) {
  started.push_back("first:" + std::to_string(counter.value));
  inv.resolve(json::Value(counter.value));
}
void second(shell::Invocation inv, const Counter& counter) {
  started.push_back("second:" + std::to_string(counter.value));
  inv.resolve_null();
}

constexpr std::array<TestCommand, 2> kTable = {{{"first", first}, {"second", second}}};

// The group's look-up: the registered counter, refused for a counter of zero.
bool dispatch(shell::Invocation inv) {
  return dispatch_group(
      kTable, "counter", std::move(inv),
      [](const TestCommand&, const shell::Invocation& i) -> std::expected<std::shared_ptr<Counter>, std::string> {
        started.push_back("take");
        auto counter = shell::state_arg<Counter>(i, "counter");
        if (counter && (*counter)->value == 0) return std::unexpected("counter at zero");
        return counter;
      });
}

TEST(CommandGroup, TheTableDecidesAndTheLookUpRunsOnceBeforeTheStart) {
  testing::TempAppShell app("vexa-command-group");
  ASSERT_TRUE(app);
  struct Case {
    std::string name;
    bool with_shell;
    int counter;  // 0: the look-up refuses; -1: no counter registered
    bool handled;
    Answer want;
    std::vector<std::string> started;
  };
  // In order: the counter is registered at the first case that has one and kept after.
  const std::vector<Case> cases = {
      {"second", true, -1, true, Answer{false, state_error("counter", "second")}, {"take"}},
      {"first", true, 7, true, Answer{true, "7"}, {"take", "first:7"}},
      {"second", true, 7, true, Answer{true, "null"}, {"take", "second:7"}},
      {"First", true, 7, false, kDropped, {}},
      {"first ", true, 7, false, kDropped, {}},
      {"firs", true, 7, false, kDropped, {}},
      {"", true, 7, false, kDropped, {}},
      {"first", true, 0, true, Answer{false, R"("counter at zero")"}, {"take"}},
      {"second", false, 7, true, Answer{false, state_error("counter", "second")}, {}},
      {"other", false, 7, false, kDropped, {}},
  };
  const auto counter = std::make_shared<Counter>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.with_shell ? " with a shell" : " without a shell") + " counter " +
                 std::to_string(c.counter));
    if (c.counter >= 0) {
      counter->value = c.counter;
      if (!app->try_state<Counter>()) (void)app->manage(counter);
    }
    started.clear();
    std::optional<Answer> answer;
    EXPECT_EQ(dispatch(invocation(c.name, c.with_shell ? app.get() : nullptr, answer)), c.handled);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.want.ok);
    EXPECT_EQ(answer->rendered, c.want.rendered);
    EXPECT_EQ(started, c.started);
  }
}

// An invocation that carries no shell reaches no state: every command of the program that takes
// state refuses it at once with the shell's state error (or, when it reads an argument first, the
// argument error). None refuses with another text, none leaves it for later and none touches the
// missing shell; the few that take no state answer it.
TEST(CommandGroup, EveryCommandRefusesAnInvocationWithoutAShellWithTheStateError) {
  const CommandRouter router = CommandRouter::standard();
  std::vector<std::string_view> names(default_command_names().begin(), default_command_names().end());
  for (auto name : router.group_names()) names.push_back(name);
  for (auto name : names) {
    SCOPED_TRACE(std::string(name));
    std::optional<Answer> answer;
    EXPECT_TRUE(router.route(invocation(std::string(name), nullptr, answer)));
    ASSERT_TRUE(answer.has_value());
    if (answer->ok) continue;
    const bool state = answer->rendered.starts_with("\"state not managed for field `") &&
                       answer->rendered.find("` on command `" + std::string(name) + "`.") != std::string::npos;
    const bool argument = answer->rendered.starts_with("\"invalid args `");
    EXPECT_TRUE(state || argument) << answer->rendered;
  }
}

}  // namespace
}  // namespace vexa::app
