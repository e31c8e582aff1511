#pragma once
// The built-in front-end: one brotli stream per file, compiled into the program (see
// embed_assets.cmake), looked up by path with the route resolution the front-end relies on:
//   1. drop one trailing "/", percent-decode (invalid sequences are kept as they are);
//   2. empty -> "/index.html"; else "/" + the path without its leading "/";
//   3. the key, else key + ".html", else key + "/index.html", else "/index.html";
//   4. only when even "/index.html" is absent: "asset not found".
// The table is constant data shared read-only by every window and thread.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::shell {

struct Asset {
  std::string key;  // the entry that answered ("/vpn_tray.html")
  std::string content_type;
  std::vector<std::uint8_t> bytes;  // decompressed
};

class AssetTable {
 public:
  // `brotli` must outlive the table (constant data of the program image).
  void add(std::string key, std::span<const std::uint8_t> brotli) { entries_by_key_[std::move(key)] = brotli; }
  [[nodiscard]] bool empty() const { return entries_by_key_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_by_key_.size(); }
  [[nodiscard]] bool contains(std::string_view key) const { return entries_by_key_.contains(key); }

  // Resolves a request path (see above) and decompresses the entry.
  [[nodiscard]] std::expected<Asset, std::string> get(std::string_view request_path) const;

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries_by_key_;
};

// "%2F" -> "/"; a "%" not followed by two hex digits is kept as is.
[[nodiscard]] std::string percent_decode(std::string_view text);
// Content type of a file: from its bytes for fonts, images and audio, else from the extension of
// `path`; a path without a known extension is text/html.
[[nodiscard]] std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(
    std::span<const std::uint8_t> compressed);

// The tiny placeholder front-end compiled in when the real one is not (CMake option
// VEXA_SHELL_PLACEHOLDER_FRONTEND): an index page that invokes, listens and shows both.
[[nodiscard]] AssetTable placeholder_assets();

// The program's front-end (target vexa_shell_frontend): the exported pages of frontend/, or the
// placeholder when the build embeds none (CMake option VEXA_EMBED_FRONTEND).
[[nodiscard]] AssetTable frontend_assets();

}  // namespace vexa::shell
