#pragma once
// An end-to-end test as the desktop program on the service pipe: connected once the running
// service serves the pipe, key exchange and handshake done, the handshake reply read.

#include <memory>

#include <asio.hpp>

#include "common/ipc/schema.h"
#include "libs/codec/handshake.h"
#include "libs/platform/named_pipe.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::e2e {

// Nothing when the pipe is not served in time or the handshake gets no reply.
inline std::unique_ptr<service::platform_windows::testing::TestClient> connected_desktop(
    platform::NamedPipes& pipes, const asio::any_io_executor& executor) {
  using service::platform_windows::testing::TestClient;
  auto client = TestClient::open_when_served(pipes, executor, service::platform_windows::kServicePipePath);
  if (!client) return nullptr;
  client->key_exchange();
  client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
  if (!client->read_frame()) return nullptr;
  return client;
}

}  // namespace vexa::e2e
