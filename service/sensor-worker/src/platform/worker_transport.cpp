#include "service/sensor-worker/src/platform/worker_transport.h"

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "service/sensor-worker/src/platform/log_target.h"

namespace vexa::sensor_worker {
namespace {

constexpr std::string_view kFrameTooBig = "frame size too big";
constexpr std::string_view kBytesRemaining = "bytes remaining on stream";

std::uint64_t length_of(const std::vector<std::uint8_t>& buffer) {
  return (std::uint64_t{buffer[0]} << 24) | (std::uint64_t{buffer[1]} << 16) | (std::uint64_t{buffer[2]} << 8) |
         std::uint64_t{buffer[3]};
}

}  // namespace

asio::awaitable<FrameRead> FrameReader::next() {
  if (failed_) co_return std::unexpected(*failed_);
  for (;;) {
    if (buffer_.size() >= 4) {
      const std::uint64_t length = length_of(buffer_);
      if (length > kWorkerFrameLimit) {
        failed_ = std::string(kFrameTooBig);
        co_return std::unexpected(*failed_);
      }
      if (buffer_.size() >= 4 + length) {
        std::vector<std::uint8_t> payload(buffer_.begin() + 4,
                                          buffer_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        co_return std::optional<std::vector<std::uint8_t>>(std::move(payload));
      }
      if (buffer_.capacity() < 4 + length) buffer_.reserve(static_cast<std::size_t>(4 + length));
    }
    const std::size_t have = buffer_.size();
    const std::size_t room = std::max(kTransportBufferBytes, buffer_.capacity() - have);
    buffer_.resize(have + room);
    auto got = co_await pipe_->read_some(std::span(buffer_.data() + have, room));
    if (!got) {
      buffer_.resize(have);
      failed_ = platform::os_error_text(got.error());
      co_return std::unexpected(*failed_);
    }
    buffer_.resize(have + *got);
    if (*got == 0) {
      if (buffer_.empty()) co_return std::optional<std::vector<std::uint8_t>>();
      failed_ = std::string(kBytesRemaining);
      co_return std::unexpected(*failed_);
    }
  }
}

asio::awaitable<std::expected<void, std::string>> FrameWriter::send(std::vector<std::uint8_t> payload) {
  if (payload.size() > kWorkerFrameLimit) co_return std::unexpected(std::string(kFrameTooBig));
  if (out_.size() >= kTransportBufferBytes) {
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
  }
  const auto n = static_cast<std::uint32_t>(payload.size());
  out_.insert(out_.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  out_.insert(out_.end(), payload.begin(), payload.end());
  co_return co_await flush();
}

asio::awaitable<std::expected<void, std::string>> FrameWriter::flush() {
  if (out_.empty()) co_return std::expected<void, std::string>{};
  auto written = co_await pipe_->write_all(out_);
  out_.clear();
  if (!written) co_return std::unexpected(platform::os_error_text(written.error()));
  co_return std::expected<void, std::string>{};
}

std::string WorkerSendError::text() const {
  switch (kind) {
    case Kind::Encode: return "failed to encode worker message: " + encode.text();
    case Kind::FrameTooLarge:
      return fmt::format("worker message encodes to {} bytes, over the {}-byte frame limit", length, kWorkerFrameLimit);
    case Kind::Write: return "failed to write worker message: " + io;
  }
  return {};
}

std::expected<void, std::string> report_send_result(std::string_view label,
                                                    const std::expected<void, WorkerSendError>& outcome) {
  if (outcome) return {};
  if (outcome.error().kind == WorkerSendError::Kind::Write) {
    log::error(kSessionLogTarget, "failed to send {}: {}", label, outcome.error().text());
    return std::unexpected(std::string("pipe write failed"));
  }
  log::error(kSessionLogTarget, "dropped {}: {}", label, outcome.error().text());
  return {};
}

}  // namespace vexa::sensor_worker
