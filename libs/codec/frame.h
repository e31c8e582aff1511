#pragma once
// Frame transport of the three pipes: an unsigned big-endian payload length, then the payload.
//
// Each direction of each pipe has its own length width and payload limit (`FrameFormat`):
//   desktop → service    4-byte length, at most 1048576 bytes
//   service → desktop    8-byte length; the service's writer refuses over 268435456 bytes; the
//                        desktop's reader accepts 65536 bytes until the handshake matched, then
//                        268435456 (the reader's limit is the caller's format value, raised then)
//   service ⇄ worker     4-byte length, at most 1048576 bytes, both directions
//   desktop ⇄ overlay    4-byte length, at most 1048576 bytes, both directions
// A payload of 0 bytes is a valid frame.
//
// A session cipher plugs in as a `PayloadCipher`: it is applied to the payload only, in place, never
// to the length, and only to a frame that is really written, so a refused payload consumes no
// keystream and the peer stays in step.
//
// Reading: one payload per frame; the end of the stream between frames is `std::nullopt`; the end
// inside a frame is "bytes remaining on stream"; a length over the limit is "frame size too big" and
// nothing of the payload is read. The payload buffer is sized from the announced length once, up to
// 1 MiB (the largest limit of the 4-byte directions) or the capacity a reused buffer already has,
// and read in one go; only beyond that does it grow as bytes arrive, doubling, so a forged length
// costs no more memory than that plus the bytes really sent. `read_frame_into` and
// `async_read_frame_into` read into the caller's buffer, which keeps its capacity from frame to
// frame: a reader of many large frames allocates once. A `FrameBuffer` grows without zeroing the
// bytes it gains, which the payload's bytes overwrite at once.
//
// The functions work over any Asio stream: blocking (`read_frame`/`write_frame` over a
// SyncReadStream/SyncWriteStream such as a connected `asio::local::stream_protocol::socket`) or
// awaitable (`async_read_frame`/`async_write_frame`). One task reads and one task writes a stream;
// frames are never interleaved because each write is one complete gathered write.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace vexa::codec {

struct FrameFormat {
  std::uint8_t prefix_bytes;  // width of the big-endian length: 4 or 8
  std::uint64_t max_payload;  // largest payload read or written
};

inline constexpr FrameFormat kClientToServiceFrames{4, 1'048'576};
inline constexpr FrameFormat kServiceToClientFrames{8, 268'435'456};
// The desktop's reader of the service direction until the handshake has matched.
inline constexpr FrameFormat kServiceToClientHandshakeFrames{8, 65'536};
inline constexpr FrameFormat kWorkerFrames{4, 1'048'576};
inline constexpr FrameFormat kOverlayFrames{4, 1'048'576};

enum class FrameErrorKind : std::uint8_t {
  TooLarge,   // "frame size too big": a length (read) or payload (write) over the limit
  Truncated,  // "bytes remaining on stream": the stream ended inside a frame
  Io,         // the stream's own error
};

struct FrameError {
  FrameErrorKind kind;
  std::uint64_t length = 0;  // TooLarge: the announced or offered payload length
  std::uint64_t limit = 0;   // TooLarge: the limit it exceeded
  std::error_code io;        // Io: the stream's error

  [[nodiscard]] std::string text() const;
};

// The transform a session cipher applies to every frame payload, in place.
class PayloadCipher {
 public:
  virtual ~PayloadCipher() = default;
  virtual void apply(std::span<std::uint8_t> payload) = 0;
};

// Adapts any callable `void(std::span<std::uint8_t>)` (a cipher's keystream method, a test's XOR).
template <typename F>
class PayloadCipherFn final : public PayloadCipher {
 public:
  explicit PayloadCipherFn(F f) : f_(std::move(f)) {}
  void apply(std::span<std::uint8_t> payload) override { f_(payload); }

 private:
  F f_;
};

// Adapts an object with `apply(std::span<std::uint8_t>)`, such as one direction of the session
// cipher, which must outlive the adapter.
template <typename Cipher>
requires requires(Cipher& c, std::span<std::uint8_t> s) { c.apply(s); }
class PayloadCipherRef final : public PayloadCipher {
 public:
  explicit PayloadCipherRef(Cipher& cipher) : cipher_(cipher) {}
  void apply(std::span<std::uint8_t> payload) override { cipher_.apply(payload); }

 private:
  Cipher& cipher_;
};

// An encoded message longer than the frame limit: it is not sent, and its sender logs this with
// its own wording.
struct FrameTooLarge {
  std::uint64_t encoded;
  std::uint64_t limit;
};
// "<sender> message encodes to <encoded> bytes, over the <limit>-byte frame limit", where sender is
// "server", "worker" or "overlay".
[[nodiscard]] std::string frame_too_large_text(std::string_view sender, FrameTooLarge e);

// The service's error for a `ServerMessage` over its writer's limit.
struct ServerFrameTooLarge {
  std::uint64_t encoded;
  std::uint64_t limit;
  [[nodiscard]] std::string text() const;
};

// Size check that senders make before enciphering (so a dropped message consumes no keystream).
[[nodiscard]] inline std::optional<FrameTooLarge> check_frame_size(std::size_t encoded, const FrameFormat& format) {
  if (encoded > format.max_payload) return FrameTooLarge{encoded, format.max_payload};
  return std::nullopt;
}

// A payload buffer for readers that keep one from frame to frame: the bytes a frame's read grows
// it by are not zeroed before the stream's bytes overwrite them, and a growth moves what it holds
// with one copy of the bytes. (A vector whose allocator skips the zeroing constructs and moves its
// bytes one at a time: in a build without optimisation a frame of tens of megabytes then took
// seconds to read, longer than its writer's deadline.)
class FrameBuffer {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  FrameBuffer() = default;
  FrameBuffer(FrameBuffer&& o) noexcept
      : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  FrameBuffer& operator=(FrameBuffer&& o) noexcept {
    FrameBuffer(std::move(o)).swap(*this);
    return *this;
  }
  FrameBuffer(const FrameBuffer& o) : FrameBuffer() {
    resize(o.size_);
    if (size_ > 0) std::memcpy(bytes_.get(), o.bytes_.get(), size_);
  }
  FrameBuffer& operator=(const FrameBuffer& o) {
    if (this != &o) FrameBuffer(o).swap(*this);
    return *this;
  }
  ~FrameBuffer() = default;

  // Room for `n` bytes without allocating; the bytes held are kept.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (size_ > 0) std::memcpy(fresh.get(), bytes_.get(), size_);
    bytes_ = std::move(fresh);
    capacity_ = n;
  }
  // `n` bytes: those held are kept, the ones gained are not initialised.
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  void clear() noexcept { size_ = 0; }
  void swap(FrameBuffer& o) noexcept {
    std::swap(bytes_, o.bytes_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.get(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.get(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size_; }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

using FrameReadResult = std::expected<std::optional<std::vector<std::uint8_t>>, FrameError>;
using FrameWriteResult = std::expected<void, FrameError>;

namespace frame_detail {

// The payload buffer is sized from the announced length at once up to this many bytes.
inline constexpr std::size_t kSizedFromHeader = 1'048'576;

inline std::uint64_t parse_length(const std::array<std::uint8_t, 8>& prefix, std::uint8_t width) {
  std::uint64_t n = 0;
  for (std::uint8_t i = 0; i < width; ++i) n = (n << 8) | prefix[i];
  return n;
}

inline std::array<std::uint8_t, 8> make_prefix(std::uint64_t length, std::uint8_t width) {
  std::array<std::uint8_t, 8> prefix{};
  for (std::uint8_t i = 0; i < width; ++i) prefix[width - 1 - i] = static_cast<std::uint8_t>(length >> (8 * i));
  return prefix;
}

inline FrameError read_error(const std::error_code& ec) {
  if (ec == asio::error::eof) return FrameError{.kind = FrameErrorKind::Truncated};
  return FrameError{.kind = FrameErrorKind::Io, .io = ec};
}

// The size the payload buffer is given next while `have` bytes of a `total`-byte payload have
// arrived, when it can already hold `capacity` bytes without allocating: the whole payload when
// it is within kSizedFromHeader or that capacity, otherwise the larger of those, then twice what
// has arrived.
inline std::size_t next_size(std::size_t have, std::uint64_t total, std::size_t capacity = 0) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(total, std::max({have * 2, kSizedFromHeader, capacity})));
}

}  // namespace frame_detail

// Reads one frame's payload into `payload` (deciphered in place when a cipher is given), which
// keeps its capacity for the next frame. true: a frame was read; false: the stream ended cleanly
// between frames. On an error the contents of `payload` are unspecified.
template <typename SyncReadStream, typename Allocator>
[[nodiscard]] std::expected<bool, FrameError> read_frame_into(SyncReadStream& stream, const FrameFormat& format,
                                                              std::vector<std::uint8_t, Allocator>& payload,
                                                              PayloadCipher* cipher = nullptr) {
  std::array<std::uint8_t, 8> prefix{};
  std::error_code ec;
  const std::size_t got = asio::read(stream, asio::buffer(prefix.data(), format.prefix_bytes), ec);
  if (ec) {
    if (ec == asio::error::eof && got == 0) return false;
    return std::unexpected(frame_detail::read_error(ec));
  }
  const std::uint64_t length = frame_detail::parse_length(prefix, format.prefix_bytes);
  if (length > format.max_payload)
    return std::unexpected(FrameError{.kind = FrameErrorKind::TooLarge, .length = length, .limit = format.max_payload});
  std::size_t have = 0;
  payload.resize(frame_detail::next_size(have, length, payload.capacity()));
  while (have < length) {
    asio::read(stream, asio::buffer(payload.data() + have, payload.size() - have), ec);
    if (ec) return std::unexpected(frame_detail::read_error(ec));
    have = payload.size();
    if (have < length) payload.resize(frame_detail::next_size(have, length, payload.capacity()));
  }
  if (cipher != nullptr) cipher->apply(payload);
  return true;
}

template <typename SyncReadStream>
[[nodiscard]] FrameReadResult read_frame(SyncReadStream& stream, const FrameFormat& format,
                                         PayloadCipher* cipher = nullptr) {
  std::vector<std::uint8_t> payload;
  auto read = read_frame_into(stream, format, payload, cipher);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  return payload;
}

// Enciphers `payload` in place (when a cipher is given) and writes it as one frame.
template <typename SyncWriteStream>
[[nodiscard]] FrameWriteResult write_frame(SyncWriteStream& stream, const FrameFormat& format,
                                           std::span<std::uint8_t> payload, PayloadCipher* cipher = nullptr) {
  if (payload.size() > format.max_payload)
    return std::unexpected(
        FrameError{.kind = FrameErrorKind::TooLarge, .length = payload.size(), .limit = format.max_payload});
  if (cipher != nullptr) cipher->apply(payload);
  const auto prefix = frame_detail::make_prefix(payload.size(), format.prefix_bytes);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(prefix.data(), format.prefix_bytes),
                                                  asio::buffer(payload.data(), payload.size())};
  std::error_code ec;
  asio::write(stream, buffers, ec);
  if (ec) return std::unexpected(FrameError{.kind = FrameErrorKind::Io, .io = ec});
  return {};
}

// The awaitable `read_frame_into`; `payload` must stay alive until the returned awaitable completes.
template <typename AsyncReadStream, typename Allocator>
[[nodiscard]] asio::awaitable<std::expected<bool, FrameError>> async_read_frame_into(
    AsyncReadStream& stream, FrameFormat format, std::vector<std::uint8_t, Allocator>& payload,
    PayloadCipher* cipher = nullptr) {
  std::array<std::uint8_t, 8> prefix{};
  std::error_code ec;
  const std::size_t got = co_await asio::async_read(stream, asio::buffer(prefix.data(), format.prefix_bytes),
                                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (ec == asio::error::eof && got == 0) co_return false;
    co_return std::unexpected(frame_detail::read_error(ec));
  }
  const std::uint64_t length = frame_detail::parse_length(prefix, format.prefix_bytes);
  if (length > format.max_payload)
    co_return std::unexpected(
        FrameError{.kind = FrameErrorKind::TooLarge, .length = length, .limit = format.max_payload});
  std::size_t have = 0;
  payload.resize(frame_detail::next_size(have, length, payload.capacity()));
  while (have < length) {
    co_await asio::async_read(stream, asio::buffer(payload.data() + have, payload.size() - have),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_detail::read_error(ec));
    have = payload.size();
    if (have < length) payload.resize(frame_detail::next_size(have, length, payload.capacity()));
  }
  if (cipher != nullptr) cipher->apply(payload);
  co_return true;
}

template <typename AsyncReadStream>
[[nodiscard]] asio::awaitable<FrameReadResult> async_read_frame(AsyncReadStream& stream, FrameFormat format,
                                                                PayloadCipher* cipher = nullptr) {
  std::vector<std::uint8_t> payload;
  auto read = co_await async_read_frame_into(stream, format, payload, cipher);
  if (!read) co_return std::unexpected(read.error());
  if (!*read) co_return std::nullopt;
  co_return payload;
}

// The payload must stay alive until the returned awaitable completes.
template <typename AsyncWriteStream>
[[nodiscard]] asio::awaitable<FrameWriteResult> async_write_frame(AsyncWriteStream& stream, FrameFormat format,
                                                                  std::span<std::uint8_t> payload,
                                                                  PayloadCipher* cipher = nullptr) {
  if (payload.size() > format.max_payload)
    co_return std::unexpected(
        FrameError{.kind = FrameErrorKind::TooLarge, .length = payload.size(), .limit = format.max_payload});
  if (cipher != nullptr) cipher->apply(payload);
  const auto prefix = frame_detail::make_prefix(payload.size(), format.prefix_bytes);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(prefix.data(), format.prefix_bytes),
                                                  asio::buffer(payload.data(), payload.size())};
  std::error_code ec;
  co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(FrameError{.kind = FrameErrorKind::Io, .io = ec});
  co_return FrameWriteResult{};
}

}  // namespace vexa::codec
