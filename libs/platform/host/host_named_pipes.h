#pragma once
// Named pipes on this machine: "\\.\pipe\NAME" is the Unix stream socket "<root>/pipes/NAME".
//
// An instance is held by an exclusive flock on "<root>/pipes/NAME.instance" (so it ends with its
// process even after a crash) and a listening socket served by one small thread per instance
// (the instance's acceptor), which answers every client at once, as Windows does whether or not
// the server is waiting: the first client is taken ("A" + the owner SID and the security
// descriptor text), every later one is told busy ("B"). A client opens by connecting, sending
// "VXP1" and its impersonation level, and reading that answer. The acceptor reads open requests
// side by side, each under its own 2 s limit, so clients that connect and stay silent never hold
// up the next one; one that runs out of time is closed and logged (a few lines a minute at most).
// Client identity: SO_PEERCRED (pid, uid, gid) and the supplementary groups from
// /proc/<pid>/status, read when the client is taken.
// Fault names: pipe.create.<NAME>, pipe.connect.<NAME>, pipe.open.<NAME> (e.g. "231 99" for a run
// of busy results), pipe.read_owner.<NAME>.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "libs/platform/host/faults.h"
#include "libs/platform/named_pipe.h"

namespace vexa::platform::host {

// Who is on the other end of a connected server instance.
struct PipePeer {
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;                         // supplementary groups
  ImpersonationLevel level = ImpersonationLevel::Anonymous;  // what the client allowed
};

class HostNamedPipes final : public NamedPipes {
 public:
  explicit HostNamedPipes(std::filesystem::path root);
  WinResult<std::unique_ptr<PipeServer>> create(const asio::any_io_executor& executor, std::string_view path,
                                                const PipeCreateOptions& options) override;
  WinResult<std::unique_ptr<PipeClient>> open(const asio::any_io_executor& executor, std::string_view path,
                                              const PipeOpenOptions& options) override;

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

// The peer of a connected server end made by HostNamedPipes (233 before a client connected,
// 6 for a server end of another implementation).
[[nodiscard]] WinResult<PipePeer> pipe_peer(const PipeServer& server);

// What a connected server end made by HostNamedPipes has received and not yet read (PeekNamedPipe's
// bytes available): for tests that close an end with data unread on purpose.
[[nodiscard]] WinResult<std::size_t> pipe_unread_bytes(PipeServer& server);

[[nodiscard]] std::unique_ptr<NamedPipes> make_named_pipes(const std::filesystem::path& root);

}  // namespace vexa::platform::host
