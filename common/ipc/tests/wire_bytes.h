#pragma once
// Writing wire fixtures in tests: bytes({6, 251, 44, 1}), bytes({1, 3, "abc"}), cat({a, b}).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vexa::ipc::test_support {

using Bytes = std::vector<std::uint8_t>;

// One byte, or the bytes of a text without a length.
struct Chunk {
  Chunk(int b) : data{static_cast<std::uint8_t>(b)} {}                      // NOLINT: implicit on purpose
  Chunk(const char* s) : data(s, s + std::char_traits<char>::length(s)) {}  // NOLINT
  Bytes data;
};

inline Bytes bytes(std::initializer_list<Chunk> chunks) {
  Bytes out;
  for (const auto& c : chunks) out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}
inline Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vexa::ipc::test_support
