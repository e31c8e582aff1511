// Live boost end to end: the real VEXA.exe (the bridge as window `main`) and the real service on one
// root, the live-boost settings written through the front-end store, and a renamed real program
// started as C:\Games\quake3.exe. What the game carries is read with `vexa_host.exe cpu-binding`;
// what the front-end sees with `core_director_update` and `get_core_director_state`.

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/support/every_processor.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;

constexpr uid_t kOtherAccount = 12345;
constexpr auto kSetupDone = "[VEXA::setup] setup: done";
// The mask is hexadecimal text: "3" is binary 11, so processors 0 and 1. No maskKind is given
// here, and the tests expect such a selection to be reported and applied as "affinity".
constexpr std::string_view kAffinity3 =
    R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"mask":"3"}}})";

// Tests call start_desktop first, since live_boost and the update helpers work through main_.
// Helpers that hold ASSERT checks are wrapped in ASSERT_NO_FATAL_FAILURE by their callers, because
// a failed ASSERT returns from the helper alone and the test would otherwise run on.
class LiveBoostE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-live-boost-e2e"));
    // Built on the same root as the desktop and the service, so that a game spawned here belongs
    // to the machine they watch.
    platform_ = host::make_platform(root_.root());
    std::filesystem::create_directories(games_folder());
  }
  void TearDown() override {
    // The test for the other account forks its game itself, so it is not in games_ and must be
    // killed and reaped by pid. The check for a positive value matters: kill with pid 0 would
    // signal the test's own process group.
    if (other_account_game_ > 0) {
      ::kill(other_account_game_, SIGKILL);
      ::waitpid(other_account_game_, nullptr, 0);
    }
    // A game's own helpers first: they would outlive the game and hold the test's output open.
    for (const pid_t helper : helpers_) ::kill(helper, SIGKILL);
    // The children were spawned on the runtime's executor, so they are ended and released before
    // the runtime shuts down.
    for (auto& game : games_) (void)game->terminate(1);
    games_.clear();
    rt_.shutdown();
  }

  // Drive C: of the posed machine is the folder drives/C under the root, so a file copied here is
  // what start_game names as C:\Games\quake3.exe.
  std::filesystem::path games_folder() const { return root_.root() / "drives" / "C" / "Games"; }

  void start_desktop() {
    desktop_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    ASSERT_TRUE(root_.wait_for_log(kSetupDone)) << root_.log();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
    ASSERT_NO_FATAL_FAILURE(wait_connected());
    // Subscribed before a game is started, so that the updates about it can be read later with
    // next_event.
    ASSERT_TRUE(main_->listen("core_director_update"));
  }
  void wait_connected() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    // An invoke that fails compares unequal to true, so an error counts as not yet connected and
    // is asked again. The loop may also end by timeout, hence the separate check after it.
    while (main_->invoke("get_service_connection_status", json::Value::object()) != json::Value(true) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(main_->invoke("get_service_connection_status", json::Value::object()), json::Value(true)) << root_.log();
  }
  // `state` must be valid JSON. It is patched into the "live_boost" store through the same bridge
  // command family the front-end store uses, not written to a file.
  void live_boost(std::string_view state) {
    auto patched = main_->invoke("plugin:store-sync|patch",
                                 json::Value{{"store", "live_boost"}, {"state", json::parse(state).value()}});
    ASSERT_TRUE(patched.has_value()) << patched.error().dump();
  }

  // The default argument is for a copy of /bin/sleep: 120 seconds outlasts the single waits of
  // these tests. The returned reference stays valid until games_ is cleared, as the vector owns
  // the process through a pointer and may grow without moving it.
  platform::ChildProcess& start_game(std::vector<std::string> arguments = {"120"}) {
    auto child = testing::start_with_every_processor([&] {
      return platform_.processes->spawn(
          rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = std::move(arguments)});
    });
    EXPECT_TRUE(child.has_value());
    games_.push_back(std::move(*child));
    return *games_.back();
  }

  // Runs the host tool anew on each call, so the answer is the current state of the process.
  // Trailing newlines are cut because the result is compared for equality with the text from
  // bound().
  std::string binding_of(std::uint32_t pid) {
    auto out = root_.service().run(kBin + "/vexa_host.exe cpu-binding " + std::to_string(pid)).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Skips the nine characters of "system=0x" and takes the rest, which works because the system
  // mask is the last field of the line.
  std::string system_mask(std::uint32_t pid) {
    const auto b = binding_of(pid);
    return b.substr(b.find("system=0x") + 9);
  }
  // Builds the exact line that binding_of should return. With a system mask of ffff, an empty
  // `cpu_sets` and affinity "3" give "cpu_sets= affinity=0x3 system=0xffff". Without an affinity
  // the system mask is put in its place, which is how an unrestricted process reads.
  std::string bound(std::uint32_t pid, std::string_view cpu_sets, std::optional<std::string> affinity) {
    const auto system = system_mask(pid);
    return fmt::format("cpu_sets={} affinity=0x{} system=0x{}", cpu_sets, affinity.value_or(system), system);
  }
  // Polls, since the boost is applied by other processes some time after the store changes. On
  // timeout it returns false, and callers print the binding read last to show what was there
  // instead.
  bool binding_becomes(std::uint32_t pid, const std::string& wanted, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (binding_of(pid) == wanted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Reads `core_director_update` events until one satisfies `done`; that payload, or null.
  json::Value update_where(const std::function<bool(const json::Value&)>& done, std::chrono::milliseconds limit = 20s) {
    // Events that do not satisfy `done` are consumed and lost to later calls, so tests must wait
    // for updates in the order in which they are sent.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto event = main_->next_event(1s);
      if (event && event->event == "core_director_update" && done(event->payload)) return event->payload;
    }
    return json::Value(nullptr);
  }
  // `payload`: an update's {"games": [...]} or the state command's bare list.
  static const json::Value* game_in(const json::Value& payload, std::string_view game) {
    const json::Value& games = payload.is_array() ? payload : payload["games"];
    // The pointer refers into `payload`, so it must not outlive it. A game that is not listed
    // gives null, which the tests also use to see that a game has gone.
    for (const auto& entry : games)
      if (entry["gameId"] == std::string(game)) return &entry;
    return nullptr;
  }
  json::Value quake3_where(const std::function<bool(const json::Value&)>& done) {
    auto payload = update_where([&](const json::Value& p) {
      const auto* entry = game_in(p, "quake3");
      return entry != nullptr && done(*entry);
    });
    const auto* entry = game_in(payload, "quake3");
    // Copies the entry out, because the payload it lies in ends with this function.
    return entry ? *entry : json::Value(nullptr);
  }

  // Asks the service manager each time, so a restart shows as a changed number. Zero means that no
  // process is running at the moment, and the restart loops treat it as not yet started.
  std::uint32_t service_pid() {
    auto& scm = root_.service().scm();
    auto manager = scm.open_manager(svc::kScManagerAllAccess).value();
    auto h = scm.open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    return scm.query_service_status(h).value().process_id;
  }

  // Members are destroyed in reverse order: the bridge client goes before the desktop it talks to,
  // and the root, which all of them use, goes last.
  DesktopRoot root_;
  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "live-boost-e2e", .worker_threads = 2}};
  std::vector<std::unique_ptr<platform::ChildProcess>> games_;
  std::unique_ptr<DesktopProcess> desktop_;
  std::unique_ptr<shell::BridgeClient> main_;
  pid_t other_account_game_ = 0;
  std::vector<pid_t> helpers_;  // processes the games started
};

// Takes one running game through four states: affinity, CPU sets, boost off, and ended. Each step
// checks both the real binding of the process and what the front-end is told.
TEST_F(LiveBoostE2e, ACustomSelectionBoostsTheGameAndFollowsEveryChange) {
  std::filesystem::copy_file("/bin/sleep", games_folder() / "quake3.exe");
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  ASSERT_NO_FATAL_FAILURE(live_boost(kAffinity3));
  const std::uint32_t pid = start_game().pid();

  EXPECT_TRUE(binding_becomes(pid, bound(pid, "", "3"))) << binding_of(pid);
  auto entry = quake3_where([](const json::Value& e) { return e["isBoosted"] == true; });
  const auto want = json::parse(R"({"gameId":"quake3","gameName":"Quake III","isBoosted":true,"appliedProfileId":"3",)"
                                R"("profileSource":"user_override","maskKind":"affinity","mask":"3","warning":null,)"
                                R"("warningMessageId":null,"warningInterpolationValues":null,"warningSeverity":null,)"
                                R"("warningKind":null,"childProcesses":[]})")
                        .value();
  // The whole entry is compared, so a field added to or dropped from the update fails here. For a
  // custom selection the applied profile id is the mask text itself.
  EXPECT_EQ(entry, want) << root_.log();
  auto state = main_->invoke("get_core_director_state", json::Value::object());
  ASSERT_TRUE(state.has_value()) << state.error().dump();
  EXPECT_EQ(*state, json::Value::array({want})) << "the bare list";

  // Another kind: the affinity is released first, then the CPU sets are put in place.
  ASSERT_NO_FATAL_FAILURE(live_boost(
      R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"maskKind":"cpu_set","mask":"c"}}})"));
  // Mask c is binary 1100, processors 2 and 3, and these appear as CPU set ids 256 + 2 and 256 +
  // 3. The affinity must be back at the full system mask, or the earlier 3 would still confine the
  // game.
  EXPECT_TRUE(binding_becomes(pid, bound(pid, "258,259", std::nullopt))) << binding_of(pid);
  // The kind is tested as well, because an update from the affinity boost would also say boosted.
  entry = quake3_where([](const json::Value& e) { return e["isBoosted"] == true && e["maskKind"] == "cpu_set"; });
  EXPECT_EQ(entry["mask"], "c") << entry.dump();
  EXPECT_TRUE(root_.log().find("failed to enqueue") == std::string::npos) << root_.log();

  // Live boost off: both are gone.
  ASSERT_NO_FATAL_FAILURE(live_boost(
      R"({"enabled":false,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"maskKind":"cpu_set","mask":"c"}}})"));
  // The custom selection is still in the settings, so it is the enabled flag alone that releases
  // the game.
  EXPECT_TRUE(binding_becomes(pid, bound(pid, "", std::nullopt))) << binding_of(pid);
  entry = quake3_where([](const json::Value& e) { return e["isBoosted"] == false; });
  EXPECT_EQ(entry["appliedProfileId"], nullptr);

  // The game's end removes it.
  ASSERT_TRUE(games_.back()->terminate(1));
  ASSERT_TRUE(games_.back()->wait(5s).value());
  (void)games_.back()->exit_code();
  games_.clear();
  // quake3 was the one game running, so the update that no longer lists it must carry an empty
  // list.
  auto gone = update_where([](const json::Value& p) { return game_in(p, "quake3") == nullptr; });
  EXPECT_EQ(gone, json::parse(R"({"games":[]})").value());
}

TEST_F(LiveBoostE2e, AKilledServiceIsRestartedAndTheGameBoostedAgain) {
  std::filesystem::copy_file("/bin/sleep", games_folder() / "quake3.exe");
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  ASSERT_NO_FATAL_FAILURE(live_boost(kAffinity3));
  const std::uint32_t pid = start_game().pid();
  // Fatal, unlike in the first test: without a boost in place before the kill there would be
  // nothing for the next run to restore.
  ASSERT_TRUE(binding_becomes(pid, bound(pid, "", "3"))) << binding_of(pid);
  (void)quake3_where([](const json::Value& e) { return e["isBoosted"] == true; });

  const std::uint32_t first = service_pid();
  ASSERT_NE(first, 0u);
  // Every affinity change from here on is held once made, so that the restore of the next run
  // can be seen before the desktop's boost replaces it.
  const auto fault = root_.root() / "faults" / "cpu_sets.set_affinity";
  const auto held = std::filesystem::path(fault.string() + ".held");
  std::filesystem::create_directories(fault.parent_path());
  // Must exist before the service is killed, or the new run could make its first change unheld and
  // the restored state might be replaced before it is seen.
  std::ofstream(fault) << "hold-after\n";
  // SIGKILL leaves the service no chance to release the affinity, so the game keeps mask 3 until
  // the new run undoes it.
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  // The desktop starts the service again; the new run restores the game, the desktop boosts it
  // again once it has reconnected.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while ((service_pid() == first || service_pid() == 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const std::uint32_t second = service_pid();
  ASSERT_NE(second, first) << root_.log();
  // The held file carries the pid of the process whose change is being held. A missing or still
  // empty file reads as 0, which matches no service.
  const auto held_by = [&] {
    std::uint32_t holder = 0;
    std::ifstream(held) >> holder;
    return holder;
  };
  const auto held_until = std::chrono::steady_clock::now() + 30s;
  while (held_by() != second && std::chrono::steady_clock::now() < held_until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(held_by(), second) << root_.log();
  // The first change of the new run gave the game back the mask it had before the boost.
  EXPECT_EQ(binding_of(pid), bound(pid, "", std::nullopt)) << root_.log();
  // Ends the holding, so that the desktop's boost can follow the restore.
  std::filesystem::remove(fault);
  EXPECT_TRUE(binding_becomes(pid, bound(pid, "", "3"))) << binding_of(pid) << root_.log();
  // Whether the desktop showed the game unboosted in between depends on how soon it noticed the
  // lost connection, so no further update is certain: its state is asked for instead.
  json::Value entry(nullptr);
  const auto asked_until = std::chrono::steady_clock::now() + 20s;
  while (!entry.is_object() && std::chrono::steady_clock::now() < asked_until) {
    auto state = main_->invoke("get_core_director_state", json::Value::object());
    // A failed command counts as no answer and is tried again. `game` points into `state`, so the
    // entry is copied within the same round.
    const auto* game = state ? game_in(*state, "quake3") : nullptr;
    if (game != nullptr && (*game)["isBoosted"] == true)
      entry = *game;
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(entry.is_object()) << root_.log();
  EXPECT_EQ(entry["mask"], "3");
}

TEST_F(LiveBoostE2e, AChildOfTheGameIsBoostedAndListedUnderIt) {
  // A shell is used because the game has to start a process of its own. The trailing wait keeps
  // the shell alive as the parent of its background sleep.
  std::filesystem::copy_file("/bin/sh", games_folder() / "quake3.exe");
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  ASSERT_NO_FATAL_FAILURE(live_boost(kAffinity3));
  // The game starts a helper and waits for it.
  const std::uint32_t pid = start_game({"-c", "/bin/sleep 120 & wait"}).pid();
  std::uint32_t child = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The game may not have started its helper yet. Until the kernel lists a child, the read fails
  // and `child` stays 0.
  while (child == 0 && std::chrono::steady_clock::now() < until) {
    std::ifstream children(fmt::format("/proc/{}/task/{}/children", pid, pid));
    children >> child;
    if (child == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(child, 0u);
  // Noted before the remaining checks, so that TearDown ends the helper even if one of them fails.
  helpers_.push_back(static_cast<pid_t>(child));

  EXPECT_TRUE(binding_becomes(pid, bound(pid, "", "3"))) << binding_of(pid);
  EXPECT_TRUE(binding_becomes(child, bound(child, "", "3"))) << binding_of(child);
  // Waits for an update that already lists a child, since the game itself may be reported as
  // boosted before its helper is found.
  auto entry =
      quake3_where([&](const json::Value& e) { return e["isBoosted"] == true && !e["childProcesses"].empty(); });
  EXPECT_EQ(entry["childProcesses"], json::Value::array({json::Value{{"name", "sleep"}, {"pid", child}}}))
      << entry.dump();
}

TEST_F(LiveBoostE2e, AGameOfAnotherAccountShowsTheAffinityFailure) {
  std::filesystem::copy_file("/bin/sleep", games_folder() / "quake3.exe");
  // The other account must reach the game's program inside the root.
  std::filesystem::permissions(root_.root(), std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  ASSERT_NO_FATAL_FAILURE(live_boost(kAffinity3));
  // The desktop becomes a plain user: not an Administrators member. Its next connection (the
  // service is killed and started again) carries that token.
  host::TokenTable(root_.root())
      .set_pid(static_cast<std::uint32_t>(desktop_->pid()),
               host::TokenRecord{
                   .groups = std::vector<platform::TokenGroup>{{"S-1-1-0", platform::group_attr::kEnabled},
                                                               {"S-1-5-32-545", platform::group_attr::kEnabled}}});
  const std::uint32_t first = service_pid();
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Both conditions are needed: the old pid may still be reported just after the kill, and 0 is
  // reported between the two runs.
  while ((service_pid() == first || service_pid() == 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_NO_FATAL_FAILURE(wait_connected());

  const std::string image = (games_folder() / "quake3.exe").string();
  // The game runs on the test's machine: its environment names the root.
  std::string root_entry = "VEXA_HOST_ROOT=" + root_.root().string();
  // Built before the fork, so the child has just to pass it on. The game gets this one variable
  // and nothing else of the test's environment.
  char* game_env[] = {root_entry.data(), nullptr};
  const pid_t game = ::fork();
  if (game == 0) {
    (void)testing::use_every_processor();
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // Exit code 126 marks a failure here, 127 one to start the program, and either way the child
    // never returns into the test.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0) ::_exit(126);
    ::execle(image.c_str(), image.c_str(), "120", static_cast<char*>(nullptr), game_env);
    ::_exit(127);
  }
  ASSERT_GT(game, 0);
  // Stored before the checks that follow, so TearDown can end the game whatever they find.
  other_account_game_ = game;
  auto entry = quake3_where([](const json::Value& e) { return e["warningMessageId"] != nullptr; });
  EXPECT_EQ(entry["warningMessageId"], "LIVE_BOOST_AFFINITY_FAILED") << entry.dump() << root_.log();
  EXPECT_EQ(entry["warning"], "target process belongs to another account") << entry.dump();
  EXPECT_EQ(entry["warningInterpolationValues"], json::Value({{"processName", "quake3"}})) << entry.dump();
  EXPECT_EQ(entry["warningSeverity"], "warning");
  EXPECT_EQ(entry["isBoosted"], false);
  // The refusal must leave no trace on the game: no CPU sets, and an affinity equal to the system
  // mask.
  EXPECT_EQ(binding_of(static_cast<std::uint32_t>(game)), bound(static_cast<std::uint32_t>(game), "", std::nullopt))
      << root_.service().service_log() << root_.log();
}

}  // namespace
}  // namespace vexa::e2e
