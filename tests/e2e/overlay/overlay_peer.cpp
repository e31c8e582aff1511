// overlay_peer.exe: stands in for the overlay program in end-to-end runs. Installed beside VEXA.exe
// as vexa_overlay.exe, it is started by the desktop program like the real one, opens
// \\.\pipe\vexa-overlay-pipe as the client (retrying while the pipe is absent or busy, 10 s at
// most) and relays raw bytes both ways between the pipe and the Unix stream socket named by
// VEXA_OVERLAY_PEER_CONTROL, so that the test itself plays the client's protocol. It exits when
// either side closes; without VEXA_OVERLAY_PEER_CONTROL it exits at once. With
// VEXA_OVERLAY_PEER_LINGER=1 a closed pipe does not end it: it keeps the control socket open
// until the test closes it or the process is killed (an overlay program that does not quit).
//   overlay_peer.exe [--help]
// Exit codes: 0 a relay that ended, 1 usage, 2 the pipe or the control socket could not be opened.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/host_root.h"

namespace {

using namespace std::chrono_literals;
constexpr std::string_view kPipe = "\\\\.\\pipe\\vexa-overlay-pipe";

int connect_control(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::puts(
        "usage: overlay_peer.exe\n"
        "Relays \\\\.\\pipe\\vexa-overlay-pipe to the Unix socket named by VEXA_OVERLAY_PEER_CONTROL until\n"
        "either side closes. Exit codes: 0 relay ended, 1 usage, 2 pipe or control socket not opened.");
    return 0;
  }
  if (argc > 1) return 1;
  const char* control_path = std::getenv("VEXA_OVERLAY_PEER_CONTROL");
  if (control_path == nullptr || *control_path == '\0') return 0;

  asio::io_context io;
  auto pipes = vexa::platform::host::make_named_pipes(vexa::platform::host::host_root());
  std::unique_ptr<vexa::platform::PipeClient> pipe;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (true) {
    vexa::platform::PipeOpenOptions options;
    options.impersonation_level = vexa::platform::ImpersonationLevel::Identification;
    auto opened = pipes->open(io.get_executor(), kPipe, options);
    if (opened) {
      pipe = std::move(*opened);
      break;
    }
    const bool retry = opened.error().code == 2 || opened.error().code == 231;
    if (!retry || std::chrono::steady_clock::now() >= until) return 2;
    std::this_thread::sleep_for(10ms);  // the client's own retry rhythm
  }
  const int control = connect_control(control_path);
  if (control < 0) return 2;
  const char* linger_flag = std::getenv("VEXA_OVERLAY_PEER_LINGER");
  const bool linger = linger_flag != nullptr && std::string_view(linger_flag) == "1";

  // Pipe to control on the io_context; control to pipe on this thread's poll loop.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::uint8_t buffer[8192];
        while (true) {
          auto n = co_await pipe->read_some(buffer);
          if (!n || *n == 0 || !send_all(control, buffer, *n)) break;
        }
        if (!linger) ::shutdown(control, SHUT_RDWR);
      },
      asio::detached);
  auto guard = asio::make_work_guard(io);
  std::thread pump([&] { io.run(); });
  std::uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::recv(control, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    std::promise<bool> written;
    auto future = written.get_future();
    asio::co_spawn(
        io,
        [&, size = static_cast<std::size_t>(n)]() -> asio::awaitable<void> {
          auto ok = co_await pipe->write_all(std::span<const std::uint8_t>(buffer, size));
          written.set_value(ok.has_value());
        },
        asio::detached);
    if (!future.get()) break;
  }
  asio::post(io, [&] { pipe->close(); });
  guard.reset();
  pump.join();
  ::close(control);
  return 0;
}
