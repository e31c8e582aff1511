/*
 * Builds the slot table through which an asset key is found, and hashes scripts for a
 * content-security policy. The builder hashes the keys once, groups them into buckets and searches
 * a displacement for each filled bucket through asset_slot, so a reader calling the same function
 * reaches the same slot. The page scan finds tags in a lowercased copy but hashes the original
 * bytes.
 */
#include "libs/shell/asset_index.h"

#include <algorithm>
#include <cctype>

#include <openssl/sha.h>

#include "libs/text/base64.h"

namespace vexa::shell {

// Keys must be distinct: equal keys hash alike and meet in one slot under every displacement, so
// the outer loop would never find a placement.
AssetIndex build_asset_index(std::span<const std::string_view> keys) {
  AssetIndex index;
  if (keys.empty()) {
    // One element in each vector keeps the sizes that asset_slot divides by above zero.
    index.displacements = {0};
    index.slots = {0};
    return index;
  }
  // About four keys a bucket and a quarter of the slots spare keep the search short; should a
  // bucket find no displacement, the slots grow and the search starts again.
  const std::size_t bucket_count = std::max<std::size_t>(1, keys.size() / 4);
  std::vector<std::uint64_t> hashes(keys.size());
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashes[i] = asset_key_hash(keys[i]);
    buckets[(hashes[i] >> 32) % bucket_count].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  // The stable sort leaves buckets of equal size in index order, so the same key list gives the
  // same index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
  constexpr std::uint32_t kMaxDisplacement = 1u << 16;
  std::vector<std::size_t> taken;
  // Ten keys make 2 buckets and 13 slots, then 16, then 19; each round starts from cleared tables
  // because a slot is taken modulo the size.
  for (std::size_t slot_count = keys.size() + keys.size() / 4 + 1;; slot_count += keys.size() / 4 + 1) {
    index.displacements.assign(bucket_count, 0);
    index.slots.assign(slot_count, 0);
    bool placed_all = true;
    for (std::size_t b : order) {
      if (buckets[b].empty()) break;
      bool placed = false;
      for (std::uint32_t d = 0; d < kMaxDisplacement && !placed; ++d) {
        // asset_slot reads the displacement from the vector, so the trial value is stored before
        // the call.
        index.displacements[b] = d;
        taken.clear();
        placed = true;
        for (std::uint32_t key : buckets[b]) {
          const std::size_t slot = asset_slot(hashes[key], index.displacements, slot_count);
          // slots shows the keys of earlier buckets only; taken catches two keys of this bucket
          // that meet in one slot.
          if (index.slots[slot] != 0 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            placed = false;
            break;
          }
          taken.push_back(slot);
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
      for (std::size_t k = 0; k < taken.size(); ++k) index.slots[taken[k]] = buckets[b][k] + 1;
    }
    if (placed_all) break;
  }
  return index;
}

std::string script_hash(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return "'sha256-" + text::encode_base64(std::span<const std::uint8_t>(digest, SHA256_DIGEST_LENGTH)) + "'";
}

namespace {

// Works byte by byte and keeps the length, so an offset found in the result also fits the input.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True when the start tag's attributes hold a `src` attribute.
bool has_src_attribute(std::string_view attributes) {
  const std::string a = lower(attributes);
  for (std::size_t at = a.find("src"); at != std::string::npos; at = a.find("src", at + 3)) {
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(a[at - 1]));
    std::size_t after = at + 3;
    while (after < a.size() && std::isspace(static_cast<unsigned char>(a[after]))) ++after;
    // In "data-src" the name follows a "-", and in "srcset" an "s" comes after it, so neither
    // counts.
    if (starts && (after == a.size() || a[after] == '=' || a[after] == '/' || a[after] == '>')) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  const std::string lowered = lower(html);
  std::size_t at = 0;
  while ((at = lowered.find("<script", at)) != std::string::npos) {
    const std::size_t name_end = at + 7;
    if (name_end < lowered.size() && lowered[name_end] != '>' &&
        !std::isspace(static_cast<unsigned char>(lowered[name_end]))) {
      at = name_end;
      continue;
    }
    const std::size_t tag_end = lowered.find('>', name_end);
    if (tag_end == std::string::npos) break;
    const std::size_t close = lowered.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    // Attributes and body are cut from html, not from lowered: a change of case in the body would
    // change its hash.
    const std::string_view attributes = html.substr(name_end, tag_end - name_end);
    const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!has_src_attribute(attributes) && !body.empty())
      out.push_back(script_hash(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    // Going on after the 8 characters of "</script" keeps a "<script" inside a body from being
    // read as a new tag.
    at = close + 8;
  }
  return out;
}

}  // namespace vexa::shell
