// present_feed.exe: presents of one swap chain of a process, written to the running frame-capture
// session's feed (host_frame_presents.h) as if that process rendered frames. Acts on
// VEXA_HOST_ROOT; times are the performance counter (10 MHz, shared by every process).
//
//   present_feed.exe --pid N [--fps F] [--jitter FRACTION] [--drop-every K]
//                    [--background-at S --background-for S --background-fps F]
//                    [--swap-chain ID] [--seconds S] [--seed X] [--session NAME]
//
//   --pid N             the presenting process (required)
//   --fps F             frames per second in the foreground (default 60)
//   --jitter FRACTION   each frame interval varies by up to ± FRACTION of itself (default 0)
//   --drop-every K      every K-th present is not displayed (default 0: none)
//   --background-*      from S seconds on, for S seconds, F presents per second, none displayed
//   --swap-chain ID     the swap chain (default 1)
//   --seconds S         how long to present (default 5)
//   --seed X            seed of the jitter (default 1)
//   --session NAME      the capture session to feed (default VexaFrameMonitor)
//
// Each present has its start, 0.2 ms in Present, GPU start 0.3 ms after the start, GPU busy half
// the frame interval, video busy a twentieth of it, ready after the GPU work, and when displayed
// one application entry (kind 0) 1 ms after ready with final state 1. It waits up to 10 s for the
// session's feed, sends each present at its start time, and prints "sent N presents".
// Exit codes: 0 done, 1 bad arguments, 2 no session to feed (or the feed closed).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/host_frame_presents.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/host/unix_socket_address.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_time.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

namespace {

constexpr std::string_view kUsage =
    "usage: present_feed.exe --pid N [--fps F] [--jitter FRACTION] [--drop-every K]\n"
    "                        [--background-at S --background-for S --background-fps F]\n"
    "                        [--swap-chain ID] [--seconds S] [--seed X] [--session NAME]\n";

struct Options {
  std::uint32_t pid = 0;
  double fps = 60;
  double jitter = 0;
  std::uint64_t drop_every = 0;
  std::optional<double> background_at;
  double background_for = 0;
  double background_fps = 5;
  std::uint64_t swap_chain = 1;
  double seconds = 5;
  std::uint64_t seed = 1;
  std::string session = "VexaFrameMonitor";
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  bool has_pid = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (i + 1 >= argc) return std::nullopt;
      const std::string value = argv[++i];
      if (arg == "--pid") {
        o.pid = static_cast<std::uint32_t>(std::stoul(value));
        has_pid = true;
      } else if (arg == "--fps") {
        o.fps = std::stod(value);
      } else if (arg == "--jitter") {
        o.jitter = std::stod(value);
      } else if (arg == "--drop-every") {
        o.drop_every = std::stoull(value);
      } else if (arg == "--background-at") {
        o.background_at = std::stod(value);
      } else if (arg == "--background-for") {
        o.background_for = std::stod(value);
      } else if (arg == "--background-fps") {
        o.background_fps = std::stod(value);
      } else if (arg == "--swap-chain") {
        o.swap_chain = std::stoull(value);
      } else if (arg == "--seconds") {
        o.seconds = std::stod(value);
      } else if (arg == "--seed") {
        o.seed = std::stoull(value);
      } else if (arg == "--session") {
        o.session = value;
      } else {
        return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!has_pid || !(o.fps > 0) || !(o.background_fps > 0) || o.jitter < 0 || o.jitter >= 1) return std::nullopt;
  return o;
}

std::uint64_t now_qpc() { return static_cast<std::uint64_t>(platform::query_performance_counter()); }

// Connects to the session's feed, trying for up to 10 s (the capture may still be starting).
host::UniqueFd connect_feed(const std::string& session) {
  const auto path = host::feed_socket_path(host::host_root(), platform::utf8_to_utf16(session));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    host::UniqueFd holder;
    auto address = host::unix_socket_address(path, holder);
    host::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (address && fd.valid() &&
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
      return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return host::UniqueFd();
}

bool write_all(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--help") {
    fmt::print("{}", kUsage);
    return 0;
  }
  const auto options = parse(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}", kUsage);
    return 1;
  }
  const auto& o = *options;
  const host::UniqueFd feed = connect_feed(o.session);
  if (!feed.valid()) {
    fmt::print("no capture session {} to feed\n", o.session);
    return 2;
  }
  constexpr double kTicksPerSecond = static_cast<double>(platform::kPerformanceFrequency);
  constexpr double kTicksPerMs = kTicksPerSecond / 1000.0;
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  const std::uint64_t first = now_qpc();
  const auto end = first + static_cast<std::uint64_t>(o.seconds * kTicksPerSecond);
  std::uint64_t start = first;
  std::uint64_t sent = 0;
  for (std::uint64_t index = 0; start < end; ++index) {
    const double at_seconds = static_cast<double>(start - first) / kTicksPerSecond;
    const bool background =
        o.background_at && at_seconds >= *o.background_at && at_seconds < *o.background_at + o.background_for;
    const double interval = kTicksPerSecond / (background ? o.background_fps : o.fps);
    const bool dropped = o.drop_every != 0 && index % o.drop_every == o.drop_every - 1;

    platform::PresentEvent p;
    p.process_id = o.pid;
    p.swap_chain = o.swap_chain;
    p.timing.start_qpc = start;
    p.timing.time_in_present = static_cast<std::uint64_t>(0.2 * kTicksPerMs);
    p.timing.gpu_start_qpc = start + static_cast<std::uint64_t>(0.3 * kTicksPerMs);
    p.timing.gpu_busy = static_cast<std::uint64_t>(interval / 2);
    p.timing.ready_qpc = p.timing.gpu_start_qpc + p.timing.gpu_busy;
    p.timing.gpu_video_busy = static_cast<std::uint64_t>(interval / 20);
    if (!background && !dropped) {
      p.final_state = platform::kPresentDisplayed;
      p.displayed.push_back({0, p.timing.ready_qpc + static_cast<std::uint64_t>(kTicksPerMs)});
    }
    const std::uint64_t now = now_qpc();
    if (start > now) std::this_thread::sleep_for(std::chrono::nanoseconds((start - now) * 100));
    if (!write_all(feed.get(), host::present_feed_line(p))) {
      fmt::print("sent {} presents\nthe feed closed\n", sent);
      return 2;
    }
    ++sent;
    start += static_cast<std::uint64_t>(interval * (1.0 + o.jitter * spread(rng)));
  }
  fmt::print("sent {} presents\n", sent);
  return 0;
}
