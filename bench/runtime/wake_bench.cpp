// What one wake-up of a waiting task costs: the CPU the whole process spends per wake, for a task
// of the runtime waiting as the program's connection does (`select` over its token, its queue and
// its tick), beside the same wait written bare on asio and bare on epoll.
//
//   Tick:    the tick falls due every period; nothing else happens.
//   Message: another thread sends an item every period; the tick never falls due.
//   Read:    another thread writes a 16-byte frame to a local socket every period; the task reads
//            it as the service's receive loop does (`select` over its token, the read as work of
//            its own and an idle deadline that never falls due).
//
// Counters: `cpu_us_per_wake` (process CPU, user and system, over the wakes) and `wakes`.
// Arguments: the period in milliseconds (1, or the connection's 50), then for the runtime its
// worker threads (the peers run on one). A run lasts about five seconds whatever the period.

#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include <asio.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"

namespace {

using namespace std::chrono_literals;
namespace rt = vexa::runtime;

constexpr auto kRunLength = 5s;
constexpr auto kNeverDue = 1h;

struct Pace {
  std::chrono::milliseconds period;
  int wakes;
};

Pace pace_of(const benchmark::State& state) {
  const std::chrono::milliseconds period{state.range(0)};
  return Pace{period, static_cast<int>(kRunLength / period)};
}

double process_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Measures `run` (which returns after `pace.wakes` wakes) and reports the CPU per wake.
template <typename Run>
void measure(benchmark::State& state, Pace pace, Run run) {
  double cpu = 0;
  std::int64_t wakes = 0;
  for (auto _ : state) {
    const double before = process_cpu_us();
    run();
    cpu += process_cpu_us() - before;
    wakes += pace.wakes;
  }
  state.counters["cpu_us_per_wake"] = cpu / static_cast<double>(wakes);
  state.counters["wakes"] = static_cast<double>(wakes);
}

// Calls `send` every period, `pace.wakes` times, on absolute times.
template <typename Send>
void feed(Pace pace, Send send) {
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < pace.wakes; ++i) {
    next += pace.period;
    std::this_thread::sleep_until(next);
    send();
  }
}

// The connection's wait: the token, the queue and the tick, until `wanted` wakes have come. The
// token and the queue outlive the task: the caller waits for `done`.
asio::awaitable<void> runtime_waiter(const rt::CancellationToken& token, const rt::Receiver<int>& queue,
                                     rt::Clock::duration tick, int wanted, std::promise<void>* done) {
  auto ticker = rt::Interval(tick, rt::Clock::now() + tick);
  for (int woke = 0; woke < wanted;) {
    auto got = co_await rt::select(token.on_cancelled(), queue.on_recv(), ticker.on_tick());
    if (got.index() == 0) break;
    ++woke;
  }
  done->set_value();
}

rt::RuntimeOptions runtime_options(const benchmark::State& state) {
  return rt::RuntimeOptions{.name = "bench-worker", .worker_threads = static_cast<std::size_t>(state.range(1))};
}

// The connection's wait on a runtime of the case's workers, woken by its tick or, when `fed`, by
// an item another thread sends every period (the tick then never falls due).
void wait_on_runtime(benchmark::State& state, bool fed) {
  const Pace pace = pace_of(state);
  rt::Runtime runtime(runtime_options(state));
  auto [tx, rx] = rt::make_channel<int>(128);
  rt::CancellationToken token;
  measure(state, pace, [&] {
    std::promise<void> done;
    auto task = runtime.spawn(runtime_waiter(token, rx, fed ? kNeverDue : pace.period, pace.wakes, &done));
    if (fed) feed(pace, [&] { (void)tx.try_send(1); });
    done.get_future().wait();
  });
  token.cancel();
}

void BM_Wake_Tick_Runtime(benchmark::State& state) { wait_on_runtime(state, false); }

// A thread that waits with epoll on `fd` until `wanted` wakes have come. `take(fd)` reads what
// woke it and returns how many wakes that completes, or -1 once the descriptor has ended.
template <typename Take>
std::thread epoll_waiter(int fd, int wanted, Take take) {
  return std::thread([fd, wanted, take]() mutable {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{.events = EPOLLIN, .data = {.fd = fd}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    for (int woke = 0; woke < wanted;) {
      epoll_event got{};
      if (::epoll_wait(ep, &got, 1, -1) != 1) continue;
      const int taken = take(fd);
      if (taken < 0) break;
      woke += taken;
    }
    ::close(ep);
  });
}

// The count a timerfd or an eventfd holds, taken (0 when there was none).
std::uint64_t take_count(int fd) {
  std::uint64_t count = 0;
  return ::read(fd, &count, sizeof count) == sizeof count ? count : 0;
}

void BM_Wake_Tick_BareAsio(benchmark::State& state) {
  const Pace pace = pace_of(state);
  measure(state, pace, [pace] {
    asio::io_context io(1);
    asio::steady_timer timer(io);
    int woke = 0;
    auto next = std::chrono::steady_clock::now() + pace.period;
    std::function<void(std::error_code)> on_tick = [&](std::error_code) {
      if (++woke == pace.wakes) return;
      next += pace.period;
      timer.expires_at(next);
      timer.async_wait(on_tick);
    };
    timer.expires_at(next);
    timer.async_wait(on_tick);
    std::thread worker([&] { io.run(); });
    worker.join();
  });
}

void BM_Wake_Tick_BareEpoll(benchmark::State& state) {
  const Pace pace = pace_of(state);
  measure(state, pace, [pace] {
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const auto ns = std::chrono::nanoseconds(pace.period).count();
    const timespec every_ts{ns / 1'000'000'000, ns % 1'000'000'000};
    const itimerspec every{every_ts, every_ts};
    ::timerfd_settime(timer, 0, &every, nullptr);
    epoll_waiter(timer, pace.wakes, [](int fd) { return take_count(fd) > 0 ? 1 : 0; }).join();
    ::close(timer);
  });
}

void BM_Wake_Message_Runtime(benchmark::State& state) { wait_on_runtime(state, true); }

void BM_Wake_Message_BareAsio(benchmark::State& state) {
  const Pace pace = pace_of(state);
  measure(state, pace, [pace] {
    asio::io_context io(1);
    auto guard = asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });
    int woke = 0;
    feed(pace, [&] { asio::post(io, [&] { ++woke; }); });
    guard.reset();
    worker.join();
    benchmark::DoNotOptimize(woke);
  });
}

void BM_Wake_Message_BareEpoll(benchmark::State& state) {
  const Pace pace = pace_of(state);
  measure(state, pace, [pace] {
    const int event = ::eventfd(0, EFD_CLOEXEC);
    auto worker = epoll_waiter(event, pace.wakes, [](int fd) { return static_cast<int>(take_count(fd)); });
    feed(pace, [&] {
      const std::uint64_t one = 1;
      (void)::write(event, &one, sizeof one);
    });
    worker.join();
    ::close(event);
  });
}

constexpr std::size_t kFrameBytes = 16;

// A connected pair of local stream sockets; the first end is read by the waiter, the second is
// written by the feeder.
struct SocketPair {
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~SocketPair() {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void write_frame() const {
    const std::array<std::uint8_t, kFrameBytes> frame{};
    (void)::write(fds[1], frame.data(), frame.size());
  }
  int fds[2] = {-1, -1};
};

asio::awaitable<bool> read_frame(asio::local::stream_protocol::socket& socket,
                                 std::array<std::uint8_t, kFrameBytes>& frame) {
  std::error_code ec;
  const std::size_t n =
      co_await asio::async_read(socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && n == frame.size();
}

asio::awaitable<void> runtime_reader(const rt::CancellationToken& token, int fd, int wanted, std::promise<void>* done) {
  asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor, asio::local::stream_protocol(),
                                              ::dup(fd));
  std::array<std::uint8_t, kFrameBytes> frame{};
  for (int woke = 0; woke < wanted;) {
    auto got =
        co_await rt::select(token.on_cancelled(), rt::on_complete(read_frame(socket, frame)), rt::after(kNeverDue));
    if (got.index() != 1 || !std::get<1>(got)) break;
    ++woke;
  }
  done->set_value();
}

// The receive loop runs on a set of its own thread, as the service's does.
void BM_Wake_Read_Runtime(benchmark::State& state) {
  const Pace pace = pace_of(state);
  rt::LocalSet set;
  set.start("bench-local");
  rt::CancellationToken token;
  measure(state, pace, [&] {
    SocketPair pair;
    std::promise<void> done;
    auto task = set.spawn(runtime_reader(token, pair.fds[0], pace.wakes, &done));
    feed(pace, [&] { pair.write_frame(); });
    done.get_future().wait();
  });
  token.cancel();
  set.join();
}

void BM_Wake_Read_BareAsio(benchmark::State& state) {
  const Pace pace = pace_of(state);
  measure(state, pace, [pace] {
    SocketPair pair;
    asio::io_context io(1);
    asio::local::stream_protocol::socket socket(io, asio::local::stream_protocol(), ::dup(pair.fds[0]));
    std::array<std::uint8_t, kFrameBytes> frame{};
    int woke = 0;
    std::function<void(std::error_code, std::size_t)> on_read = [&](std::error_code ec, std::size_t) {
      if (ec || ++woke == pace.wakes) return;
      asio::async_read(socket, asio::buffer(frame), on_read);
    };
    asio::async_read(socket, asio::buffer(frame), on_read);
    std::thread worker([&] { io.run(); });
    feed(pace, [&] { pair.write_frame(); });
    worker.join();
  });
}

void BM_Wake_Read_BareEpoll(benchmark::State& state) {
  const Pace pace = pace_of(state);
  measure(state, pace, [pace] {
    SocketPair pair;
    auto take_frame = [frame = std::array<std::uint8_t, kFrameBytes>{}, have = std::size_t{0}](int fd) mutable {
      const auto n = ::read(fd, frame.data() + have, frame.size() - have);
      if (n <= 0) return -1;
      have += static_cast<std::size_t>(n);
      if (have < frame.size()) return 0;
      have = 0;
      return 1;
    };
    auto worker = epoll_waiter(pair.fds[0], pace.wakes, take_frame);
    feed(pace, [&] { pair.write_frame(); });
    worker.join();
  });
}

void runtime_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"period_ms", "workers"});
  for (const int period : {1, 50})
    for (const int workers : {1, 2}) b->Args({period, workers});
}

void bare_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"period_ms"});
  for (const int period : {1, 50}) b->Args({period});
}

BENCHMARK(BM_Wake_Tick_Runtime)->Apply(runtime_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Tick_BareAsio)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Tick_BareEpoll)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Message_Runtime)->Apply(runtime_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Message_BareAsio)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Message_BareEpoll)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Read_Runtime)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Read_BareAsio)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wake_Read_BareEpoll)->Apply(bare_cases)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
