#include "libs/runtime/bounded_text.h"

#include <algorithm>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"

namespace vexa::text {

std::string_view bounded_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < max_bytes) {
    const std::size_t length = std::max<std::size_t>(decode_utf8(text.substr(end)).length, 1);
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string cut_note(std::size_t total_bytes) { return fmt::format("... ({} bytes)", total_bytes); }

std::string quote_bounded(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return log::escape_controls(text);
  return log::escape_controls(bounded_prefix(text, max_bytes)) + cut_note(text.size());
}

}  // namespace vexa::text
