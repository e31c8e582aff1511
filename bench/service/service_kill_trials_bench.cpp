// Crash safety of service control under kill -9. vexa_service.exe, installed into a temporary
// host root and run by the host's service control manager, stops a set of posed Windows services
// (test service processes under names of the maximum list, with their startup types) while a game
// runs in maximum mode, and puts them back when the game ends. In each trial the service is
// killed with SIGKILL at a stepped moment of the stops (after the game starts and its CPU sets are
// asked for) or of the restarts (after the game ends), started again, and then:
//   settled   every posed service is RUNNING with a process or STOPPED, once the stops and
//             starts under way have had their time (never *_PENDING, never RUNNING with PID 0);
//   restored  after the restarted service's own restoration, every posed service has its
//             pre-boost state and startup type again, the stopped-services ledger is empty and
//             a game still running has no CPU sets left.
// The kill points are stepped over each phase's window, measured on a first boost that is not
// counted: from a little before the posed services begin to change after the game's start (or
// end) to the moment the last of them is stopped (or back); trial i of a phase is killed
// (i + 0.5) / n of the way through that window.
//   BM_ServiceKill_MaximumModeRestoration   counters: trials, restored, failures, strays (processes
//                                           of the root that nothing accounts for after a restored
//                                           trial); each failure is printed with the states found,
//                                           every trial with the number of posed services already
//                                           changed at the kill, and the trials that killed it
//                                           while a posed service was starting or stopping
//   BM_ServiceKill_InsideARestorationStart  the same, every trial killed the moment the service
//                                           table shows a posed service START_PENDING during the
//                                           restoration
// VEXA_BENCH_KILL_TRIALS and VEXA_BENCH_KILL_IN_START_TRIALS set the numbers of trials (default
// 100 and 20), VEXA_BENCH_BIN_DIR the folder of the programs (default this build's).

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "common/ipc/client_message.h"
#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/scm_store.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/store.h"
#include "tests/e2e/support/cpu_topologies.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_command.h"
#include "tests/support/root_processes.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace host = platform::host;
namespace svc = platform::svc;
using platform::ServiceStartupType;
using service::platform_windows::testing::TestClient;

const std::string kBin = [] {
  const char* dir = std::getenv("VEXA_BENCH_BIN_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VEXA_BIN_DIR);
}();

constexpr std::string_view kLedgerKey = "backgroundControlStoppedServices";
constexpr auto kSettleLimit = 10s;   // for the stops and starts under way when the service died
constexpr auto kRestoreLimit = 20s;  // for the restarted service's restoration
constexpr auto kPhaseLimit = 30s;    // for one whole untimed stop or restart of every posed service

// What a posed service is before the boost, and what it must be again after it.
struct PosedService {
  std::string name;
  ServiceStartupType type;
  bool running;
};

// Names of the maximum list with each startup type a stop changes, a disabled service that runs
// (it is enabled for its restart and disabled again), a per-user instance and two that are not
// running (nothing may start them).
const std::vector<PosedService> kPosed = {
    {"WSearch", ServiceStartupType::AutoDelayed, true},     {"Spooler", ServiceStartupType::Auto, true},
    {"DiagTrack", ServiceStartupType::Auto, true},          {"PcaSvc", ServiceStartupType::Manual, true},
    {"WerSvc", ServiceStartupType::Manual, true},           {"TrkWks", ServiceStartupType::Disabled, true},
    {"CDPUserSvc_4f2a", ServiceStartupType::Manual, true},  {"Fax", ServiceStartupType::Manual, true},
    {"AJRouter", ServiceStartupType::Auto, true},           {"stisvc", ServiceStartupType::Manual, false},
    {"MapsBroker", ServiceStartupType::AutoDelayed, false},
};

const char* type_name(ServiceStartupType type) {
  switch (type) {
    case ServiceStartupType::Auto: return "auto";
    case ServiceStartupType::Manual: return "demand";
    case ServiceStartupType::AutoDelayed: return "delayed-auto";
    case ServiceStartupType::Disabled: return "disabled";
  }
  return "?";
}

struct Observed {
  std::uint32_t state = 0;
  std::uint32_t pid = 0;
  std::optional<ServiceStartupType> type;
  friend bool operator==(const Observed&, const Observed&) = default;
  bool settled() const { return state == svc::kStopped || (state == svc::kRunning && pid != 0); }
  bool is(const PosedService& s) const {
    return type == s.type && (s.running ? state == svc::kRunning && pid != 0 : state == svc::kStopped);
  }
};

using ToolRun = vexa::testing::CommandRun;

class KillTrials {
 public:
  KillTrials() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-kill-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~KillTrials() {
    game_ended();
    if (scm_) {
      if (const auto pid = observe("VEXAService").pid; pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (!root_.empty()) {
      stop_processes_of_root(root_);
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
    rt_.shutdown();
  }

  // The service installed and running, the posed services as kPosed says; an error text if not.
  std::string prepare() {
    if (root_.empty()) return "no temporary folder";
    const auto installed = run(kBin + "/vexa_host.exe install --service-binary " + kBin + "/vexa_service.exe");
    if (installed.exit_code != 0) return "install failed: " + installed.output;
    auto scm = host::HostServiceControlManager::open(root_);
    if (!scm) return "no service table";
    scm_ = std::move(*scm);
    platform_ = host::make_platform(root_);
    std::filesystem::create_directories(root_ / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root_ / "drives" / "C" / "Games" / "quake3.exe");
    if (!host::write_topology_file(root_, e2e::two_ccd_part())) return "no topology file";
    for (const auto& s : kPosed) {
      const bool seeded = sc("qc " + s.name).exit_code == 0;
      if (!seeded) {
        const auto made = sc("create " + s.name + " binPath= \"" + kBin + "/scm_test_service.exe --name " + s.name +
                             "\" start= demand");
        if (made.exit_code != 0) return "cannot create " + s.name + ": " + made.output;
      }
      if (auto wrong = pose(s); !wrong.empty()) return wrong;
    }
    return start_service();
  }

  // When, after the game's start, the posed services begin to change and when the last is
  // stopped; the same after its end up to the last restart. Nothing when one did not happen.
  struct Window {
    Clock::duration first;
    Clock::duration last;
  };
  std::optional<std::pair<Window, Window>> measure_phases() {
    auto desktop = boosting_desktop();
    if (!desktop) return std::nullopt;
    auto started = Clock::now();
    if (!start_game(*desktop)) return std::nullopt;
    const auto stop = watch_phase(
        started, [](const Observed& o, const PosedService& s) { return !s.running || o.state == svc::kStopped; });
    if (!stop) return std::nullopt;
    started = Clock::now();
    game_ended();
    const auto restart = watch_phase(started, [](const Observed& o, const PosedService& s) { return o.is(s); });
    if (!restart) return std::nullopt;
    return std::pair{*stop, *restart};
  }

  struct Trial {
    bool restored = false;
    std::size_t changed_at_kill = 0;  // posed services not in their pre-boost state just after the kill
    // Posed services whose row, read as the service table holds it the moment after the kill (no
    // process check), was START_PENDING (of those, with no process recorded yet) or STOP_PENDING.
    std::size_t starting_at_kill = 0;
    std::size_t unrecorded_at_kill = 0;
    std::size_t stopping_at_kill = 0;
    std::string found;                // what was wrong, when not restored
    std::vector<std::string> strays;  // programs of the root still running that nothing accounts for
  };

  // One boost with the service killed `delay` after the game's start (`in_restart` false) or
  // after its end once every stop was made (`in_restart` true).
  // Without a delay, the kill comes the moment the service table shows a posed service
  // START_PENDING (the service inside a start of its restoration).
  Trial trial(bool in_restart, std::optional<Clock::duration> delay) {
    Trial t;
    auto desktop = boosting_desktop();
    if (!desktop) return fail(t, "no desktop connection: " + log_tail());
    auto since = Clock::now();
    if (!start_game(*desktop)) return fail(t, "the game did not start");
    if (in_restart) {
      if (!wait_all([](const Observed& o, const PosedService& s) { return !s.running || o.state == svc::kStopped; }))
        return fail(t, "the boost did not stop every posed service: " + states());
      since = Clock::now();
      game_ended();
    }
    if (delay) {
      std::this_thread::sleep_until(since + *delay);
    } else if (!table_shows_a_start()) {
      return fail(t, "no posed service was seen START_PENDING");
    }
    const auto pid = observe("VEXAService").pid;
    if (pid == 0 || ::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(t, "no service process to kill");
    if (auto table = host::ScmStore::open(root_)) {
      for (const auto& s : kPosed) {
        auto row = table->find(s.name);
        if (!row || !*row) continue;
        const auto& r = **row;
        t.starting_at_kill += r.status.current_state == svc::kStartPending;
        t.unrecorded_at_kill += r.status.current_state == svc::kStartPending && r.process_id == 0;
        t.stopping_at_kill += r.status.current_state == svc::kStopPending;
      }
    }
    desktop.reset();
    for (const auto& s : kPosed)
      if (!observe(s.name).is(s)) ++t.changed_at_kill;
    if (!wait_for("VEXAService", svc::kStopped, 5s)) return fail(t, "the killed service is not STOPPED");

    if (!wait_all([](const Observed& o, const PosedService&) { return o.settled(); }, kSettleLimit))
      return fail(t, "not settled after the kill: " + states());
    if (auto started = start_service(); !started.empty()) return fail(t, started);
    const auto restored = [&] {
      return all_are([](const Observed& o, const PosedService& s) { return o.is(s); }) && ledger_empty() &&
             (!game_ || binding(game_->pid()).starts_with("cpu_sets= "));
    };
    const auto until = Clock::now() + kRestoreLimit;
    while (!restored() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    if (!restored()) {
      std::string found = "not restored: " + states();
      if (!ledger_empty()) found += " ledger kept";
      if (game_) found += " game " + binding(game_->pid());
      return fail(t, found);
    }
    if (!all_are([](const Observed& o, const PosedService&) { return o.settled(); }))
      return fail(t, "restored but not settled: " + states());
    game_ended();
    t.restored = true;
    t.strays = strays();
    return t;
  }

 private:
  Trial fail(Trial& t, std::string found) {
    t.found = std::move(found);
    game_ended();
    // The next trial starts from the pre-boost state again.
    if (observe("VEXAService").state != svc::kRunning) {
      const auto pid = observe("VEXAService").pid;
      if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
      (void)wait_for("VEXAService", svc::kStopped, 5s);
    }
    (void)wait_all([](const Observed& o, const PosedService&) { return o.settled(); }, kSettleLimit);
    (void)start_service();
    const auto until = Clock::now() + kRestoreLimit;
    while (!ledger_empty() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    for (const auto& s : kPosed) (void)pose(s);
    return t;
  }

  ToolRun run(const std::string& command) const { return vexa::testing::run_on_root(root_, command); }
  ToolRun sc(const std::string& args) const { return run(kBin + "/sc.exe " + args); }

  // `s` put in its pre-boost state: its startup type, running or stopped. A disabled service that
  // runs is started as a manual one first.
  std::string pose(const PosedService& s) {
    const auto now = observe(s.name);
    if (now.is(s)) return "";
    if (s.running && now.state != svc::kRunning) {
      if (now.type == ServiceStartupType::Disabled) (void)sc("config " + s.name + " start= demand");
      if (auto started = sc("start " + s.name); started.exit_code != 0 && observe(s.name).state != svc::kRunning)
        return "cannot start " + s.name + ": " + started.output;
      if (!wait_for(s.name, svc::kRunning, 10s)) return s.name + " did not run";
    } else if (!s.running && now.state != svc::kStopped) {
      (void)sc("stop " + s.name);
      if (!wait_for(s.name, svc::kStopped, 10s)) return s.name + " did not stop";
    }
    if (auto set = sc("config " + s.name + " start= " + type_name(s.type)); set.exit_code != 0)
      return "cannot set " + s.name + " to " + type_name(s.type) + ": " + set.output;
    return observe(s.name).is(s) ? "" : s.name + " is not as posed";
  }

  std::string start_service() {
    if (observe("VEXAService").state != svc::kRunning) {
      const auto started = sc("start VEXAService");
      if (started.exit_code != 0) return "the service did not start: " + started.output + log_tail();
    }
    return wait_for("VEXAService", svc::kRunning, 20s) ? "" : "the service is not RUNNING";
  }

  Observed observe(const std::string& name) {
    Observed o;
    auto manager = scm_->open_manager(svc::kScManagerAllAccess);
    if (!manager) return o;
    auto h = scm_->open_service(*manager, name, svc::kServiceQueryStatus | svc::kServiceQueryConfig);
    if (!h) return o;
    if (auto status = scm_->query_service_status(*h)) {
      o.state = status->status.current_state;
      o.pid = status->process_id;
    }
    if (auto type = platform::query_service_startup_type(*scm_, name)) o.type = *type;
    return o;
  }
  bool wait_for(const std::string& name, std::uint32_t state, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (observe(name).state != state) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  template <typename Check>
  bool all_are(Check check) {
    return std::all_of(kPosed.begin(), kPosed.end(), [&](const PosedService& s) { return check(observe(s.name), s); });
  }
  template <typename Check>
  bool wait_all(Check check, Clock::duration limit = kPhaseLimit) {
    const auto until = Clock::now() + limit;
    while (!all_are(check)) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  template <typename Check>
  std::optional<Window> watch_phase(Clock::time_point since, Check done) {
    std::vector<Observed> before;
    for (const auto& s : kPosed) before.push_back(observe(s.name));
    std::optional<Clock::duration> first;
    const auto until = Clock::now() + kPhaseLimit;
    while (Clock::now() < until) {
      bool all_done = true;
      for (std::size_t i = 0; i < kPosed.size(); ++i) {
        const auto o = observe(kPosed[i].name);
        if (!first && !(o == before[i])) first = Clock::now() - since;
        all_done = all_done && done(o, kPosed[i]);
      }
      if (all_done && first) return Window{*first, Clock::now() - since};
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  // Processes of the root, a few seconds after a trial, that are neither the service, its
  // children, a process the service table records for a posed service nor the game: a worker of
  // a killed service that outlived it, a service process the table no longer knows (a second copy
  // of a posed service). Their program names; they are ended so that they do not add up.
  std::vector<std::string> strays() {
    const auto unaccounted = [&] {
      std::vector<pid_t> known;
      const auto service = observe("VEXAService").pid;
      known.push_back(static_cast<pid_t>(service));
      for (const auto& s : kPosed) known.push_back(static_cast<pid_t>(observe(s.name).pid));
      if (game_) known.push_back(static_cast<pid_t>(game_->pid()));
      std::vector<pid_t> out;
      for (const pid_t pid : processes_of_root(root_)) {
        if (std::find(known.begin(), known.end(), pid) != known.end() || parent_of(pid) == service) continue;
        out.push_back(pid);
      }
      return out;
    };
    auto left = unaccounted();
    const auto until = Clock::now() + 3s;
    while (!left.empty() && Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      left = unaccounted();
    }
    std::vector<std::string> names;
    for (const pid_t pid : left) {
      std::error_code ec;
      names.push_back(std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename().string());
      ::kill(pid, SIGKILL);
    }
    return names;
  }
  static std::uint32_t parent_of(pid_t pid) {
    const std::string text = read_proc_file(fmt::format("/proc/{}/stat", pid));
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    std::uint32_t ppid = 0;
    fields >> state >> ppid;
    return ppid;
  }
  bool table_shows_a_start() {
    auto table = host::ScmStore::open(root_);
    if (!table) return false;
    const auto until = Clock::now() + kPhaseLimit;
    while (Clock::now() < until) {
      for (const auto& s : kPosed) {
        auto row = table->find(s.name);
        if (row && *row && (*row)->status.current_state == svc::kStartPending) return true;
      }
    }
    return false;
  }
  // "Name=STATE/pid/type" of each posed service not in its pre-boost state.
  std::string states() {
    std::string out;
    for (const auto& s : kPosed) {
      const auto o = observe(s.name);
      if (o.is(s) && o.settled()) continue;
      out += fmt::format("{}={}/pid {}/{} (was {} {}) ", s.name, platform::service_state_name(o.state), o.pid,
                         o.type ? type_name(*o.type) : "?", s.running ? "RUNNING" : "STOPPED", type_name(s.type));
    }
    return out;
  }

  bool ledger_empty() const {
    auto db = store::Database::open(root_ / "drives" / "C" / "ProgramData" / "VEXA" / "service.db");
    if (!db) return false;
    auto value = db->default_tree().get(kLedgerKey);
    return value && !*value;
  }
  std::string binding(std::uint32_t pid) const {
    auto out = run(kBin + "/vexa_host.exe cpu-binding " + std::to_string(pid)).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string log_tail() const {
    const auto out = run("tail -n 5 '" + (root_ / "drives/C/ProgramData/VEXA/service.log").string() + "'").output;
    return out;
  }

  // A desktop on the service pipe asking for maximum service control.
  std::unique_ptr<TestClient> boosting_desktop() {
    auto desktop = e2e::connected_desktop(*platform_.pipes, rt_.executor());
    if (!desktop) return nullptr;
    send(*desktop, ipc::client::ServiceControl{ipc::ServiceControlMode::Maximum, {}});
    return desktop;
  }
  static void send(TestClient& client, ipc::ClientMessage message) {
    client.send_frame(ipc::encode_client_message_to_vec(message).value());
  }
  // The game started and its CPU sets (processors 0-7) asked for, as the desktop's boost does.
  bool start_game(TestClient& desktop) {
    auto child = platform_.processes->spawn(
        rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"600"}});
    if (!child) return false;
    game_ = std::move(*child);
    auto created = game_->creation_time();
    if (!created) return false;
    send(desktop, ipc::client::SetGameMaskForIdentity{.operation_id = ++operation_,
                                                      .pid = game_->pid(),
                                                      .mask = {ipc::MaskKind::CpuSet, 0xFF},
                                                      .executable = "quake3",
                                                      .creation_time = *created});
    return true;
  }
  void game_ended() {
    if (!game_) return;
    (void)game_->terminate(1);
    (void)game_->wait(5s);
    game_.reset();
  }

  std::filesystem::path root_;
  std::unique_ptr<host::HostServiceControlManager> scm_;
  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "kill-bench", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
  std::uint64_t operation_ = 0;
};

// Where trial i kills the service: in the restart phase or not, and when (none: at a start).
struct KillPoint {
  bool in_restart;
  std::optional<Clock::duration> delay;
};
using KillPlan =
    std::function<KillPoint(int trial, int trials, const KillTrials::Window& stop, const KillTrials::Window& restart)>;

void run_trials(benchmark::State& state, const char* trials_variable, int default_trials, const KillPlan& plan) {
  const char* text = std::getenv(trials_variable);
  const int trials = text != nullptr ? std::max(2, std::atoi(text)) : default_trials;
  KillTrials bench;
  if (auto error = bench.prepare(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto phases = bench.measure_phases();
  if (!phases) {
    state.SkipWithError("the untimed boost did not stop and restart every posed service");
    return;
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  for (const auto* w : {&phases->first, &phases->second})
    std::fprintf(stderr, "%s phase: first change at %lld ms, last at %lld ms\n",
                 w == &phases->first ? "stop" : "restart", static_cast<long long>(ms(w->first)),
                 static_cast<long long>(ms(w->last)));
  for (auto _ : state) {
    const auto started = Clock::now();
    int restored = 0;
    int strays = 0;                                  // stray processes found after restored trials
    std::map<std::string, int> failures;             // what was found -> trials
    std::map<std::size_t, int> changed;              // posed services changed at the kill -> trials
    int starting = 0, unrecorded = 0, stopping = 0;  // trials killed with such a posed service
    for (int i = 0; i < trials; ++i) {
      const auto [in_restart, delay] = plan(i, trials, phases->first, phases->second);
      const auto t = bench.trial(in_restart, delay);
      ++changed[t.changed_at_kill];
      starting += t.starting_at_kill != 0;
      unrecorded += t.unrecorded_at_kill != 0;
      stopping += t.stopping_at_kill != 0;
      std::string strayed;
      for (const auto& name : t.strays) strayed += " " + name;
      strays += static_cast<int>(t.strays.size());
      const std::string at = delay ? fmt::format("{} ms", ms(*delay)) : std::string("a start");
      std::fprintf(stderr, "trial %d: %s phase, killed at %s, %zu changed: %s%s%s\n", i + 1,
                   in_restart ? "restart" : "stop", at.c_str(), t.changed_at_kill,
                   t.restored ? "restored" : t.found.c_str(),
                   strayed.empty() ? "" : ", stray processes:", strayed.c_str());
      if (t.restored) {
        ++restored;
      } else {
        ++failures[t.found];
      }
    }
    std::string spread;
    for (const auto& [n, count] : changed) spread += fmt::format(" {}:{}", n, count);
    std::printf(
        "kill trials: %d, restored: %d, failures: %d, stray processes: %d\n"
        "posed services changed at the kill (count:trials):%s\n"
        "trials killed while a posed service was START_PENDING: %d (with no process recorded: %d), "
        "STOP_PENDING: %d\n",
        trials, restored, trials - restored, strays, spread.c_str(), starting, unrecorded, stopping);
    for (const auto& [found, count] : failures) std::printf("  %d x %s\n", count, found.c_str());
    state.counters["trials"] = trials;
    state.counters["restored"] = restored;
    state.counters["failures"] = trials - restored;
    state.counters["strays"] = strays;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
}

// Odd trials in the stop phase, even ones in the restart phase, each stepped over its window
// from a little before its first change to its last.
void BM_ServiceKill_MaximumModeRestoration(benchmark::State& state) {
  run_trials(state, "VEXA_BENCH_KILL_TRIALS", 100, [](int i, int trials, const auto& stop, const auto& restart) {
    const bool in_restart = i % 2 == 1;
    const auto& w = in_restart ? restart : stop;
    const auto from = w.first * 4 / 5;
    const int per_phase = (trials + 1) / 2;
    return KillPoint{in_restart, from + (w.last - from) * (2 * (i / 2) + 1) / (2 * per_phase)};
  });
}
BENCHMARK(BM_ServiceKill_MaximumModeRestoration)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Every trial killed inside a start of the restoration: the moment a posed service is
// START_PENDING in the service table.
void BM_ServiceKill_InsideARestorationStart(benchmark::State& state) {
  run_trials(state, "VEXA_BENCH_KILL_IN_START_TRIALS", 20, [](int, int, const auto&, const auto&) {
    return KillPoint{true, std::nullopt};
  });
}
BENCHMARK(BM_ServiceKill_InsideARestorationStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vexa
