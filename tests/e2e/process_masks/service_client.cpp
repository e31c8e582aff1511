// service_client.exe: a stand-in for the desktop program on the service pipe, for tests and
// scripts. Connects to \\.\pipe\ of the running service (VEXA_HOST_ROOT), does the key exchange and
// the handshake, then sends each line of standard input as one ClientMessage (the encoded message
// in hexadecimal: wire index first, then the payload; blanks ignored) and prints every
// ServerMessage it receives except keep-alives, one line each:
//   <wire index> <hex of the encoded message> <debug text>
// At the end of standard input it waits --linger MS (default 0), then exits, which ends the
// connection. Exit codes: 0 done, 1 usage, 2 no service or handshake failed, 3 a line was not hex.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace {

using vexa::service::platform_windows::testing::TestClient;

int usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: service_client.exe [--linger MS] [--wait MS]\n"
      "  Connects to the service pipe as the desktop program and does the handshake.\n"
      "  stdin: one encoded ClientMessage per line, in hex (\"0f...\").\n"
      "  stdout: every ServerMessage but keep-alives: \"<index> <hex> <debug text>\".\n"
      "  --linger MS  keep the connection MS milliseconds after the end of stdin (default 0)\n"
      "  --wait MS    wait up to MS milliseconds for the service's pipe (default 10000)\n",
      out);
  return 1;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r') digits += c;
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != digits.data() + i + 2) return std::nullopt;
    out.push_back(byte);
  }
  return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool parse_ms(const char* text, int& out) {
  std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int linger_ms = 0;
  int wait_ms = 10'000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") return usage(stdout);
    if ((arg == "--linger" || arg == "--wait") && i + 1 < argc) {
      if (!parse_ms(argv[++i], arg == "--linger" ? linger_ms : wait_ms)) return usage();
      continue;
    }
    return usage();
  }
  vexa::runtime::Runtime rt(vexa::runtime::RuntimeOptions{.name = "service-client", .worker_threads = 2});
  auto platform = vexa::platform::host::make_platform();
  std::unique_ptr<TestClient> client;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!client && std::chrono::steady_clock::now() < until) {
    client = TestClient::open(*platform.pipes, rt.executor(), vexa::service::platform_windows::kServicePipePath);
    if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!client) {
    std::fputs("service_client: the service pipe is not served\n", stderr);
    return 2;
  }
  try {
    client->key_exchange();
    client->send_frame(vexa::codec::encode_handshake_envelope(vexa::ipc::service_pipe_handshake_envelope()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_client: handshake failed: %s\n", e.what());
    return 2;
  }
  if (!client->read_frame(std::chrono::seconds(10))) {
    std::fputs("service_client: no handshake reply\n", stderr);
    return 2;
  }

  std::mutex out;
  std::thread reader([&] {
    for (;;) {
      auto frame = client->read_frame(std::chrono::hours(24));
      if (!frame) break;
      auto message = vexa::ipc::decode_server_message(*frame);
      const std::lock_guard lock(out);
      if (!message) {
        fmt::print("? {} {}\n", to_hex(*frame), message.error().text());
      } else if (!std::holds_alternative<vexa::ipc::server::KeepAlive>(*message)) {
        fmt::print("{} {} {}\n", message->index(), to_hex(*frame), vexa::ipc::debug_text(*message));
      }
      std::fflush(stdout);
    }
  });

  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto bytes = from_hex(line);
    if (!bytes) {
      std::fprintf(stderr, "service_client: not hex: %s\n", line.c_str());
      status = 3;
      break;
    }
    try {
      client->send_frame(std::move(*bytes));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "service_client: send failed: %s\n", e.what());
      status = 2;
      break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
  {
    const std::lock_guard lock(out);
    std::fflush(stdout);
  }
  // Ends the process with the read still pending: closing the pipe under it is what ends the
  // connection for the service.
  ::_exit(status);
}
