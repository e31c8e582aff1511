// scripted_sensor_worker.exe: a sensor worker that dies right after a successful start, for
// end-to-end tests of the service's worker supervision. A test installs it as sensor_worker.exe
// beside a copy of vexa_service.exe.
//
//   scripted_sensor_worker.exe --pipe NAME [--disable-nvml]
//
// It opens the worker pipe NAME in the host root of VEXA_HOST_ROOT, reads the service's handshake
// envelope, answers with the worker link's own, sends InitSuccess {num_sensors: 1} and exits with
// code 0 at once. Any failure on the way prints one line on standard error and exits with 1.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/ipc/worker_link.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/host_root.h"

namespace {

namespace link = vexa::ipc::worker_link;

asio::awaitable<bool> send_frame(vexa::platform::PipeStream& pipe, const std::vector<std::uint8_t>& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  auto written = co_await pipe.write_all(frame);
  co_return written.has_value();
}

// One whole frame's payload, or nothing when the pipe ends first.
asio::awaitable<std::optional<std::vector<std::uint8_t>>> read_frame(vexa::platform::PipeStream& pipe) {
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> chunk(4096);
  for (;;) {
    if (buffer.size() >= 4) {
      const std::size_t n =
          (std::size_t{buffer[0]} << 24) | (std::size_t{buffer[1]} << 16) | (std::size_t{buffer[2]} << 8) | buffer[3];
      if (buffer.size() >= 4 + n)
        co_return std::vector<std::uint8_t>(buffer.begin() + 4, buffer.begin() + 4 + static_cast<std::ptrdiff_t>(n));
    }
    auto got = co_await pipe.read_some(chunk);
    if (!got || *got == 0) co_return std::nullopt;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

asio::awaitable<int> play(std::string pipe_name) {
  const auto executor = co_await asio::this_coro::executor;
  auto pipes = vexa::platform::host::make_named_pipes(vexa::platform::host::host_root());
  auto opened = pipes->open(executor, pipe_name, {});
  if (!opened) {
    std::fprintf(stderr, "cannot open %s: error %u\n", pipe_name.c_str(), opened.error().code);
    co_return 1;
  }
  auto& pipe = **opened;
  if (!co_await read_frame(pipe)) {
    std::fprintf(stderr, "no handshake from the service\n");
    co_return 1;
  }
  if (!co_await send_frame(pipe, vexa::codec::encode_handshake_envelope(link::worker_link_handshake_envelope())) ||
      !co_await send_frame(pipe, *link::encode_worker_message(link::InitSuccess{1}))) {
    std::fprintf(stderr, "cannot write to the service\n");
    co_return 1;
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe_name;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: scripted_sensor_worker.exe --pipe NAME [--disable-nvml]\n"
          "Answers the service's handshake on the worker pipe NAME, sends InitSuccess and exits with 0\n"
          "at once: a sensor worker that dies right after its start (installed as sensor_worker.exe).\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--pipe") == 0 && i + 1 < argc) pipe_name = argv[++i];
  }
  if (pipe_name.empty()) {
    std::fprintf(stderr, "missing --pipe NAME\n");
    return 1;
  }
  asio::io_context context;
  int code = 1;
  asio::co_spawn(context, play(pipe_name), [&](std::exception_ptr, int result) { code = result; });
  context.run();
  return code;
}
