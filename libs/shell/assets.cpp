/*
 * Serves packed front-end files by request path and builds the script policy for the pages among
 * them. A request is cleaned and decoded into a key, a short list of candidate keys is tried
 * through the perfect hash, and the first entry present is decompressed and typed. AssetTable
 * reads through the views in packed_, which point either at constant data or into a shared Owned
 * object. The policy step uses the key of the entry that answered, so it runs after the lookup.
 */
#include "libs/shell/assets.h"

#include <cstring>

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/utf8.h"
#include "libs/shell/asset_index.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t offset = 0) {
  // The size test comes first, so a file shorter than the signature is a mismatch and is not read
  // past its end.
  return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the "%". "%41" becomes 4 * 16 + 1 = 65, "A"; the output is
    // not decoded again, so "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // The UTF-8 check waits for the whole string because one character can span several escapes, as
  // in "%C3%A9".
  return utf8_lossy(raw);
}

// Expects decompressed bytes, since the signatures are looked for at the start of the file itself.
// A signature wins over the extension, and extensions are compared with case.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  // RIFF is a container shared with other formats, so the format name at offset 8 must match as
  // well.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "GIF8")) return "image/gif";
  // The length is given because a view made from the bare literal would end at its first zero byte
  // and match every file.
  if (starts_with(bytes, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with(bytes, "ID3") || starts_with(bytes, "\xFF\xFB") || starts_with(bytes, "\xFF\xF3"))
    return "audio/mpeg";
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".css", "text/css"},      {".html", "text/html"}, {".js", "text/javascript"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".txt", "text/plain"}, {".md", "text/markdown"},
  };
  for (const auto& [ext, type] : kByExtension)
    if (ends_with(path, ext)) return std::string(type);
  return "text/html";
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected("brotli decoder unavailable");
  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is handed over at once, so only a full chunk continues the loop. A request for more
  // input means the stream is cut short, and it ends below as damaged.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[65536];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("damaged brotli stream");
  return out;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  // size goes in as the room available and comes back as the length written, which the resize then
  // applies.
  std::size_t size = out.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                            out.data()) != BROTLI_TRUE)
    panic("brotli could not compress {} bytes", bytes.size());
  out.resize(size);
  return out;
}

// Holds everything the views of a run-time table point into. Keys and hash texts must not change
// once views of them exist; copies of the table keep this object alive through owned_.
struct AssetTable::Owned {
  std::vector<std::string> keys;
  std::vector<PackedEntry> entries;
  std::vector<std::uint8_t> blob;
  AssetIndex index;
  std::vector<std::string> script_hash_texts;
  std::vector<std::string_view> script_hashes;
  std::vector<std::vector<std::string>> page_hash_texts;
  std::vector<std::vector<std::string_view>> page_hash_views;
  std::vector<PackedPageHashes> page_hashes;
};

AssetTable AssetTable::from_files(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files, int quality) {
  // Sorted keys are needed by the binary search further down and by the order that PackedAssets
  // promises for its entries.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto owned = std::make_shared<Owned>();
  for (auto& [key, bytes] : files) {
    const auto compressed = brotli_compress(bytes, quality);
    owned->keys.push_back(key);
    // The offset is the blob size before the append: after a first stream of 100 bytes, the second
    // entry starts at 100. The key stays empty until owned->keys has stopped growing, as growth
    // may move the strings.
    owned->entries.push_back(PackedEntry{{}, owned->blob.size(), compressed.size()});
    owned->blob.insert(owned->blob.end(), compressed.begin(), compressed.end());
    // Hashes cover the uncompressed bytes, because a browser checks the script it runs and not the
    // packed stream.
    if (ends_with(key, ".js")) owned->script_hash_texts.push_back(script_hash(bytes));
    if (ends_with(key, ".html")) {
      auto hashes = inline_script_hashes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!hashes.empty()) {
        owned->page_hash_texts.push_back(std::move(hashes));
        // Pushed together with the texts, so index i names the same page in both vectors. The page
        // view still points into files, which ends with this function.
        owned->page_hashes.push_back(PackedPageHashes{key, {}});
      }
    }
  }
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < owned->keys.size(); ++i) {
    owned->entries[i].key = owned->keys[i];
    keys.push_back(owned->keys[i]);
  }
  // Moves each page view over to the string in owned->keys; the search finds it because every page
  // key came from the same files.
  for (auto& page : owned->page_hashes) page.page = *std::lower_bound(keys.begin(), keys.end(), page.page);
  owned->index = build_asset_index(keys);
  owned->script_hashes.assign(owned->script_hash_texts.begin(), owned->script_hash_texts.end());
  for (std::size_t i = 0; i < owned->page_hash_texts.size(); ++i) {
    owned->page_hash_views.emplace_back(owned->page_hash_texts[i].begin(), owned->page_hash_texts[i].end());
    // The span refers to the inner vector's buffer, which stays in place when page_hash_views
    // grows and moves its elements.
    owned->page_hashes[i].hashes = owned->page_hash_views.back();
  }
  AssetTable table(PackedAssets{owned->entries, owned->index.displacements, owned->index.slots, owned->blob.data(),
                                owned->script_hashes, owned->page_hashes});
  // Moving the pointer leaves the Owned object where it is, so the views just stored in table stay
  // valid.
  table.owned_ = std::move(owned);
  return table;
}

const PackedEntry* AssetTable::find(std::string_view key) const {
  // A default table has no displacements or slots, and asset_slot would divide by zero.
  if (packed_.entries.empty()) return nullptr;
  const std::size_t slot = asset_slot(asset_key_hash(key), packed_.displacements, packed_.slots.size());
  const std::uint32_t at = packed_.slots[slot];
  if (at == 0) return nullptr;
  const PackedEntry& entry = packed_.entries[at - 1];
  // A key that is not in the table can still hash to a filled slot, so only this comparison proves
  // a hit.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::span<const std::uint8_t>> AssetTable::compressed(std::string_view key) const {
  const PackedEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(packed_.blob + entry->offset, entry->size);
}

std::span<const std::string_view> AssetTable::page_hashes(std::string_view page_key) const {
  // Only pages with inline scripts are listed; for any other key the result is an empty span.
  for (const auto& page : packed_.page_hashes)
    if (page.page == page_key) return page.hashes;
  return {};
}

std::expected<Asset, std::string> AssetTable::get(std::string_view request_path) const {
  std::string_view path = request_path;
  // The client router adds "?_rsc=…" to payload requests; neither part names a file.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string key;
  if (decoded.empty())
    key = "/index.html";
  else
    key.assign("/").append(decoded, decoded.front() == '/' ? 1 : 0);
  // "/vpn/?_rsc=1" becomes "/vpn", then tries "/vpn", "/vpn.html", "/vpn/index.html" and
  // "/index.html".
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t step = 0; step < std::size(candidates); ++step) {
    const std::string& candidate = candidates[step];
    const PackedEntry* entry = find(candidate);
    if (entry == nullptr) continue;
    if (step > 0) log::debug(kTarget, "asset {} served as {}", key, candidate);
    auto bytes = brotli_decompress(std::span<const std::uint8_t>(packed_.blob + entry->offset, entry->size));
    // An entry that is present but damaged ends the request; later candidates are not tried in its
    // place.
    if (!bytes) return std::unexpected(bytes.error());
    Asset asset;
    asset.key = candidate;
    // The type follows the entry that answers: a missing script that falls back to the home
    // page must not be served as a script.
    asset.content_type = content_type_for(candidate, *bytes);
    asset.bytes = std::move(*bytes);
    return asset;
  }
  log::warn(kTarget, "asset {} not found, and no /index.html", key);
  return std::unexpected("asset not found");
}

std::optional<std::string> content_security_policy(const std::optional<std::string>& base, const AssetTable& table,
                                                   const Asset& asset) {
  if (!base || !ends_with(asset.key, ".html")) return std::nullopt;
  std::string sources;
  // The hashes of all script files go into every page's policy, while inline hashes are limited to
  // the page that answered.
  for (auto hash : table.script_hashes()) sources.append(" ").append(hash);
  for (auto hash : table.page_hashes(asset.key)) sources.append(" ").append(hash);
  std::string policy = *base;
  const auto at = policy.find("script-src");
  if (at == std::string::npos) return policy + "; script-src 'self'" + sources;
  const auto end = policy.find(';', at);
  // Each source brings its own leading space, so "script-src 'self'; object-src 'none'" takes the
  // hashes right after 'self', before the ";". A directive that ends the policy takes them at the
  // end.
  policy.insert(end == std::string::npos ? policy.size() : end, sources);
  return policy;
}

}  // namespace vexa::shell
