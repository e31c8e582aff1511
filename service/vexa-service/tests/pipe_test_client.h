#pragma once
// A desktop client of the service pipe for tests: opens the pipe through the platform layer, does
// the key exchange as the client end, sends 4-byte-length frames and reads 8-byte-length frames,
// each call bounded so that a broken server fails the test instead of hanging it. The calls block
// the test thread; the pipe's I/O runs on the given executor.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "libs/codec/frame.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"

namespace vexa::service::platform_windows::testing {

inline constexpr codec::FrameFormat kClientReadsFrames{8, 268'435'456};

template <typename T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  return asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

class TestClient {
 public:
  TestClient(asio::any_io_executor executor, std::unique_ptr<platform::PipeClient> pipe)
      : executor_(std::move(executor)), pipe_(std::move(pipe)) {}

  static std::unique_ptr<TestClient> open(
      platform::NamedPipes& pipes, const asio::any_io_executor& executor, std::string_view path,
      platform::ImpersonationLevel level = platform::ImpersonationLevel::Impersonation) {
    auto pipe = pipes.open(executor, path, platform::PipeOpenOptions{.impersonation_level = level});
    if (!pipe) return nullptr;
    return std::make_unique<TestClient>(executor, std::move(*pipe));
  }

  // The service creates its pipe instance asynchronously (and again after each connection), so a
  // client of a service that is starting tries again every 10 ms, for up to 10 s.
  static std::unique_ptr<TestClient> open_when_served(platform::NamedPipes& pipes,
                                                      const asio::any_io_executor& executor, std::string_view path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (auto client = open(pipes, executor, path)) return client;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  // Raw bytes; nullopt when the pipe ended or nothing came within `limit`.
  std::optional<std::vector<std::uint8_t>> read_raw(std::size_t n,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::vector<std::uint8_t> out(n);
    auto got = block_on(executor_, runtime::with_timeout(limit, read_exact(*pipe_, out)));
    if (!got || !*got) return std::nullopt;
    return out;
  }
  void write_raw(std::vector<std::uint8_t> bytes) {
    auto written = block_on(executor_, pipe_->write_all(bytes));
    if (!written) throw std::runtime_error("client write failed");
  }

  // Reads the service's key, writes ours, derives the client end of the session cipher.
  std::array<std::uint8_t, 32> key_exchange() {
    auto server_key = read_raw(32);
    if (!server_key) throw std::runtime_error("no server key");
    auto keys = crypto::X25519KeyPair::generate();
    write_raw(std::vector<std::uint8_t>(keys->public_key().begin(), keys->public_key().end()));
    std::array<std::uint8_t, 32> server{};
    std::copy(server_key->begin(), server_key->end(), server.begin());
    auto secret = keys->shared_secret(server);
    cipher_.emplace(std::move(*crypto::derive_session_cipher(*secret, crypto::Role::Client)));
    return server;
  }

  void send_frame(std::vector<std::uint8_t> payload) {
    codec::PayloadCipherRef<crypto::DirectionCipher> send(cipher_->send);
    auto written = block_on(executor_, write_pipe_frame(*pipe_, codec::kClientToServiceFrames, payload, &send));
    if (!written) throw std::runtime_error("client frame write failed");
  }

  // The bytes of one frame of `payload` as the pipe carries them, enciphered in turn: the caller
  // writes them (write_raw), in pieces if it likes, before it makes the next frame.
  std::vector<std::uint8_t> frame_bytes(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + payload.size());
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(n >> shift));
    std::vector<std::uint8_t> body = payload;
    cipher_->send.apply(body);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }

  // `count` frames of `payload` in one write, each enciphered in turn (a burst, as a busy client
  // sends them).
  void send_frames(const std::vector<std::uint8_t>& payload, std::size_t count) {
    std::vector<std::uint8_t> burst;
    burst.reserve(count * (4 + payload.size()));
    for (std::size_t i = 0; i < count; ++i) {
      const auto frame = frame_bytes(payload);
      burst.insert(burst.end(), frame.begin(), frame.end());
    }
    write_raw(std::move(burst));
  }

  // The next frame, deciphered; nullopt when the pipe ended, failed or stayed silent for `limit`.
  std::optional<std::vector<std::uint8_t>> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    codec::PayloadCipherRef<crypto::DirectionCipher> receive(cipher_->receive);
    auto got = block_on(executor_, runtime::with_timeout(limit, read_pipe_frame(*pipe_, kClientReadsFrames, &receive)));
    if (!got || !*got || !**got) return std::nullopt;
    return std::move(***got);
  }

  // True when the service closed its end (a read returns the end of the pipe) within `limit`.
  bool sees_end(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::array<std::uint8_t, 1> byte{};
    auto got = block_on(executor_, runtime::with_timeout(limit, pipe_->read_some(byte)));
    return got && (!*got || **got == 0);
  }

  void close() { pipe_->close(); }

 private:
  asio::any_io_executor executor_;
  std::unique_ptr<platform::PipeClient> pipe_;
  std::optional<crypto::SessionCipher> cipher_;
};

}  // namespace vexa::service::platform_windows::testing
