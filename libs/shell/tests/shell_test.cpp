/*
 * Drives a headless shell from the outside and compares what it hands back: answers to commands,
 * events, window records in the host root, HTTP replies and exit codes. The fixture suites get a
 * fresh shell for each test, and connect() opens a page under a window label, which decides what
 * that page may invoke and which events reach it. Subscriptions are followed by a "__flush__"
 * round trip before anything is emitted, so that an event cannot overtake them. The plain TEST
 * cases build their own shell with the loopback host off, so they ask for the exit, call run() and
 * reset the shell themselves.
 */
#include "libs/shell/shell.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libs/json/writer.h"
#include "libs/runtime/panic.h"
#include "libs/shell/tests/shell_fixture.h"

namespace vexa::shell {
namespace {

using namespace std::chrono_literals;
using testing::ShellFixture;

// Adds nothing to the fixture; it gives the command tests a suite name of their own, and SetUp()
// has already registered the commands they call.
class ShellCommands : public ShellFixture {};

// Each row connects as a page of the given label, sends one command and compares the whole error
// text, so a change of one character in a message fails the row.
TEST_F(ShellCommands, RefusalsCarryTheExactTexts) {
  struct Case {
    std::string_view name;
    std::string label;
    std::string cmd;
    std::string args;
    std::string want;
  };
  // `background_service_control` comes twice: "yes" fails in arg<bool>, while `true` gets past it
  // to the handler's own rejection. `set_always_on_top` is known to FakeWindowPlugin, but
  // test_context() grants just show, hide and title, so even "main" is refused. "new_window" is
  // missing from kAppWindows, so a granted command is refused to it.
  const Case kCases[] = {
      {"missing_argument", "main", "get_flag", "{}",
       "invalid args `key` for command `get_flag`: command get_flag missing required key key"},
      {"wrong_type", "main", "background_service_control", R"({"run":"yes"})",
       "invalid args `run` for command `background_service_control`: invalid type: string \"yes\", expected a boolean"},
      {"negative_unsigned", "main", "prepare_main_window", R"({"generation":-1})",
       "invalid args `generation` for command `prepare_main_window`: invalid value: integer `-1`, expected u64"},
      {"unknown_command", "main", "no_such_command", "{}", "Command no_such_command not found"},
      {"plugin_from_unknown_label", "new_window", "plugin:window|show", "{}",
       "Command plugin:window|show not allowed by ACL"},
      {"ungranted_plugin_command", "main", "plugin:window|set_always_on_top", "{}",
       "Command plugin:window|set_always_on_top not allowed by ACL"},
      {"unknown_plugin", "main", "plugin:nothing|x", "{}", "plugin nothing not found"},
      {"body_error", "main", "background_service_control", R"({"run":true})", "service not connected"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new page for each row, because the permission check depends on the label given at
    // connection.
    auto client = connect(c.label);
    ASSERT_TRUE(client);
    auto got = client->invoke(c.cmd, json::parse(c.args).value());
    ASSERT_FALSE(got.has_value());
    // Errors arrive as JSON values, so the wanted text is wrapped in one before comparing.
    EXPECT_EQ(got.error(), json::Value(c.want));
  }
}

// Covers a handler that answers directly, one that answers from a detached thread after it has
// returned ("later"), and one in a plug-in.
TEST_F(ShellCommands, AnswersResolveOnceFromAnyThread) {
  auto client = connect();
  ASSERT_TRUE(client);
  // The arguments come back unchanged: integer and fraction stay distinct, and a key with a null
  // value is kept, not dropped.
  EXPECT_EQ(client->invoke("echo", json::parse(R"({"a":[1,2.5,"x"],"extra":null})").value()).value(),
            json::parse(R"({"a":[1,2.5,"x"],"extra":null})").value());
  EXPECT_EQ(client->invoke("later", json::Value::object()).value(), json::Value("from another thread"));
  EXPECT_EQ(client->invoke("plugin:window|show", json::Value::object()).value(), json::Value("show"));
  // The handler reads just `key`, so the extra member is no error.
  EXPECT_EQ(client->invoke("get_flag", json::parse(R"({"key":"on","ignored":1})").value()).value(), json::Value(true));
}

// Both clients connect under the label "main", so the label cannot tell their answers apart; each
// has to match answers to its own requests.
TEST_F(ShellCommands, TwoPagesOfOneWindowEachGetTheirOwnAnswers) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Both pages' first requests at once: the host answers every page of the window, and each page
  // keeps only the answers to its own requests.
  auto other = std::async(std::launch::async, [&] { return second->invoke("echo", json::Value{{"from", "second"}}); });
  // Sent from the test thread while the other request is in flight on the async thread, so the two
  // answers may arrive in either order.
  const auto mine = first->invoke("echo", json::Value{{"from", "first"}});
  EXPECT_EQ(mine.value(), json::Value({{"from", "first"}}));
  EXPECT_EQ(other.get().value(), json::Value({{"from", "second"}}));
  // A further request on the first page: an answer meant for the second page and left waiting here
  // would show up as a wrong value.
  EXPECT_EQ(first->invoke("echo", json::Value{{"n", 2}}).value(), json::Value({{"n", 2}}));
}

// Builds the invocations by hand and calls dispatch() directly, so that `local` can be set to
// false. The label "main" holds the grant for `show`, so the refusal comes from the page being
// foreign and not from a missing permission.
TEST_F(ShellCommands, PluginCommandsAreRefusedToForeignPages) {
  Invocation inv;
  inv.command = "plugin:window|show";
  inv.window_label = "main";
  inv.local = false;
  std::promise<std::pair<bool, std::string>> answer;
  // The responder gets the answer as rendered JSON, which is why the expected texts below carry
  // their own quotes. The lambda holds the promise by reference, so the promise has to outlive the
  // answer.
  inv.responder = Responder([&](bool ok, std::string text) { answer.set_value({ok, text}); });
  shell_->dispatch(inv);
  // Gives up the test's copy of the responder. An invocation is rejected once it is dropped
  // unanswered, and a copy kept here would hold that off and leave get() waiting.
  inv = {};
  EXPECT_EQ(answer.get_future().get(),
            std::make_pair(false, std::string("\"Command plugin:window|show not allowed by ACL\"")));

  // `echo` belongs to no plug-in and a local page may call it without a grant, yet a foreign page
  // gets the same ACL refusal.
  Invocation own;
  own.command = "echo";
  own.window_label = "main";
  own.local = false;
  std::promise<std::pair<bool, std::string>> own_answer;
  own.responder = Responder([&](bool ok, std::string text) { own_answer.set_value({ok, text}); });
  shell_->dispatch(own);
  own = {};
  EXPECT_EQ(own_answer.get_future().get(), std::make_pair(false, std::string("\"Command echo not allowed by ACL\"")));
}

TEST_F(ShellCommands, DroppedInvocationRejectsInsteadOfHanging) {
  // The handler takes the invocation by value and returns without resolving it, so the responder
  // goes away with no answer given; that is what triggers the rejection below.
  shell_->add_command("forget", [](Invocation) {});
  auto client = connect();
  ASSERT_TRUE(client);
  auto got = client->invoke("forget", json::Value::object(), 5s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), json::Value("command was dropped without an answer"));
}

// Sends arguments nested too deep, once without and once with bytes in them, and expects an error
// answer both times on a connection that goes on working.
TEST_F(ShellCommands, AnInvocationNestedTooDeepIsAnsweredWithAnError) {
  auto client = connect();
  ASSERT_TRUE(client);
  json::Value deep = json::Value::array();
  // Wraps the empty array 200 times, giving 201 nested arrays, and the object around them adds one
  // more level. Moving in and out of `outer` avoids copying the growing value on each turn.
  for (int i = 0; i < 200; ++i) {
    json::Value outer = json::Value::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  json::Value text_args = json::Value::object();
  text_args["deep"] = deep;
  json::Value binary_args = text_args;
  binary_args["data"] = json::Value::binary({1, 2, 3});
  for (const auto* args : {&text_args, &binary_args}) {
    auto got = client->invoke("echo", *args, 10s);
    ASSERT_FALSE(got.has_value());
    // The check comes first because get_ref below needs the value to be a string; any other kind
    // is printed instead.
    ASSERT_TRUE(got.error().is_string()) << json::render(got.error());
    EXPECT_TRUE(got.error().get_ref<const std::string&>().starts_with("bad bridge message: "))
        << got.error().get_ref<const std::string&>();
  }
  // The same client is used again, which shows that the two bad messages did not cost the page its
  // socket.
  EXPECT_TRUE(client->invoke("__flush__", json::Value::object()).has_value());
}

class ShellEvents : public ShellFixture {};

// Emits once to everyone and once to a single label. The backend listener gets the payload as
// rendered text, while the pages get it parsed.
TEST_F(ShellEvents, EmitReachesSubscribedWindowsAndBackendListeners) {
  auto main = connect("main");
  auto tray = connect("vpn_tray");
  ASSERT_TRUE(main && tray);
  ASSERT_TRUE(main->listen("option_changed"));
  ASSERT_TRUE(tray->listen("option_changed"));
  std::promise<std::string> backend_saw;
  shell_->listen("option_changed",
                 [&](std::string_view, const std::string& payload) { backend_saw.set_value(payload); });
  // A round trip orders the subscriptions before the emission.
  ASSERT_TRUE(main->invoke("__flush__", json::Value::object()));
  ASSERT_TRUE(tray->invoke("__flush__", json::Value::object()));

  ASSERT_TRUE(shell_->emit("option_changed", json::parse(R"({"key":"theme","value":1.0})").value()));
  for (auto* c : {main.get(), tray.get()}) {
    auto e = c->next_event(5s);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->event, "option_changed");
    // Rendering gives `1.0` and not `1`, so a floating-point value keeps its form on the way
    // through the bridge.
    EXPECT_EQ(json::render(e->payload), R"({"key":"theme","value":1.0})");
  }
  EXPECT_EQ(backend_saw.get_future().get(), R"({"key":"theme","value":1.0})");

  // Addressed by label: both pages are subscribed to the event, but just the tray may receive this
  // one.
  ASSERT_TRUE(shell_->emit_to("vpn_tray", "option_changed", json::Value(2)));
  auto only = tray->next_event(5s);
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->payload, json::Value(2));
  // The first event was already taken in the loop above, so anything that arrives here would be
  // the one meant for the tray. The wait is short because in the passing case it runs out in full.
  EXPECT_FALSE(main->next_event(100ms).has_value());
}

TEST_F(ShellEvents, PageEmitGoesToTargetWindow) {
  auto main = connect("main");
  auto tray = connect("vpn_tray");
  ASSERT_TRUE(main && tray);
  ASSERT_TRUE(tray->listen("navigation_loaded"));
  ASSERT_TRUE(tray->invoke("__flush__", json::Value::object()));
  // The third argument is the target label; the event goes from one page through the host to a
  // page of another window.
  ASSERT_TRUE(main->emit("navigation_loaded", json::Value("home"), "vpn_tray"));
  auto e = tray->next_event(5s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->payload, json::Value("home"));
}

// What another thread emitted while the UI thread ran a command reaches the page before what
// the command then emits and answers: a page gets events and answers in the order they were made
// (an option's newer value, stored second, is also the one the page sees last).
TEST_F(ShellEvents, APageGetsEventsAndAnswersInTheOrderTheyWereMade) {
  // The handler occupies the UI thread and joins a thread that calls emit(). An emit() that waited
  // for the UI thread would therefore never return; the join also fixes "first" before "second".
  shell_->add_command("emit_after_another_thread", [this](Invocation inv) {
    std::thread other([this] { EXPECT_TRUE(shell_->emit("ordered", json::Value("first"))); });
    other.join();
    EXPECT_TRUE(shell_->emit("ordered", json::Value("second")));
    inv.resolve(json::Value("answer"));
  });
  auto main = connect("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("ordered"));
  ASSERT_TRUE(main->invoke("__flush__", json::Value::object()));

  auto answer = main->invoke("emit_after_another_thread", json::Value::object());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, json::Value("answer"));
  // Both events came before the answer: they are in hand once it is.
  for (const char* expected : {"first", "second"}) {
    // A timeout of zero accepts just what has already been received, so an event that trails
    // behind the answer fails the test.
    auto e = main->next_event(0ms);
    ASSERT_TRUE(e.has_value()) << "\"" << expected << "\" did not come before the answer";
    EXPECT_EQ(e->payload, json::Value(expected));
  }
}

TEST_F(ShellEvents, InvalidEventNamesAreRefused) {
  // Refused are the empty name, a space, a dot and letters outside ASCII. The accepted names below
  // use letters, digits, `-`, `_`, `/` and `:`.
  for (std::string_view name : {"", "has space", "dot.name", "ünï"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(shell_->emit(name, json::Value(nullptr)).has_value());
  }
  for (std::string_view name : {"hotkey-3", "vexa://x", "a/b_c:d-E9"})
    EXPECT_TRUE(shell_->emit(name, json::Value(nullptr)));
}

class ShellWindows : public ShellFixture {};

// Follows one window from creation to close and compares three views of it: the returned record,
// the record file in the host root and the events seen by a handler. The expected sizes come from
// the "main" entry of test_context().
TEST_F(ShellWindows, ContextWindowIsCreatedHiddenAndMirroredToTheRoot) {
  // The handler outlives this body (the shell's exit closes the other window), so what it fills does too.
  struct Seen {
    // Window events may be handled on another thread than the one running the test, so the list is
    // locked for both writing and reading.
    std::mutex m;
    std::vector<WindowEvent> events;
  };
  auto seen = std::make_shared<Seen>();
  shell_->on_window_event([seen](const WindowEvent& e) {
    std::lock_guard lock(seen->m);
    seen->events.push_back(e);
  });
  auto created = shell_->create_window_from_context("main");
  ASSERT_TRUE(created.has_value()) << created.error().text;
  EXPECT_FALSE(created->visible);
  EXPECT_FALSE(created->decorations);
  EXPECT_NE(created->native_handle, 0u);
  auto record = read_window_record(root_, "main");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->width, 1600u);
  EXPECT_EQ(record->native_handle, created->native_handle);
  // The label is taken while the window exists, so a second creation is refused.
  EXPECT_FALSE(shell_->create_window_from_context("main").has_value());

  // Asks for 100 x 100; the entry's min_width of 900 wins, so the window reports a width of 900.
  ASSERT_TRUE(shell_->update_window("main", [](WindowRecord& r) {
    r.width = 100;
    r.height = 100;
  }));
  EXPECT_EQ(shell_->window("main")->width, 900u);  // never below the minimum size
  ASSERT_TRUE(shell_->show("main"));
  EXPECT_TRUE(read_window_record(root_, "main")->visible);

  auto other = shell_->create_window_from_context("vpn_tray");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->native_handle, created->native_handle);
  ASSERT_TRUE(shell_->close("main"));
  EXPECT_FALSE(read_window_record(root_, "main").has_value());
  std::lock_guard lock(seen->m);
  std::vector<std::pair<std::string, WindowEventKind>> kinds;
  for (const auto& e : seen->events) kinds.emplace_back(e.label, e.kind);
  // Neither of the two creations leaves an entry, so creating a window is no event in itself. The
  // one update gives one Resized, and close() gives CloseRequested before Destroyed.
  const std::vector<std::pair<std::string, WindowEventKind>> want = {
      {"main", WindowEventKind::Resized},
      {"main", WindowEventKind::Shown},
      {"main", WindowEventKind::CloseRequested},
      {"main", WindowEventKind::Destroyed},
  };
  EXPECT_EQ(kinds, want);
}

// Parks the UI thread in a job and asks from other threads. has_window() has to answer without a
// turn on the UI thread, for a window that is open and for one that is absent.
TEST_F(ShellWindows, HasWindowFollowsTheWindowsAndAnswersWhileTheUiThreadIsBusy) {
  EXPECT_FALSE(shell_->has_window("vpn_tray"));
  ASSERT_TRUE(shell_->create_window_from_context("vpn_tray"));
  EXPECT_TRUE(shell_->has_window("vpn_tray"));

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(shell_->run_on_ui([&entered, released] {
    entered.set_value();
    released.wait();
  }));
  // Without this wait the queries could be answered before the job has taken over the UI thread,
  // and the test would prove nothing.
  entered.get_future().wait();
  // Asked through std::async so that a blocked call can be noticed after 10 seconds instead of
  // hanging the test thread.
  auto open = std::async(std::launch::async, [this] { return shell_->has_window("vpn_tray"); });
  auto absent = std::async(std::launch::async, [this] { return shell_->has_window("main"); });
  // EXPECT and not ASSERT: returning here would skip release.set_value(), and the destructors of
  // the two futures wait for their threads, which could themselves be waiting for the parked UI
  // thread.
  EXPECT_EQ(open.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(absent.wait_for(10s), std::future_status::ready);
  release.set_value();
  EXPECT_TRUE(open.get());
  EXPECT_FALSE(absent.get());

  ASSERT_TRUE(shell_->close("vpn_tray"));
  EXPECT_FALSE(shell_->has_window("vpn_tray"));
}

// "side_panel" has no entry in the context; connecting a page under that label is enough to create
// a window with a record, and losing the page removes both.
TEST_F(ShellWindows, PageSocketIsAWindowAndItsCloseDestroysIt) {
  std::promise<void> destroyed;
  shell_->on_window_event([&](const WindowEvent& e) {
    if (e.label == "side_panel" && e.kind == WindowEventKind::Destroyed) destroyed.set_value();
  });
  // The last page going away asks for an exit without a code. Preventing it keeps the shell
  // running for the checks below, while an exit with a code, such as the one from TearDown(),
  // still passes.
  shell_->on_run_event([](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested && !e.code) e.prevent();
  });
  {
    // Lives in an inner block so that its destructor closes the socket at the brace.
    auto page = connect("side_panel");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->invoke("__flush__", json::Value::object()));
    EXPECT_TRUE(read_window_record(root_, "side_panel").has_value());
  }
  // The close is noticed on the host's side some time later, so the record is checked after the
  // Destroyed event and not right after the block.
  EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(read_window_record(root_, "side_panel").has_value());
}

// The monitor list is read when asked for, so writing the file changes the next answer without a
// restart. With no file there is one default monitor.
TEST_F(ShellWindows, MonitorsComeFromTheRootFile) {
  auto defaults = shell_->monitors();
  ASSERT_TRUE(defaults.has_value());
  ASSERT_EQ(defaults->size(), 1u);
  EXPECT_EQ(defaults->front(), (Monitor{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 1.0, true}));

  write_monitors(root_,
                 {Monitor{"left", 0, 0, 1920, 1080, 1.0, false}, Monitor{"right", 1920, 0, 2560, 1440, 1.5, true}});
  // The primary is found by its flag, not by its place in the list or its position: "right" comes
  // second and starts at x = 1920.
  EXPECT_EQ(shell_->primary_monitor()->name, "right");
  EXPECT_EQ(shell_->monitor_from_point(100, 100)->name, "left");
  // Points outside both monitors still get one. (5000, 200) lies 520 past the right edge at 1920 +
  // 2560 = 4480 and gives "right"; (-50, 5000) gives "left", so the fallback is not simply the
  // primary.
  EXPECT_EQ(shell_->monitor_from_point(5000, 200)->name, "right");
  EXPECT_EQ(shell_->monitor_from_point(-50, 5000)->name, "left");

  // Overwrites the file with JSON that breaks off. The temporary stream is closed at the end of
  // the statement, so the text is on disk before the next query reads it.
  std::ofstream(monitors_file(root_)) << "[{\"name\":";
  auto damaged = shell_->monitors();
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().text.starts_with("monitor query failed: "));
}

// What one page heard, up to the marker the test sends after each step (events reach a page in
// the order they were sent, so the marker closes the step without waiting on time).
std::vector<std::string> heard_until_marker(BridgeClient& page) {
  std::vector<std::string> heard;
  // The 10 seconds apply to each event, not to the whole step; running out ends the loop.
  while (auto e = page.next_event(10s)) {
    if (e->event == "test-marker") return heard;
    heard.push_back(e->event + " " + json::render(e->payload));
  }
  // Without this entry a lost marker would look like a step in which nothing was heard, and steps
  // that expect an empty list would pass.
  heard.push_back("(no marker)");
  return heard;
}

// Walks two windows through focus, size and visibility changes and compares what each page hears
// after each step. The steps build on one another, so their order matters.
TEST_F(ShellWindows, WindowChangesReachTheWindowsOwnPagesAndOneWindowHasTheFocus) {
  auto main = connect("main");
  auto tray = connect("vpn_tray");
  ASSERT_TRUE(main && tray);
  for (auto* page : {main.get(), tray.get()}) {
    for (const char* event : {"window://focus-changed", "window://resized", "window://moved", "test-marker"})
      ASSERT_TRUE(page->listen(event));
    ASSERT_TRUE(page->invoke("__flush__", json::Value::object()));
  }
  ASSERT_TRUE(shell_->show("main"));
  // A native report, handled on the UI thread before the step's marker is emitted.
  auto native = [this](WindowEvent e) {
    std::promise<void> handled;
    ASSERT_TRUE(shell_->run_on_ui([this, e, &handled] {
      shell_->native_window_event(e);
      handled.set_value();
    }));
    // Besides ordering the events, the wait keeps `handled` alive until the job, which holds it by
    // reference, has set it.
    handled.get_future().wait();
  };
  auto give_focus = [](WindowRecord& r) {
    r.focused = true;
    r.visible = true;
  };
  using Heard = std::vector<std::string>;
  // `act` makes the change; `main` and `tray` list what the page of that window must hear from it,
  // with nothing extra allowed.
  struct Step {
    const char* what;
    std::function<void()> act;
    Heard main, tray;
  };
  // The focus goes from none to main, stays there on the repeated report, moves to vpn_tray, back
  // to main, stays through resize and move, and ends with none after the hide. Each move tells the
  // old holder `false` and the new one `true`; a report that changes nothing sends no event.
  const std::vector<Step> steps = {
      {"the native window takes the focus",
       [&] {
         native({"main", WindowEventKind::Focused});
       },
       {"window://focus-changed true"},
       {}},
      {"a repeated focus report is no change",
       [&] {
         native({"main", WindowEventKind::Focused});
       },
       {},
       {}},
      {"focus given by the program moves it",
       [&] { ASSERT_TRUE(shell_->update_window("vpn_tray", give_focus)); },
       {"window://focus-changed false"},
       {"window://focus-changed true"}},
      {"a native focus moves it back",
       [&] {
         native({"main", WindowEventKind::Focused});
       },
       {"window://focus-changed true"},
       {"window://focus-changed false"}},
      {"size and position",
       [&] {
         native({"main", WindowEventKind::Resized, 0, 0, 1280, 800});
         native({"main", WindowEventKind::Moved, -8, 40});
       },
       {R"(window://resized {"width":1280,"height":800})", R"(window://moved {"x":-8,"y":40})"},
       {}},
      {"a hidden window loses the focus",
       [&] { ASSERT_TRUE(shell_->hide("main")); },
       {"window://focus-changed false"},
       {}},
      {"a lost focus reported again is no change",
       [&] {
         native({"main", WindowEventKind::Unfocused});
       },
       {},
       {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // Goes to both pages, so a page that should hear nothing also has an end to its step.
    ASSERT_TRUE(shell_->emit("test-marker", json::Value(nullptr)));
    EXPECT_EQ(heard_until_marker(*main), step.main);
    EXPECT_EQ(heard_until_marker(*tray), step.tray);
  }
  // One check reads the file in the host root and the other asks the shell, so both have to agree
  // that no window holds the focus at the end.
  EXPECT_FALSE(read_window_record(root_, "main")->focused);
  EXPECT_FALSE(shell_->window("vpn_tray")->focused);
}

// A state type for the tests below; `value` tells which registration was kept.
struct Counter {
  int value = 0;
};

// State is looked up by its type, and a second value of the same type is treated differently
// before and after the shell starts running: first a Panic, later a plain `false`.
TEST(ShellState, ManagedStateByType) {
  TempFolder temp("vexa-shell-test");
  const auto& root = temp.path();
  auto shell = Shell::create(testing::test_context(), make_headless_backend(HeadlessOptions{root, false}));
  ASSERT_TRUE(shell.has_value());
  auto& s = **shell;
  EXPECT_TRUE(s.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_EQ(s.state<Counter>()->value, 1);
  // While the shell is being built a second registration is a fault.
  EXPECT_THROW(s.manage(std::make_shared<Counter>(Counter{2})), vexa::Panic);
  // A missing state is a fault that names the type asked for.
  try {
    (void)s.state<Counter>();
    (void)s.state<std::vector<Counter>>();
    // Reached if the second lookup returns. The first one finds the Counter registered above and
    // must not throw.
    ADD_FAILURE() << "a state never managed was handed out";
  } catch (const vexa::Panic& fault) {
    // Just the start of the type name is compared, because Counter sits in an unnamed namespace
    // and compilers spell that differently.
    EXPECT_NE(fault.info().message.find("std::vector<vexa::shell::"), std::string::npos) << fault.info().message;
  }

  std::promise<bool> later;
  // run() blocks until the exit, so it gets a thread of its own and the test thread stays free to
  // post jobs.
  auto running = std::async(std::launch::async, [&] { return s.run(); });
  while (s.is_building()) std::this_thread::yield();
  // Once running, a second registration keeps the first.
  ASSERT_TRUE(s.run_on_ui([&] { later.set_value(s.manage(std::make_shared<Counter>(Counter{3}))); }));
  EXPECT_FALSE(later.get_future().get());
  // The value is still 1 and not 3: the refused registration left the first one in place.
  EXPECT_EQ(s.state<Counter>()->value, 1);
  s.request_exit(0);
  EXPECT_EQ(running.get(), 0);
  shell->reset();
}

// No shell is attached to this invocation. state_arg() returns the problem as an error a handler
// can reject with, where state() above throws.
TEST(ShellState, StateArgumentNamesFieldAndCommand) {
  Invocation inv;
  inv.command = "open_main_window";
  auto got = state_arg<Counter>(inv, "navigationLoaded");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("state not managed for field `navigationLoaded` on command `open_main_window`"))
      << got.error();
}

// A second start can ask the program to quit while it is still starting: the exit waits for the
// program to run, so the handlers registered after the request still see it and end what was
// started meanwhile.
TEST(ShellRun, AnExitAskedWhileBuildingWaitsForRunAndReachesLaterHandlers) {
  TempFolder temp("vexa-shell-test");
  auto shell = Shell::create(testing::test_context(), make_headless_backend(HeadlessOptions{temp.path(), false}));
  ASSERT_TRUE(shell.has_value());
  auto& s = **shell;
  // Asked before run() and before the handler below is registered, yet that handler still has to
  // see the request.
  s.request_exit(5);
  // The loop still serves what the rest of the start-up posts.
  std::promise<void> served;
  ASSERT_TRUE(s.run_on_ui([&] { served.set_value(); }));
  // Blocks until the job has run, which shows that the pending exit did not stop the loop from
  // serving.
  served.get_future().get();
  std::vector<std::pair<RunEvent::Kind, std::optional<int>>> seen;
  s.on_run_event([&](const RunEvent& e) { seen.emplace_back(e.kind, e.code); });
  EXPECT_EQ(s.run(), 5);
  // The request comes before the end, once each, and both carry the code 5 that run() returns.
  EXPECT_EQ(seen, (std::vector<std::pair<RunEvent::Kind, std::optional<int>>>{{RunEvent::Kind::ExitRequested, 5},
                                                                              {RunEvent::Kind::Exit, 5}}));
  shell->reset();
}

// A UI job that the UI thread posts to itself runs at once, and it may wait for another thread
// that is posting to the UI meanwhile (as a plug-in joins its listener at exit): that post queues
// its job instead of waiting for the running one.
TEST(ShellRun, AJobTheUiThreadPostsItselfCanWaitForAnotherThreadPosting) {
  TempFolder temp("vexa-shell-test");
  auto shell = Shell::create(testing::test_context(), make_headless_backend(HeadlessOptions{temp.path(), false}));
  ASSERT_TRUE(shell.has_value());
  auto& s = **shell;
  std::promise<void> inner_done;
  std::promise<void> queued_ran;
  bool ran_at_once = false;
  ASSERT_TRUE(s.run_on_ui([&] {
    // Lives on the outer job's stack and is held by reference, which works because the nested job
    // runs before the inner run_on_ui() returns.
    bool inner_ran = false;
    ASSERT_TRUE(s.run_on_ui([&] {
      inner_ran = true;
      // The UI thread sits in join() while this thread posts, so the post has to return without
      // waiting for its job to run.
      std::thread other([&] { EXPECT_TRUE(s.run_on_ui([&] { queued_ran.set_value(); })); });
      other.join();
      inner_done.set_value();
    }));
    // Copied right after the nested call returns, so it is true just when the nested job had
    // already run by then.
    ran_at_once = inner_ran;
  }));
  auto done = inner_done.get_future();
  // Bounded, so that two threads waiting for each other end in a message and not in a silent hang.
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready)
      << "the UI thread and the posting thread wait for each other";
  // The queued job runs after the outer one has finished, so `ran_at_once` is written by the time
  // this returns. Reading it right after `inner_done` could come too early.
  queued_ran.get_future().get();
  EXPECT_TRUE(ran_at_once);
  s.request_exit(0);
  EXPECT_EQ(s.run(), 0);
  shell->reset();
}

TEST(ShellRun, PreventKeepsTheLoopAndExitEndsWithTheCodeAsked) {
  TempFolder temp("vexa-shell-test");
  const auto& root = temp.path();
  auto shell = Shell::create(testing::test_context(), make_headless_backend(HeadlessOptions{root, false}));
  ASSERT_TRUE(shell.has_value());
  auto& s = **shell;
  // Holds the codes of exit requests; the final Exit event is kept apart in `saw_exit`.
  std::vector<std::optional<int>> requested;
  bool saw_exit = false;
  s.on_run_event([&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::Exit) {
      saw_exit = true;
      return;
    }
    requested.push_back(e.code);
    // Prevents the first request and lets the second through. Here the first has a code, so a
    // request with a code can be prevented too.
    if (requested.size() == 1) e.prevent();
  });
  s.request_exit(3);
  std::promise<void> still_running;
  // Posted after the prevented request; that it runs shows the loop went on.
  ASSERT_TRUE(s.run_on_ui([&] { still_running.set_value(); }));
  still_running.get_future().get();
  s.request_exit(kRestartExitCode);
  EXPECT_EQ(s.run(), kRestartExitCode);
  EXPECT_EQ(requested, (std::vector<std::optional<int>>{3, kRestartExitCode}));
  EXPECT_TRUE(saw_exit);
  // Once run() has returned, posting gives an error at once instead of queueing a job that no loop
  // would pick up.
  auto gone = s.run_on_ui([] {});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text, "the UI event loop is gone");
  shell->reset();
}

}  // namespace
}  // namespace vexa::shell

namespace vexa::shell {
namespace {

using namespace std::chrono_literals;

// Uses the fixture with the loopback host on, so launch() has already read the address and token
// into `endpoint_`.
class LoopbackHost : public testing::ShellFixture {};

TEST_F(LoopbackHost, BridgeFileIsPrivateAndRequestsNeedTheToken) {
  struct stat st {};
  ASSERT_EQ(::stat(bridge_file(root_).c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(endpoint_.url.starts_with("http://127.0.0.1:"));

  auto no_token = http_get(endpoint_.url + "index.html");
  ASSERT_TRUE(no_token.has_value()) << no_token.error();
  EXPECT_EQ(no_token->status, 403u);
  // As long as the real token, so the refusal cannot rest on the length alone.
  auto wrong_token = http_get(endpoint_.url + "index.html?token=" + std::string(endpoint_.token.size(), 'a'));
  EXPECT_EQ(wrong_token->status, 403u);
  auto foreign_origin =
      http_get(endpoint_.url + "index.html?token=" + endpoint_.token, {{"Origin", "https://example.invalid"}});
  // The token is right in this request; the foreign Origin is enough to refuse it.
  EXPECT_EQ(foreign_origin->status, 403u);

  auto page = http_get(endpoint_.url + "?label=vpn_tray&token=" + endpoint_.token);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200u);
  // Compares the nine characters of the media type and leaves out whatever parameters follow.
  EXPECT_EQ(page->headers["Content-Type"].substr(0, 9), "text/html");
  // The bootstrap comes first, as a script file of its own, before the page's scripts.
  EXPECT_LT(page->body.find("<script src=\"/__vexa/bootstrap.js?label=vpn_tray\"></script>"),
            page->body.find("placeholder_ping"));
  auto bootstrap = http_get(endpoint_.url + "__vexa/bootstrap.js?label=vpn_tray&token=" + endpoint_.token);
  ASSERT_TRUE(bootstrap.has_value());
  EXPECT_EQ(bootstrap->headers["Content-Type"].substr(0, 15), "text/javascript");
  EXPECT_NE(bootstrap->body.find("window.__VEXA_BRIDGE__"), std::string::npos);
  // The script is made for the label in the query, which is how a page learns which window it
  // belongs to.
  EXPECT_NE(bootstrap->body.find("const label = \"vpn_tray\""), std::string::npos);
  // The same token is accepted in a header, with none in the address.
  auto by_header = http_get(endpoint_.url + "index.html", {{"Authorization", "Bearer " + endpoint_.token}});
  EXPECT_EQ(by_header->status, 200u);
}

TEST_F(LoopbackHost, SocketWithoutTokenOrFromForeignOriginIsRefused) {
  BridgeClient::Options no_token;
  no_token.send_token = false;
  EXPECT_FALSE(BridgeClient::connect(endpoint_, no_token).has_value());
  BridgeClient::Options foreign;
  foreign.origin = "https://example.invalid";
  EXPECT_FALSE(BridgeClient::connect(endpoint_, foreign).has_value());
  BridgeClient::Options own;
  own.origin = endpoint_.url.substr(0, endpoint_.url.size() - 1);
  EXPECT_TRUE(BridgeClient::connect(endpoint_, own).has_value());
}

TEST_F(LoopbackHost, LargeMessagesPassWholeAndOversizedOnesAreRefused) {
  auto client = connect();
  ASSERT_TRUE(client);
  // An 8 MiB attachment as a JSON array of byte values is about 33 MB; 40 MB passes both ways.
  // Under the sanitizers on a loaded machine this takes most of a minute, hence the long bounds.
  json::Value args = json::Value::object();
  // The echo sends the same 40 million characters back, so one call tests both directions.
  args["blob"] = std::string(40'000'000, 'x');
  auto echoed = client->invoke("echo", args, 240s);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ((*echoed)["blob"].get_ref<const std::string&>().size(), 40'000'000u);

  // Written out by hand and sent as raw text, so the message goes out without passing through
  // invoke(). The 65 MiB filler makes it 68,157,440 bytes plus the envelope.
  std::string oversized = R"({"t":"invoke","id":99,"cmd":"echo","args":{"blob":")";
  oversized.append(65u * 1024 * 1024, 'y');
  oversized += R"("}})";
  ASSERT_TRUE(client->send_text(std::move(oversized)));
  // Refused whole, never cut: the carrier closes that page's socket and nothing is invoked.
  EXPECT_TRUE(client->wait_closed(240s).has_value());
  // The first page's socket is gone, so a new page is needed to show that the host itself still
  // serves.
  auto after = connect();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->invoke("__flush__", json::Value::object()).has_value());
}

TEST_F(LoopbackHost, BinaryInvocationsCarryBytesUnderTheSameChecks) {
  shell_->add_command("byte_sum", [](Invocation inv) {
    auto bytes = arg<std::vector<std::uint8_t>>(inv, "data");
    if (!bytes) return inv.reject(bytes.error());
    std::uint64_t sum = 0;
    for (auto b : *bytes) sum += b;
    inv.resolve(json::Value{{"size", bytes->size()}, {"sum", sum}, {"name", inv.args["name"]}});
  });
  auto client = connect();
  ASSERT_TRUE(client);
  std::vector<std::uint8_t> data(5u * 1024 * 1024);
  // The cast keeps the low eight bits: index 36 gives 252 and index 37 gives 259 - 256 = 3.
  // Neighbouring bytes differ, so lost or altered bytes are likely to change the sum.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // Summed before `data` is moved into the arguments below; afterwards its contents can no longer
  // be relied on.
  std::uint64_t want = 0;
  for (auto b : data) want += b;
  json::Value args = json::Value::object();
  args["name"] = "big.png";
  args["data"] = json::Value::binary(std::move(data));
  auto got = client->invoke("byte_sum", args, 120s);
  ASSERT_TRUE(got.has_value()) << json::render(got.error());
  EXPECT_EQ(*got, (json::Value{{"size", 5u * 1024 * 1024}, {"sum", want}, {"name", "big.png"}}));

  // A malformed binary message is dropped; the page's socket keeps serving.
  ASSERT_TRUE(client->send_binary("\x10\x00\x00\x00{}"));
  // The same client gets an answer, so the malformed message did not close its socket.
  EXPECT_TRUE(client->invoke("__flush__", json::Value::object()).has_value());

  // Plug-in commands stay refused to pages of windows without the grant, binary or not.
  auto foreign = connect("new_window");
  ASSERT_TRUE(foreign);
  auto refused = foreign->invoke("plugin:window|show", json::Value{{"data", json::Value::binary({1})}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), json::Value("Command plugin:window|show not allowed by ACL"));
}

// With the loopback option off there must be no bridge file, which is where a client would find
// the address and token.
TEST(LoopbackHostOff, NoHostWithoutTheTestSwitch) {
  TempFolder temp("vexa-shell-test");
  const auto& root = temp.path();
  auto shell = Shell::create(testing::test_context(), make_headless_backend(HeadlessOptions{root, false}));
  ASSERT_TRUE(shell.has_value());
  EXPECT_FALSE(std::filesystem::exists(bridge_file(root)));
  (*shell)->request_exit(0);
  EXPECT_EQ((*shell)->run(), 0);
  shell->reset();
}

}  // namespace
}  // namespace vexa::shell
