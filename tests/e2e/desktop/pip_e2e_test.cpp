// Picture-in-picture end to end: the real VEXA.exe on a fresh installed root, other programs'
// windows made by `desktop_tool.exe own` (they go when it ends), the test acting as window
// `main`. Click-through starts a real watchdog process, which restores the windows when VEXA.exe
// is killed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "libs/json/writer.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/window_system.h"
#include "tests/e2e/desktop/desktop_program.h"

extern char** environ;

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kClickThrough = platform::kWsExLayered | platform::kWsExTransparent;

// `desktop_tool.exe own`: windows of a process of its own, made on request, gone when it ends.
class WindowOwner {
 public:
  explicit WindowOwner(const std::filesystem::path& root) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = kBin + "/desktop_tool.exe";
    const std::string root_arg = root.string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--root"),
                               const_cast<char*>(root_arg.c_str()), const_cast<char*>("own"), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~WindowOwner() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // One command; its answer line.
  std::string ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    char line[512] = {};
    if (std::fgets(line, sizeof line, from_) == nullptr) return {};
    return line;
  }
  // A window: its handle.
  std::uint64_t window(const std::string& options) {
    const auto answer = ask("window " + options);
    const auto at = answer.find("\"hwnd\":\"");
    EXPECT_NE(at, std::string::npos) << answer;
    return at == std::string::npos ? 0 : std::stoull(answer.substr(at + 8));
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// The pid of the watchdog watching `pid`, 0 when there is none.
pid_t watchdog_of(pid_t pid) {
  const std::string wanted = std::string("--pip-watchdog") + '\0' + std::to_string(pid) + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(wanted) == std::string::npos || cmdline.find("VEXA.exe") == std::string::npos) continue;
    const auto stat = read_file(entry.path() / "stat");
    if (stat.find(") Z") != std::string::npos) continue;
    return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// True once the watchdog holds a process descriptor (of the program it waits on) and runs its
// three threads.
bool watches(pid_t watchdog) {
  if (watchdog == 0) return false;
  const auto proc = std::filesystem::path("/proc") / std::to_string(watchdog);
  bool pidfd = false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec).string().find("pidfd") != std::string::npos) pidfd = true;
  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec))
    threads += task.is_directory() ? 1 : 0;
  return pidfd && threads >= 3;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class PipE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-pip-e2e"));
    std::ofstream(root_.root() / "durations.json") << R"({"pip.tracking_pass": 50, "pip.click_through_watch": 50})";
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  std::expected<json::Value, json::Value> invoke(const char* command, json::Value args = json::Value::object()) {
    return main_->invoke(command, std::move(args));
  }
  platform::host::WindowChanges changes(std::uint64_t hwnd) {
    return platform::host::window_changes(root_.root(), hwnd).value_or(platform::host::WindowChanges{});
  }
  std::optional<json::Value> next_event(const std::string& name, std::chrono::milliseconds wait) {
    while (auto e = main_->next_event(wait)) {
      seen_.push_back(e->event + " " + json::render(e->payload));
      if (e->event == name) return e->payload;
    }
    return std::nullopt;
  }

  // The events read so far with their payloads, for a failure's message.
  std::string seen() const {
    std::string text = "events read:\n";
    for (const auto& e : seen_) text += "  " + e + "\n";
    return text;
  }

  std::vector<std::string> seen_;
  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(PipE2e, ListingEnablingAndDisablingWithAWatchdogThatEndsWithoutTouchingAnything) {
  EXPECT_EQ(invoke("toggle_pip_click_through"), std::unexpected(json::Value("pip_window_not_selected")));
  for (const char* bad : {"", "+", "-1", "12a", "18446744073709551616"})
    EXPECT_EQ(invoke("enable_pip_click_through", {{"hwnd", bad}}), std::unexpected(json::Value("pip_unknown_window")))
        << bad;
  EXPECT_EQ(invoke("enable_pip_click_through", {{"hwnd", "+123"}}), std::unexpected(json::Value("pip_window_closed")));

  WindowOwner owner(root_.root());
  const auto pip = owner.window("--title Picture-in-Picture --width 480 --height 270 --topmost");
  const auto child = owner.window("--title video --parent " + std::to_string(pip));
  (void)owner.window("--title Pipeline --topmost");
  (void)owner.window("--title Picture-in-Picture --topmost --maximized");

  auto listed = invoke("list_pip_windows");
  ASSERT_TRUE(listed.has_value()) << json::render(listed.error());
  ASSERT_EQ(listed->size(), 1u) << json::render(*listed);
  EXPECT_EQ((*listed)[0]["hwnd"], std::to_string(pip));
  EXPECT_EQ((*listed)[0]["likelyPip"], true);
  EXPECT_EQ((*listed)[0]["processName"], "desktop_tool");

  auto enabled = invoke("enable_pip_click_through", {{"hwnd", std::to_string(pip)}});
  ASSERT_TRUE(enabled.has_value()) << json::render(enabled.error());
  EXPECT_EQ((*enabled)["enabled"], true);
  EXPECT_EQ((*enabled)["display"], "[PiP] desktop_tool \u2014 Picture-in-Picture 480x270");
  EXPECT_EQ(changes(pip).ex_style & kClickThrough, kClickThrough);
  EXPECT_EQ(changes(child).ex_style & kClickThrough, kClickThrough);
  EXPECT_EQ(invoke("get_pip_click_through_status"), *enabled);
  pid_t watchdog = 0;
  ASSERT_TRUE(eventually([&] { return (watchdog = watchdog_of(program_->pid())) != 0; }));

  EXPECT_EQ(invoke("disable_pip_click_through"), json::Value({{"enabled", false}, {"display", nullptr}}));
  EXPECT_EQ(changes(pip).ex_style, platform::kWsExTopmost);
  EXPECT_EQ(changes(child).ex_style, 0);
  const auto frames = changes(pip).frame_changes;
  // The watchdog ends on the release line without a restore of its own.
  EXPECT_TRUE(eventually([&] { return watchdog_of(program_->pid()) == 0; }));
  EXPECT_EQ(changes(pip).frame_changes, frames);
}

TEST_F(PipE2e, AKilledProgramsWindowsAreRestoredByTheWatchdog) {
  WindowOwner owner(root_.root());
  const auto pip = owner.window("--title Picture-in-Picture --topmost");
  const auto stubborn = owner.window("--title overlay --no-stick --parent " + std::to_string(pip));
  ASSERT_TRUE(invoke("enable_pip_click_through", {{"hwnd", std::to_string(pip)}}).has_value());
  EXPECT_TRUE(changes(stubborn).empty_region);
  const pid_t desktop = program_->pid();
  ASSERT_TRUE(eventually([&] { return watchdog_of(desktop) != 0; }));
  // Killed only once the watchdog waits on it (a watchdog that cannot open it ends at once).
  ASSERT_TRUE(eventually([&] { return watches(watchdog_of(desktop)); }));
  main_.reset();
  program_.reset();  // SIGKILL
  EXPECT_TRUE(eventually([&] { return watchdog_of(desktop) == 0; }));
  EXPECT_EQ(changes(pip).ex_style, platform::kWsExTopmost);
  EXPECT_FALSE(changes(stubborn).empty_region);
  EXPECT_EQ(changes(stubborn).frame_changes, 1);
}

TEST_F(PipE2e, AShutdownStartRestoresTheWindowsAndTheWatchdogEndsWithoutTouchingThem) {
  WindowOwner owner(root_.root());
  const auto pip = owner.window("--title Picture-in-Picture --topmost");
  const auto child = owner.window("--title video --parent " + std::to_string(pip));
  ASSERT_TRUE(invoke("enable_pip_click_through", {{"hwnd", std::to_string(pip)}}).has_value());
  ASSERT_EQ(changes(child).ex_style & kClickThrough, kClickThrough);
  const pid_t desktop = program_->pid();
  pid_t watchdog = 0;
  ASSERT_TRUE(eventually([&] { return watches(watchdog = watchdog_of(desktop)); }));

  main_.reset();
  DesktopProcess shutdown(root_.root(), {"--shutdown"});
  EXPECT_EQ(shutdown.wait(), 0);
  EXPECT_TRUE(program_->wait().has_value()) << root_.log();
  EXPECT_EQ(changes(pip).ex_style, platform::kWsExTopmost);
  EXPECT_EQ(changes(child).ex_style, 0);
  const auto frames = std::pair(changes(pip).frame_changes, changes(child).frame_changes);
  // The release line ends the watchdog; had it restored on the program's exit instead, each
  // window's frame would have been refreshed once more.
  EXPECT_TRUE(eventually([&] { return watchdog_of(desktop) == 0; }));
  EXPECT_EQ(std::pair(changes(pip).frame_changes, changes(child).frame_changes), frames);
}

// Opening the personalise page (its status) starts tracking; a shutdown start afterwards ends the
// program as asked, with nothing reaching through the shell as it goes (no sanitizer report).
TEST_F(PipE2e, TheCustomizeStatusStartsTrackingAndAShutdownAfterwardsIsClean) {
  ASSERT_TRUE(main_->listen("pip_window_updated").has_value());
  WindowOwner owner(root_.root());
  ASSERT_TRUE(invoke("get_windows_customize_status").has_value());
  ASSERT_TRUE(invoke("get_windows_customize_status").has_value());
  // The first pass takes the windows open then as its baseline; a window opened later is announced.
  std::optional<json::Value> updated;
  for (int attempt = 0; attempt < 4 && !updated; ++attempt) {
    owner.window("--title Picture-in-Picture --topmost");
    updated = next_event("pip_window_updated", 3s);
  }
  ASSERT_TRUE(updated) << root_.log();

  main_.reset();
  DesktopProcess shutdown(root_.root(), {"--shutdown"});
  EXPECT_EQ(shutdown.wait(), 0);
  EXPECT_EQ(program_->wait(), 69) << root_.log();
  for (const auto& entry : std::filesystem::directory_iterator(root_.root()))
    if (entry.path().extension() == ".stderr") {
      EXPECT_EQ(read_file(entry.path()).find("Sanitizer"), std::string::npos) << read_file(entry.path());
    }
}

TEST_F(PipE2e, ClosingTheWindowEndsClickThroughAndNewChildrenFollowIt) {
  ASSERT_TRUE(main_->listen("pip_click_through_changed").has_value());
  WindowOwner owner(root_.root());
  const auto pip = owner.window("--title Picture-in-Picture --topmost");
  ASSERT_TRUE(invoke("enable_pip_click_through", {{"hwnd", std::to_string(pip)}}).has_value());
  // Enabling first releases (an event with "enabled" false), then announces the window.
  std::optional<json::Value> on;
  while ((on = next_event("pip_click_through_changed", 5s)) && (*on)["enabled"] != true) {}
  ASSERT_TRUE(on);
  const auto late = owner.window("--title late --parent " + std::to_string(pip));
  EXPECT_TRUE(eventually([&] { return (changes(late).ex_style & kClickThrough) == kClickThrough; }));
  EXPECT_NE(owner.ask("close " + std::to_string(pip)).find("closed"), std::string::npos);
  auto off = next_event("pip_click_through_changed", 10s);
  ASSERT_TRUE(off) << seen() << root_.log();
  EXPECT_EQ(*off, json::Value({{"enabled", false}, {"display", nullptr}}));
}

TEST_F(PipE2e, ANewWindowTakesTheRememberedSizeOnTheNextTrackingPass) {
  ASSERT_TRUE(main_->listen("pip_window_updated").has_value());
  WindowOwner owner(root_.root());
  const auto first = owner.window("--title Picture-in-Picture --topmost");
  ASSERT_TRUE(invoke("resize_pip_window", {{"hwnd", std::to_string(first)}, {"width", 640}, {"height", 360}}));
  ASSERT_TRUE(invoke("list_pip_windows").has_value());  // starts tracking; its baseline has `first`
  // The baseline pass cannot be seen from outside: a window that appears before it joins the
  // baseline and is left as it is, so a later window is opened until one is announced.
  std::vector<std::uint64_t> opened;
  std::optional<json::Value> updated;
  for (int attempt = 0; attempt < 4 && !updated; ++attempt) {
    opened.push_back(owner.window("--title PiP --topmost --width 300 --height 200"));
    updated = next_event("pip_window_updated", 3s);
  }
  ASSERT_TRUE(updated);
  std::uint64_t fresh = 0;
  for (auto w : opened)
    if ((*updated)["hwnd"] == std::to_string(w)) fresh = w;
  ASSERT_NE(fresh, 0u) << updated->dump();
  EXPECT_EQ((*updated)["width"], 640);
  EXPECT_EQ(changes(fresh).width, 640);
  EXPECT_EQ(changes(fresh).height, 360);
  // Once per window: a later announcement can only name another window opened above.
  while (auto again = next_event("pip_window_updated", 300ms))
    EXPECT_NE((*again)["hwnd"], std::to_string(fresh)) << again->dump();
}

}  // namespace
}  // namespace vexa::e2e
