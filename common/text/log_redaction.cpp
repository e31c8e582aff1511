#include "common/text/log_redaction.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/optimizer/split_tunnel_texts.h"

namespace vexa::text {
namespace {

constexpr std::array<std::string_view, 3> kKeys{"private_key", "public_key", "preshared_key"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool written_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(text[at + k]) != lower(word[k])) return false;
  return true;
}

bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ends_link(char c) {
  return is_space(c) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']' || c == '}';
}

std::size_t skip_space(std::string_view text, std::size_t j) {
  while (j < text.size() && is_space(text[j])) ++j;
  return j;
}

// Where the "[" of a key's value starts, when a key is written at `i`.
std::optional<std::size_t> key_value_start(std::string_view text, std::size_t i) {
  if (i > 0 && is_word(text[i - 1])) return std::nullopt;
  for (std::string_view key : kKeys) {
    if (!written_at(text, i, key)) continue;
    std::size_t j = i + key.size();
    if (j < text.size() && text[j] == '"') ++j;
    j = skip_space(text, j);
    if (j >= text.size() || text[j] != ':') return std::nullopt;
    j = skip_space(text, j + 1);
    if (optimizer::starts_with_some_paren(text, j)) j = skip_space(text, j + 5);
    if (j >= text.size() || text[j] != '[') return std::nullopt;
    return j;
  }
  return std::nullopt;
}

}  // namespace

std::string redact_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t mark = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto open = key_value_start(text, i)) {
      const std::size_t close = text.find(']', *open);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
      out.append(text.substr(mark, *open - mark));
      out.append(kRedacted);
      mark = i = end;
      continue;
    }
    if (written_at(text, i, "vexa:")) {
      std::size_t end = i;
      while (end < text.size() && !ends_link(text[end])) ++end;
      const std::string_view link = text.substr(i, end - i);
      const std::size_t hash = link.find('#', 5);
      const std::size_t question = link.substr(0, hash == std::string_view::npos ? link.size() : hash).find('?', 5);
      if (hash == std::string_view::npos && question == std::string_view::npos) {
        i = end;
        continue;
      }
      const std::size_t cut = std::min(question, hash);
      out.append(text.substr(mark, i + cut - mark));
      if (question != std::string_view::npos) out.append("?").append(kRedacted);
      if (hash != std::string_view::npos) out.append("#").append(kRedacted);
      mark = i = end;
      continue;
    }
    ++i;
  }
  out.append(text.substr(mark));
  return out;
}

}  // namespace vexa::text
