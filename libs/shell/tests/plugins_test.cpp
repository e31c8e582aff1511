// The plug-ins over a headless shell in a prepared host root, driven through the bridge as the
// pages drive them.

#include <fstream>
#include <future>
#include <mutex>

#include <glib.h>
#include <gtest/gtest.h>

#include "libs/json/writer.h"
#include "libs/platform/file_system.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "libs/platform/single_instance.h"
#include "libs/runtime/log.h"
#include "libs/shell/asset_scope.h"
#include "libs/shell/plugins/autostart.h"
#include "libs/shell/plugins/core.h"
#include "libs/shell/plugins/deep_link.h"
#include "libs/shell/plugins/dialog.h"
#include "libs/shell/plugins/opener.h"
#include "libs/shell/plugins/process.h"
#include "libs/shell/plugins/resources.h"
#include "libs/shell/plugins/single_instance.h"
#include "libs/shell/plugins/store_sync.h"
#include "libs/shell/tests/shell_fixture.h"
#include "libs/shell/tray_records.h"

namespace vexa::shell {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

// The path holds a space, which is what makes quoting visible: the run entry and the deep-link
// command are both expected with this path inside double quotes, as Windows would otherwise split
// it at "Program Files".
const platform::WinPath kExe("C:\\Program Files\\VEXA\\VEXA.exe");
// A Windows path in the emulated file system, not a folder of the machine running the tests. To
// look at the files with std::filesystem, pass it through host_path first.
const platform::WinPath kStores("C:\\Users\\Public\\stores");

// Meant for JSON the test wrote itself: the parse result is unwrapped without a check, so
// malformed text ends the test with an exception rather than a readable expectation.
json::Value J(std::string_view text) { return json::parse(text).value(); }

// Reads a value below the current user's hive and folds each way of failing into its own marker,
// so one EXPECT_EQ covers both presence and content. "<no value>" therefore also says that the key
// itself still exists. An empty name reads the key's default value.
std::string registry_text(platform::Registry& reg, std::string_view key_path, std::string_view name) {
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto key = reg.open_key(hkcu, key_path, platform::reg::kKeyRead);
  if (!key) return "<no key>";
  auto value = reg.query_value(*key, name);
  if (!value) return "<no value>";
  return platform::registry_value_as_text(*value).value_or("<not text>");
}

// A headless shell with the real plug-ins over the host root's facilities.
class PluginFixture : public testing::HeadlessShellFixture {
 protected:
  // The root must be prepared before the platform is built over it. A failed ASSERT here makes
  // googletest skip the test body, so tests may use platform_ without checking it.
  void SetUp() override {
    ASSERT_TRUE(host::prepare_host_root(root_).has_value());
    platform_ = host::make_platform(root_);
  }

  // Launches the shell, then attaches the plug-ins that most tests here need. A test wanting more
  // permissions passes a function that edits the context, because the context is moved into the
  // shell at launch and later edits to the local copy would reach nothing.
  void start(std::function<void(Context&)> configure = {}) {
    Context c = testing::test_context();
    // These are the plug-in commands a page may call. Anything left out is answered with the "not
    // allowed by ACL" error, which the deep-link test relies on for get_current; adding a key here
    // can thus break a test that expects a refusal.
    for (const char* key : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
                            "plugin:deep-link|register", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                            "plugin:dialog|open", "plugin:dialog|save", "plugin:process|restart",
                            "plugin:store-sync|load", "plugin:store-sync|patch", "plugin:store-sync|save",
                            "plugin:store-sync|get_store_path", "plugin:store-sync|set_store_collection_path"})
      c.permissions.grant(key, Grant{true, testing::kAppWindows});
    c.deep_link_schemes = {"vexa"};
    // Runs after the default grants and before the move, so a test can add to the defaults or
    // replace them.
    if (configure) configure(c);
    launch(std::move(c));
    // Launching can leave no shell behind; the lines below would then dereference a null pointer.
    if (!shell_) return;
    autostart_ = std::make_shared<Autostart>(platform_.registry, kExe, "VEXA");
    shell_->add_plugin(make_autostart_plugin(autostart_));
    // The schemes are read back from the shell because the local context was moved away at launch.
    // The argument list imitates a start from a link: the program path first, then the link, of
    // which current() is expected to return just the link.
    deep_link_ = std::make_shared<DeepLink>(platform_.registry, kExe, shell_->context().deep_link_schemes,
                                            std::vector<std::string>{kExe.text(), "vexa://auth?code=1"});
    shell_->add_plugin(make_deep_link_plugin(deep_link_));
    shell_->add_plugin(
        make_opener_plugin(std::make_shared<Opener>(platform_.url_launcher, shell_->context().opener_scope)));
    shell_->add_plugin(make_dialog_plugin(platform_.dialogs));
    shell_->add_plugin(make_process_plugin());
    // The same store stands in two separate lists: the first keeps it off the disk, the second
    // keeps its changes from being sent to other windows. A store can be in one and not the other,
    // as private_store is in a later test.
    store_ = std::make_shared<StoreSync>(
        StoreSyncOptions{platform_.files, kStores, {"graph_overlay_no_persist"}, {"graph_overlay_no_persist"}});
    shell_->add_plugin(make_store_sync_plugin(store_));
  }

  // Turns a Windows path into the real file below the host root, so a test can inspect or damage
  // what a plug-in reads and writes.
  std::filesystem::path host_path(const platform::WinPath& p) { return platform_.files->native_path(p).value(); }

  // Tests and plug-ins share these facilities. That is why a test can read from platform_.registry
  // what a page's command has just written through its plug-in.
  platform::Platform platform_;
  std::shared_ptr<Autostart> autostart_;
  std::shared_ptr<DeepLink> deep_link_;
  std::shared_ptr<StoreSync> store_;
};

TEST_F(PluginFixture, AutostartWritesAndRemovesTheRunEntry) {
  start();
  auto page = connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->invoke("plugin:autostart|is_enabled", J("{}")).value(), json::Value(false));
  ASSERT_TRUE(page->invoke("plugin:autostart|enable", J("{}")));
  // The stored text includes the quotes, since Windows runs the entry as a command line and the
  // path has a space in it.
  EXPECT_EQ(registry_text(*platform_.registry, kRunKey, "VEXA"), "\"C:\\Program Files\\VEXA\\VEXA.exe\"");
  EXPECT_EQ(page->invoke("plugin:autostart|is_enabled", J("{}")).value(), json::Value(true));
  // Asks the object registered in the shell's state instead of the bridge: back-end code and pages
  // must see the same answer.
  EXPECT_EQ(shell_->state<Autostart>()->is_enabled().value(), true);
  ASSERT_TRUE(page->invoke("plugin:autostart|disable", J("{}")));
  // "<no value>" rather than "<no key>": disabling takes away this program's entry and leaves the
  // run key, which other programs share.
  EXPECT_EQ(registry_text(*platform_.registry, kRunKey, "VEXA"), "<no value>");
  EXPECT_EQ(page->invoke("plugin:autostart|is_enabled", J("{}")).value(), json::Value(false));
  // Disabling what is not there is no error.
  EXPECT_TRUE(page->invoke("plugin:autostart|disable", J("{}")));
}

TEST_F(PluginFixture, DeepLinkRegistersTheSchemeForThisUser) {
  start();
  auto page = connect();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->invoke("plugin:deep-link|register", J(R"({"protocol":"vexa"})")));
  // The empty name addresses the key's default value, which holds the description Windows expects
  // for a URL scheme.
  EXPECT_EQ(registry_text(*platform_.registry, "Software\\Classes\\vexa", ""), "URL:vexa");
  // The value has to exist even though its text is empty, because its presence is what marks the
  // key as a URL scheme. Were it missing, registry_text would give "<no value>" and this line
  // would fail.
  EXPECT_EQ(registry_text(*platform_.registry, "Software\\Classes\\vexa", "URL Protocol"), "");
  // Windows puts the clicked link in place of %1. The quotes around it keep a link as one
  // argument.
  EXPECT_EQ(registry_text(*platform_.registry, "Software\\Classes\\vexa\\shell\\open\\command", ""),
            "\"C:\\Program Files\\VEXA\\VEXA.exe\" \"%1\"");
  EXPECT_EQ(deep_link_->is_registered("vexa").value(), true);
  EXPECT_EQ(deep_link_->current(), std::vector<std::string>{"vexa://auth?code=1"});

  // A scheme that would name another key is refused before the registry is touched.
  for (const char* bad : {"..\\..\\Microsoft", "vexa\\shell", "", "1abc", "a b"}) {
    SCOPED_TRACE(bad);
    // The arguments are built as a value, not as text, so the backslashes in the bad names need no
    // JSON escaping.
    json::Value args = json::Value::object();
    args["protocol"] = bad;
    auto got = page->invoke("plugin:deep-link|register", args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), json::Value(fmt::format("invalid URL scheme `{}`", bad)));
  }
  // The deep-link queries are not granted to pages.
  EXPECT_EQ(page->invoke("plugin:deep-link|get_current", J("{}")).error(),
            json::Value("Command plugin:deep-link|get_current not allowed by ACL"));
}

TEST_F(PluginFixture, OpenerOpensOnlyWhatTheScopeAllows) {
  start();
  auto page = connect();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->invoke("plugin:opener|open_url", J(R"({"url":"https://example.com/help?a=1"})")));
  ASSERT_TRUE(page->invoke("plugin:opener|open_url", J(R"({"url":"mailto:support@example.com"})")));
  // Three have schemes outside the scope. The fourth has an allowed scheme and host but a line
  // break in the address, so matching the beginning of the URL is not enough to let it through.
  for (const char* bad : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", "ms-settings:display",
                          "https://example.com/\nsecond"}) {
    SCOPED_TRACE(bad);
    json::Value args = json::Value::object();
    args["url"] = bad;
    auto got = page->invoke("plugin:opener|open_url", args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), json::Value(std::string("Not allowed to open url ") + bad));
  }
  // Comparing the whole list proves two things at once: the allowed addresses reached the launcher
  // in order, and none of the four refused ones did.
  EXPECT_EQ(host::opened_items(root_),
            (std::vector<std::string>{R"({"op":"open_url","url":"https://example.com/help?a=1"})",
                                      R"({"op":"open_url","url":"mailto:support@example.com"})"}));
  // The path does not exist, so the command must come back as an error naming it. Just the
  // beginning is compared, as the reason that follows is not part of what this test fixes.
  auto missing = page->invoke("plugin:opener|reveal_item_in_dir", J(R"({"path":"C:\\nothing\\here.txt"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().get<std::string>().starts_with("failed to reveal C:\\nothing\\here.txt"))
      << missing.error();
}

TEST_F(PluginFixture, DialogsAnswerFromTheScriptedQueue) {
  start();
  auto page = connect();
  ASSERT_TRUE(page);
  // Answers are used up in the order they were queued, one for each dialog. The first is a list
  // with one path, yet the page gets a plain string, because it did not ask for multiple choice.
  host::queue_dialog_answer(root_, R"(["C:\\Users\\Public\\a.png"])");
  // A scripted null is a user who cancels; the save dialog below uses it up.
  host::queue_dialog_answer(root_, "null");
  EXPECT_EQ(page->invoke("plugin:dialog|open",
                         J(R"({"options":{"title":"Pick","filters":[{"name":"Images","extensions":["png"]}]}})"))
                .value(),
            json::Value("C:\\Users\\Public\\a.png"));
  EXPECT_EQ(page->invoke("plugin:dialog|save", J(R"({"options":{"title":"Save as"}})")).value(), json::Value(nullptr));
  // Nothing queued: the user cancels.
  EXPECT_EQ(page->invoke("plugin:dialog|open", J("{}")).value(), json::Value(nullptr));
  // A dialog is recorded even when it was cancelled or had no answer waiting, hence three records
  // for three calls.
  auto shown = host::shown_dialogs(root_);
  ASSERT_EQ(shown.size(), 3u);
  // The page left out "multiple" and "directory"; the record shows both filled in as false, so the
  // dialog facility receives a complete request.
  EXPECT_EQ(
      shown[0],
      R"({"kind":"open","title":"Pick","filters":[{"name":"Images","extensions":["png"]}],"multiple":false,"directory":false})");
}

TEST_F(PluginFixture, ProcessRestartEndsTheLoopWithTheRestartCode) {
  start();
  auto page = connect();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->invoke("plugin:process|restart", J("{}")));
  // The restart was requested before the loop began. It has to be remembered, so that run()
  // returns at once with the restart code instead of waiting for another request.
  EXPECT_EQ(shell_->run(), kRestartExitCode);
  shell_.reset();
}

// --- single instance ---

// Counts deliveries and can refuse them all, around the host facility.
class CountingInstances final : public platform::SingleInstance {
 public:
  explicit CountingInstances(std::shared_ptr<platform::SingleInstance> inner) : inner_(std::move(inner)) {}
  // Claims pass straight through to the wrapped facility, so who holds an identity is decided by
  // the real host emulation.
  platform::WinResult<std::unique_ptr<platform::InstanceClaim>> claim(std::string_view id,
                                                                      std::function<void(std::string)> fn) override {
    return inner_->claim(id, std::move(fn));
  }
  // The count rises before forwarding, so failed attempts are counted too. The result is kept
  // before the hook runs: a hook that releases the holder cannot change the outcome of this
  // attempt, only what the next claim finds.
  platform::WinResult<void> deliver(std::string_view id, std::string_view message) override {
    ++deliveries;
    auto delivered = inner_->deliver(id, message);
    if (after_delivery) after_delivery();
    return delivered;
  }
  std::atomic<int> deliveries{0};
  // Optional; while it is empty, deliver does nothing beyond counting and forwarding.
  std::function<void()> after_delivery;

 private:
  std::shared_ptr<platform::SingleInstance> inner_;
};

TEST_F(PluginFixture, SecondStartHandsArgumentsAndFolderToTheFirstOnceItRuns) {
  start();
  // A promise can be fulfilled once. If the arguments were delivered twice, the second set_value
  // would throw, so the test also notices a repeated hand-over.
  std::promise<std::pair<std::vector<std::string>, std::string>> received;
  SingleInstanceOptions first;
  first.identity = "com.vexa.test";
  first.on_second_start = [&](Shell& s, std::vector<std::string> args, std::string cwd) {
    // The hand-over must be passed to the UI thread before the callback runs, since the callback
    // is given the shell to work on.
    EXPECT_TRUE(s.on_ui_thread());
    received.set_value({std::move(args), std::move(cwd)});
  };
  // Exiting is replaced in these tests by a function that reports or records, as a real exit would
  // take the test process with it.
  first.exit_process = [](int) { ADD_FAILURE() << "the first instance must not exit"; };
  shell_->add_plugin(make_single_instance_plugin(platform_.single_instance, first));

  // A second start, in a second shell of the same user.
  auto second_shell = Shell::create(testing::test_context(), make_headless_backend(HeadlessOptions{root_, false}));
  ASSERT_TRUE(second_shell.has_value());
  std::optional<int> exit_code;
  SingleInstanceOptions second;
  second.identity = "com.vexa.test";
  second.arguments = {"C:\\Program Files\\VEXA\\VEXA.exe", "vexa://open?page=home"};
  second.working_folder = "C:\\Users\\Public";
  second.exit_process = [&](int code) { exit_code = code; };
  (*second_shell)->add_plugin(make_single_instance_plugin(platform_.single_instance, second));
  // The hand-over completes inside add_plugin: the exit code is already set when the call returns,
  // even though the first shell has not started its loop.
  EXPECT_EQ(exit_code, 0);
  // The first is still starting (it has not run yet): the arguments wait for it to run.
  auto got = received.get_future();
  // A wait of zero only looks at the state. An early delivery would show up here as "ready", which
  // would mean the callback ran on a shell that was not yet running.
  EXPECT_EQ(got.wait_for(0s), std::future_status::timeout);
  // run() blocks until an exit is requested, so it needs its own thread while the test waits for
  // the arguments.
  auto running = std::async(std::launch::async, [this] { return shell_->run(); });
  // Ten seconds is just an upper bound for a slow machine; the wait ends as soon as the arguments
  // arrive.
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  auto [args, cwd] = got.get();
  EXPECT_EQ(args, second.arguments);
  EXPECT_EQ(cwd, "C:\\Users\\Public");
  shell_->request_exit(0);
  EXPECT_EQ(running.get(), 0);
  (*second_shell)->request_exit(0);
  (*second_shell)->run();
}

// A later start with the loopback host hands over and ends: the running instance's bridge file
// (its clients' way in) is neither replaced nor removed; only a start that serves publishes its own.
TEST_F(PluginFixture, OnlyTheServingInstancePublishesItsBridgeFile) {
  start();
  // Reads the file anew at each call. A missing file gives an empty string, so comparing with the
  // published text catches removal as well as replacement.
  auto bridge_text = [this] {
    std::ifstream in(bridge_file(root_));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  SingleInstanceOptions first;
  first.identity = "com.vexa.test";
  first.exit_process = [](int) { ADD_FAILURE() << "the first instance must not exit"; };
  shell_->add_plugin(make_single_instance_plugin(platform_.single_instance, first));
  const std::string published = bridge_text();
  ASSERT_FALSE(published.empty());

  HeadlessOptions later{root_, true};
  // Puts off writing the bridge file until the shell is told that it serves. Without this,
  // creating the backend for the later start could overwrite the running instance's file before
  // the identity had been checked.
  later.publish_when_serving = true;
  auto second_shell = Shell::create(testing::test_context(), make_headless_backend(later));
  ASSERT_TRUE(second_shell.has_value());
  EXPECT_EQ(bridge_text(), published);
  std::optional<int> exit_code;
  SingleInstanceOptions second;
  second.identity = "com.vexa.test";
  second.exit_process = [&](int code) { exit_code = code; };
  (*second_shell)->add_plugin(make_single_instance_plugin(platform_.single_instance, second));
  EXPECT_EQ(exit_code, 0);
  (*second_shell)->request_exit(0);
  (*second_shell)->run();
  // Destroys the later shell before looking again, because a backend could also remove the file in
  // its clean-up. The check that follows would miss that if the shell were still alive.
  second_shell->reset();
  EXPECT_EQ(bridge_text(), published);
  // An unchanged file is not proof enough: connecting through it and getting an answer shows that
  // the first instance is still reachable there.
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->invoke("__flush__", json::Value::object()).has_value());

  // A start that serves publishes once it is told so, and takes its file away as it ends.
  TempFolder other_root{"vexa-shell-serving"};
  HeadlessOptions serving{other_root.path(), true};
  serving.publish_when_serving = true;
  auto third = Shell::create(testing::test_context(), make_headless_backend(serving));
  ASSERT_TRUE(third.has_value());
  // At this point the shell exists but has not been told to serve, so nothing may be published
  // yet.
  EXPECT_FALSE(std::filesystem::exists(bridge_file(other_root.path())));
  (*third)->serving();
  auto endpoint = read_bridge_endpoint(other_root.path());
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  {
    // The inner block closes the client before the shell is asked to end.
    auto page = BridgeClient::connect(*endpoint, BridgeClient::Options{"main"});
    ASSERT_TRUE(page.has_value()) << page.error();
  }
  (*third)->request_exit(0);
  (*third)->run();
  third->reset();
  EXPECT_FALSE(std::filesystem::exists(bridge_file(other_root.path())));
}

TEST_F(PluginFixture, AHandOverOnlyStartWithNobodyRunningEndsWithoutBecomingTheInstance) {
  start();
  std::optional<int> exit_code;
  SingleInstanceOptions only;
  only.identity = "com.vexa.nobody";
  only.arguments = {"C:\\Program Files\\VEXA\\VEXA.exe", "--shutdown"};
  // With this set, a start that finds nobody to hand its request to ends instead of becoming the
  // instance. A "--shutdown" request would otherwise start the very program it was meant to stop.
  only.hand_over_only = true;
  only.exit_process = [&](int code) { exit_code = code; };
  shell_->add_plugin(make_single_instance_plugin(platform_.single_instance, only));
  EXPECT_EQ(exit_code, 0);
  // It left the identity free: the next start is the instance.
  auto next = platform_.single_instance->claim("com.vexa.nobody", [](std::string) {});
  EXPECT_TRUE(next.has_value());
}

TEST_F(PluginFixture, SecondStartGivesUpAfterItsTriesWhenNobodyReceives) {
  start();
  // Takes the identity without receiving any messages, which is how a hung instance looks to a
  // later start: the claim fails, and so does each delivery.
  auto held = host::hold_instance_identity(root_, "com.vexa.hung");
  ASSERT_TRUE(held);
  auto counting = std::make_shared<CountingInstances>(platform_.single_instance);
  std::optional<int> exit_code;
  SingleInstanceOptions second;
  second.identity = "com.vexa.hung";
  // The pause between tries is cut to a millisecond, so that running through all of them does not
  // slow the test down.
  second.interval = 1ms;
  second.exit_process = [&](int code) { exit_code = code; };
  shell_->add_plugin(make_single_instance_plugin(counting, second));
  EXPECT_EQ(exit_code, 0);
  // The limit is 40 deliveries. The start then still ends with code 0, although nobody took its
  // arguments.
  EXPECT_EQ(counting->deliveries.load(), 40);
}

// The holder can end while a start tries to hand over (a start that only handed a request over
// holds the identity for a moment): the start then takes its place instead of ending, unless it
// only carries a request itself.
TEST_F(PluginFixture, ASecondStartTakesThePlaceOfAHolderThatEnds) {
  start();
  for (const bool hand_over_only : {false, true}) {
    SCOPED_TRACE(hand_over_only ? "hand-over only" : "a normal start");
    // Each round needs its own identity: in the first round the plug-in ends up holding the name,
    // and a second round under that name would meet it instead of the prepared holder.
    const std::string identity = hand_over_only ? "com.vexa.brief.request" : "com.vexa.brief";
    auto held = host::hold_instance_identity(root_, identity);
    ASSERT_TRUE(held);
    auto counting = std::make_shared<CountingInstances>(platform_.single_instance);
    // Frees the identity straight after the first failed delivery, which puts the holder's end
    // exactly between two tries and keeps the test independent of timing.
    counting->after_delivery = [&held] { held.reset(); };
    std::optional<int> exit_code;
    SingleInstanceOptions start;
    start.identity = identity;
    start.interval = 1ms;
    start.hand_over_only = hand_over_only;
    start.exit_process = [&](int code) { exit_code = code; };
    shell_->add_plugin(make_single_instance_plugin(counting, start));
    // One delivery and no more: after it fails, the start tries to claim again, finds the identity
    // free and has no reason to deliver a second time.
    EXPECT_EQ(counting->deliveries.load(), 1);
    auto next = platform_.single_instance->claim(identity, [](std::string) {});
    if (hand_over_only) {
      EXPECT_EQ(exit_code, 0);
      EXPECT_TRUE(next.has_value()) << "the identity is left free";
    } else {
      // No exit code was recorded, so the exit function was not called: this start carries on as
      // the instance.
      EXPECT_EQ(exit_code, std::nullopt);
      ASSERT_FALSE(next.has_value()) << "the start holds the identity";
      EXPECT_EQ(next.error().code, platform::win::kAlreadyExists);
    }
  }
}

TEST(HandOver, MessageRoundTripsAndRefusesOtherShapes) {
  // Backslashes, quotes and letters beyond ASCII each need care when written as JSON; an argument
  // changed on the way would reach the first instance as a different path or link.
  const std::vector<std::string> args = {"C:\\x\\VEXA.exe", "--flag", "ünï \"quoted\""};
  auto parsed = parse_hand_over(render_hand_over(args, "C:\\work"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->arguments, args);
  EXPECT_EQ(parsed->working_folder, "C:\\work");
  // In order: no text, not an object, args that is no list, a list with a number in it, and an
  // object without cwd. All of them must give an empty result, never a partly filled message.
  for (const char* bad : {"", "[]", R"({"args":"x","cwd":"y"})", R"({"args":[1],"cwd":"y"})", R"({"args":[]})"})
    EXPECT_FALSE(parse_hand_over(bad).has_value()) << bad;
}

// --- store-sync ---

TEST(StoreVersions, CompareNumericallyPartByPart) {
  // Compared as text, "0.1.10" would come before "0.1.2"; compared as numbers, 2 is less than 10.
  // Migrations depend on this order.
  EXPECT_LT(compare_versions("0.1.2", "0.1.10"), 0);
  EXPECT_GT(compare_versions("0.2.0", "0.1.9"), 0);
  EXPECT_EQ(compare_versions("0.1.04", "0.1.4"), 0);
  // When all shared parts are equal, the shorter version comes first. "0.1" and "0.1.0" are
  // therefore two different versions, whereas "0.1.04" and "0.1.4" are the same one.
  EXPECT_LT(compare_versions("0.1", "0.1.0"), 0);
  // A store name becomes a file name in the store folder, so separators and a leading dot are
  // refused, as are an empty name and one with a space.
  for (const char* bad : {"../x", "a/b", ".hidden", "a\\b", "", "x y"}) EXPECT_FALSE(valid_store_name(bad)) << bad;
  EXPECT_TRUE(valid_store_name("graph_overlay_no_persist"));
}

// Most of these tests use a StoreSync directly and launch no shell; SetUp alone gives them the
// platform. The one about windows and watchers calls start() and uses store_.
class StoreSyncTest : public PluginFixture {
 protected:
  // A new object knows nothing of earlier ones and shares just the folder with them, which is how
  // the tests imitate a restart of the program.
  std::shared_ptr<StoreSync> fresh_store() {
    return std::make_shared<StoreSync>(StoreSyncOptions{platform_.files, kStores, {}, {}});
  }
  std::string document(std::string_view name) {
    std::ifstream in(host_path(kStores / (std::string(name) + ".json")));
    if (!in) return "<none>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(StoreSyncTest, MigrationsRunOnceEachInAscendingOrderAcrossRestarts) {
  std::vector<std::string> ran;
  // Used for both runs, so the second store offers the same five steps. Whether they run again
  // then depends on the saved document alone.
  auto register_steps = [&](StoreSync& s) {
    // Registered out of order on purpose.
    for (const char* v : {"0.1.3", "0.1.0", "0.1.4", "0.1.2", "0.1.1"})
      s.add_migration("graph_overlay", v, [&ran, v](json::Value& state) -> std::expected<void, std::string> {
        // Two traces are kept: this list shows which steps ran in the current run, while the
        // "steps" array in the state shows what was saved.
        ran.push_back(v);
        state["steps"].push_back(v);
        return {};
      });
  };
  {
    auto s = fresh_store();
    register_steps(*s);
    // Asking for the state is what loads the store and runs its steps. They cannot run at
    // registration, since a lower version may still be added after a higher one.
    auto state = s->state("graph_overlay").value();
    EXPECT_EQ(json::render(state), R"({"steps":["0.1.0","0.1.1","0.1.2","0.1.3","0.1.4"]})");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"0.1.0", "0.1.1", "0.1.2", "0.1.3", "0.1.4"}));
  // The document lists the finished versions beside the state. The next run skips what it finds
  // there.
  EXPECT_EQ(
      document("graph_overlay"),
      R"({"state":{"steps":["0.1.0","0.1.1","0.1.2","0.1.3","0.1.4"]},"migrations":["0.1.0","0.1.1","0.1.2","0.1.3","0.1.4"]})");
  ran.clear();
  {
    // The next run: nothing again; a step added by a later release runs alone.
    auto s = fresh_store();
    register_steps(*s);
    // The five older versions are in the document, so this one runs alone. Its number again needs
    // numeric comparison to be placed after "0.1.4".
    s->add_migration("graph_overlay", "0.1.10", [&ran](json::Value&) -> std::expected<void, std::string> {
      ran.push_back("0.1.10");
      return {};
    });
    ASSERT_TRUE(s->state("graph_overlay"));
  }
  EXPECT_EQ(ran, std::vector<std::string>{"0.1.10"});
}

TEST_F(StoreSyncTest, FailedMigrationStopsTheLaterStepsUntilTheNextLoad) {
  int attempts = 0;
  auto s = fresh_store();
  s->add_migration("live_boost", "0.1.0", [&](json::Value&) -> std::expected<void, std::string> {
    ++attempts;
    return std::unexpected(std::string("boom"));
  });
  bool later_ran = false;
  s->add_migration("live_boost", "0.1.1", [&](json::Value&) -> std::expected<void, std::string> {
    later_ran = true;
    return {};
  });
  // A failed step does not make the store unusable: the caller gets the state, here an empty
  // object, and not the error "boom".
  EXPECT_EQ(s->state("live_boost").value(), json::Value::object());
  EXPECT_FALSE(later_ran);
  // Drops the store from memory, so the next request loads it again. Without this the second
  // state() call would have no load in which to repeat the step.
  ASSERT_TRUE(s->unload("live_boost"));
  ASSERT_TRUE(s->state("live_boost"));
  // The second attempt shows that a failed version is not recorded as done.
  EXPECT_EQ(attempts, 2);
}

TEST_F(StoreSyncTest, NoPersistStoresNeverReachTheDisk) {
  auto s = std::make_shared<StoreSync>(StoreSyncOptions{platform_.files, kStores, {"private_store"}, {}});
  // The first two names are in no list given to this store; the "_no_persist" ending alone keeps
  // them off the disk. The third has an ordinary name and is held back by the options.
  for (const char* name : {"graph_overlay_no_persist", "graph_overlay_associations_no_persist", "private_store"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(s->set(name, "systemMetrics", J("[1,2,3]")));
    // Saving such a store reports success and writes nothing, so callers need not know which
    // stores are kept in memory only.
    ASSERT_TRUE(s->save(name));
    EXPECT_EQ(s->get(name, "systemMetrics").value(), J("[1,2,3]"));
  }
  ASSERT_TRUE(s->save_all());
  // Even a page lifting the deny list cannot make a "_no_persist" store persistent.
  s->deny_save({"graph_overlay_no_persist"}, false);
  ASSERT_TRUE(s->set("graph_overlay_no_persist", "x", json::Value(1)));
  // With an error code the iterator does not throw if the store folder was never created; it
  // starts at its end and the list stays empty, which is the expected outcome.
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(host_path(kStores), ec))
    files.push_back(e.path().filename());
  // googletest evaluates the streamed part only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(files.empty()) << files.front();
}

TEST_F(StoreSyncTest, UnreadableDocumentIsMovedAsideWithOneWarning) {
  const auto folder = host_path(kStores);
  std::filesystem::create_directories(folder);
  // JSON broken off in the middle, as after an interrupted write. The temporary stream closes at
  // the end of the statement, so the bytes are in the file before the store looks for them.
  std::ofstream(folder / "font_preferences.json") << "{\"state\": {\"font\": ";
  const auto log_file = root_ / "shell.log";
  // The log is opened before the store is first read, since the warning is written during that
  // read.
  log::init(log::Config{log_file});
  auto s = fresh_store();
  EXPECT_EQ(s->state("font_preferences").value(), json::Value::object());
  ASSERT_TRUE(s->set("font_preferences", "font", json::Value("Inter")));
  // The log has to be written out before the file is read below, or the warning could be missing
  // from it.
  log::flush_sync();
  log::shutdown();

  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with("font_preferences.json.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(aside[0]);
  std::string kept_text((std::istreambuf_iterator<char>(kept)), {});
  // The damaged text is kept unchanged, so whatever it still holds can be recovered by hand.
  EXPECT_EQ(kept_text, "{\"state\": {\"font\": ");
  // No save was called: set() writes the document by itself, and it does so at the original path
  // now that the damaged file has been moved away.
  EXPECT_EQ(document("font_preferences"), R"({"state":{"font":"Inter"},"migrations":[]})");
  std::ifstream in(log_file);
  int warnings = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("WARN") != std::string::npos && line.find("font_preferences") != std::string::npos) ++warnings;
  // The store was used twice, by state() and by set(), but it is loaded once and therefore warns
  // once.
  EXPECT_EQ(warnings, 1);
}

// A folder in the document's place reads as "access denied" for ever: it is moved aside with what
// it holds, like a damaged document, the warning says why, and the store is written anew.
TEST_F(StoreSyncTest, FolderInPlaceOfTheDocumentIsMovedAsideAndTheStoreWrittenAnew) {
  const auto folder = host_path(kStores);
  std::filesystem::create_directories(folder / "font_preferences.json");
  std::ofstream(folder / "font_preferences.json" / "inside.txt") << "kept";
  const auto log_file = root_ / "shell.log";
  log::init(log::Config{log_file});
  auto s = fresh_store();
  // Uses load() so that an error would show its own text; a folder in this place must count as
  // damage to repair, not as a failure to report.
  auto loaded = s->load("font_preferences");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, json::Value::object());
  ASSERT_TRUE(s->set("font_preferences", "font", json::Value("Inter")));
  log::flush_sync();
  log::shutdown();

  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with("font_preferences.json.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // The folder is moved as a whole, so the file inside is found under the new name with its text
  // intact.
  std::ifstream kept(aside[0] / "inside.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "kept");
  EXPECT_EQ(document("font_preferences"), R"({"state":{"font":"Inter"},"migrations":[]})");
  std::ifstream in(log_file);
  std::string log_text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log_text.find("store font_preferences was unreadable (a folder is in the document's place); moved aside"),
            std::string::npos)
      << log_text;
}

TEST_F(StoreSyncTest, PatchesReachOtherWindowsAndWatchersButDeniedStoresStayLocal) {
  start();
  auto main = connect("main");
  auto tray = connect("vpn_tray");
  ASSERT_TRUE(main && tray);
  ASSERT_TRUE(tray->listen(kStoreChangeEvent));
  // A round trip on the tray's own connection, so that its listening is settled before the main
  // window, on a different connection, makes the change.
  ASSERT_TRUE(tray->invoke("__flush__", J("{}")));
  std::promise<std::string> watcher_saw;
  // The watcher is called again for the back-end's change further down. The flag lets just the
  // first call fulfil the promise, since a second set_value would throw.
  std::atomic<bool> first_seen{false};
  store_->watch("live_boost", [&](std::string_view, const json::Value& state) {
    if (!first_seen.exchange(true)) watcher_saw.set_value(json::render(state));
  });

  EXPECT_EQ(main->invoke("plugin:store-sync|load", J(R"({"store":"live_boost"})")).value(), json::Value::object());
  ASSERT_TRUE(main->invoke("plugin:store-sync|patch", J(R"({"store":"live_boost","state":{"enabled":true}})")));
  auto e = tray->next_event(5s);
  ASSERT_TRUE(e.has_value());
  // The event names the window that made the change, which lets a page recognise its own patches.
  EXPECT_EQ(json::render(e->payload), R"({"store":"live_boost","state":{"enabled":true},"source":"main"})");
  EXPECT_EQ(watcher_saw.get_future().get(), R"({"enabled":true})");
  EXPECT_EQ(document("live_boost"), R"({"state":{"enabled":true},"migrations":[]})");

  // The back-end's own change reaches the pages as well.
  {
    // The lock gives direct access to the state, and the change is committed when it goes out of
    // scope. The inner block is therefore needed: the event awaited below is not sent while the
    // lock is held.
    auto lock = store_->lock("live_boost");
    ASSERT_TRUE(lock.has_value());
    lock->state()["coreDirectorMode"] = "auto";
  }
  auto backend_change = tray->next_event(5s);
  ASSERT_TRUE(backend_change.has_value());
  // The patched field is still there beside the new one, as the event carries the whole state. A
  // null source marks a change that no window made.
  EXPECT_EQ(json::render(backend_change->payload),
            R"({"store":"live_boost","state":{"enabled":true,"coreDirectorMode":"auto"},"source":null})");

  ASSERT_TRUE(main->invoke("plugin:store-sync|patch",
                           J(R"({"store":"graph_overlay_no_persist","state":{"systemMetrics":{}}})")));
  ASSERT_TRUE(tray->invoke("__flush__", J("{}")));
  // Proving that nothing arrives needs a wait: the flush lets earlier traffic through, then 200 ms
  // pass without an event.
  EXPECT_FALSE(tray->next_event(200ms).has_value());

  auto bad = main->invoke("plugin:store-sync|load", J(R"({"store":"../../evil"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), json::Value("invalid store name `../../evil`"));
  // The command is granted, so this refusal comes from the plug-in itself and not from the
  // permission list.
  EXPECT_EQ(main->invoke("plugin:store-sync|set_store_collection_path", J(R"({"path":"C:\\Windows"})")).error(),
            json::Value("the store folder is fixed by the program"));
  EXPECT_EQ(main->invoke("plugin:store-sync|get_store_path", J(R"({"store":"live_boost"})")).value(),
            json::Value("C:\\Users\\Public\\stores\\live_boost.json"));
}

TEST_F(StoreSyncTest, AnEditCommitsOnceAndAFailedOrIdleEditCommitsNothing) {
  auto s = fresh_store();
  int heard = 0;
  s->watch("optimizer_reports", [&](std::string_view, const json::Value&) { ++heard; });
  // The function edits the state and returns true to commit. Two fields change here but the
  // watcher hears one call, so nobody sees a half-finished edit.
  ASSERT_TRUE(s->edit("optimizer_reports", [](json::Value& state) -> std::expected<bool, std::string> {
    state["reports"] = J("[1]");
    state["verificationContract"] = J(R"({"expectations":[]})");
    return true;
  }));
  EXPECT_EQ(heard, 1);
  const std::string written = document("optimizer_reports");
  EXPECT_EQ(written, R"({"state":{"reports":[1],"verificationContract":{"expectations":[]}},"migrations":[]})");

  // An error from the function goes back to the caller word for word, and nothing is written or
  // announced.
  auto refused = s->edit("optimizer_reports", [](json::Value&) -> std::expected<bool, std::string> {
    return std::unexpected(std::string("history unreadable"));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "history unreadable");
  // Returning false means there was nothing to change: the edit succeeds, yet the watcher count
  // stays at 1.
  ASSERT_TRUE(s->edit("optimizer_reports", [](json::Value&) -> std::expected<bool, std::string> { return false; }));
  EXPECT_EQ(heard, 1);
  // With the file deleted, save_all would write it again if either of the last two edits had left
  // the store marked as changed. Its continued absence shows that neither did.
  std::filesystem::remove(host_path(kStores / "optimizer_reports.json"));
  ASSERT_TRUE(s->save_all());
  EXPECT_EQ(document("optimizer_reports"), "<none>");  // nothing was left unsaved either
}

}  // namespace
}  // namespace vexa::shell

namespace vexa::shell {
namespace {

TEST(AssetScope, OnlyCanonicalPathsInsideTheScopeAreServed) {
  TempFolder temp("vexa-shell-test");
  const auto& root = temp.path();
  ASSERT_TRUE(platform::host::prepare_host_root(root).has_value());
  auto platform = platform::host::make_platform(root);
  const platform::WinPath assets("C:\\Users\\Public\\VexaDigital\\assets");
  ASSERT_TRUE(platform.files->create_directories(assets / "img"));
  ASSERT_TRUE(platform.files->write_text(assets / "img\\a b.png", "png"));
  // A real file outside the scope. The route with encoded backslashes leads here, three folders up
  // from "img", so its refusal cannot be put down to a missing file.
  ASSERT_TRUE(platform.files->write_text(platform::WinPath("C:\\Users\\Public\\secret.txt"), "secret"));
  const auto native_assets = platform.files->native_path(assets).value();
  std::filesystem::create_symlink(native_assets.parent_path() / "secret.txt", native_assets / "link.txt");
  // A sibling whose name begins with "assets". Comparing plain text prefixes without a separator
  // would take it for part of the scope.
  std::filesystem::create_directories(native_assets.parent_path() / "assets-evil");
  std::ofstream(native_assets.parent_path() / "assets-evil" / "x.png") << "x";
  const std::vector<std::string> scope = {"C:\\Users\\Public\\VexaDigital\\assets\\**"};

  // The address uses forward slashes and %20, while the scope is written with backslashes. Both
  // have to be brought to one form before they are compared.
  auto served = resolve_scoped_asset("/C:/Users/Public/VexaDigital/assets/img/a%20b.png", scope, *platform.files);
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->filename(), "a b.png");

  for (const char* refused :
       {"/C:/Users/Public/VexaDigital/assets/../secret.txt",
        "/C:/Users/Public/VexaDigital/assets/img/..%5C..%5C..%5Csecret.txt",
        "/C:/Users/Public/VexaDigital/assets/link.txt", "/C:/Users/Public/VexaDigital/assets-evil/x.png",
        "/C:/Users/Public/VexaDigital/assets/missing.png", "/relative/path.png"}) {
    SCOPED_TRACE(refused);
    auto got = resolve_scoped_asset(refused, scope, *platform.files);
    ASSERT_FALSE(got.has_value());
    // The message shows the path decoded and without its leading slash: "/relative/path.png"
    // becomes "relative/path.png", and %5C appears as a backslash. A missing file gets the same
    // text as a forbidden one, so the answer does not reveal which it was.
    EXPECT_EQ(got.error(), "asset protocol not configured to allow the path: " + percent_decode(refused).substr(1));
  }
}

// The loopback host serves the same scope below "/asset/", as the pages' file addresses name it
// (the Windows path percent-encoded whole).
TEST(AssetScope, TheLoopbackHostServesScopedFilesAndRefusesTheRest) {
  TempFolder temp("vexa-shell-test");
  const auto& root = temp.path();
  ASSERT_TRUE(platform::host::prepare_host_root(root).has_value());
  auto platform = platform::host::make_platform(root);
  const platform::WinPath assets("C:\\Users\\Public\\VexaDigital\\assets");
  ASSERT_TRUE(platform.files->create_directories(assets / "fonts"));
  ASSERT_TRUE(platform.files->write_text(assets / "fonts\\my font.svg", "<svg/>"));
  ASSERT_TRUE(platform.files->write_text(platform::WinPath("C:\\Users\\Public\\secret.txt"), "secret"));
  const auto native_assets = platform.files->native_path(assets).value();
  std::filesystem::create_symlink(native_assets.parent_path() / "secret.txt", native_assets / "link.txt");

  Context context = testing::test_context();
  context.asset_scope = {"C:\\Users\\Public\\VexaDigital\\assets\\**"};
  // The loopback host needs the file system to turn the Windows paths in requests into real files
  // below the root.
  HeadlessOptions options{root, true, platform.files, platform.known_folders};
  auto shell = Shell::create(std::move(context), make_headless_backend(std::move(options)));
  ASSERT_TRUE(shell.has_value()) << shell.error().text;
  auto endpoint = read_bridge_endpoint(root);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  auto fetch = [&](std::string_view windows_path, bool token = true) {
    // Escapes the whole path, separators included, so "C:\Users" becomes "C%3A%5CUsers" and
    // travels as one segment. GLib allocates the result; it is copied into the URL and then freed.
    char* encoded = g_uri_escape_string(std::string(windows_path).c_str(), nullptr, FALSE);
    std::string url = endpoint->url + "asset/" + encoded;
    g_free(encoded);
    if (token) url += "?token=" + endpoint->token;
    return http_get(url);
  };

  // The host answers although run() has not been called yet; the shell's loop is entered only at
  // the end of the test.
  auto served = fetch("C:\\Users\\Public\\VexaDigital\\assets\\fonts\\my font.svg");
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->status, 200u);
  EXPECT_EQ(served->body, "<svg/>");
  EXPECT_EQ(served->headers["Content-Type"], "image/svg+xml");
  // The same file that was just served: without the token even a path inside the scope is refused.
  auto no_token = fetch("C:\\Users\\Public\\VexaDigital\\assets\\fonts\\my font.svg", false);
  EXPECT_EQ(no_token->status, 403u);
  for (std::string_view refused :
       {"C:\\Users\\Public\\VexaDigital\\assets\\..\\secret.txt", "C:\\Users\\Public\\VexaDigital\\assets\\link.txt",
        "C:\\Users\\Public\\secret.txt"}) {
    SCOPED_TRACE(refused);
    auto got = fetch(refused);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->status, 403u);
    EXPECT_EQ(got->body, "asset protocol not configured to allow the path: " + std::string(refused));
  }
  (*shell)->request_exit(0);
  (*shell)->run();
}

}  // namespace
}  // namespace vexa::shell

namespace vexa::shell {
namespace {

using Trays = testing::ShellFixture;

TEST_F(Trays, HeadlessTraysAreRecordsAndTheirEventsReachTheHandlers) {
  TrayIcon tray;
  tray.id = "main_tray_app";
  tray.tooltip = "VEXA";
  // Four bytes for each pixel, so 2 by 1 needs 8: one red pixel and one blue, both opaque.
  tray.icon = TrayImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  tray.menu = {{"open", "Open VEXA"}, {"", "", true, true}, {"quit", "Quit", true, false, false}};
  ASSERT_TRUE(shell_->create_tray(tray));
  // An id can be used by one tray at a time; creating it again is refused and does not replace the
  // first.
  EXPECT_FALSE(shell_->create_tray(tray).has_value());
  auto record = read_tray_record(root_, "main_tray_app");
  ASSERT_TRUE(record.has_value());
  // The record gives the icon's size without its pixels. "checked" appears just for the entry that
  // set it, so a plain entry can be told from an unticked one.
  EXPECT_EQ(
      json::render(*record),
      R"({"id":"main_tray_app","tooltip":"VEXA","title":"","visible":true,"showMenuOnLeftClick":true,)"
      R"("icon":{"width":2,"height":1},"menu":[{"id":"open","text":"Open VEXA","enabled":true,"separator":false},)"
      R"({"id":"","text":"","enabled":true,"separator":true},{"id":"quit","text":"Quit","enabled":true,"separator":false,"checked":false}]})");

  ASSERT_TRUE(shell_->update_tray("main_tray_app", [](TrayIcon& t) { t.visible = false; }));
  EXPECT_EQ((*read_tray_record(root_, "main_tray_app"))["visible"], false);
  // A width of 3 would need 12 bytes while the icon has 8. The edited copy is checked before it is
  // accepted, so an update cannot leave a tray with an impossible icon.
  EXPECT_FALSE(shell_->update_tray("main_tray_app", [](TrayIcon& t) { t.icon.width = 3; }).has_value());

  std::promise<TrayEvent> seen;
  shell_->on_tray_event([&](const TrayEvent& e) { seen.set_value(e); });
  TrayEvent click;
  click.kind = TrayEvent::Kind::MenuItem;
  click.tray_id = "main_tray_app";
  click.item_id = "quit";
  // The event is raised on the UI thread, and the test then blocks on the promise until the
  // handler has received it.
  ASSERT_TRUE(shell_->run_on_ui([this, click] { shell_->native_tray_event(click); }));
  auto got = seen.get_future().get();
  EXPECT_EQ(got.item_id, "quit");

  ASSERT_TRUE(shell_->remove_tray("main_tray_app"));
  EXPECT_FALSE(read_tray_record(root_, "main_tray_app").has_value());
  EXPECT_TRUE(shell_->tray_ids().empty());
}

TEST_F(Trays, MenuEntriesAreChangedInPlaceByTheirIds) {
  TrayIcon tray;
  tray.id = "main_tray_app";
  tray.menu = {{"live", "Zuzi Vizur: Off", false}, {"sep", "", false, true}, {"quit", "Quit VEXA"}};
  ASSERT_TRUE(shell_->create_tray(tray));
  ASSERT_TRUE(shell_->insert_tray_menu_item("main_tray_app", {"name", "Ada", false}, 0));
  // A position past the end puts the entry last, so callers can append without knowing the menu's
  // length.
  ASSERT_TRUE(shell_->insert_tray_menu_item("main_tray_app", {"open", "Open VEXA"}, 99));
  ASSERT_TRUE(shell_->set_tray_menu_text("main_tray_app", "live", "Zuzi Vizur: Idle"));
  ASSERT_TRUE(shell_->remove_tray_menu_item("main_tray_app", "sep"));
  const auto record = read_tray_record(root_, "main_tray_app");
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> ids;
  for (const auto& item : (*record)["menu"]) ids.push_back(item["id"]);
  // Traced: live, sep, quit; "name" goes to the front, "open" to the end, and "sep" is removed,
  // which leaves name, live, quit, open.
  EXPECT_EQ(ids, (std::vector<std::string>{"name", "live", "quit", "open"}));
  EXPECT_EQ((*record)["menu"][1]["text"], "Zuzi Vizur: Idle");

  // Entries are addressed by id, so a second "live" would make later changes ambiguous. The two
  // calls after it fail because "sep" was removed above.
  EXPECT_FALSE(shell_->insert_tray_menu_item("main_tray_app", {"live", "twice"}, 0).has_value());
  EXPECT_FALSE(shell_->set_tray_menu_text("main_tray_app", "sep", "gone").has_value());
  EXPECT_FALSE(shell_->remove_tray_menu_item("main_tray_app", "sep").has_value());
  EXPECT_FALSE(shell_->tray_menu("no_such_tray").has_value());
  // Still four entries: the refused changes left the menu as it was.
  EXPECT_EQ(shell_->tray_menu("main_tray_app")->size(), 4u);
}

TEST_F(Trays, TheTestHandleDeliversIconEventsAndMenuChoicesAndAFaultFailsTheNextBuild) {
  // The fault is set for one creation of this tray. The first attempt fails, and the identical
  // second one succeeds.
  ASSERT_TRUE(platform::host::FaultTable(root_).set("tray", "create", 1400, 1, "pip_tray_app"));
  TrayIcon tray;
  tray.id = "pip_tray_app";
  auto refused = shell_->create_tray(tray);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text.find("pip_tray_app"), std::string::npos);
  // A failed creation must leave no record behind, or the tray would seem to exist and the retry
  // could be taken for a duplicate.
  EXPECT_FALSE(read_tray_record(root_, "pip_tray_app").has_value());
  ASSERT_TRUE(shell_->create_tray(tray));

  // The handler runs on another thread than the test body, so the list is locked for writing as
  // well as for the final reading.
  std::mutex mu;
  std::vector<TrayEvent> seen;
  shell_->on_tray_event([&](const TrayEvent& e) {
    std::lock_guard lock(mu);
    seen.push_back(e);
  });
  // Gives 0 when there was no HTTP answer at all, a value that matches none of the expected
  // statuses.
  auto post = [&](std::string_view body) {
    auto answer = http_request("POST", endpoint_.url + "__vexa/tray-event?token=" + endpoint_.token, std::string(body));
    return answer ? answer->status : 0u;
  };
  EXPECT_EQ(post(R"({"tray":"pip_tray_app","kind":"Click","button":"Left","state":"Down",)"
                 R"("rect":{"units":"Logical","x":10.5,"y":1050,"width":24,"height":24}})"),
            200u);
  EXPECT_EQ(post(R"({"tray":"pip_tray_app","kind":"MenuItem","item":"quit_vexa"})"), 200u);
  // Well formed, but no such tray exists in this shell: 404 rather than the 400 used for malformed
  // requests.
  EXPECT_EQ(post(R"({"tray":"main_tray_app","kind":"MenuItem","item":"quit_vexa"})"), 404u);
  // In order: an unknown kind, a menu choice without its item, a rectangle with missing fields, a
  // kind that is not text, a body that is not an object, and one that is not JSON.
  for (const char* bad : {R"({"tray":"pip_tray_app","kind":"Hover"})", R"({"tray":"pip_tray_app","kind":"MenuItem"})",
                          R"({"tray":"pip_tray_app","kind":"Click","rect":{"x":1.5}})",
                          R"({"tray":"pip_tray_app","kind":5})", "[1]", "not json"})
    EXPECT_EQ(post(bad), 400u) << bad;
  auto without_token = http_request("POST", endpoint_.url + "__vexa/tray-event", R"({"tray":"pip_tray_app"})");
  ASSERT_TRUE(without_token.has_value());
  EXPECT_EQ(without_token->status, 403u);

  std::lock_guard lock(mu);
  // The two accepted posts and nothing else. There is no wait here, so the test counts on a post
  // being answered after its event has been handed over.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, TrayEvent::Kind::Click);
  EXPECT_EQ(seen[0].state, TrayEvent::ButtonState::Down);
  EXPECT_EQ(seen[0].rect, (TrayIconRect{TrayIconRect::Units::Logical, 10.5, 1050, 24, 24}));
  EXPECT_EQ(seen[1].kind, TrayEvent::Kind::MenuItem);
  EXPECT_EQ(seen[1].item_id, "quit_vexa");
}

}  // namespace
}  // namespace vexa::shell

namespace vexa::shell {
namespace {

TEST_F(PluginFixture, CoreNamespacesAnswerForTheCallingWindow) {
  // Adds the commands of the core plug-ins to the default grants, through the one hook that runs
  // before the context goes to the shell.
  start([](Context& c) {
    for (const char* key :
         {"plugin:window|title", "plugin:window|is_visible", "plugin:window|inner_size", "plugin:window|set_size",
          "plugin:window|show", "plugin:window|hide", "plugin:window|current_monitor", "plugin:window|get_all_windows",
          "plugin:window|center", "plugin:window|outer_position", "plugin:app|version", "plugin:app|identifier",
          "plugin:path|join", "plugin:path|basename", "plugin:path|resolve_directory", "plugin:event|emit_to",
          "plugin:window|set_always_on_top", "plugin:window|start_dragging"})
      c.permissions.grant(key, Grant{true, testing::kAppWindows});
  });
  add_core_plugins(*shell_, platform_.known_folders);
  ASSERT_TRUE(shell_->create_window_from_context("main"));
  auto main = connect("main");
  auto tray = connect("vpn_tray");
  ASSERT_TRUE(main && tray);
  struct Case {
    std::string cmd, args, want;
  };
  // The cases run in this order on one window and build on each other: "show" turns is_visible
  // from false to true, and the size that remains after set_size decides the centred position. On
  // the 1920 by 1080 monitor that is (1920 - 900) / 2 = 510 and (1080 - 700) / 2 = 190.
  const Case kCases[] = {
      {"plugin:window|title", "{}", R"("VEXA")"},
      {"plugin:window|is_visible", "{}", "false"},
      {"plugin:window|show", "{}", "null"},
      {"plugin:window|is_visible", "{}", "true"},
      {"plugin:window|set_size", R"({"width":100,"height":100})", "null"},
      // The entry's minimum size holds.
      {"plugin:window|inner_size", "{}", R"({"width":900,"height":700})"},
      {"plugin:window|center", "{}", "null"},
      {"plugin:window|outer_position", "{}", R"({"x":510,"y":190})"},
      {"plugin:window|inner_size", R"({"label":"vpn_tray"})", R"({"width":300,"height":460})"},
      {"plugin:window|current_monitor", "{}",
       R"({"name":"\\\\.\\DISPLAY1","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1.0,"primary":true})"},
      {"plugin:window|get_all_windows", "{}", R"(["main","vpn_tray"])"},
      {"plugin:window|start_dragging", "{}", "null"},
      {"plugin:app|version", "{}", R"("1.2.3")"},
      {"plugin:app|identifier", "{}", R"("com.vexa-digital-llc.vexa")"},
      {"plugin:path|join", R"({"paths":["C:\\Users","me","..\\you","a.txt"]})", R"("C:\\Users\\you\\a.txt")"},
      {"plugin:path|basename", R"({"path":"C:\\x\\report.json"})", R"("report.json")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    // Each call comes from the main window. Without a label it concerns that window; with one, as
    // in the vpn_tray case, it concerns the window named.
    auto got = main->invoke(c.cmd, J(c.args));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(json::render(*got), c.want);
  }
  auto folder = main->invoke("plugin:path|resolve_directory", J(R"({"directory":"AppLocalData","path":"stores"})"));
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // Just the end is compared, because the part before it depends on the user folder of the host
  // root.
  EXPECT_TRUE(folder->get<std::string>().ends_with("\\AppData\\Local\\com.vexa-digital-llc.vexa\\stores")) << *folder;

  ASSERT_TRUE(tray->listen("ping"));
  ASSERT_TRUE(tray->invoke("__flush__", J("{}")));
  ASSERT_TRUE(main->invoke("plugin:event|emit_to", J(R"({"target":"vpn_tray","event":"ping","payload":{"n":1}})")));
  auto e = tray->next_event(std::chrono::seconds(5));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(json::render(e->payload), R"({"n":1})");
  // A label that matches no window is an error; the command does not fall back to the calling
  // window, where it would have succeeded.
  EXPECT_EQ(main->invoke("plugin:window|start_dragging", J(R"({"label":"nothing"})")).error(),
            json::Value("window `nothing` not found"));
  EXPECT_EQ(main->invoke("plugin:window|set_always_on_top", J("{}")).error(),
            json::Value("invalid args `value` for command `plugin:window|set_always_on_top`: command "
                        "plugin:window|set_always_on_top missing required key value"));
}

TEST_F(PluginFixture, PageResourcesBuildATrayIconWithItsMenuAndGoAwayWhenClosed) {
  start([](Context& c) {
    for (const char* plugin : {"image", "menu", "tray", "resources"})
      for (const char* cmd : {"new", "size", "rgba", "append", "items", "set_text", "text", "set_checked", "is_checked",
                              "set_menu", "get_by_id", "close", "from_bytes"})
        c.permissions.grant(fmt::format("plugin:{}|{}", plugin, cmd), Grant{true, testing::kAppWindows});
  });
  add_resource_plugins(*shell_, platform_.files);
  auto page = connect("main");
  ASSERT_TRUE(page);
  // The answer for an image is its bare resource id, while menus and trays answer with a list
  // whose first element is the id. That is why image ids are inserted with dump() and the others
  // through rid().
  auto image = page->invoke("plugin:image|new", J(R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})"));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(page->invoke("plugin:image|size", J(fmt::format(R"({{"rid":{}}})", image->dump()))).value(),
            J(R"({"width":2,"height":1})"));
  EXPECT_EQ(page->invoke("plugin:image|new", J(R"({"rgba":[1,2,3],"width":2,"height":1})")).error(),
            json::Value("image of 2x1 needs 8 RGBA bytes, got 3"));
  // Unlike "new", this takes an encoded image file, and three arbitrary bytes are none.
  EXPECT_FALSE(page->invoke("plugin:image|from_bytes", J(R"({"bytes":[1,2,3]})")).has_value());

  auto item = page->invoke("plugin:menu|new", J(R"({"kind":"Check","options":{"id":"vpn","text":"VPN"}})"));
  ASSERT_TRUE(item) << item.error();
  auto menu = page->invoke("plugin:menu|new", J(R"({"kind":"Menu"})"));
  ASSERT_TRUE(menu) << menu.error();
  const auto rid = [](const json::Value& v) { return v[0].get<std::uint32_t>(); };
  // The menu refers to its entry by id and kind. The entry stays a resource of its own, so the
  // tick set afterwards still shows up in the tray built from the menu.
  ASSERT_TRUE(page->invoke("plugin:menu|append",
                           J(fmt::format(R"({{"rid":{},"items":[[{},"Check"]]}})", rid(*menu), rid(*item)))));
  ASSERT_TRUE(page->invoke("plugin:menu|set_checked", J(fmt::format(R"({{"rid":{},"checked":true}})", rid(*item)))));
  EXPECT_EQ(page->invoke("plugin:menu|items", J(fmt::format(R"({{"rid":{}}})", rid(*menu)))).value(),
            J(fmt::format(R"([[{},"Check"]])", rid(*item))));

  auto tray =
      page->invoke("plugin:tray|new",
                   J(fmt::format(R"({{"options":{{"id":"page_tray","icon":{},"menu":[{},"Menu"],"tooltip":"VEXA"}}}})",
                                 image->dump(), rid(*menu))));
  ASSERT_TRUE(tray) << tray.error();
  auto shown = shell_->tray("page_tray");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->icon, (TrayImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}));
  ASSERT_EQ(shown->menu.size(), 1u);
  EXPECT_EQ(shown->menu[0].id, "vpn");
  EXPECT_EQ(shown->menu[0].text, "VPN");
  EXPECT_EQ(shown->menu[0].checked, std::optional<bool>(true));
  // Looking the tray up by name returns the id it already has and creates no second resource for
  // the same icon.
  EXPECT_EQ(page->invoke("plugin:tray|get_by_id", J(R"({"id":"page_tray"})")).value(), (*tray)[0]);

  // Wrong kinds and unknown ids are refused; closing the tray's resource removes the icon.
  EXPECT_EQ(page->invoke("plugin:menu|text", J(fmt::format(R"({{"rid":{}}})", image->dump()))).error(),
            json::Value(fmt::format("resource id {} is not a menu", image->dump())));
  ASSERT_TRUE(page->invoke("plugin:resources|close", J(fmt::format(R"({{"rid":{}}})", (*tray)[0].dump()))));
  EXPECT_FALSE(shell_->tray("page_tray").has_value());
  // A closed id is gone for good in this test: closing it again is reported as invalid rather than
  // passed over.
  EXPECT_EQ(page->invoke("plugin:resources|close", J(fmt::format(R"({{"rid":{}}})", (*tray)[0].dump()))).error(),
            json::Value(fmt::format("resource id {} is invalid", (*tray)[0].dump())));
}

}  // namespace
}  // namespace vexa::shell
