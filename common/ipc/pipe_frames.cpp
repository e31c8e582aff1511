#include "common/ipc/pipe_frames.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "libs/crypto/x25519.h"

namespace vexa::ipc {

std::string PipeIoError::text() const {
  switch (kind) {
    case Kind::EarlyEof: return "early eof";
    case Kind::Truncated: return "bytes remaining on stream";
    case Kind::TooLarge: return fmt::format("frame size too big ({} bytes, limit {})", length, limit);
    case Kind::Os: return platform::os_error_text(os);
  }
  return "pipe error";
}

bool PipeIoError::peer_closed() const {
  return kind == Kind::Os && (os.code == platform::win::kBrokenPipe || os.code == platform::win::kNoData);
}

namespace {
// Reads until `out` is full, deciphering every piece as it arrives when `cipher` is given (the
// session cipher is a keystream: its pieces in order are the whole), so that the work overlaps
// the peer's writing of the rest. Returns how many bytes arrived before the end of the pipe.
asio::awaitable<std::expected<std::size_t, PipeIoError>> fill(platform::PipeStream& pipe, std::span<std::uint8_t> out,
                                                              codec::PayloadCipher* cipher = nullptr) {
  std::size_t have = 0;
  while (have < out.size()) {
    auto got = co_await pipe.read_some(out.subspan(have));
    if (!got) co_return std::unexpected(PipeIoError{.kind = PipeIoError::Kind::Os, .os = got.error()});
    if (*got == 0) break;
    if (cipher != nullptr) cipher->apply(out.subspan(have, *got));
    have += *got;
  }
  co_return have;
}
}  // namespace

asio::awaitable<std::expected<void, PipeIoError>> read_exact(platform::PipeStream& pipe, std::span<std::uint8_t> out) {
  auto got = co_await fill(pipe, out);
  if (!got) co_return std::unexpected(got.error());
  if (*got < out.size()) co_return std::unexpected(PipeIoError{.kind = PipeIoError::Kind::EarlyEof});
  co_return std::expected<void, PipeIoError>{};
}

namespace {
// The frame's length from its prefix: nullopt when the pipe ended cleanly before it.
asio::awaitable<std::expected<std::optional<std::uint64_t>, PipeIoError>> read_length(platform::PipeStream& pipe,
                                                                                      codec::FrameFormat format) {
  std::array<std::uint8_t, 8> prefix{};
  auto got = co_await fill(pipe, std::span(prefix.data(), format.prefix_bytes));
  if (!got) co_return std::unexpected(got.error());
  if (*got == 0) co_return std::nullopt;
  if (*got < format.prefix_bytes) co_return std::unexpected(PipeIoError{.kind = PipeIoError::Kind::Truncated});
  const std::uint64_t length = codec::frame_detail::parse_length(prefix, format.prefix_bytes);
  if (length > format.max_payload) {
    co_return std::unexpected(
        PipeIoError{.kind = PipeIoError::Kind::TooLarge, .length = length, .limit = format.max_payload});
  }
  co_return length;
}

// Reads the `length` bytes of a payload into `payload`: sized from the length once up to 1 MiB or
// the capacity it has, beyond that grown as bytes arrive (libs/codec/frame.h), so a forged length
// costs no more memory than that plus the bytes really sent.
template <typename Buffer>
asio::awaitable<std::expected<void, PipeIoError>> read_payload(platform::PipeStream& pipe, std::uint64_t length,
                                                               Buffer& payload, codec::PayloadCipher* cipher) {
  std::size_t have = 0;
  payload.resize(codec::frame_detail::next_size(have, length, payload.capacity()));
  while (have < length) {
    const std::size_t chunk = payload.size() - have;
    auto part = co_await fill(pipe, std::span(payload.data() + have, chunk), cipher);
    if (!part) co_return std::unexpected(part.error());
    if (*part < chunk) co_return std::unexpected(PipeIoError{.kind = PipeIoError::Kind::Truncated});
    have = payload.size();
    if (have < length) payload.resize(codec::frame_detail::next_size(have, length, payload.capacity()));
  }
  co_return std::expected<void, PipeIoError>{};
}
}  // namespace

asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, PipeIoError>> read_pipe_frame(
    platform::PipeStream& pipe, codec::FrameFormat format, codec::PayloadCipher* cipher) {
  auto length = co_await read_length(pipe, format);
  if (!length) co_return std::unexpected(length.error());
  if (!*length) co_return std::nullopt;
  std::vector<std::uint8_t> payload;
  if (auto read = co_await read_payload(pipe, **length, payload, cipher); !read)
    co_return std::unexpected(read.error());
  co_return std::optional<std::vector<std::uint8_t>>(std::move(payload));
}

asio::awaitable<std::expected<bool, PipeIoError>> read_pipe_frame_into(platform::PipeStream& pipe,
                                                                       codec::FrameFormat format,
                                                                       codec::FrameBuffer& payload,
                                                                       codec::PayloadCipher* cipher) {
  auto length = co_await read_length(pipe, format);
  if (!length) co_return std::unexpected(length.error());
  if (!*length) co_return false;
  if (payload.capacity() > codec::frame_detail::kSizedFromHeader && payload.capacity() / 2 > **length)
    codec::FrameBuffer().swap(payload);
  if (auto read = co_await read_payload(pipe, **length, payload, cipher); !read)
    co_return std::unexpected(read.error());
  co_return true;
}

asio::awaitable<std::expected<void, PipeIoError>> write_pipe_frame(platform::PipeStream& pipe,
                                                                   codec::FrameFormat format,
                                                                   std::span<std::uint8_t> payload,
                                                                   codec::PayloadCipher* cipher) {
  if (payload.size() > format.max_payload) {
    co_return std::unexpected(
        PipeIoError{.kind = PipeIoError::Kind::TooLarge, .length = payload.size(), .limit = format.max_payload});
  }
  if (cipher != nullptr) cipher->apply(payload);
  // One gathered write of prefix and payload: a frame is never split between two writes of
  // different frames, and the payload is not copied into a frame buffer first.
  const auto prefix = codec::frame_detail::make_prefix(payload.size(), format.prefix_bytes);
  auto written = co_await pipe.write_gathered(std::span(prefix.data(), format.prefix_bytes), payload);
  if (!written) co_return std::unexpected(PipeIoError{.kind = PipeIoError::Kind::Os, .os = written.error()});
  co_return std::expected<void, PipeIoError>{};
}

asio::awaitable<std::expected<crypto::SessionCipher, std::string>> exchange_session_keys(platform::PipeStream& pipe,
                                                                                         crypto::Role role) {
  auto keys = crypto::X25519KeyPair::generate();
  if (!keys) co_return std::unexpected(keys.error().text);
  const std::array<std::uint8_t, crypto::kX25519KeySize> mine = keys->public_key();
  if (auto written = co_await pipe.write_all(mine); !written)
    co_return std::unexpected(platform::os_error_text(written.error()));
  std::array<std::uint8_t, crypto::kX25519KeySize> theirs{};
  if (auto read = co_await read_exact(pipe, theirs); !read) co_return std::unexpected(read.error().text());
  auto secret = keys->shared_secret(theirs);
  if (!secret) co_return std::unexpected(secret.error().text);
  auto session = crypto::derive_session_cipher(*secret, role);
  if (!session) co_return std::unexpected(session.error().text);
  co_return std::move(*session);
}

}  // namespace vexa::ipc
