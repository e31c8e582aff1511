#include "libs/shell/assets.h"

#include <cstring>

#include <brotli/decode.h>

namespace vexa::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t offset = 0) {
  return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "GIF8")) return "image/gif";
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

std::expected<Asset, std::string> AssetTable::get(std::string_view request_path) const {
  std::string_view path = request_path;
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string key;
  if (decoded.empty()) {
    key = "/index.html";
  } else {
    key = "/" + (decoded.front() == '/' ? decoded.substr(1) : decoded);
  }
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    auto it = entries_by_key_.find(candidate);
    if (it == entries_by_key_.end()) continue;
    auto bytes = brotli_decompress(it->second);
    if (!bytes) return std::unexpected(bytes.error());
    Asset asset;
    asset.key = candidate;
    // A route served through a fallback keeps the type of what it resolved to.
    asset.content_type =
        content_type_for(candidate == key ? std::string_view(key) : std::string_view(candidate), *bytes);
    asset.bytes = std::move(*bytes);
    return asset;
  }
  return std::unexpected("asset not found");
}

}  // namespace vexa::shell
