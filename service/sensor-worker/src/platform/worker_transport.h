#pragma once
// The worker's end of the worker-link transport: frames of a 4-byte big-endian length and a payload
// of at most 1,048,576 bytes (codec::kWorkerFrames) on the worker pipe, in both directions, with no
// cipher. The first frame each way is a handshake envelope, every later one a message
// (common/ipc/worker_link.h).
//
// The reader and the writer share the one pipe client and take turns on it: the session's task
// writes, and one reading task at a time reads (see session.cpp). Neither keeps state between frames
// beyond its buffer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/ipc/wire.h"
#include "libs/platform/named_pipe.h"

namespace vexa::sensor_worker {

inline constexpr std::uint64_t kWorkerFrameLimit = 1'048'576;
inline constexpr std::size_t kTransportBufferBytes = 8192;

// A frame, the end of the stream (nullopt: the pipe ended at a frame boundary), or an error text:
// "frame size too big", "bytes remaining on stream", or the pipe's own error.
using FrameRead = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

class FrameReader {
 public:
  explicit FrameReader(std::shared_ptr<platform::PipeStream> pipe) : pipe_(std::move(pipe)) {
    buffer_.reserve(kTransportBufferBytes);
  }
  // After an error the reader yields that error and nothing else.
  [[nodiscard]] asio::awaitable<FrameRead> next();

 private:
  std::shared_ptr<platform::PipeStream> pipe_;
  std::vector<std::uint8_t> buffer_;  // bytes read but not yet yielded
  std::optional<std::string> failed_;
};

class FrameWriter {
 public:
  explicit FrameWriter(std::shared_ptr<platform::PipeStream> pipe) : pipe_(std::move(pipe)) {
    out_.reserve(kTransportBufferBytes);
  }
  // Appends the length and the payload and flushes; the error is the pipe's error text. A payload
  // over the limit is refused with "frame size too big" and nothing is written.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> send(std::vector<std::uint8_t> payload);

 private:
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> flush();
  std::shared_ptr<platform::PipeStream> pipe_;
  std::vector<std::uint8_t> out_;
};

// The failure of one message send.
struct WorkerSendError {
  enum class Kind : std::uint8_t { Encode, FrameTooLarge, Write };
  Kind kind = Kind::Write;
  ipc::EncodeError encode;   // Encode
  std::uint64_t length = 0;  // FrameTooLarge: the encoded length
  std::string io;            // Write: the pipe's error text
  // "failed to encode worker message: ..", "worker message encodes to N bytes, over the
  // 1048576-byte frame limit", "failed to write worker message: ..".
  [[nodiscard]] std::string text() const;
};

// Logs a failed send and says whether the session goes on: a write failure logs
// "failed to send <label>: <text>" and returns the failure "pipe write failed"; an encoding failure
// or an oversized message logs "dropped <label>: <text>" and returns success (the message is lost).
[[nodiscard]] std::expected<void, std::string> report_send_result(std::string_view label,
                                                                  const std::expected<void, WorkerSendError>& outcome);

}  // namespace vexa::sensor_worker
