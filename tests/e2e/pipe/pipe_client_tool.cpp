// pipe_client_tool.exe: a client of the service pipe in a process of its own, for end-to-end tests
// that need the client to be a given program (the service treats a client by its image path: a
// copy of this tool named VEXA.exe beside the service counts as the desktop program). Acts on
// VEXA_HOST_ROOT. Prints one line on stdout.
//   pipe_client_tool.exe handshake [--spoil-server-signature | --time-served]
//       opens \\.\pipe\vexa-service-pipe (waiting up to 10 s for an instance), exchanges keys and
//       sends this build's handshake envelope, with another server-message signature when asked.
//       Prints "reply=service-envelope" when the service answered with its own envelope,
//       "reply=other" for any other first frame, "reply=none" when the pipe ended (or stayed silent
//       for 5 s) without an answer. With --time-served the line goes on with " served-ms=N": the
//       milliseconds from the first attempt to open the pipe to the service's answer. Exit code 0;
//       2 when the pipe could not be opened; 64 on a usage error.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "common/ipc/schema.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace {

constexpr int kUsageError = 64;

int usage(std::FILE* out, int code) {
  fmt::print(out,
             "usage: pipe_client_tool.exe handshake [--spoil-server-signature | --time-served]\n"
             "Opens the service pipe of VEXA_HOST_ROOT, exchanges keys and sends the handshake envelope of\n"
             "this build (with another server-message signature when asked), then prints one line:\n"
             "  reply=service-envelope   the service answered with its own envelope\n"
             "  reply=other              the first frame was something else\n"
             "  reply=none               the pipe ended or stayed silent for 5 s without an answer\n"
             "With --time-served the line ends with \" served-ms=N\", the milliseconds from the first\n"
             "attempt to open the pipe to the answer.\n"
             "Exit code 0; 2 when the pipe could not be opened; 64 on a usage error.\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa;
  using service::platform_windows::testing::TestClient;
  if (argc == 2 && std::string_view(argv[1]) == "--help") return usage(stdout, 0);
  if (argc < 2 || argc > 3 || std::string_view(argv[1]) != "handshake") return usage(stderr, kUsageError);
  const std::string_view option = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  const bool spoil = option == "--spoil-server-signature";
  const bool timed = option == "--time-served";
  if (argc == 3 && !spoil && !timed) return usage(stderr, kUsageError);
  const auto first_attempt = std::chrono::steady_clock::now();

  auto platform = platform::host::make_platform();
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "pipe-client-tool", .worker_threads = 1}};
  int code = 0;
  {
    auto client =
        TestClient::open_when_served(*platform.pipes, rt.executor(), service::platform_windows::kServicePipePath);
    if (!client) {
      fmt::print("open-error\n");
      code = 2;
    } else {
      client->key_exchange();
      auto envelope = ipc::service_pipe_handshake_envelope();
      if (spoil) envelope.secondary_to_primary_signature = std::string(64, '0');
      client->send_frame(codec::encode_handshake_envelope(envelope));
      auto reply = client->read_frame();
      const auto served_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_attempt);
      const std::string timing = timed ? fmt::format(" served-ms={}", served_ms.count()) : std::string();
      if (!reply) {
        fmt::print("reply=none{}\n", timing);
      } else {
        auto decoded = codec::decode_handshake_envelope(*reply);
        fmt::print("reply={}{}\n",
                   decoded && *decoded == ipc::service_pipe_handshake_envelope() ? "service-envelope" : "other",
                   timing);
      }
    }
  }
  std::fflush(stdout);
  rt.shutdown();
  return code;
}
