#include "libs/text/base64.h"

#include <algorithm>

#include <fmt/core.h>

namespace vexa::text {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view alphabet_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::UrlSafe ? kUrlSafeAlphabet : kStandardAlphabet;
}

int symbol_value(char c, std::string_view alphabet) {
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string Base64Error::text() const {
  switch (kind) {
    case Kind::Length: return "invalid length";
    case Kind::Symbol: return fmt::format("invalid symbol at offset {}", offset);
    case Kind::LastSymbol: return "invalid last symbol";
  }
  return "invalid length";
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text,
                                                                    const Base64Options& options) {
  const auto skipped = [&](char c) { return options.skipped.find(c) != std::string_view::npos; };
  const std::string_view alphabet = alphabet_of(options.alphabet);
  const auto symbols =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [&](char c) { return !skipped(c); }));
  // Symbols at the end that are padding: "=" once or twice, read from the last two symbols.
  std::size_t padding = 0;
  if (options.padding == Base64Padding::Required) {
    if (symbols % 4 != 0) return std::unexpected(Base64Error{Base64Error::Kind::Length});
    for (std::size_t i = text.size(); i > 0 && padding < 2;) {
      const char c = text[--i];
      if (skipped(c)) continue;
      if (c != '=') break;
      ++padding;
    }
  } else if (symbols % 4 == 1) {
    return std::unexpected(Base64Error{Base64Error::Kind::Length});
  }
  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (skipped(c)) continue;
    if (seen++ >= symbols - padding) continue;  // the padding, which holds no bits
    const int value = symbol_value(c, alphabet);
    if (value < 0) return std::unexpected(Base64Error{Base64Error::Kind::Symbol, i});
    acc = (acc << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  if (options.canonical && bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected(Base64Error{Base64Error::Kind::LastSymbol});
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes, const Base64Options& options) {
  const std::string_view alphabet = alphabet_of(options.alphabet);
  const bool padded = options.padding == Base64Padding::Required;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? bytes[i + k] : 0);
    for (std::size_t k = 0; k <= n; ++k) out.push_back(alphabet[(group >> (18 - 6 * k)) & 0x3F]);
    if (padded) out.append(3 - n, '=');
  }
  return out;
}

}  // namespace vexa::text
