#pragma once
// The receive half of a served connection (connection.h): reads the client's frames (4-byte
// lengths up to 1 MiB), decodes each into a `ClientMessage` and hands it to its owner, chosen by
// the message's type, one at a time and never waiting for an answer; keep-alives are only counted.
// When an owner's queue cannot take a request, the connection answers some of them itself through
// the loopback queue (the replies declared below).
//
// It ends when the client closes the pipe, a frame does not read or decode, a hand-over fails for
// good, the connection token is cancelled, the send task ends first, or no whole frame (a
// keep-alive counts) has come for the idle limit, measured on the inputs' clock. A full queue
// never ends the service: only an owner that has gone, or the service's own shutdown, does. Runs
// inside the connection's task, beside the send task that shares its strand.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/server_message.h"
#include "common/ipc/vpn_response.h"
#include "libs/codec/encode_buffer.h"
#include "libs/crypto/session_cipher.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/platform/windows/client_identity.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"
#include "service/vexa-service/src/platform/windows/connection_send_task.h"

namespace vexa::service::platform_windows {

using SendTaskHandle = runtime::TaskHandle<std::expected<void, SendTaskError>>;
using SendTaskResult = runtime::TaskResult<std::expected<void, SendTaskError>>;

// What the set-up established and lends to the receive loop for its whole run.
struct ReceiveInputs {
  PipeServerInputs& inputs;
  const runtime::WatchSender<bool>& background_service;
  SharedClientIdentity identity;
  std::uint32_t client_pid = 0;  // named in the idle line
  std::uint64_t epoch = 0;       // tags the mask requests for the process-mask coordinator
  runtime::CancellationToken connection;
  platform::PipeStream& pipe;
  crypto::DirectionCipher& receive_cipher;
  SendTaskHandle& send_task;
  codec::ServerEncodeBuffer& buffer;
  log::LogRateLimiter& lines;          // how the connection ended (connection_context.h)
  log::LogRateLimiter& message_lines;  // what each message causes
};

struct ReceiveEnd {
  bool stop = false;  // the service must stop (else the server waits for the next client)
  // The send task's result when it ended before the loop; its failure is already logged.
  std::optional<SendTaskResult> send_task_result;
};

[[nodiscard]] asio::awaitable<ReceiveEnd> receive_client_messages(ReceiveInputs inputs);

// The VPN error answer to a split-tunnel update the VPN host's full inbox could not take.
[[nodiscard]] ipc::VpnResponse split_tunnel_queue_full_response(std::uint64_t request_id);

// Encodes `message` and puts it into the loopback queue without waiting; a full or closed queue
// or an encoding failure drops it with a WARN line naming `label`. A full queue is what a client
// that sends without reading causes, once per message: that line counts against `lines`.
void queue_process_monitor_update(const runtime::Sender<OutboundFrame>& loopback, codec::ServerEncodeBuffer& buffer,
                                  const ipc::ServerMessage& message, std::string_view label,
                                  log::LogRateLimiter& lines);

}  // namespace vexa::service::platform_windows
