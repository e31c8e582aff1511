#pragma once
// The built-in front-end: every file of the export as one brotli stream inside one blob of
// constant data (written by the packing tool, tools/asset_pack.cpp, and linked with .incbin),
// found through a build-time perfect hash (asset_index.h), with the script hashes its pages are
// checked against. Looked up by request path with the route resolution the front-end relies on:
//   1. drop the query and fragment, then one trailing "/", then percent-decode (a "%" without two
//      hex digits stays; bytes that are not UTF-8 become U+FFFD);
//   2. empty -> "index.html"; else the path without its leading "/"; the key is "/" + that;
//   3. the key, else key + ".html", else key + "/index.html", else "/index.html" (each fallback
//      logged at DEBUG);
//   4. only when even "/index.html" is absent: "asset not found".
// Each answer is decompressed on request; a damaged stream fails only that request. The table is
// constant data shared read-only by every window and thread; copies share it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::shell {

struct Asset {
  std::string key;  // the entry that answered ("/vpn_tray.html")
  std::string content_type;
  std::vector<std::uint8_t> bytes;  // decompressed
};

// The packing tool's constant data.
struct PackedEntry {
  std::string_view key;
  std::uint64_t offset;  // into the blob
  std::uint64_t size;    // compressed bytes
};
struct PackedPageHashes {
  std::string_view page;  // key of an ".html" entry
  std::span<const std::string_view> hashes;
};
struct PackedAssets {
  std::span<const PackedEntry> entries;  // sorted by key
  std::span<const std::uint32_t> displacements;
  std::span<const std::uint32_t> slots;
  const std::uint8_t* blob = nullptr;
  std::span<const std::string_view> script_hashes;  // one per ".js" entry
  std::span<const PackedPageHashes> page_hashes;    // pages with inline scripts
};

class AssetTable {
 public:
  AssetTable() = default;
  // Over constant data of the program image.
  explicit AssetTable(PackedAssets packed) : packed_(packed) {}
  // A table that owns its data, built from (key, file bytes): compressed with brotli at
  // `quality`, indexed and hashed exactly as the packing tool does (tests, benchmarks).
  [[nodiscard]] static AssetTable from_files(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files,
                                             int quality = 5);

  [[nodiscard]] bool empty() const { return packed_.entries.empty(); }
  [[nodiscard]] std::size_t size() const { return packed_.entries.size(); }
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The compressed stream of `key` (no resolution).
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> compressed(std::string_view key) const;

  // Resolves a request path (see above) and decompresses the entry.
  [[nodiscard]] std::expected<Asset, std::string> get(std::string_view request_path) const;

  // "'sha256-…'" of every script file; the inline-script hashes of one page.
  [[nodiscard]] std::span<const std::string_view> script_hashes() const { return packed_.script_hashes; }
  [[nodiscard]] std::span<const std::string_view> page_hashes(std::string_view page_key) const;

 private:
  [[nodiscard]] const PackedEntry* find(std::string_view key) const;

  struct Owned;
  std::shared_ptr<const Owned> owned_;  // what packed_ points into, for a table built at run time
  PackedAssets packed_;
};

// "%2F" -> "/"; a "%" not followed by two hex digits is kept as is; invalid UTF-8 -> U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);
// Content type of a file: from its bytes for fonts, images and audio, else from the extension of
// `path`; a path without a known extension is text/html.
[[nodiscard]] std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(
    std::span<const std::uint8_t> compressed);
[[nodiscard]] std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality);

// The policy of an ".html" answer: `base` ("script-src 'self'; object-src 'none'; ...") with the
// table's script hashes and the page's inline hashes added to its script-src; none for other
// answers or without a base.
[[nodiscard]] std::optional<std::string> content_security_policy(const std::optional<std::string>& base,
                                                                 const AssetTable& table, const Asset& asset);

// The shell's own test page (target vexa_shell_placeholder): an index page that invokes, listens
// and shows both.
[[nodiscard]] AssetTable placeholder_assets();

// The program's front-end (target vexa_shell_frontend): the export of frontend/, or its
// placeholder pages (CMake option VEXA_SHELL_PLACEHOLDER_FRONTEND).
[[nodiscard]] AssetTable frontend_assets();

}  // namespace vexa::shell
