#pragma once
// Named pipes "\\.\pipe\NAME", byte mode.
//
// Server: `create` makes an instance (with the first-instance flag, creation fails with 5 while
// an instance of the name exists in any process, listening or connected); the process that holds
// the name may create further instances without the flag, up to the maximum the first one was
// created with (then 231); another process cannot share the name (231). `wait_for_client` is
// ConnectNamedPipe (a client that connected before the wait counts as connected). A client's
// `open` takes the oldest instance still listening; when every instance is connected it reports
// busy (231), and with no instance 2. An instance lasts until it is closed; the name goes with
// its last instance.
//
// Reads and writes are asio awaitables on the executor given at creation (one actor owns an end;
// not thread-safe). A read returns at least one byte, or 0 when the other end has closed (the
// 109 of Windows' ReadFile); `cancel` ends pending operations with 995, and so does asio's
// per-operation cancellation; a write after the other end closed fails with 232.
//
// The security descriptor text given at creation and the instance's owner (the account of the
// creating process) are kept with the instance; a client reads them after `open`
// (GetSecurityInfo), e.g. to accept only a pipe owned by LocalSystem ("S-1-5-18").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "libs/platform/access_token.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

struct PipeCreateOptions {
  std::string sddl;                   // security descriptor text, kept with the instance
  bool first_instance = true;         // FILE_FLAG_FIRST_PIPE_INSTANCE
  std::uint32_t max_instances = 1;    // nMaxInstances (255: PIPE_UNLIMITED_INSTANCES)
  std::uint32_t buffer_size = 65536;  // in and out buffers
};

struct PipeOpenOptions {
  // SECURITY_SQOS_PRESENT with this level: what the server may do with the client's identity.
  ImpersonationLevel impersonation_level = ImpersonationLevel::Impersonation;
};

class PipeStream {
 public:
  virtual ~PipeStream() = default;
  [[nodiscard]] virtual asio::awaitable<WinResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;
  [[nodiscard]] virtual asio::awaitable<WinResult<void>> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Writes `head` and then `body` as one write, as write_all of both joined would (a frame's
  // length and payload, with nothing of another write between them). This default joins them;
  // an end that can hand both to the system at once does so without the copy.
  [[nodiscard]] virtual asio::awaitable<WinResult<void>> write_gathered(std::span<const std::uint8_t> head,
                                                                        std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> joined(head.begin(), head.end());
    joined.insert(joined.end(), body.begin(), body.end());
    co_return co_await write_all(joined);
  }
  // Pending reads, writes and waits end with 995.
  virtual void cancel() = 0;
  // Ends this end of the pipe; the other end reads 0.
  virtual void close() = 0;
};

class PipeServer : public PipeStream {
 public:
  [[nodiscard]] virtual asio::awaitable<WinResult<void>> wait_for_client() = 0;
  // GetNamedPipeClientProcessId; 233 before a client has connected.
  [[nodiscard]] virtual WinResult<std::uint32_t> client_process_id() const = 0;
  [[nodiscard]] virtual const std::string& path() const = 0;
};

class PipeClient : public PipeStream {
 public:
  // The owner of the pipe instance as SID text.
  [[nodiscard]] virtual WinResult<std::string> owner_sid() const = 0;
  // GetNamedPipeServerProcessId: the process that created the instance.
  [[nodiscard]] virtual WinResult<std::uint32_t> server_process_id() const = 0;
  // The security descriptor text the server created the instance with.
  [[nodiscard]] virtual WinResult<std::string> security_descriptor() const = 0;
};

class NamedPipes {
 public:
  virtual ~NamedPipes() = default;
  // `path` is "\\.\pipe\NAME" (123 otherwise).
  [[nodiscard]] virtual WinResult<std::unique_ptr<PipeServer>> create(const asio::any_io_executor& executor,
                                                                      std::string_view path,
                                                                      const PipeCreateOptions& options) = 0;
  // CreateFile on the pipe: 2 when no instance exists, 231 when the instance is taken.
  [[nodiscard]] virtual WinResult<std::unique_ptr<PipeClient>> open(const asio::any_io_executor& executor,
                                                                    std::string_view path,
                                                                    const PipeOpenOptions& options) = 0;
};

}  // namespace vexa::platform
