// The desktop window against a bare WebKitGTK window showing the same static export
// (bare_webkit_window.exe), side by side under one private X server, in one run:
//   BM_DesktopWindow_FirstPaint  each program started alone, in turns (VEXA_BENCH_STARTS times
//                                each, default 5): the time from its start to its first window
//                                mapped (the X server's MapNotify of a top-level window whose
//                                _NET_WM_PID is the program), and to Home's heading drawn in it
//                                (the page probe, page_probe.h). Counters: medians in ms, the
//                                first (cold) start's, and the ratios program / bare.
//                                Goals: map ratio <= 1.5, heading ratio <= 2.
//   BM_DesktopWindow_Idle        the program and two bare windows showing Home, left alone for
//                                VEXA_BENCH_IDLE_SECONDS (default 600) after
//                                VEXA_BENCH_SETTLE_SECONDS (default 30): CPU time (user + system,
//                                /proc/<pid>/stat) of each with its WebKit processes in percent of
//                                one core, of VEXA.exe alone, their resident memory (VmRSS) at
//                                the end, the scripts the program evaluated in its pages per
//                                second and their bytes, the changes made to each page's document
//                                per second. The first bare window shows the export as it is
//                                (static, `bare_*`); the second is fed what
//                                VEXA_BENCH_BARE_EVALUATES names (`fed_*`, below). The overlay
//                                program and the service (with the program connected) are
//                                reported beside them, not counted, and so is the floor of the
//                                pipe at rest: bare_pipe_ticker.exe's two processes, which only
//                                send and read the two ends' ticks (`ticker_program_cpu_pct`
//                                beside VEXA.exe, `ticker_service_cpu_pct` beside the service).
//                                VEXA.exe's own process has a floor beside it too: what the fed
//                                window's own process costs (`fed_program_cpu_pct`: taking the
//                                same changes into its page) plus the ticker's program side (the
//                                ticks the pipe carries every 50 ms), `vexa_program_floor_pct`;
//                                `vexa_program_floor_ratio` is VEXA.exe over it.
//                                Every counted process is also read as from outside, from its
//                                live threads' schedstat (`*_schedstat_*`, and one line per side
//                                beside its clock-tick reading): a thread that ends within the
//                                window shows in the ticks only.
//                                Goals: VEXA.exe <= 0.3 % of a core; CPU ratio (to the static
//                                window) <= 3, fed CPU ratio <= 1.2; the service <= 0.5 %;
//                                memory ratio <= 1.2.
// The real VEXA.exe runs connected to the real vexa_service.exe (with its sensor worker) on a
// temporary host root, as installed by vexa_host.exe; it is watched through the page probe
// library preloaded into it (page_probe_preload.cpp), which changes nothing it does.
//
// The fed bare window's script each second (bare_webkit_window.cpp): VEXA_BENCH_BARE_EVALUATES=changes
// (the default) hands its page a change of the system record, as the program's are (the same page
// with the same live figures: what is left between the two is what the program itself costs);
// =1 is a do-nothing script of about 1 KB, the least a page taking live figures once a second
// costs.
// VEXA_BENCH_BIN_DIR sets the folder of the programs measured (default this build's bin/),
// VEXA_BENCH_EXPORT the static export the bare window shows (default frontend/out). Measure a
// release build: `cmake --preset release && cmake --build build-release --target
// bench_desktop_window` builds the programs it starts.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/desktop_window/page_probe.h"
#include "bench/support/child_process.h"
#include "libs/platform/host/tests/xvfb.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_command.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::chrono::seconds seconds_from(const char* name, std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::chrono::seconds(std::strtol(text, nullptr, 10));
}

const fs::path kBin = env_or("VEXA_BENCH_BIN_DIR", VEXA_BIN_DIR);
const fs::path kBenchBin = VEXA_BENCH_BIN;
const fs::path kExport = env_or("VEXA_BENCH_EXPORT", VEXA_FRONTEND_EXPORT);

// Milliseconds since the epoch: the page probe reports the page's time in the same clock.
double epoch_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- processes ---------------------------------------------------------------------------------

using vexa::bench::Child;

struct ProcessFacts {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string program;  // the file name of argv[0]
  std::uint64_t cpu_ticks = 0;
  std::uint64_t rss_kb = 0;
};

using vexa::read_proc_file;

std::optional<ProcessFacts> process_facts(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  const std::string stat = read_proc_file(dir / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 13 || f[0] == "Z") return std::nullopt;
  ProcessFacts p;
  p.pid = pid;
  p.ppid = static_cast<pid_t>(std::stol(f[1]));
  p.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);
  const std::string cmdline = read_proc_file(dir / "cmdline");
  p.program = fs::path(cmdline.substr(0, cmdline.find('\0'))).filename().string();
  const std::string status = read_proc_file(dir / "status");
  if (const auto at = status.find("VmRSS:"); at != std::string::npos)
    p.rss_kb = std::strtoull(status.c_str() + at + 6, nullptr, 10);
  return p;
}

// The CPU ticks of each thread of a process, summed by thread name (/proc/<pid>/task/*/stat).
std::map<std::string, std::uint64_t> thread_ticks(pid_t pid) {
  std::map<std::string, std::uint64_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string stat = read_proc_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() < 13) continue;
    out[stat.substr(open + 1, close - open - 1)] += std::stoull(f[11]) + std::stoull(f[12]);
  }
  return out;
}

std::vector<ProcessFacts> all_processes() {
  std::vector<ProcessFacts> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = process_facts(static_cast<pid_t>(std::stol(name)))) out.push_back(std::move(*p));
  }
  return out;
}

// `root` and every process below it, `root` first.
std::vector<ProcessFacts> process_tree(pid_t root) {
  const auto all = all_processes();
  std::vector<ProcessFacts> out;
  std::set<pid_t> in_tree{root};
  for (const auto& p : all)
    if (p.pid == root) out.push_back(p);
  if (out.empty()) return out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (in_tree.contains(p.pid) || !in_tree.contains(p.ppid)) continue;
      in_tree.insert(p.pid);
      out.push_back(p);
      grew = true;
    }
  }
  return out;
}

bool is_webkit(const ProcessFacts& p) { return p.program.starts_with("WebKit"); }

// The time on a CPU of each live thread of a process, in ns (/proc/<pid>/task/*/schedstat), by
// thread id: the outside reading, which a thread that ends in between no longer shows.
std::map<pid_t, std::uint64_t> thread_run_ns(pid_t pid) {
  std::map<pid_t, std::uint64_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string stat = read_proc_file(entry.path() / "schedstat");
    if (stat.empty()) continue;
    out[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = std::strtoull(stat.c_str(), nullptr, 10);
  }
  return out;
}

// The ns the threads of `after` ran since `before` (a thread born in between counts from zero).
std::uint64_t run_ns_since(const std::map<pid_t, std::uint64_t>& before, const std::map<pid_t, std::uint64_t>& after) {
  std::uint64_t sum = 0;
  for (const auto& [tid, ns] : after) {
    const auto was = before.find(tid);
    const std::uint64_t from = was != before.end() ? std::min(was->second, ns) : 0;
    sum += ns - from;
  }
  return sum;
}

// What one program costs: itself with its WebKit processes (the measured figure), and the rest
// of its tree beside it, by program name. Each counted process is read two ways: its clock ticks
// (/proc/<pid>/stat, every thread it ever had) and its live threads' schedstat.
struct TreeSample {
  std::map<pid_t, std::uint64_t> run_ns_by_thread;       // the program and its WebKit processes
  std::map<pid_t, std::uint64_t> root_run_ns_by_thread;  // the program's own process
  std::uint64_t cpu_ticks = 0;                           // the program and its WebKit processes
  std::uint64_t rss_kb = 0;
  std::map<std::string, std::uint64_t> other_ticks_by_program;
  std::map<std::string, std::uint64_t> other_rss_kb_by_program;
  std::map<pid_t, std::pair<std::string, std::uint64_t>> ticks_by_pid;  // pid -> (program, ticks)

  // The rest of the tree together.
  [[nodiscard]] std::uint64_t other_ticks() const {
    std::uint64_t sum = 0;
    for (const auto& [program, ticks] : other_ticks_by_program) sum += ticks;
    return sum;
  }
};

TreeSample sample_tree(pid_t root) {
  TreeSample s;
  for (const auto& p : process_tree(root)) {
    s.ticks_by_pid[p.pid] = {p.program, p.cpu_ticks};
    if (p.pid == root || is_webkit(p)) {
      s.cpu_ticks += p.cpu_ticks;
      s.rss_kb += p.rss_kb;
      for (const auto& [tid, ns] : thread_run_ns(p.pid)) {
        s.run_ns_by_thread[tid] = ns;
        if (p.pid == root) s.root_run_ns_by_thread[tid] = ns;
      }
    } else {
      s.other_ticks_by_program[p.program] += p.cpu_ticks;
      s.other_rss_kb_by_program[p.program] += p.rss_kb;
    }
  }
  return s;
}

// ---- the X server and its map events -----------------------------------------------------------

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// A private X server (Xvfb on the first free display), and a connection that notes every
// top-level window mapped, with the _NET_WM_PID of its program.
class XServer {
 public:
  struct Mapped {
    double at_ms;
    pid_t pid;
    int width, height;
  };

  XServer(int width, int height) : server_(width, height) {
    display_name_ = server_.display();
    if (display_name_.empty()) return;
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(display_name_.c_str());
    if (display_ == nullptr) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    ::pipe2(stop_, O_CLOEXEC);
    watcher_ = std::thread([this] { watch(); });
  }
  ~XServer() {
    if (watcher_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      watcher_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  const std::string& display() const { return display_name_; }
  bool ok() const { return display_ != nullptr; }

  // The first top-level window of `pid` mapped at or after `since_ms`, waiting up to `timeout`.
  std::optional<Mapped> wait_for_map(pid_t pid, double since_ms, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<Mapped> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& m : mapped_)
        if (m.pid == pid && m.at_ms >= since_ms) {
          found = m;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  void watch() {
    const int fd = ConnectionNumber(display_);
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        const double at = epoch_ms();
        const Window window = event.xmap.window;
        Mapped m{at, window_pid(window), 0, 0};
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes)) {
          m.width = attributes.width;
          m.height = attributes.height;
        }
        std::lock_guard lock(mu_);
        mapped_.push_back(m);
        cv_.notify_all();
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }
  pid_t window_pid(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  vexa::platform::host::testing::Xvfb server_;
  std::string display_name_;
  Display* display_ = nullptr;
  Atom pid_atom_ = None;
  int stop_[2] = {-1, -1};
  std::thread watcher_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Mapped> mapped_;
};

// ---- the run's host root, service and X server -------------------------------------------------

vexa::testing::CommandRun run_tool(const fs::path& root, const std::string& command) {
  return vexa::testing::run_on_root(root, command);
}

// The screen is wide enough for the three windows side by side: the program's 1600 x 972 main
// window (its size on a 1080-line monitor) stands at the left edge, the bare windows right of it.
constexpr int kScreenWidth = 5100;
constexpr int kScreenHeight = 1080;
constexpr int kBareWindowX = 1700;
constexpr int kFedWindowX = 3400;
constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 972;

class Session {
 public:
  static Session& get() {
    static Session session;
    return session;
  }

  const std::string& error() const { return error_; }
  XServer& x() { return *x_; }
  const fs::path& root() const { return root_; }

  // The environment every program started here gets: this one's, without a display, a preload or
  // a host root of its own, with the private display and a data folder of `side`'s own.
  std::vector<std::string> environment(const std::string& side, const std::vector<std::string>& extra) const {
    auto env = vexa::bench::plain_environment();
    env.push_back("DISPLAY=" + x_->display());
    env.push_back("XDG_DATA_HOME=" + (root_ / ("xdg-" + side) / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / ("xdg-" + side) / "cache").string());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::vector<std::string> vexa_environment(const fs::path& probe, const fs::path& counts) const {
    // The outside services at a closed loopback port: nothing leaves this machine, and every
    // attempt fails at once, as it does on a PC without a network.
    const std::string nowhere = "https://127.0.0.1:9";
    return environment("vexa",
                       {"VEXA_HOST_ROOT=" + root_.string(), "VEXA_SHELL=gtk",
                        "LD_PRELOAD=" + (kBenchBin / "libvexa_page_probe.so").string(),
                        std::string(vexa::bench::kProbeFileVariable) + "=" + probe.string(),
                        std::string(vexa::bench::kCountsFileVariable) + "=" + counts.string(),
                        "VEXA_ACCOUNT_API_URL=" + nowhere, "VEXA_AUTH_URL=" + nowhere, "VEXA_SUPPORT_URL=" + nowhere,
                        "VEXA_UPDATE_URL=" + nowhere, "VEXA_IP_ECHO_URLS=" + nowhere});
  }

  std::vector<std::string> bare_environment(const fs::path& probe, const std::string& side = "bare") const {
    return environment(side, {std::string(vexa::bench::kProbeFileVariable) + "=" + probe.string()});
  }

  // The static bare window; `fed`, the one fed each second.
  std::vector<std::string> bare_arguments(bool fed = false) const {
    return {(kBenchBin / "bare_webkit_window.exe").string(),
            "--export",
            kExport.string(),
            "--width",
            std::to_string(kWindowWidth),
            "--height",
            std::to_string(kWindowHeight),
            "--x",
            std::to_string(fed ? kFedWindowX : kBareWindowX),
            "--y",
            "0",
            "--evaluate-each-second",
            fed ? fed_evaluates_ : std::string("0")};
  }

  std::optional<pid_t> service_pid() const {
    const auto query = run_tool(root_, (kBin / "sc.exe").string() + " queryex VEXAService");
    const auto at = query.output.find("PID");
    if (at == std::string::npos) return std::nullopt;
    const long pid = std::strtol(query.output.c_str() + query.output.find(':', at) + 1, nullptr, 10);
    return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
  }

  // Waits until no VEXA.exe of this run is left (the previous start ended with its children).
  void wait_for_no_program() const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !programs_on_root().empty())
      std::this_thread::sleep_for(20ms);
  }

 private:
  Session() {
    for (const fs::path& need : {kBin / "VEXA.exe", kBin / "vexa_service.exe", kBin / "vexa_host.exe", kBin / "sc.exe",
                                 kBenchBin / "bare_webkit_window.exe", kBenchBin / "bare_pipe_ticker.exe",
                                 kBenchBin / "libvexa_page_probe.so", kExport / "index.html"})
      if (!fs::exists(need)) {
        error_ = "missing " + need.string();
        return;
      }
    std::string pattern = (fs::temp_directory_path() / "vexa-window-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    root_ = pattern;
    x_ = std::make_unique<XServer>(kScreenWidth, kScreenHeight);
    if (!x_->ok()) {
      error_ = "Xvfb did not start";
      return;
    }
    const auto installed = run_tool(
        root_, (kBin / "vexa_host.exe").string() + " install --service-binary " + (kBin / "vexa_service.exe").string());
    if (installed.exit_code != 0) {
      error_ = "install failed: " + installed.output;
      return;
    }
    // The release notes of this version count as seen, so Home is what the window shows.
    const char* user = std::getenv("USER");
    const fs::path stores =
        root_ / "drives/C/Users" / (user != nullptr ? user : "root") / "AppData/Local/com.vexa-digital-llc.vexa/stores";
    fs::create_directories(stores);
    std::ofstream(stores / "release_notes.json")
        << R"({"state":{"lastSeenVersion":")" << VEXA_VERSION << R"("},"migrations":[]})";
    if (run_tool(root_, (kBin / "sc.exe").string() + " start VEXAService").exit_code != 0 || !service_pid()) {
      error_ = "the service did not start";
      return;
    }
  }
  ~Session() {
    if (!root_.empty()) {
      (void)run_tool(root_, (kBin / "sc.exe").string() + " stop VEXAService");
      end_leftovers();
    }
    x_.reset();
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  // The processes whose environment names this run's host root.
  std::vector<pid_t> processes_on_root() const {
    std::vector<pid_t> out;
    const std::string wanted = "VEXA_HOST_ROOT=" + root_.string();
    for (const auto& p : all_processes()) {
      const std::string env = read_proc_file(fs::path("/proc") / std::to_string(p.pid) / "environ");
      for (std::size_t at = 0; at < env.size();) {
        const auto end = env.find('\0', at);
        if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, wanted) == 0) {
          out.push_back(p.pid);
          break;
        }
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    return out;
  }
  std::vector<pid_t> programs_on_root() const {
    std::vector<pid_t> out;
    for (const pid_t pid : processes_on_root())
      if (auto p = process_facts(pid); p && p->program == "VEXA.exe") out.push_back(pid);
    return out;
  }
  // What the service left after it stopped (it is given 10 s), then anything else on the root.
  void end_leftovers() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !processes_on_root().empty())
      std::this_thread::sleep_for(100ms);
    for (const pid_t pid : processes_on_root()) ::kill(pid, SIGKILL);
  }

  std::string error_;
  fs::path root_;
  // VEXA_BENCH_BARE_EVALUATES: what the fed bare window is sent each second: changes, a change of its
  // page's system record; 1, a script of a change's size.
  std::string fed_evaluates_ = env_or("VEXA_BENCH_BARE_EVALUATES", "changes");
  std::unique_ptr<XServer> x_;
};

// ---- one start of either program ---------------------------------------------------------------

// The last "heading" line of a probe file, as epoch ms.
std::optional<double> last_heading(const fs::path& probe) {
  std::ifstream in(probe);
  std::optional<double> last;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("heading ")) last = std::strtod(line.c_str() + 8, nullptr);
  return last;
}

// The last "mutations" count of a probe file: the changes made to the page's document so far, as
// reported every 10 s.
std::uint64_t last_mutations(const fs::path& probe) {
  std::ifstream in(probe);
  std::uint64_t last = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("mutations ")) last = std::strtoull(line.c_str() + 10, nullptr, 10);
  return last;
}

// The last "changed" line of a probe file: where the page's changes landed most often.
std::string last_changed(const fs::path& probe) {
  std::ifstream in(probe);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("changed ")) last = line.substr(8);
  return last;
}

struct Start {
  Child child;
  double started_ms = 0;
  std::optional<double> map_ms;      // from the start
  std::optional<double> heading_ms;  // from the start
  std::string error;
};

// Starts `args` and waits for its window and Home's heading; the heading that stays is the last
// one reported within `settle` of the first (a re-render reports it again).
Start start_program(Session& s, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const fs::path& probe, const fs::path& output, std::chrono::milliseconds settle = 3s) {
  Start st;
  std::error_code ec;
  fs::remove(probe, ec);
  st.started_ms = epoch_ms();
  st.child = Child(args, env, output);
  if (st.child.pid() <= 0) {
    st.error = "could not start " + args[0];
    return st;
  }
  if (auto mapped = s.x().wait_for_map(st.child.pid(), st.started_ms, 60s))
    st.map_ms = mapped->at_ms - st.started_ms;
  else {
    st.error = args[0] + " mapped no window within 60 s (see " + output.string() + ")";
    return st;
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<std::chrono::steady_clock::time_point> first;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!st.child.running()) {
      st.error = args[0] + " ended (see " + output.string() + ")";
      return st;
    }
    if (auto at = last_heading(probe)) {
      st.heading_ms = *at - st.started_ms;
      if (!first) first = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - *first >= settle) return st;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!st.heading_ms) st.error = args[0] + " showed no Home heading within 60 s (see " + output.string() + ")";
  return st;
}

void BM_DesktopWindow_FirstPaint(benchmark::State& state) {
  Session& s = Session::get();
  if (!s.error().empty()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  const long starts = std::max(1L, std::strtol(env_or("VEXA_BENCH_STARTS", "5").c_str(), nullptr, 10));
  for (auto _ : state) {
    std::vector<double> bare_map, bare_heading, vexa_map, vexa_heading;
    std::map<std::string, double> cold;
    for (long i = 0; i < starts; ++i) {
      const fs::path bare_probe = s.root() / ("probe-bare-" + std::to_string(i));
      Start bare = start_program(s, s.bare_arguments(), s.bare_environment(bare_probe), bare_probe,
                                 s.root() / "bare_webkit_window.out");
      if (!bare.error.empty()) {
        state.SkipWithError(bare.error.c_str());
        return;
      }
      bare.child.end();
      bare_map.push_back(*bare.map_ms);
      bare_heading.push_back(*bare.heading_ms);

      s.wait_for_no_program();
      const fs::path vexa_probe = s.root() / ("probe-vexa-" + std::to_string(i));
      Start vexa =
          start_program(s, {(kBin / "VEXA.exe").string()}, s.vexa_environment(vexa_probe, s.root() / "no-counts"),
                        vexa_probe, s.root() / "VEXA.out");
      if (!vexa.error.empty()) {
        state.SkipWithError(vexa.error.c_str());
        return;
      }
      vexa.child.end();
      vexa_map.push_back(*vexa.map_ms);
      vexa_heading.push_back(*vexa.heading_ms);
      std::fprintf(stderr, "start %ld: bare map %.0f ms, heading %.0f ms; VEXA map %.0f ms, heading %.0f ms\n", i + 1,
                   *bare.map_ms, *bare.heading_ms, *vexa.map_ms, *vexa.heading_ms);
      if (i == 0) {
        cold = {{"bare_map_cold_ms", *bare.map_ms},
                {"bare_heading_cold_ms", *bare.heading_ms},
                {"vexa_map_cold_ms", *vexa.map_ms},
                {"vexa_heading_cold_ms", *vexa.heading_ms}};
      }
    }
    for (const auto& [name, value] : cold) state.counters[name] = value;
    state.counters["bare_map_ms"] = median(bare_map);
    state.counters["vexa_map_ms"] = median(vexa_map);
    state.counters["map_ratio"] = median(vexa_map) / median(bare_map);
    state.counters["bare_heading_ms"] = median(bare_heading);
    state.counters["vexa_heading_ms"] = median(vexa_heading);
    state.counters["heading_ratio"] = median(vexa_heading) / median(bare_heading);
    state.SetIterationTime(median(vexa_heading) / 1e3);
  }
}
BENCHMARK(BM_DesktopWindow_FirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The counter file the preloaded probe writes, mapped for reading.
class CountsFile {
 public:
  explicit CountsFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::ftruncate(fd, vexa::bench::kCountsFileBytes) == 0) {
      void* at = ::mmap(nullptr, vexa::bench::kCountsFileBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (at != MAP_FAILED) counts_ = static_cast<const vexa::bench::PageCounts*>(at);
    }
    ::close(fd);
  }
  ~CountsFile() {
    if (counts_ != nullptr) ::munmap(const_cast<vexa::bench::PageCounts*>(counts_), vexa::bench::kCountsFileBytes);
  }
  struct Snapshot {
    std::uint64_t messages = 0, bytes = 0;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_event;  // name -> (messages, bytes)
  };
  Snapshot read() const {
    Snapshot s;
    if (counts_ == nullptr) return s;
    s.messages = counts_->messages.load();
    s.bytes = counts_->bytes.load();
    const auto used =
        std::min<std::uint64_t>(counts_->slots_used.load(std::memory_order_acquire), vexa::bench::kEventSlots);
    for (std::uint64_t i = 0; i < used; ++i)
      s.by_event[counts_->slots[i].name] = {counts_->slots[i].messages.load(), counts_->slots[i].bytes.load()};
    return s;
  }

 private:
  const vexa::bench::PageCounts* counts_ = nullptr;
};

void BM_DesktopWindow_Idle(benchmark::State& state) {
  Session& s = Session::get();
  if (!s.error().empty()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  const auto settle = seconds_from("VEXA_BENCH_SETTLE_SECONDS", 30s);
  const auto window = seconds_from("VEXA_BENCH_IDLE_SECONDS", 600s);
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (auto _ : state) {
    s.wait_for_no_program();
    const fs::path counts_file = s.root() / "page-counts";
    CountsFile counts(counts_file);
    const fs::path bare_probe = s.root() / "probe-bare-idle";
    Start bare = start_program(s, s.bare_arguments(), s.bare_environment(bare_probe), bare_probe,
                               s.root() / "bare_webkit_window.out");
    const fs::path fed_probe = s.root() / "probe-fed-idle";
    Start fed = start_program(s, s.bare_arguments(true), s.bare_environment(fed_probe, "fed"), fed_probe,
                              s.root() / "bare_webkit_window-fed.out");
    const fs::path vexa_probe = s.root() / "probe-vexa-idle";
    Start vexa = start_program(s, {(kBin / "VEXA.exe").string()}, s.vexa_environment(vexa_probe, counts_file),
                               vexa_probe, s.root() / "VEXA.out");
    for (const Start* st : {&bare, &fed, &vexa})
      if (!st->error.empty()) {
        state.SkipWithError(st->error.c_str());
        return;
      }
    Child ticker({(kBenchBin / "bare_pipe_ticker.exe").string()}, {}, s.root() / "bare_pipe_ticker.out");
    std::this_thread::sleep_for(settle);
    const auto service = s.service_pid();
    const auto bare_before = sample_tree(bare.child.pid());
    const auto fed_before = sample_tree(fed.child.pid());
    const auto vexa_before = sample_tree(vexa.child.pid());
    const auto vexa_threads_before = thread_ticks(vexa.child.pid());
    const auto service_before = service ? sample_tree(*service) : TreeSample{};
    const auto ticker_before = sample_tree(ticker.pid());
    const auto page_before = counts.read();
    const auto bare_mutations_before = last_mutations(bare_probe);
    const auto fed_mutations_before = last_mutations(fed_probe);
    const auto vexa_mutations_before = last_mutations(vexa_probe);
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t bare_peak_kb = 0, vexa_peak_kb = 0;
    while (std::chrono::steady_clock::now() - started < window) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(10s, window - (std::chrono::steady_clock::now() - started)));
      bare_peak_kb = std::max(bare_peak_kb, sample_tree(bare.child.pid()).rss_kb);
      vexa_peak_kb = std::max(vexa_peak_kb, sample_tree(vexa.child.pid()).rss_kb);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto bare_after = sample_tree(bare.child.pid());
    const auto fed_after = sample_tree(fed.child.pid());
    const auto vexa_after = sample_tree(vexa.child.pid());
    const auto vexa_threads_after = thread_ticks(vexa.child.pid());
    const auto service_after = service ? sample_tree(*service) : TreeSample{};
    const auto ticker_after = sample_tree(ticker.pid());
    const auto page_after = counts.read();
    const auto bare_mutations_after = last_mutations(bare_probe);
    const auto vexa_mutations_after = last_mutations(vexa_probe);
    if (!bare.child.running() || !fed.child.running() || !vexa.child.running() || !ticker.running()) {
      state.SkipWithError("a program ended during the idle window");
      return;
    }
    auto percent = [&](std::uint64_t before, std::uint64_t after) {
      return 100.0 * static_cast<double>(after - before) / ticks_per_second / elapsed;
    };
    const double bare_pct = percent(bare_before.cpu_ticks, bare_after.cpu_ticks);
    const double fed_pct = percent(fed_before.cpu_ticks, fed_after.cpu_ticks);
    const double vexa_pct = percent(vexa_before.cpu_ticks, vexa_after.cpu_ticks);
    // The ticks of a tree's root process alone.
    const auto root_ticks = [](const TreeSample& sample, pid_t pid) -> std::uint64_t {
      const auto it = sample.ticks_by_pid.find(pid);
      return it != sample.ticks_by_pid.end() ? it->second.second : 0;
    };
    const auto own_ticks = [&, pid = vexa.child.pid()](const TreeSample& sample) { return root_ticks(sample, pid); };
    state.counters["bare_cpu_pct"] = bare_pct;
    state.counters["fed_cpu_pct"] = fed_pct;
    state.counters["vexa_cpu_pct"] = vexa_pct;
    const double vexa_program_pct = percent(own_ticks(vexa_before), own_ticks(vexa_after));
    state.counters["vexa_program_cpu_pct"] = vexa_program_pct;
    state.counters["cpu_ratio"] = bare_pct > 0 ? vexa_pct / bare_pct : 0;
    state.counters["fed_cpu_ratio"] = fed_pct > 0 ? vexa_pct / fed_pct : 0;
    state.counters["bare_rss_mb"] = static_cast<double>(bare_after.rss_kb) / 1024;
    state.counters["vexa_rss_mb"] = static_cast<double>(vexa_after.rss_kb) / 1024;
    state.counters["rss_ratio"] =
        bare_after.rss_kb > 0 ? static_cast<double>(vexa_after.rss_kb) / static_cast<double>(bare_after.rss_kb) : 0;
    state.counters["bare_rss_peak_mb"] = static_cast<double>(bare_peak_kb) / 1024;
    state.counters["vexa_rss_peak_mb"] = static_cast<double>(vexa_peak_kb) / 1024;
    state.counters["page_msgs_per_s"] = static_cast<double>(page_after.messages - page_before.messages) / elapsed;
    state.counters["page_kb_per_s"] = static_cast<double>(page_after.bytes - page_before.bytes) / 1024 / elapsed;
    state.counters["bare_mutations_per_s"] =
        static_cast<double>(bare_mutations_after - bare_mutations_before) / elapsed;
    state.counters["fed_mutations_per_s"] =
        static_cast<double>(last_mutations(fed_probe) - fed_mutations_before) / elapsed;
    state.counters["vexa_mutations_per_s"] =
        static_cast<double>(vexa_mutations_after - vexa_mutations_before) / elapsed;
    state.counters["service_cpu_pct"] = percent(service_before.cpu_ticks, service_after.cpu_ticks);
    // The connection's floor: the bare ticker's two processes, the program's side (the root) and
    // the service's (its child).
    state.counters["ticker_program_cpu_pct"] = percent(ticker_before.cpu_ticks, ticker_after.cpu_ticks);
    state.counters["ticker_service_cpu_pct"] = percent(ticker_before.other_ticks(), ticker_after.other_ticks());
    // The program's own floor: the fed window's process and the ticker's program side.
    const double fed_program_pct =
        percent(root_ticks(fed_before, fed.child.pid()), root_ticks(fed_after, fed.child.pid()));
    const double floor_pct = fed_program_pct + percent(ticker_before.cpu_ticks, ticker_after.cpu_ticks);
    state.counters["fed_program_cpu_pct"] = fed_program_pct;
    state.counters["vexa_program_floor_pct"] = floor_pct;
    state.counters["vexa_program_floor_ratio"] = floor_pct > 0 ? vexa_program_pct / floor_pct : 0;
    state.counters["idle_s"] = elapsed;
    state.counters["vexa_children_cpu_pct"] = percent(vexa_before.other_ticks(), vexa_after.other_ticks());

    // The same processes read from their live threads' schedstat, as from outside.
    auto run_pct = [&](const std::map<pid_t, std::uint64_t>& before, const std::map<pid_t, std::uint64_t>& after) {
      return 100.0 * static_cast<double>(run_ns_since(before, after)) / 1e9 / elapsed;
    };
    const double bare_run_pct = run_pct(bare_before.run_ns_by_thread, bare_after.run_ns_by_thread);
    const double fed_run_pct = run_pct(fed_before.run_ns_by_thread, fed_after.run_ns_by_thread);
    const double vexa_run_pct = run_pct(vexa_before.run_ns_by_thread, vexa_after.run_ns_by_thread);
    const double vexa_program_run_pct = run_pct(vexa_before.root_run_ns_by_thread, vexa_after.root_run_ns_by_thread);
    const double fed_program_run_pct = run_pct(fed_before.root_run_ns_by_thread, fed_after.root_run_ns_by_thread);
    const double ticker_run_pct = run_pct(ticker_before.root_run_ns_by_thread, ticker_after.root_run_ns_by_thread);
    const double floor_run_pct = fed_program_run_pct + ticker_run_pct;
    state.counters["bare_schedstat_cpu_pct"] = bare_run_pct;
    state.counters["fed_schedstat_cpu_pct"] = fed_run_pct;
    state.counters["vexa_schedstat_cpu_pct"] = vexa_run_pct;
    state.counters["vexa_program_schedstat_cpu_pct"] = vexa_program_run_pct;
    state.counters["vexa_program_floor_schedstat_pct"] = floor_run_pct;
    state.counters["vexa_program_floor_schedstat_ratio"] = floor_run_pct > 0 ? vexa_program_run_pct / floor_run_pct : 0;
    for (const auto& [side, ticks, run] :
         {std::tuple{"bare", bare_pct, bare_run_pct},
          {"fed", fed_pct, fed_run_pct},
          {"VEXA", vexa_pct, vexa_run_pct},
          {"VEXA.exe", vexa_program_pct, vexa_program_run_pct},
          {"fed window's own process", fed_program_pct, fed_program_run_pct},
          {"ticker program side", percent(ticker_before.cpu_ticks, ticker_after.cpu_ticks), ticker_run_pct}})
      std::fprintf(stderr, "%s: %.3f %% of one core by clock ticks, %.3f %% by live threads' schedstat\n", side, ticks,
                   run);

    // Where the time went, process by process, and what went to the pages, event by event.
    auto report = [&](const char* side, const TreeSample& before, const TreeSample& after) {
      for (const auto& [pid, entry] : after.ticks_by_pid) {
        const auto was = before.ticks_by_pid.find(pid);
        const std::uint64_t from = was != before.ticks_by_pid.end() ? was->second.second : 0;
        std::fprintf(stderr, "%s: %s (pid %d) %.3f %% of one core\n", side, entry.first.c_str(), pid,
                     percent(from, entry.second));
      }
    };
    report("bare", bare_before, bare_after);
    report("fed", fed_before, fed_after);
    report("VEXA", vexa_before, vexa_after);
    for (const auto& [thread, ticks] : vexa_threads_after) {
      const auto was = vexa_threads_before.find(thread);
      const std::uint64_t from = was != vexa_threads_before.end() ? std::min(was->second, ticks) : 0;
      if (ticks > from)
        std::fprintf(stderr, "VEXA.exe thread %s: %.3f %% of one core\n", thread.c_str(), percent(from, ticks));
    }
    for (const auto& [program, kb] : vexa_after.other_rss_kb_by_program)
      std::fprintf(stderr, "VEXA child %s: %.1f MB resident (not counted)\n", program.c_str(),
                   static_cast<double>(kb) / 1024);
    for (const auto& [name, counted] : page_after.by_event) {
      const auto was = page_before.by_event.find(name);
      const auto messages = counted.first - (was != page_before.by_event.end() ? was->second.first : 0);
      const auto bytes = counted.second - (was != page_before.by_event.end() ? was->second.second : 0);
      if (messages > 0)
        std::fprintf(stderr, "to the page: %s %.2f per s, %.0f bytes per s\n", name.c_str(),
                     static_cast<double>(messages) / elapsed, static_cast<double>(bytes) / elapsed);
    }
    // Counted from each page's start, settling included.
    for (const auto& [side, probe] : {std::pair{"bare", bare_probe}, {"fed", fed_probe}, {"VEXA", vexa_probe}})
      std::fprintf(stderr, "%s page changed most: %s\n", side, last_changed(probe).c_str());
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_DesktopWindow_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
