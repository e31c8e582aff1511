#pragma once
// `ServerEncodeBuffer`: the reusable encode buffer of one long-lived sender (one task owns it).
//
// Each encode clears the buffer (keeping its storage), writes the message, and returns a copy of
// exactly the encoded bytes, which the sender hands on through its queue. A sender that once wrote a
// large message (an inventory, a recording) should not keep that storage while idle, so after an
// encode that left the capacity above 65536 bytes the storage is replaced by a fresh one of the
// initial capacity; a capacity of exactly 65536 bytes is kept.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/codec/encoder.h"
#include "libs/codec/record.h"

namespace vexa::codec {

class ServerEncodeBuffer {
 public:
  static constexpr std::size_t kInitialCapacity = 16384;
  static constexpr std::size_t kKeepCapacityUpTo = 65536;

  explicit ServerEncodeBuffer(std::size_t initial_capacity = kInitialCapacity) : initial_capacity_(initial_capacity) {
    storage_.reserve(initial_capacity_);
  }

  // Encodes one value through its field list (record.h).
  template <typename T>
  [[nodiscard]] std::vector<std::uint8_t> encode(const T& message) {
    return encode_with([&](Encoder& e) { write(e, message); });
  }

  // Encodes whatever `write_fn(Encoder&)` writes.
  template <typename F>
  [[nodiscard]] std::vector<std::uint8_t> encode_with(F&& write_fn) {
    storage_.clear();
    Encoder encoder(storage_);
    write_fn(encoder);
    std::vector<std::uint8_t> block(storage_.begin(), storage_.end());
    if (storage_.capacity() > kKeepCapacityUpTo) {
      std::vector<std::uint8_t> fresh;
      fresh.reserve(initial_capacity_);
      storage_.swap(fresh);
    }
    return block;
  }

  [[nodiscard]] std::size_t capacity() const { return storage_.capacity(); }
  [[nodiscard]] std::size_t size() const { return storage_.size(); }

 private:
  std::size_t initial_capacity_;
  std::vector<std::uint8_t> storage_;
};

}  // namespace vexa::codec
