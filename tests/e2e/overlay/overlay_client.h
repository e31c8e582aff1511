#pragma once
// The overlay program's side of the overlay pipe, played by a test over a byte stream (the relay
// of overlay_peer.exe): the raw X25519 keys, one enciphered envelope each way, then the desktop's
// enciphered messages and the client's raw 4-byte frames. Every read waits on the stream with the
// time that remains of its own limit.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/overlay_schema.h"
#include "libs/codec/handshake.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/overlaylib/overlay_message.h"

namespace vexa::e2e {

using Bytes = std::vector<std::uint8_t>;

// A listening Unix socket the relays connect to.
class ControlSocket {
 public:
  explicit ControlSocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    (void)::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    (void)::listen(fd_, 8);
  }
  ~ControlSocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The next relay's connection, or -1 when none came within `limit`.
  int accept(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

class OverlayClient {
 public:
  explicit OverlayClient(int fd) : fd_(fd) {}
  ~OverlayClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  OverlayClient(const OverlayClient&) = delete;
  OverlayClient& operator=(const OverlayClient&) = delete;

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Keys both ways; false when the desktop's key did not come.
  bool exchange_keys(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto keys = crypto::X25519KeyPair::generate();
    if (!keys || !write(keys->public_key())) return false;
    std::array<std::uint8_t, 32> theirs{};
    if (!read_exact(theirs.data(), theirs.size(), deadline(limit))) return false;
    auto secret = keys->shared_secret(theirs);
    if (!secret) return false;
    auto session = crypto::derive_session_cipher(*secret, crypto::Role::Client);
    if (!session) return false;
    cipher_.emplace(std::move(*session));
    return true;
  }

  // Sends `envelope` and reads the desktop's; nullopt when it did not come.
  std::optional<codec::HandshakeEnvelope> handshake(
      codec::HandshakeEnvelope envelope = ipc::overlay_program_handshake_envelope(),
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Bytes bytes = codec::encode_handshake_envelope(envelope);
    cipher_->send.apply(bytes);
    if (!write_frame(bytes)) return std::nullopt;
    auto frame = read_frame(limit);
    if (!frame) return std::nullopt;
    cipher_->receive.apply(*frame);
    auto decoded = codec::decode_handshake_envelope(*frame);
    if (!decoded) return std::nullopt;
    return *decoded;
  }

  // The next message's plain bytes; nullopt at the end of the stream or after `limit`.
  std::optional<Bytes> next_message(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto frame = read_frame(limit);
    if (!frame) return std::nullopt;
    cipher_->receive.apply(*frame);
    return frame;
  }

  // A raw frame to the desktop program (a hotkey id, a heartbeat or anything else).
  bool send_frame(const Bytes& payload) { return write_frame(payload); }
  bool send_hotkey(std::int32_t id) {
    Bytes payload(4);
    std::memcpy(payload.data(), &id, 4);
    return write_frame(payload);
  }

  // Whether the stream ended (the desktop closed the pipe) within `limit`.
  bool ended(std::chrono::milliseconds limit) {
    const auto until = deadline(limit);
    std::uint8_t byte = 0;
    while (true) {
      if (!wait_readable(until)) return false;
      const ssize_t n = ::recv(fd_, &byte, 1, 0);
      if (n <= 0) return true;
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point deadline(std::chrono::milliseconds limit) { return Clock::now() + limit; }

  bool wait_readable(Clock::time_point until) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n > 0) return true;
      if (n == 0) return false;
    }
  }
  bool read_exact(std::uint8_t* out, std::size_t size, Clock::time_point until) {
    while (size > 0) {
      if (!wait_readable(until)) return false;
      const ssize_t n = ::recv(fd_, out, size, 0);
      if (n <= 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool write_frame(const Bytes& payload) {
    Bytes frame(4 + payload.size());
    const auto size = static_cast<std::uint32_t>(payload.size());
    frame[0] = static_cast<std::uint8_t>(size >> 24);
    frame[1] = static_cast<std::uint8_t>(size >> 16);
    frame[2] = static_cast<std::uint8_t>(size >> 8);
    frame[3] = static_cast<std::uint8_t>(size);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return write(frame);
  }
  std::optional<Bytes> read_frame(std::chrono::milliseconds limit) {
    const auto until = deadline(limit);
    std::array<std::uint8_t, 4> prefix{};
    if (!read_exact(prefix.data(), 4, until)) return std::nullopt;
    const std::uint32_t size = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | prefix[3];
    if (size > 1'048'576) return std::nullopt;
    Bytes payload(size);
    if (!read_exact(payload.data(), size, until)) return std::nullopt;
    return payload;
  }

  int fd_ = -1;
  std::optional<crypto::SessionCipher> cipher_;
};

}  // namespace vexa::e2e
