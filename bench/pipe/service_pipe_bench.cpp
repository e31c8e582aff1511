// Enciphered frames over the service pipe between two processes on this machine. The benchmark
// process is the desktop end; it starts a copy of itself (`--service-end <host root>`) as the
// service end, which creates the pipe instance with the service's own settings, writes its X25519
// key first, and then serves two commands sent as ordinary 4-byte-length client frames:
//   'E' payload...                  echo the whole frame back as one 8-byte-length frame
//   'S' count(u32 LE) size(u32 LE)  write `count` frames of `size` bytes
// Both directions go through the session cipher, as on a real connection. The service end reads
// every frame into one buffer, as the service's connection does; the desktop end reads each frame
// into a buffer of its own, as the desktop's reader hands every frame on to its message loop.
//   BM_ServicePipe_RoundTrip/<bytes>   one frame out, its echo back (latency per round trip)
//   BM_ServicePipe_Throughput/<bytes>  service-to-desktop frames, back to back (bytes/s)
//
// The peer, in the same run: the same two commands over a bare AF_UNIX socket pair between the same
// two processes (`--raw-end <fd>`), with the same frame widths and limits and the same AES-256-CTR
// payload cipher, but none of the product's framing code: plain read/writev system calls, the
// length prefix taken apart by hand, and one payload buffer per end sized once to the largest
// frame and used for every frame.
//   BM_RawUnix_RoundTrip/<bytes>       BM_RawUnix_Throughput/<bytes>
// Compare each pipe figure with the raw figure of the same size: the pipe may cost at most 1.3x,
// at every size up to 1 MiB.
//
// The bare socket once more, with both ends waiting as an event loop waits (`--raw-end <fd>
// epoll`): the socket non-blocking, each read or write tried at once and, where it would block,
// retried after the end's epoll instance reports the socket ready. The socket is registered as the
// runtime's reactor registers it: edge-triggered, for reading, and for writing too from the first
// write that would block. None of the runtime's code runs here either: the figure is what waiting
// in an event loop costs by itself on this machine, and the pipe's figure beside it shows how much
// of the pipe's cost is that wait rather than its own code.
//   BM_RawUnixEpoll_RoundTrip/<bytes>  BM_RawUnixEpoll_Throughput/<bytes>
//
// Compare medians of repetitions run in random order, e.g.
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
// Run in their listed order, the three of one size are minutes apart, and on a shared or virtual
// machine the large frames' figures drift by a quarter over that time.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "libs/codec/frame.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"

extern char** environ;

namespace {

namespace pw = vexa::service::platform_windows;
using vexa::codec::PayloadCipherRef;
using vexa::crypto::DirectionCipher;
using Bytes = std::vector<std::uint8_t>;

constexpr vexa::codec::FrameFormat kDesktopReads{8, 268'435'456};
constexpr std::uint8_t kEcho = 'E';
constexpr std::uint8_t kStream = 'S';

template <typename T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  return asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Key exchange as the service does it: our key first, then the peer's 32 bytes.
asio::awaitable<std::optional<vexa::crypto::SessionCipher>> exchange_keys(vexa::platform::PipeStream& pipe,
                                                                          vexa::crypto::Role role) {
  auto keys = vexa::crypto::X25519KeyPair::generate();
  if (!keys) co_return std::nullopt;
  std::array<std::uint8_t, 32> mine = keys->public_key();
  std::array<std::uint8_t, 32> theirs{};
  if (role == vexa::crypto::Role::Server) {
    auto written = co_await pipe.write_all(mine);
    if (!written) co_return std::nullopt;
    auto read = co_await vexa::service::read_exact(pipe, theirs);
    if (!read) co_return std::nullopt;
  } else {
    auto read = co_await vexa::service::read_exact(pipe, theirs);
    if (!read) co_return std::nullopt;
    auto written = co_await pipe.write_all(mine);
    if (!written) co_return std::nullopt;
  }
  auto secret = keys->shared_secret(theirs);
  if (!secret) co_return std::nullopt;
  auto session = vexa::crypto::derive_session_cipher(*secret, role);
  if (!session) co_return std::nullopt;
  co_return std::move(*session);
}

// The service end: serves one desktop end until it closes the pipe.
asio::awaitable<int> serve(vexa::platform::PipeServer& pipe) {
  auto connected = co_await pipe.wait_for_client();
  if (!connected) co_return 2;
  auto session = co_await exchange_keys(pipe, vexa::crypto::Role::Server);
  if (!session) co_return 3;
  PayloadCipherRef<DirectionCipher> receive(session->receive);
  PayloadCipherRef<DirectionCipher> send(session->send);
  // One buffer for every frame read, as the service's connection keeps.
  vexa::codec::FrameBuffer command;
  for (;;) {
    auto read =
        co_await vexa::service::read_pipe_frame_into(pipe, vexa::codec::kClientToServiceFrames, command, &receive);
    if (!read) co_return 4;
    if (!*read) co_return 0;  // the desktop end closed the pipe
    if (!command.empty() && command[0] == kEcho) {
      auto written =
          co_await vexa::service::write_pipe_frame(pipe, vexa::codec::kServiceToClientFrames, command, &send);
      if (!written) co_return 5;
    } else if (command.size() == 9 && command[0] == kStream) {
      const std::uint32_t count = read_u32(command, 1);
      const std::uint32_t size = read_u32(command, 5);
      // One buffer for every frame sent, as the bare end has: only the pipe's own work differs.
      Bytes payload(size);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::memset(payload.data(), 0x5a, size);
        auto written =
            co_await vexa::service::write_pipe_frame(pipe, vexa::codec::kServiceToClientFrames, payload, &send);
        if (!written) co_return 5;
      }
    } else {
      co_return 6;
    }
  }
}

// The same fixed key and counter at both ends of the raw peer: the key exchange is outside what is
// compared, the keystream work per frame is not.
constexpr std::array<std::uint8_t, 32> kRawKey{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 16> kRawUpIv{0xa0};
constexpr std::array<std::uint8_t, 16> kRawDownIv{0xb0};

DirectionCipher raw_cipher(const std::array<std::uint8_t, 16>& iv) {
  return std::move(*DirectionCipher::from_key_and_iv(kRawKey, iv));
}

// One end of the bare socket: blocking, or non-blocking and waited on through its own epoll
// instance (`poller`).
struct BareSocket {
  int fd = -1;
  int poller = -1;
  bool waits_for_writes = false;

  // Makes the socket non-blocking and registers it for reading, edge-triggered.
  bool wait_in_epoll() {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) return false;
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    interest.data.fd = fd;
    return ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &interest) == 0;
  }
  // After a call that would have blocked: waits until the socket reports a change.
  [[nodiscard]] bool wait(bool writing) {
    if (writing && !waits_for_writes) {
      epoll_event interest{};
      interest.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      interest.data.fd = fd;
      if (::epoll_ctl(poller, EPOLL_CTL_MOD, fd, &interest) != 0) return false;
      waits_for_writes = true;
    }
    epoll_event ready{};
    for (;;) {
      const int n = ::epoll_wait(poller, &ready, 1, -1);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
  // Whether a failed call is one to retry: interrupted, or would block on a waited socket.
  [[nodiscard]] bool retry(ssize_t result, bool writing) {
    if (result >= 0) return false;
    if (errno == EINTR) return true;
    return poller >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(writing);
  }
  void close() {
    if (poller >= 0) ::close(poller);
    if (fd >= 0) ::close(fd);
    poller = fd = -1;
  }
};

// The bare socket's framing: whole reads and writes with plain system calls, nothing shared with
// the product's frame code.
bool read_all(BareSocket& socket, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(socket.fd, out, size);
    if (socket.retry(got, false)) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(BareSocket& socket, const std::uint8_t* prefix, std::size_t prefix_size, const std::uint8_t* payload,
               std::size_t size) {
  std::array<iovec, 2> parts{iovec{const_cast<std::uint8_t*>(prefix), prefix_size},
                             iovec{const_cast<std::uint8_t*>(payload), size}};
  iovec* part = parts.data();
  int left = 2;
  while (left > 0) {
    const ssize_t put = ::writev(socket.fd, part, left);
    if (socket.retry(put, true)) continue;
    if (put <= 0) return false;
    auto done = static_cast<std::size_t>(put);
    while (left > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --left;
    }
    if (left > 0) {
      part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  return true;
}

// One end's frames: a `width`-byte big-endian length, then the payload, enciphered in place.
struct BareFrames {
  BareSocket socket;
  DirectionCipher& send;
  DirectionCipher& receive;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(vexa::codec::kClientToServiceFrames.max_payload);

  // The payload of the next frame in `buffer`, or nullopt at the end or on a bad frame.
  std::optional<std::size_t> read(std::size_t width) {
    std::array<std::uint8_t, 8> prefix{};
    if (!read_all(socket, prefix.data(), width)) return std::nullopt;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | prefix[i];
    if (length > buffer.size()) return std::nullopt;
    const auto size = static_cast<std::size_t>(length);
    if (!read_all(socket, buffer.data(), size)) return std::nullopt;
    receive.apply(std::span(buffer.data(), size));
    return size;
  }
  bool write(std::size_t width, std::span<std::uint8_t> payload) {
    send.apply(payload);
    std::array<std::uint8_t, 8> prefix{};
    for (std::size_t i = 0; i < width; ++i)
      prefix[width - 1 - i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
    return write_all(socket, prefix.data(), width, payload.data(), payload.size());
  }
};

// The raw peer's service end: the same commands, with blocking or with waited reads and writes.
int run_raw_end(int fd, bool epoll) {
  DirectionCipher up = raw_cipher(kRawUpIv);
  DirectionCipher down = raw_cipher(kRawDownIv);
  BareFrames frames{BareSocket{fd}, down, up};
  if (epoll && !frames.socket.wait_in_epoll()) return 7;
  std::vector<std::uint8_t> out(frames.buffer.size());
  for (;;) {
    const auto size = frames.read(4);
    if (!size) return 0;  // the desktop end closed the socket
    const std::uint8_t* command = frames.buffer.data();
    if (*size > 0 && command[0] == kEcho) {
      if (!frames.write(8, std::span(frames.buffer.data(), *size))) return 5;
    } else if (*size == 9 && command[0] == kStream) {
      const std::span<const std::uint8_t> header(command, 9);
      const std::uint32_t count = read_u32(header, 1);
      const std::uint32_t frame_size = read_u32(header, 5);
      if (frame_size > out.size()) return 6;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::memset(out.data(), 0x5a, frame_size);
        if (!frames.write(8, std::span(out.data(), frame_size))) return 5;
      }
    } else {
      return 6;
    }
  }
}

int run_service_end(const std::filesystem::path& root) {
  auto platform = vexa::platform::host::make_platform(root);
  vexa::runtime::Runtime runtime{vexa::runtime::RuntimeOptions{.name = "pipe-bench-service", .worker_threads = 1}};
  auto created = pw::create_service_pipe(*platform.pipes, runtime.executor());
  if (!created) return 1;
  std::unique_ptr<vexa::platform::PipeServer> pipe = std::move(*created);
  const int status = block_on(runtime.executor(), serve(*pipe));
  pipe->close();
  pipe.reset();
  runtime.shutdown();
  return status;
}

// The desktop end of one connection to a service end in its own process.
struct Link {
  explicit Link(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-pipe-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    (void)vexa::platform::host::prepare_host_root(root);
    platform = vexa::platform::host::make_platform(root);

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = "--service-end";
    std::string root_text = root.string();
    char* argv[] = {self.data(), flag.data(), root_text.data(), nullptr};
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
      child = -1;
      state.SkipWithError("cannot start the service end");
      return;
    }
    // The service end creates its instance shortly after it starts.
    for (int attempt = 0; attempt < 2000 && !client; ++attempt) {
      auto opened = platform.pipes->open(runtime.executor(), pw::kServicePipePath, {});
      if (opened)
        client = std::move(*opened);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!client) {
      state.SkipWithError("the service end never created its pipe");
      return;
    }
    session = block_on(runtime.executor(), exchange_keys(*client, vexa::crypto::Role::Client));
    if (!session) state.SkipWithError("key exchange failed");
  }
  ~Link() {
    if (client) client->close();
    client.reset();  // pipe ends go before the runtime whose I/O context they use
    if (child > 0) {
      int status = 0;
      // The service end ends when the pipe closes; a stuck one is not waited on forever.
      bool ended = false;
      for (int i = 0; i < 400 && !ended; ++i) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
      }
    }
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  [[nodiscard]] bool ready() const { return session.has_value(); }

  std::filesystem::path root;
  vexa::platform::Platform platform;
  vexa::runtime::Runtime runtime{vexa::runtime::RuntimeOptions{.name = "pipe-bench", .worker_threads = 1}};
  pid_t child = -1;
  std::unique_ptr<vexa::platform::PipeClient> client;
  std::optional<vexa::crypto::SessionCipher> session;
  Bytes out;  // the frame each round trip sends, one buffer for all as at the bare end
};

asio::awaitable<bool> round_trip(Link& link, std::size_t size) {
  PayloadCipherRef<DirectionCipher> send(link.session->send);
  PayloadCipherRef<DirectionCipher> receive(link.session->receive);
  Bytes& payload = link.out;
  payload.resize(size);
  std::memset(payload.data(), 0x5a, size);
  payload[0] = kEcho;
  auto written =
      co_await vexa::service::write_pipe_frame(*link.client, vexa::codec::kClientToServiceFrames, payload, &send);
  if (!written) co_return false;
  // A buffer per frame, as the desktop's reader hands each frame to its message loop.
  vexa::codec::FrameBuffer back;
  auto read = co_await vexa::service::read_pipe_frame_into(*link.client, kDesktopReads, back, &receive);
  co_return read&&* read&& back.size() == size&& back[0] == kEcho;
}

asio::awaitable<bool> stream(Link& link, std::uint32_t count, std::uint32_t size) {
  PayloadCipherRef<DirectionCipher> send(link.session->send);
  PayloadCipherRef<DirectionCipher> receive(link.session->receive);
  Bytes command{kStream};
  for (std::uint32_t value : {count, size}) {
    for (int i = 0; i < 4; ++i) command.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  auto written =
      co_await vexa::service::write_pipe_frame(*link.client, vexa::codec::kClientToServiceFrames, command, &send);
  if (!written) co_return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    vexa::codec::FrameBuffer frame;
    auto read = co_await vexa::service::read_pipe_frame_into(*link.client, kDesktopReads, frame, &receive);
    if (!read || !*read || frame.size() != size) co_return false;
  }
  co_return true;
}

// The desktop end of the raw peer: one end of a socket pair, the other in a child process; both
// ends block in their reads and writes, or both wait in epoll.
struct RawLink {
  RawLink(benchmark::State& state, bool epoll) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      state.SkipWithError("cannot create a socket pair");
      return;
    }
    frames.socket.fd = fds[0];
    if (epoll && !frames.socket.wait_in_epoll()) {
      ::close(fds[1]);
      state.SkipWithError("cannot wait on the socket in epoll");
      return;
    }
    // The child's end is its descriptor 3, the only one it inherits besides the standard three.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = "--raw-end";
    std::string fd_text = "3";
    std::string wait_text = "epoll";
    char* argv[] = {self.data(), flag.data(), fd_text.data(), epoll ? wait_text.data() : nullptr, nullptr};
    const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      child = -1;
      state.SkipWithError("cannot start the raw end");
    }
  }
  ~RawLink() {
    frames.socket.close();
    if (child > 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
  }
  [[nodiscard]] bool ready() const { return child > 0; }

  DirectionCipher send = raw_cipher(kRawUpIv);
  DirectionCipher receive = raw_cipher(kRawDownIv);
  BareFrames frames{BareSocket{}, send, receive};
  Bytes out;  // the frame each round trip sends
  pid_t child = -1;
};

bool raw_round_trip(RawLink& link, std::size_t size) {
  Bytes& payload = link.out;
  payload.resize(size);
  std::memset(payload.data(), 0x5a, size);
  payload[0] = kEcho;
  if (!link.frames.write(4, payload)) return false;
  auto back = link.frames.read(8);
  return back && *back == size && link.frames.buffer[0] == kEcho;
}

bool raw_stream(RawLink& link, std::uint32_t count, std::uint32_t size) {
  Bytes command{kStream};
  for (std::uint32_t value : {count, size}) {
    for (int i = 0; i < 4; ++i) command.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  if (!link.frames.write(4, command)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto frame = link.frames.read(8);
    if (!frame || *frame != size) return false;
  }
  return true;
}

// The benchmark's loop runs on the runtime's worker, where the pipe's reads and writes complete,
// as a connection's own task awaits its frames: a hand-off to another thread per iteration would
// be timed as well, and it is no part of the pipe.
template <typename Step>
asio::awaitable<void> run_loop(benchmark::State& state, Step step, const char* failure) {
  for (auto _ : state) {
    if (!co_await step()) {
      state.SkipWithError(failure);
      break;
    }
  }
}

// The frame sizes measured, the same for the product's pipe and its peer: from a one-byte frame
// to the largest the service takes (1 MiB).
void round_trip_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : {1, 256, 4096, 17671, 65536, 262144, 1048576}) b->Arg(size);
}
void stream_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : {256, 4096, 17671, 65536, 262144, 1048576}) b->Arg(size);
}

void BM_ServicePipe_RoundTrip(benchmark::State& state) {
  Link link(state);
  if (!link.ready()) return;
  const auto size = static_cast<std::size_t>(state.range(0));
  block_on(link.runtime.executor(), run_loop(
                                        state, [&] { return round_trip(link, size); }, "round trip failed"));
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_ServicePipe_RoundTrip)->Apply(round_trip_sizes)->UseRealTime();

void BM_ServicePipe_Throughput(benchmark::State& state) {
  Link link(state);
  if (!link.ready()) return;
  constexpr std::uint32_t kFrames = 64;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  block_on(link.runtime.executor(), run_loop(
                                        state, [&] { return stream(link, kFrames, size); }, "stream failed"));
  state.SetBytesProcessed(state.iterations() * kFrames * state.range(0));
}
BENCHMARK(BM_ServicePipe_Throughput)->Apply(stream_sizes)->UseRealTime();

void raw_round_trips(benchmark::State& state, bool epoll) {
  RawLink link(state, epoll);
  if (!link.ready()) return;
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (!raw_round_trip(link, size)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
void BM_RawUnix_RoundTrip(benchmark::State& state) { raw_round_trips(state, false); }
BENCHMARK(BM_RawUnix_RoundTrip)->Apply(round_trip_sizes)->UseRealTime();
void BM_RawUnixEpoll_RoundTrip(benchmark::State& state) { raw_round_trips(state, true); }
BENCHMARK(BM_RawUnixEpoll_RoundTrip)->Apply(round_trip_sizes)->UseRealTime();

void raw_streams(benchmark::State& state, bool epoll) {
  RawLink link(state, epoll);
  if (!link.ready()) return;
  constexpr std::uint32_t kFrames = 64;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    if (!raw_stream(link, kFrames, size)) {
      state.SkipWithError("stream failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFrames * state.range(0));
}
void BM_RawUnix_Throughput(benchmark::State& state) { raw_streams(state, false); }
BENCHMARK(BM_RawUnix_Throughput)->Apply(stream_sizes)->UseRealTime();
void BM_RawUnixEpoll_Throughput(benchmark::State& state) { raw_streams(state, true); }
BENCHMARK(BM_RawUnixEpoll_Throughput)->Apply(stream_sizes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--service-end") return run_service_end(argv[2]);
  if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--raw-end")
    return run_raw_end(std::atoi(argv[2]), argc == 4 && std::string_view(argv[3]) == "epoll");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
