// A steady stream of short-lived processes, for the benchmarks that measure what programs started
// elsewhere on the computer cost a listener to the kernel's process events:
//   process_starter.exe [--rate N] [--seconds S] [--program PATH]
// starts PATH (default /bin/true, with no arguments and this process's environment) N times a
// second (default 100) for S seconds (default 60). Each start is due at a fixed time from the
// first, so one that comes late does not move the ones after it; children are reaped as they end.
// At the end (or at SIGTERM/SIGINT) it waits for its children and prints one line,
//   started <count> in <seconds> s (<rate> a second)
// where seconds run from the first start to the last child's end. Exit status 0, 2 on bad usage,
// 1 when no start succeeded.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

volatile sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void reap_ended() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

int usage(const char* text) {
  std::fprintf(stderr, "%s", text);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: process_starter.exe [--rate N] [--seconds S] [--program PATH]\n"
      "  starts PATH (default /bin/true) N times a second (default 100) for S seconds (default 60),\n"
      "  then prints: started <count> in <seconds> s (<rate> a second)\n";
  double rate = 100;
  double seconds = 60;
  std::string program = "/bin/true";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (i + 1 >= argc) return usage(kUsage);
    const char* value = argv[++i];
    if (arg == "--rate")
      rate = std::strtod(value, nullptr);
    else if (arg == "--seconds")
      seconds = std::strtod(value, nullptr);
    else if (arg == "--program")
      program = value;
    else
      return usage(kUsage);
  }
  if (!(rate > 0) || !(seconds > 0)) return usage(kUsage);

  struct sigaction stop {};
  stop.sa_handler = request_stop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);

  char* child_argv[] = {program.data(), nullptr};
  const auto gap_ns = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t first_ns = now_ns();
  const std::int64_t end_ns = first_ns + static_cast<std::int64_t>(seconds * 1e9);
  std::uint64_t started = 0;
  for (std::int64_t due = first_ns; due < end_ns && stop_requested == 0; due += gap_ns) {
    const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR && stop_requested == 0) {}
    if (stop_requested != 0) break;
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv, environ) == 0) ++started;
    reap_ended();
  }
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {}
  const double elapsed = static_cast<double>(now_ns() - first_ns) / 1e9;
  std::printf("started %llu in %.3f s (%.2f a second)\n", static_cast<unsigned long long>(started), elapsed,
              elapsed > 0 ? static_cast<double>(started) / elapsed : 0.0);
  return started > 0 ? 0 : 1;
}
