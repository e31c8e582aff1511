// pipe_tool.exe: one end of a named pipe, for tests that need the two ends in separate
// processes (and accounts). Acts on VEXA_HOST_ROOT. Each step prints one line on stdout.
//   pipe_tool.exe serve NAME [--sddl TEXT] [--write-as-client WINPATH]...
//       creates \\.\pipe\NAME ("ready" or "create-error N"), waits for one client
//       ("connected pid=P"), identifies it ("client sid=S level=L"), reads one line, writes each
//       WINPATH with that line while acting as the client ("write-as-client PATH=CODE"), answers
//       "ok:LINE" and exits when the client closes.
//   pipe_tool.exe open NAME [--level Identification|Impersonation] [--wait-stdin]
//       opens the pipe ("open-error N", or "owner=SID", "sddl=TEXT", "opened"), optionally
//       waits for a line on stdin while holding the pipe, sends "hello" and prints "reply=TEXT".

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_impersonation.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/token_table.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

namespace {

template <typename... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  fmt::print(f, std::forward<Args>(args)...);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

asio::awaitable<std::string> read_line(platform::PipeStream& stream) {
  std::string line;
  std::uint8_t byte = 0;
  while (true) {
    auto n = co_await stream.read_some(std::span(&byte, 1));
    if (!n || *n == 0 || byte == '\n') co_return line;
    line += static_cast<char>(byte);
  }
}

asio::awaitable<void> write_text(platform::PipeStream& stream, std::string text) {
  (void)co_await stream.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

asio::awaitable<int> serve(platform::PipeServer& pipe, std::vector<std::string> client_files) {
  const auto root = host::host_root();
  if (auto waited = co_await pipe.wait_for_client(); !waited) {
    say("connect-error {}", waited.error().code);
    co_return 2;
  }
  say("connected pid={}", pipe.client_process_id().value_or(0));
  host::HostImpersonation impersonation(root);
  if (auto imp = impersonation.impersonate_pipe_client(pipe); !imp) {
    say("impersonate-error {}", imp.error().code);
    co_return 2;
  }
  auto token = impersonation.open_thread_token();
  platform::revert_or_terminate(impersonation, "pipe_tool");
  if (!token) {
    say("open-token-error {}", token.error().code);
    co_return 2;
  }
  const auto level = (*token)->impersonation_level();
  say("client sid={} level={}", (*token)->user_sid().value_or("?"),
      level ? host::impersonation_level_name(*level) : "?");
  const std::string line = co_await read_line(pipe);
  // File work in the client's name runs on a thread of its own, as on the blocking pool.
  std::thread([&] {
    if (auto set = impersonation.set_thread_token(**token); !set) {
      say("set-token-error {}", set.error().code);
      return;
    }
    host::HostFileSystem files(root);
    for (const auto& file : client_files) {
      auto written = files.write_text(platform::WinPath(file), line);
      say("write-as-client {}={}", file, written ? 0u : written.error().code);
    }
    platform::revert_or_terminate(impersonation, "pipe_tool");
  }).join();
  co_await write_text(pipe, "ok:" + line + "\n");
  co_await read_line(pipe);  // until the client closes
  co_return 0;
}

asio::awaitable<int> talk(platform::PipeClient& pipe) {
  co_await write_text(pipe, "hello\n");
  auto reply = co_await read_line(pipe);
  say("reply={}", reply);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  constexpr const char* kUsage =
      "usage: pipe_tool.exe serve NAME [--sddl TEXT] [--write-as-client WINPATH]...\n"
      "       pipe_tool.exe open NAME [--level Identification|Impersonation] [--wait-stdin]\n";
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 2;
  }
  const std::string path = std::string(platform::kPipePrefix) + args[1];
  host::HostNamedPipes pipes(root);
  asio::io_context io;
  int exit_code = 0;
  std::unique_ptr<platform::PipeServer> server;  // lives until io.run() returns
  if (args[0] == "serve") {
    platform::PipeCreateOptions options;
    std::vector<std::string> client_files;
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
      if (args[i] == "--sddl") options.sddl = args[i + 1];
      if (args[i] == "--write-as-client") client_files.push_back(args[i + 1]);
    }
    auto created = pipes.create(io.get_executor(), path, options);
    if (!created) {
      say("create-error {}", created.error().code);
      return 2;
    }
    server = std::move(*created);
    say("ready");
    asio::co_spawn(io, serve(*server, client_files), [&](std::exception_ptr, int code) { exit_code = code; });
  } else if (args[0] == "open") {
    platform::PipeOpenOptions options;
    bool wait_stdin = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--level" && i + 1 < args.size())
        options.impersonation_level =
            host::parse_impersonation_level(args[++i]).value_or(platform::ImpersonationLevel::Impersonation);
      if (args[i] == "--wait-stdin") wait_stdin = true;
    }
    auto client = pipes.open(io.get_executor(), path, options);
    if (!client) {
      say("open-error {}", client.error().code);
      return 2;
    }
    auto owner = (*client)->owner_sid();
    say("owner={}", owner ? *owner : fmt::format("error {}", owner.error().code));
    say("sddl={}", (*client)->security_descriptor().value_or(""));
    say("opened");
    if (wait_stdin) {
      std::string line;
      std::getline(std::cin, line);
    }
    asio::co_spawn(io, talk(**client), [&](std::exception_ptr, int code) { exit_code = code; });
    io.run();
    return exit_code;
  } else {
    return 1;
  }
  io.run();
  return exit_code;
}
