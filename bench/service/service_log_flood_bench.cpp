// Growth of the product's logs under a flood from one local client. For each kind of flood a fresh
// root gets vexa_service.exe installed and started; once its start has settled, one client floods
// the pipe for the flood's duration and the growth over that time of every log the product writes
// (service.log and sensor_worker.log in ProgramData, the desktop program's and the overlay's logs in
// the per-user data folder, the service manager's output log of the service, each with its ".1")
// is measured, with the same measure of a service that no client speaks to as the baseline.
// BM_ServiceLogFlood/<i>, its label naming the flood:
//   idle                                  no client (the service's own steady state)
//   vpn_hello                             one connection sending VPN hello requests in bursts,
//                                         reading the answers between bursts
//   vpn_remove                            the same with VPN remove-interface requests
//   vpn_split_tunnel                      the same with split-tunnel updates (each of its own id)
//   connect_drop                          connections to the pipe closed at once, before the key
//                                         exchange
//   handshake_drop                        connections closed right after a handshake and its replies
//   schema_mismatch                       connections presenting another schema's handshake
//   bad_frame                             connections sending one frame that is no client message
//                                         after the handshake, then closed
//   non_reading                           one connection sending VPN hello requests and never
//                                         reading an answer
// Counters: log_bytes (growth of all logs over the flood), mb_per_hour (that growth extrapolated to
// an hour; the goal is at most 1), <file>_bytes (each log's own growth),
// actions (requests or connections made), running (1 while the service still runs after it),
// served_after_ms (how long the desktop program, started the moment the flood ends, waits from its
// connect for the handshake's reply, the system snapshot and the games registry; the goal is under
// 1,000 ms). The service runs from a folder of its own with this program beside it as VEXA.exe,
// which started with --desktop-client speaks to the service as the desktop program does: the
// service knows it by its file, as it knows the installed desktop program.
// BM_ServiceAfterEveryFlood runs the whole list above against one service, one flood after the
// other (VEXA_BENCH_FLOOD_SECONDS / 4 each), then reports running and served_after_ms the same way,
// its flooding connections still open.
// VEXA_BENCH_FLOOD_SECONDS sets the duration (default 60), VEXA_BENCH_BIN_DIR the folder of the
// programs (default this build's).

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/support/root_command.h"
#include "tests/support/root_processes.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace host = platform::host;
namespace svc = platform::svc;
using service::platform_windows::testing::TestClient;

const std::string kBin = [] {
  const char* dir = std::getenv("VEXA_BENCH_BIN_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VEXA_BIN_DIR);
}();

std::chrono::seconds flood_duration() {
  const char* text = std::getenv("VEXA_BENCH_FLOOD_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

constexpr std::size_t kVpnResponseIndex = 14;  // ServerMessage::Vpn
constexpr std::size_t kBurst = 50;             // requests per burst, well below the VPN host's queue

// One installed, running service in a root of its own; everything of the root is stopped and the
// root removed at the end.
class FloodedService {
 public:
  FloodedService() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-log-flood-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~FloodedService() {
    rt_.shutdown();
    if (scm_) {
      if (const auto pid = service_pid(); pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (!root_.empty()) {
      stop_processes_of_root(root_);
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  FloodedService(const FloodedService&) = delete;
  FloodedService& operator=(const FloodedService&) = delete;

  // Installed and RUNNING, its pipe served and its start logged; an error text if not.
  std::string start() {
    if (root_.empty()) return "no temporary folder";
    std::error_code ec;
    std::filesystem::create_directories(installation_folder(), ec);
    if (auto placed = place(kBin + "/vexa_service.exe", "vexa_service.exe"); !placed.empty()) return placed;
    if (auto placed = place(std::filesystem::read_symlink("/proc/self/exe", ec), "VEXA.exe"); !placed.empty())
      return placed;
    const auto installed =
        run(kBin + "/vexa_host.exe install --service-binary " + (installation_folder() / "vexa_service.exe").string());
    if (installed.exit_code != 0) return "install failed: " + installed.output;
    auto scm = host::HostServiceControlManager::open(root_);
    if (!scm) return "no service table";
    scm_ = std::move(*scm);
    platform_ = host::make_platform(root_);
    if (const auto started = run(kBin + "/sc.exe start VEXAService"); started.exit_code != 0)
      return "the service did not start: " + started.output;
    const auto until = Clock::now() + 20s;
    while (!std::filesystem::exists(pipe_socket())) {
      if (Clock::now() >= until) return "the pipe was not served";
      std::this_thread::sleep_for(10ms);
    }
    // What a start writes (workers, hosts, first scans) is not the flood's: wait until the log has
    // stayed the same size for 2 s, at most 30 s.
    auto size = log_size();
    auto quiet_since = Clock::now();
    const auto settle_until = Clock::now() + 30s;
    while (Clock::now() - quiet_since < 2s && Clock::now() < settle_until) {
      std::this_thread::sleep_for(100ms);
      if (const auto now = log_size(); now != size) {
        size = now;
        quiet_since = Clock::now();
      }
    }
    return "";
  }

  // Every log file of the product in the root, by its path relative to the root.
  std::map<std::string, std::uintmax_t> log_sizes() const {
    std::map<std::string, std::uintmax_t> out;
    const auto add_logs_below = [&](const std::filesystem::path& folder) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file() || (!name.ends_with(".log") && !name.ends_with(".log.1"))) continue;
        std::error_code size_ec;
        const auto size = std::filesystem::file_size(it->path(), size_ec);
        out[std::filesystem::relative(it->path(), root_).string()] = size_ec ? 0 : size;
      }
    };
    add_logs_below(root_ / "drives" / "C" / "ProgramData" / "VEXA");
    add_logs_below(root_ / "drives" / "C" / "Users");
    add_logs_below(root_ / "scm" / "logs");
    return out;
  }
  std::uintmax_t log_size() const {
    std::uintmax_t total = 0;
    for (const auto& [name, size] : log_sizes()) total += size;
    return total;
  }
  // What the logs gained since `before` (lines of service.log and sensor_worker.log).
  std::string log_from(const std::map<std::string, std::uintmax_t>& before) const {
    std::string out;
    for (const auto& [name, size] : log_sizes()) {
      const auto it = before.find(name);
      const std::uintmax_t offset = it == before.end() ? 0 : it->second;
      if (size <= offset) continue;
      std::ifstream in(root_ / name, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      std::stringstream s;
      s << in.rdbuf();
      out += s.str();
    }
    return out;
  }
  bool running() {
    auto manager = scm_->open_manager(svc::kScManagerAllAccess);
    if (!manager) return false;
    auto h = scm_->open_service(*manager, "VEXAService", svc::kServiceQueryStatus);
    if (!h) return false;
    auto status = scm_->query_service_status(*h);
    return status && status->status.current_state == svc::kRunning;
  }

  // The milliseconds the desktop program (this program as VEXA.exe beside the service) waited from
  // its connect to being served; -1 when it was not served.
  double desktop_served_ms() const {
    const auto ran = run((installation_folder() / "VEXA.exe").string() + " --desktop-client");
    const auto at = ran.output.find("served-ms=");
    return at == std::string::npos ? -1 : std::strtod(ran.output.c_str() + at + 10, nullptr);
  }

  std::unique_ptr<TestClient> open_client() {
    return TestClient::open_when_served(*platform_.pipes, rt_.executor(), service::platform_windows::kServicePipePath);
  }
  // Past the key exchange and a handshake of `envelope`; nothing when the service did not answer.
  std::unique_ptr<TestClient> handshaken_client(const codec::HandshakeEnvelope& envelope, bool read_replies) {
    auto client = open_client();
    if (!client) return nullptr;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(envelope));
    // The handshake's reply, the system snapshot and the games registry.
    if (read_replies && (!client->read_frame() || !client->read_frame() || !client->read_frame())) return nullptr;
    return client;
  }

  // A raw connection to the pipe's socket, closed at once; false when it could not connect.
  bool connect_and_close() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = pipe_socket().string();
    if (path.size() >= sizeof address.sun_path) {
      ::close(fd);
      return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

 private:
  vexa::testing::CommandRun run(const std::string& command) const { return vexa::testing::run_on_root(root_, command); }
  std::uint32_t service_pid() {
    auto manager = scm_->open_manager(svc::kScManagerAllAccess);
    if (!manager) return 0;
    auto h = scm_->open_service(*manager, "VEXAService", svc::kServiceQueryStatus);
    if (!h) return 0;
    auto status = scm_->query_service_status(*h);
    return status ? status->process_id : 0;
  }
  std::filesystem::path pipe_socket() const { return root_ / "pipes" / "vexa-service-pipe"; }
  std::filesystem::path installation_folder() const { return root_ / "installed"; }
  // `program` as `name` in the installation folder (a hard link, else a copy); an error text if not.
  std::string place(const std::filesystem::path& program, const std::string& name) const {
    const auto target = installation_folder() / name;
    std::error_code ec;
    std::filesystem::create_hard_link(program, target, ec);
    if (ec) std::filesystem::copy_file(program, target, ec);
    return ec ? "cannot place " + program.string() + " as " + target.string() + ": " + ec.message() : "";
  }

  std::filesystem::path root_;
  std::unique_ptr<host::HostServiceControlManager> scm_;
  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "log-flood-bench", .worker_threads = 2}};
};

// One step of a flood: what it did (requests or connections); 0 when it could not go on.
using FloodStep = std::function<std::size_t(FloodedService&)>;

// Bursts of requests (`request(i)` the i-th) on one connection, the answers read between bursts as
// the desktop reads them; a new connection when the service ended one.
FloodStep request_flood(std::function<ipc::VpnRequest(std::uint64_t)> request) {
  auto client = std::make_shared<std::unique_ptr<TestClient>>();
  auto sent = std::make_shared<std::uint64_t>(0);
  return [request, client, sent](FloodedService& service) -> std::size_t {
    if (!*client) *client = service.handshaken_client(ipc::service_pipe_handshake_envelope(), true);
    if (!*client) return 0;
    for (std::size_t i = 0; i < kBurst; ++i)
      (*client)->send_frame(*ipc::encode_client_message_to_vec(ipc::client::Vpn{request((*sent)++)}));
    std::size_t answers = 0;
    while (answers < kBurst) {
      auto got = (*client)->read_frame(3s);
      if (!got) {
        client->reset();
        break;
      }
      auto message = ipc::decode_server_message(*got);
      if (message && message->index() == kVpnResponseIndex) ++answers;
    }
    return kBurst;
  };
}

struct Flood {
  const char* name;
  std::function<FloodStep()> make;  // nothing for the baseline
};

const std::vector<Flood>& floods() {
  static const std::vector<Flood> all = {
      {"idle", nullptr},
      {"vpn_hello", [] { return request_flood([](std::uint64_t) { return ipc::VpnRequest(ipc::vpn::Hello{}); }); }},
      {"vpn_remove",
       [] { return request_flood([](std::uint64_t) { return ipc::VpnRequest(ipc::vpn::RemoveInterface{}); }); }},
      {"vpn_split_tunnel",
       [] {
         return request_flood(
             [](std::uint64_t i) { return ipc::VpnRequest(ipc::vpn::UpdateSplitTunnel{.request_id = 1000 + i}); });
       }},
      {"connect_drop",
       [] { return FloodStep([](FloodedService& s) -> std::size_t { return s.connect_and_close() ? 1 : 0; }); }},
      {"handshake_drop",
       [] {
         return FloodStep([](FloodedService& s) -> std::size_t {
           auto client = s.handshaken_client(ipc::service_pipe_handshake_envelope(), true);
           if (!client) return 0;
           client->close();
           return 1;
         });
       }},
      {"schema_mismatch",
       [] {
         return FloodStep([](FloodedService& s) -> std::size_t {
           auto envelope = ipc::service_pipe_handshake_envelope();
           envelope.secondary_to_primary_signature = std::string(64, '0');
           auto client = s.handshaken_client(envelope, false);
           if (!client) return 0;
           (void)client->sees_end();
           return 1;
         });
       }},
      {"bad_frame",
       [] {
         return FloodStep([](FloodedService& s) -> std::size_t {
           auto client = s.handshaken_client(ipc::service_pipe_handshake_envelope(), true);
           if (!client) return 0;
           client->send_frame({0xff, 0xff, 0xff, 0xff, 0x0f});
           (void)client->sees_end(1s);
           return 1;
         });
       }},
      {"non_reading",
       [] {
         auto client = std::make_shared<std::unique_ptr<TestClient>>();
         return FloodStep([client](FloodedService& s) -> std::size_t {
           if (!*client) *client = s.handshaken_client(ipc::service_pipe_handshake_envelope(), false);
           if (!*client) return 0;
           try {
             (*client)->send_frames(*ipc::encode_client_message_to_vec(ipc::client::Vpn{ipc::vpn::Hello{}}), kBurst);
           } catch (const std::exception&) {
             client->reset();  // the service ended the connection: the next step opens another
             return 1;
           }
           std::this_thread::sleep_for(10ms);
           return kBurst;
         });
       }},
  };
  return all;
}

// The lines of `text` with digits blanked, most frequent first, as "count x line".
std::string commonest_lines(const std::string& text, std::size_t top) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> lines;  // shape -> count, bytes
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string shape = line;
    for (char& c : shape)
      if (c >= '0' && c <= '9') c = '#';
    auto& [count, bytes] = lines[shape];
    ++count;
    bytes += line.size() + 1;
  }
  std::vector<std::pair<std::size_t, std::string>> by_bytes;
  for (const auto& [shape, counted] : lines)
    by_bytes.emplace_back(counted.second, std::to_string(counted.first) + " x " + shape);
  std::sort(by_bytes.rbegin(), by_bytes.rend());
  std::string out;
  for (std::size_t i = 0; i < by_bytes.size() && i < top; ++i)
    out += "    " + std::to_string(by_bytes[i].first) + " B  " + by_bytes[i].second + "\n";
  return out;
}

std::string fmt_file_growth(const std::string& name, double grown) {
  char line[512];
  std::snprintf(line, sizeof line, "    %+.0f B  %s\n", grown, name.c_str());
  return line;
}

// The desktop program's side of --desktop-client (VEXA_HOST_ROOT names the root): connects, makes the
// key exchange and the handshake, reads the reply, the snapshot and the games registry, and prints
// "served-ms=N" (from the connect), or "served-ms=-1" when the service did not serve it.
int desktop_client_main() {
  const char* root = std::getenv("VEXA_HOST_ROOT");
  if (root == nullptr || *root == '\0') {
    std::printf("served-ms=-1 (no VEXA_HOST_ROOT)\n");
    return 1;
  }
  auto platform = host::make_platform(root);
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "desktop-client", .worker_threads = 1}};
  const auto opened = Clock::now();
  double waited = -1;
  try {
    auto client =
        TestClient::open_when_served(*platform.pipes, rt.executor(), service::platform_windows::kServicePipePath);
    if (client) {
      client->key_exchange();
      client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
      if (client->read_frame() && client->read_frame() && client->read_frame())
        waited = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
      client->close();
    }
  } catch (const std::exception&) {
    waited = -1;  // the service ended the connection, or never answered the key exchange
  }
  rt.shutdown();
  std::printf("served-ms=%.1f\n", waited);
  return waited < 0 ? 1 : 0;
}

double served_after_ms(FloodedService& service) { return service.desktop_served_ms(); }

// Runs one flood's steps for `duration`: the actions made and the steps that made none.
std::pair<std::size_t, std::size_t> run_flood(FloodedService& service, const FloodStep& step,
                                              std::chrono::steady_clock::duration duration) {
  const auto started = Clock::now();
  std::size_t actions = 0;
  std::size_t failures = 0;
  while (Clock::now() - started < duration) {
    if (!step) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    std::size_t did = 0;
    try {
      did = step(service);
    } catch (const std::exception&) {
      did = 0;  // the service ended the connection mid-exchange
    }
    actions += did;
    if (did == 0 && ++failures > 1000) break;
  }
  return {actions, failures};
}

void BM_ServiceLogFlood(benchmark::State& state) {
  const auto& flood = floods().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(flood.name);
  const auto duration = flood_duration();
  for (auto _ : state) {
    FloodedService service;
    if (auto failed = service.start(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    FloodStep step = flood.make ? flood.make() : FloodStep();
    const auto before_files = service.log_sizes();
    const auto before = service.log_size();
    const auto started = Clock::now();
    const auto [actions, failures] = run_flood(service, step, duration);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const auto grown = service.log_size() - before;
    const double mb_per_hour = static_cast<double>(grown) * 3600.0 / elapsed / 1e6;
    state.counters["log_bytes"] = static_cast<double>(grown);
    std::string per_file;
    for (const auto& [name, size] : service.log_sizes()) {
      const auto it = before_files.find(name);
      const auto file_grown = static_cast<double>(size) - (it == before_files.end() ? 0.0 : double(it->second));
      state.counters[std::filesystem::path(name).filename().string() + "_bytes"] = file_grown;
      per_file += fmt_file_growth(name, file_grown);
    }
    state.counters["mb_per_hour"] = mb_per_hour;
    state.counters["actions"] = static_cast<double>(actions);
    state.counters["failed_steps"] = static_cast<double>(failures);
    const auto served_ms = served_after_ms(service);
    state.counters["running"] = service.running() ? 1 : 0;
    state.counters["served_after_ms"] = served_ms;
    std::printf(
        "%s: %zu actions in %.1f s, all logs +%ju B (%.3f MB/h), a desktop client served after %.0f ms:\n"
        "%slargest line shapes:\n%s",
        flood.name, actions, elapsed, grown, mb_per_hour, served_ms, per_file.c_str(),
        commonest_lines(service.log_from(before_files), 6).c_str());
    std::fflush(stdout);
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_ServiceLogFlood)->DenseRange(0, 8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ServiceAfterEveryFlood(benchmark::State& state) {
  const auto each = std::max<std::chrono::steady_clock::duration>(flood_duration() / 4, 1s);
  for (auto _ : state) {
    FloodedService service;
    if (auto failed = service.start(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    const auto started = Clock::now();
    std::string per_flood;
    // Every flood's connections stay open (the non-reading sender's unread answers too) while the
    // desktop client connects at the end.
    std::vector<FloodStep> steps;
    for (const auto& flood : floods()) {
      if (!flood.make) continue;
      steps.push_back(flood.make());
      const auto [actions, failures] = run_flood(service, steps.back(), each);
      per_flood += "    " + std::string(flood.name) + ": " + std::to_string(actions) + " actions, " +
                   std::to_string(failures) + " failed steps\n";
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const bool running = service.running();
    const auto served_ms = served_after_ms(service);
    state.counters["running"] = running ? 1 : 0;
    state.counters["served_after_ms"] = served_ms;
    std::printf(
        "every flood, one after the other, for %.1f s:\n%sthe service %s; a desktop client served after %.0f ms\n",
        elapsed, per_flood.c_str(), running ? "runs" : "DOES NOT RUN", served_ms);
    std::fflush(stdout);
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_ServiceAfterEveryFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vexa

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--desktop-client") return vexa::desktop_client_main();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
