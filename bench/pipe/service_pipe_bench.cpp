// Enciphered frames over a real pipe on this machine: a service end writing 8-byte-length frames
// and a desktop end writing 4-byte-length frames, both through the session cipher.
//   BM_ServicePipe_RoundTrip/<bytes>   client frame out, service echo back (latency)
//   BM_ServicePipe_Throughput/<bytes>  service-to-client frames, one after another (bytes/s)

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include "libs/codec/frame.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/connection_io.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"

namespace {

namespace pw = vexa::service::platform_windows;
using vexa::codec::PayloadCipherRef;
using vexa::crypto::DirectionCipher;

template <typename T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  return asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

struct Link {
  Link() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-pipe-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    (void)vexa::platform::host::prepare_host_root(root);
    platform = vexa::platform::host::make_platform(root);
    server = std::move(*pw::create_service_pipe(*platform.pipes, runtime.executor()));
    client = std::move(*platform.pipes->open(runtime.executor(), pw::kServicePipePath, {}));
    (void)block_on(runtime.executor(), server->wait_for_client());
    auto server_keys = vexa::crypto::X25519KeyPair::generate();
    auto client_keys = vexa::crypto::X25519KeyPair::generate();
    service.emplace(std::move(*vexa::crypto::derive_session_cipher(
        *server_keys->shared_secret(client_keys->public_key()), vexa::crypto::Role::Server)));
    desktop.emplace(std::move(*vexa::crypto::derive_session_cipher(
        *client_keys->shared_secret(server_keys->public_key()), vexa::crypto::Role::Client)));
  }
  ~Link() {
    client->close();
    server->close();
    client.reset();  // pipe ends go before the runtime whose I/O context they use
    server.reset();
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
  vexa::platform::Platform platform;
  vexa::runtime::Runtime runtime{vexa::runtime::RuntimeOptions{.name = "pipe-bench", .worker_threads = 2}};
  std::unique_ptr<vexa::platform::PipeServer> server;
  std::unique_ptr<vexa::platform::PipeClient> client;
  std::optional<vexa::crypto::SessionCipher> service;
  std::optional<vexa::crypto::SessionCipher> desktop;
};

constexpr vexa::codec::FrameFormat kDesktopReads{8, 268'435'456};

asio::awaitable<bool> round_trip(Link& link, std::vector<std::uint8_t>& payload) {
  PayloadCipherRef<DirectionCipher> d_send(link.desktop->send), d_recv(link.desktop->receive);
  PayloadCipherRef<DirectionCipher> s_send(link.service->send), s_recv(link.service->receive);
  if (!co_await pw::write_pipe_frame(*link.client, vexa::codec::kClientToServiceFrames, payload, &d_send)) co_return false;
  auto in = co_await pw::read_pipe_frame(*link.server, vexa::codec::kClientToServiceFrames, &s_recv);
  if (!in || !*in) co_return false;
  if (!co_await pw::write_pipe_frame(*link.server, vexa::codec::kServiceToClientFrames, **in, &s_send)) co_return false;
  auto back = co_await pw::read_pipe_frame(*link.client, kDesktopReads, &d_recv);
  co_return back && *back && (*back)->size() == payload.size();
}

void BM_ServicePipe_RoundTrip(benchmark::State& state) {
  Link link;
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    if (!block_on(link.runtime.executor(), round_trip(link, payload))) state.SkipWithError("round trip failed");
  }
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_ServicePipe_RoundTrip)->Arg(1)->Arg(256)->Arg(17671)->Arg(65536)->UseRealTime();

void BM_ServicePipe_Throughput(benchmark::State& state) {
  Link link;
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  constexpr int kFrames = 64;
  for (auto _ : state) {
    PayloadCipherRef<DirectionCipher> d_recv(link.desktop->receive);
    // Named, so the closure (which the coroutine reads its captures through) outlives the reads.
    auto reader = [&]() -> asio::awaitable<bool> {
      for (int i = 0; i < kFrames; ++i) {
        auto got = co_await pw::read_pipe_frame(*link.client, kDesktopReads, &d_recv);
        if (!got || !*got) co_return false;
      }
      co_return true;
    };
    auto reads = asio::co_spawn(link.runtime.executor(), reader(), asio::use_future);
    PayloadCipherRef<DirectionCipher> s_send(link.service->send);
    for (int i = 0; i < kFrames; ++i) {
      std::vector<std::uint8_t> frame = payload;
      (void)block_on(link.runtime.executor(),
                     pw::write_pipe_frame(*link.server, vexa::codec::kServiceToClientFrames, frame, &s_send));
    }
    if (!reads.get()) state.SkipWithError("stream failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * state.range(0));
}
BENCHMARK(BM_ServicePipe_Throughput)->Arg(256)->Arg(17671)->Arg(262144)->UseRealTime();

}  // namespace
