#pragma once
// The lookup structure of the asset table and the hashes its pages are checked against, shared
// by the packing tool (which writes them into the program at build time) and the table.
//
// Index: a minimal-ish perfect hash ("hash and displace"). Each key's 64-bit hash picks a bucket
// (high half modulo the bucket count); the bucket's displacement d puts the key in slot
// (low half + d * (high half | 1)) modulo the slot count. The builder tries displacements for the
// fullest buckets first; every key lands in a slot of its own, so a lookup is one hash and one key
// comparison. Pure functions; any thread.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::shell {

// A fast 64-bit hash of a key, eight bytes at a time; stable across builds (the tool and the
// program must agree on it).
[[nodiscard]] inline std::uint64_t asset_key_hash(std::string_view key) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0xCBF29CE484222325ull ^ (key.size() * kMul);
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, key.data() + i, 8);
    h = (h ^ chunk) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t s = 0; i < key.size(); ++i, s += 8) tail |= std::uint64_t(static_cast<unsigned char>(key[i])) << s;
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

struct AssetIndex {
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;          // slot -> key index + 1; 0 = empty
};

// The index of `keys` (distinct). Never fails for distinct keys.
[[nodiscard]] AssetIndex build_asset_index(std::span<const std::string_view> keys);

// The slot `key` would occupy; the caller compares the key found there.
[[nodiscard]] inline std::size_t asset_slot(std::uint64_t hash, std::span<const std::uint32_t> displacements,
                                            std::size_t slot_count) {
  const std::uint64_t high = hash >> 32, low = hash & 0xFFFFFFFFu;
  const std::uint64_t d = displacements[high % displacements.size()];
  return static_cast<std::size_t>((low + d * (high | 1)) % slot_count);
}

// "'sha256-" + Base64 of SHA-256 of `bytes` + "'": a script source of a content-security policy.
[[nodiscard]] std::string script_hash(std::span<const std::uint8_t> bytes);
// The hashes of the inline scripts of an HTML page (every <script> without a src attribute and
// with content), in page order.
[[nodiscard]] std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace vexa::shell
