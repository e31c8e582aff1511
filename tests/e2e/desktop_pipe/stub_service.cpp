// stub_service.exe: plays VEXAService's end of \\.\pipe\vexa-service-pipe for the desktop
// program's tests. Installed in place of vexa_service.exe (vexa_host.exe install
// --service-binary .../stub_service.exe) and started by the host's service control manager like
// the real service; it runs until it is asked to stop.
//
// Its behaviour is read from files in <VEXA_HOST_ROOT>/stub_service/ at every connection:
//   client_fingerprint   the ClientMessage fingerprint its handshake reply carries (default: this
//                        build's own, so the handshake matches)
//   script               ServerMessage payloads to send after the handshake, one per line as hex
//                        bytes ("0E 05"); a line "silence" stops sending and reading (the peer sees
//                        no more frames); a line "await NAME" holds the rest of the script until
//                        the file NAME appears in this folder (the test's go-ahead); empty lines
//                        and lines starting with '#' are skipped
//   ping_refusals        a count N: the first N optimizer client registrations (OptimizerPing)
//                        are answered "not ready", every later one "ready"; without the file
//                        none is answered
// and it writes:
//   received             every ClientMessage payload received, one line of hex per frame
//   pings                one line per registration answered: the steady clock's milliseconds at
//                        its arrival, then 1 for "ready" or 0
//   first_frame          the client's first frame as received (length prefix and ciphertext), hex
// Each connection replays the script from its start.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/pipe_frames.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_dispatcher.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/service_control.h"

namespace {

namespace platform = vexa::platform;
using Cipher = vexa::codec::PayloadCipherRef<vexa::crypto::DirectionCipher>;

constexpr std::string_view kPipePath = "\\\\.\\pipe\\vexa-service-pipe";

std::filesystem::path stub_folder() { return platform::host::host_root() / "stub_service"; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02X}", i ? " " : "", bytes[i]);
  return out;
}

void append_line(const std::string& file, const std::string& line) {
  std::ofstream out(stub_folder() / file, std::ios::app);
  out << line << '\n';
}

struct ScriptLine {
  bool silence = false;
  std::string await_file;
  std::vector<std::uint8_t> bytes;
};

std::vector<ScriptLine> read_script() {
  std::vector<ScriptLine> lines;
  std::ifstream in(stub_folder() / "script");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("silence")) {
      lines.push_back({true, {}, {}});
      continue;
    }
    if (line.starts_with("await ")) {
      lines.push_back({false, line.substr(6), {}});
      continue;
    }
    ScriptLine s;
    std::string digits;
    for (char c : line)
      if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
      s.bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    lines.push_back(std::move(s));
  }
  return lines;
}

// One client, from the key exchange until it goes away.
asio::awaitable<void> serve(platform::PipeServer& pipe) {
  auto keys = vexa::crypto::X25519KeyPair::generate();
  if (!keys) co_return;
  auto mine = keys->public_key();
  if (!co_await pipe.write_all(mine)) co_return;
  std::array<std::uint8_t, 32> theirs{};
  if (!co_await vexa::ipc::read_exact(pipe, theirs)) co_return;
  auto secret = keys->shared_secret(theirs);
  if (!secret) co_return;
  auto session = vexa::crypto::derive_session_cipher(*secret, vexa::crypto::Role::Server);
  if (!session) co_return;

  // The client's first frame, kept as it crossed the pipe.
  std::array<std::uint8_t, 4> prefix{};
  if (!co_await vexa::ipc::read_exact(pipe, prefix)) co_return;
  const std::uint32_t length =
      (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) | (std::uint32_t{prefix[2]} << 8) | prefix[3];
  if (length > vexa::codec::kHandshakeFrameLimit) co_return;
  std::vector<std::uint8_t> first(length);
  if (!co_await vexa::ipc::read_exact(pipe, first)) co_return;
  std::vector<std::uint8_t> seen(prefix.begin(), prefix.end());
  seen.insert(seen.end(), first.begin(), first.end());
  append_line("first_frame", hex(seen));
  session->receive.apply(first);

  auto reply = vexa::ipc::service_pipe_handshake_envelope();
  if (auto fingerprint = read_text(stub_folder() / "client_fingerprint"); !fingerprint.empty())
    reply.primary_to_secondary_signature = fingerprint;
  auto reply_bytes = vexa::codec::encode_handshake_envelope(reply);
  Cipher send(session->send);
  if (!co_await vexa::ipc::write_pipe_frame(pipe, vexa::codec::kServiceToClientFrames, reply_bytes, &send)) co_return;

  for (auto& line : read_script()) {
    if (!line.await_file.empty()) {
      asio::steady_timer tick(co_await asio::this_coro::executor);
      while (!std::filesystem::exists(stub_folder() / line.await_file)) {
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(asio::use_awaitable);
      }
      continue;
    }
    if (line.silence) {
      // Holds the pipe open without reading or writing until the client goes away.
      std::array<std::uint8_t, 1> byte{};
      while (true) {
        auto got = co_await pipe.read_some(byte);
        if (!got || *got == 0) co_return;
      }
    }
    if (!co_await vexa::ipc::write_pipe_frame(pipe, vexa::codec::kServiceToClientFrames, line.bytes, &send)) co_return;
  }
  Cipher receive(session->receive);
  const std::string refusals_text = read_text(stub_folder() / "ping_refusals");
  const long refusals = refusals_text.empty() ? -1 : std::stol(refusals_text);
  long pings = 0;
  for (;;) {
    auto frame = co_await vexa::ipc::read_pipe_frame(pipe, vexa::codec::kClientToServiceFrames, &receive);
    if (!frame || !*frame) co_return;
    append_line("received", hex(**frame));
    if (refusals < 0) continue;
    auto message = vexa::ipc::decode_client_message(**frame);
    const auto* optimizer = message ? std::get_if<vexa::ipc::client::Optimizer>(&*message) : nullptr;
    const auto* ping = optimizer ? std::get_if<vexa::ipc::optimizer::OptimizerPing>(&optimizer->request) : nullptr;
    if (ping == nullptr) continue;
    const bool ready = pings++ >= refusals;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    append_line("pings", fmt::format("{} {}", now.count(), ready ? 1 : 0));
    const vexa::ipc::ServerMessage ack = vexa::ipc::server::OptimizerRequestAck{ping->token, ready};
    auto bytes = vexa::ipc::encode_server_message_to_vec(ack);
    if (!bytes || !co_await vexa::ipc::write_pipe_frame(pipe, vexa::codec::kServiceToClientFrames, *bytes, &send))
      co_return;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<platform::NamedPipes> pipes) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto server = pipes->create(executor, kPipePath, platform::PipeCreateOptions{});
    if (!server) {
      // The instance of a client that just went away may still be closing: try again shortly.
      std::fprintf(stderr, "stub_service: cannot create the pipe yet: %u\n", server.error().code);
      asio::steady_timer wait(executor, std::chrono::milliseconds(50));
      co_await wait.async_wait(asio::use_awaitable);
      continue;
    }
    if (!co_await (*server)->wait_for_client()) continue;
    co_await serve(**server);
    (*server)->close();
  }
}

void print_usage() {
  std::puts(
      "usage: stub_service.exe [--help]\n"
      "Plays VEXAService's end of \\\\.\\pipe\\vexa-service-pipe for tests; install it as the service\n"
      "(vexa_host.exe install --service-binary PATH) and start it through the service control manager.\n"
      "Files in <VEXA_HOST_ROOT>/stub_service/:\n"
      "  client_fingerprint  (read)  the ClientMessage fingerprint of its handshake reply\n"
      "  script              (read)  ServerMessage payloads as hex, one per line; 'silence' stops\n"
      "  received            (write) each ClientMessage payload received, hex, one per line\n"
      "  first_frame         (write) the client's first frame as it crossed the pipe, hex");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      print_usage();
      return 0;
    }
  }
  const auto host = platform::host::make_platform();
  auto dispatcher = std::make_shared<platform::host::HostServiceDispatcher>();
  std::filesystem::create_directories(stub_folder());
  auto ran = dispatcher->run_service_dispatcher("VEXAService", [&](std::vector<std::string>) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    platform::ServiceStatusHandle handle;
    auto registered = dispatcher->register_control_handler(
        "VEXAService", [&](std::uint32_t control, std::uint32_t, std::span<const std::uint8_t>) -> std::uint32_t {
          if (control == platform::svc::kControlStop || control == platform::svc::kControlShutdown) {
            (void)dispatcher->set_service_status(handle,
                                                 platform::ServiceStatus{.current_state = platform::svc::kStopPending});
            io.stop();
          }
          return 0;
        });
    if (!registered) return;
    handle = *registered;
    (void)dispatcher->set_service_status(handle,
                                         platform::ServiceStatus{.current_state = platform::svc::kRunning,
                                                                 .controls_accepted = 1 /* SERVICE_ACCEPT_STOP */});
    asio::co_spawn(io, accept_loop(host.pipes), asio::detached);
    io.run();
    (void)dispatcher->set_service_status(handle, platform::ServiceStatus{.current_state = platform::svc::kStopped});
  });
  if (!ran) {
    std::fprintf(stderr, "stub_service: not started by the service control manager (%u)\n", ran.error().code);
    return 1;
  }
  return 0;
}
