#pragma once
// In-memory Asio sync streams, for feeding the frame reader bytes from a buffer (tests, fuzzing,
// replaying captured traffic) and collecting what a frame writer writes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/error.hpp>

namespace vexa::codec {

// Hands out `bytes`, at most `max_read` per read_some (to exercise partial reads), then end of file.
class MemoryReadStream {
 public:
  explicit MemoryReadStream(std::span<const std::uint8_t> bytes, std::size_t max_read = SIZE_MAX)
      : bytes_(bytes), max_read_(std::max<std::size_t>(max_read, 1)) {}

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, std::error_code& ec) {
    ec.clear();
    if (pos_ == bytes_.size()) {
      ec = asio::error::eof;
      return 0;
    }
    std::size_t budget = std::min(max_read_, bytes_.size() - pos_);
    std::size_t done = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && budget > 0; ++it) {
      asio::mutable_buffer b = *it;
      const std::size_t n = std::min(budget, b.size());
      std::memcpy(b.data(), bytes_.data() + pos_, n);
      pos_ += n;
      done += n;
      budget -= n;
    }
    return done;
  }

  [[nodiscard]] std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t max_read_;
  std::size_t pos_ = 0;
};

// Appends everything written to `bytes`.
class MemoryWriteStream {
 public:
  template <typename ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, std::error_code& ec) {
    ec.clear();
    std::size_t done = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b = *it;
      const auto* p = static_cast<const std::uint8_t*>(b.data());
      bytes.insert(bytes.end(), p, p + b.size());
      done += b.size();
    }
    return done;
  }

  std::vector<std::uint8_t> bytes;
};

}  // namespace vexa::codec
