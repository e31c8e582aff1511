// overlay_server_peer.exe: stands in for the desktop program's end of the overlay pipe, so that a
// test can end a session in an order the real program only meets by chance. Installed as VEXA.exe
// beside vexa_overlay.exe (the overlay serves only a VEXA.exe of its own folder), it creates
// \\.\pipe\vexa-overlay-pipe, takes the overlay program's connection, exchanges keys, reads the
// overlay's envelope and then answers with the desktop's, so that nothing the overlay sends after
// the handshake has been read. It then waits until the overlay's first heartbeat frame (8 bytes)
// is waiting unread and closes the pipe without reading it: the close the overlay program sees
// when the desktop program ends while a heartbeat is on its way.
//   overlay_server_peer.exe [--help]
// Acts on VEXA_HOST_ROOT. Exit codes: 0 closed as described, 1 usage, 2 a step failed (printed on
// standard error).

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "common/ipc/overlay_schema.h"
#include "common/ipc/pipe_frames.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/host_root.h"

namespace {

using namespace std::chrono_literals;
using namespace vexa;

constexpr std::string_view kPipe = "\\\\.\\pipe\\vexa-overlay-pipe";
constexpr std::size_t kHeartbeatFrameBytes = 8;
constexpr auto kLimit = 20s;

int failed(std::string_view step) {
  std::fprintf(stderr, "overlay_server_peer: %.*s\n", static_cast<int>(step.size()), step.data());
  return 2;
}

asio::awaitable<int> serve() {
  const auto executor = co_await asio::this_coro::executor;
  auto pipes = platform::host::make_named_pipes(platform::host::host_root());
  auto created = pipes->create(executor, kPipe, platform::PipeCreateOptions{});
  if (!created) co_return failed("the pipe could not be created");
  auto& server = **created;
  if (auto connected = co_await server.wait_for_client(); !connected) co_return failed("no client connected");
  auto session = co_await ipc::exchange_session_keys(server, crypto::Role::Server);
  if (!session) co_return failed("key exchange failed");
  // The overlay's envelope first: the overlay sends its heartbeat only after ours, so none of it
  // can be in what this read takes from the pipe.
  codec::PayloadCipherRef<crypto::DirectionCipher> receive(session->receive);
  auto theirs = co_await ipc::read_pipe_frame(server, codec::kOverlayFrames, &receive);
  if (!theirs || !*theirs) co_return failed("no envelope from the overlay program");
  std::vector<std::uint8_t> ours = codec::encode_handshake_envelope(ipc::desktop_overlay_handshake_envelope());
  codec::PayloadCipherRef<crypto::DirectionCipher> send(session->send);
  if (auto sent = co_await ipc::write_pipe_frame(server, codec::kOverlayFrames, ours, &send); !sent)
    co_return failed("the envelope could not be sent");
  const auto until = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    auto unread = platform::host::pipe_unread_bytes(server);
    if (!unread) co_return failed("the pipe's unread bytes could not be read");
    if (*unread >= kHeartbeatFrameBytes) break;
    if (std::chrono::steady_clock::now() > until) co_return failed("no heartbeat came");
    std::this_thread::sleep_for(1ms);
  }
  server.close();
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fputs("usage: overlay_server_peer.exe [--help]\n", std::string_view(argv[1]) == "--help" ? stdout : stderr);
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  asio::io_context io;
  auto done = asio::co_spawn(io, serve(), asio::use_future);
  io.run();
  return done.get();
}
